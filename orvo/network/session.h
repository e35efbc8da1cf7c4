// One receiver of the TCP frame sender: 8 frame slots, a queue of free and one of filled slots, and
// a write chain on the io thread that sends the filled slots in the order they were filled, from
// whichever thread (header, then pixel and audio bytes). A slot holds its own header and a shared
// reference to the frame's bytes, which the server copies once for all its sessions. Nothing flows
// back from a receiver: the end of its stream only says it will send nothing more. The session is
// let go when a write fails, when its socket reports an error or a hang-up, or when the server
// closes it. Producers call send_data under the server lock; write, read and wait completions run
// on the io thread, and so does every close of the socket, whose object lives as long as the
// session so that an operation in flight can always complete on it. The session lock guards the
// socket, the slots being filled, the queue of filled slots, the write chain's state and what the
// receiver has taken. The io thread starts the write of a frame's bytes without it, so that no
// producer waits while megabytes are handed to the socket. That is safe: while a write chain runs
// only the io thread starts writes (a producer that finds the chain running only queues its slot),
// and only the io thread closes the socket (close, and a producer that finds the receiver gone,
// post the close to it; close_now comes only once it has ended), so nothing writes or closes the
// socket meanwhile. No line is logged while the session lock is held: the lines are gathered and
// written once it is let go, by whichever thread gathered them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <concurrentqueue/concurrentqueue.h>

#include "orvo/network/frame_payload.h"
#include "orvo/network/image_header.h"
#include "orvo/network/log_lines.h"

namespace orvo::network {

struct asio_server_context {
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
    std::unique_ptr<boost::asio::ip::tcp::acceptor> m_acceptor;
    std::unique_ptr<boost::asio::ip::tcp::socket> m_socket;
    std::shared_ptr<boost::asio::io_context> m_ioservice;
};

class session : public std::enable_shared_from_this<session> {
public:
    static constexpr std::int32_t slot_count = 8;

    // Takes over the context's waiting socket.
    explicit session(asio_server_context& context);
    virtual ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Queue one frame (dropped for this receiver when no slot is free). `data` must hold
    // frame_bytes() of the header; the header's audio_size must be 0 (first form) or equal
    // `audio_size` (second form), else the frame is dropped and logged.
    void send_data(const image_header& header, const std::uint8_t* data, std::size_t size);
    void send_data(const image_header& header, const std::uint8_t* data, std::size_t size, const std::uint8_t* audio,
                   std::size_t audio_size);
    void send_data(const image_header& header, const std::vector<std::uint8_t>& data);
    void send_data(const image_header& header, const std::vector<std::uint8_t>& data,
                   const std::vector<std::uint8_t>& audio);
    // Queues a frame whose bytes (frame_bytes() of the header, then its audio_size) are already in
    // `payload`, shared with other sessions; the caller has checked the sizes. Its log lines go to
    // `lines`, for the caller to write once it holds no lock. `audio_form`: the frame came through
    // the form with audio (a closed socket is then logged at debug level).
    void send_shared(const image_header& header, frame_payload payload, log_lines& lines, bool audio_form = false);

    // Starts watching the connection: a receiver whose connection breaks or hangs up is let go at
    // once, whether frames flow or not; one that only ends its sending side keeps its stream. Call
    // once, after construction; bytes a receiver sends are dropped.
    void watch_peer();

    // How long the receiver has taken no byte (acknowledged by its end) since it connected or last
    // took one; `waiting`: bytes are queued for it meanwhile. Zero for a closed session.
    struct starvation {
        std::chrono::steady_clock::duration idle{};
        bool waiting = false;
    };
    starvation starved(std::chrono::steady_clock::time_point now);
    // Counts the idle time from `now` (a connection that waited for a place starts afresh).
    void count_idle_from(std::chrono::steady_clock::time_point now);

    // Lets the receiver go, from any thread: the session is inactive and sends nothing from now on;
    // the socket is closed on the io thread, which then frees the slots' bytes.
    void close();
    // The same, closing the socket at once: only once the io thread has ended (the server's stop).
    void close_now();
    bool is_active();

private:
    void queue_frame(const image_header& header, const std::uint8_t* data, std::size_t size, const std::uint8_t* audio,
                     std::size_t audio_size, bool audio_form);
    // With m_mutex held and the socket open: takes a free slot or drops the frame.
    void queue_slot_locked(const image_header& header, frame_payload payload, log_lines& lines);
    // A receiver gone for good (not one that is slow): unanswered probes or retransmissions and no
    // acknowledgement for a long time.
    bool peer_gone_locked() const;
    void read_peer_locked();
    // After the receiver's end of stream: waits for the socket to report an error or a hang-up.
    void watch_hang_up_locked();
    bool hung_up_locked() const;
    // Notes when the receiver's end last acknowledged more bytes; returns the bytes still queued in
    // the socket, or -1 when that is unknown.
    int note_taken_locked(std::chrono::steady_clock::time_point now);
    // With m_mutex held.
    bool do_write_header(log_lines& lines);
    // On the io thread with `lock` on m_mutex, which it releases before it starts the write.
    void do_write_data(std::int32_t slot, std::unique_lock<std::mutex>& lock, log_lines& lines);
    // With m_mutex held. close_later_locked: inactive from now on, nothing further is queued or
    // started, and the io thread closes the socket. close_locked, on the io thread only: closes it
    // at once and frees the slots' bytes.
    void close_later_locked();
    void close_locked();

    std::int32_t m_slot_count = slot_count;
    // Set by the constructor and released only with the session: the write, read and wait in flight
    // refer to it until they complete.
    std::unique_ptr<boost::asio::ip::tcp::socket> m_socket;
    // Written under m_mutex; is_active reads it without, so that the server never waits for a write.
    std::atomic<bool> m_closed{false};
    std::array<image_header, slot_count> m_headers{};
    std::array<frame_payload, slot_count> m_payloads;
    moodycamel::ConcurrentQueue<std::int32_t> m_free_slots{1024};
    // Filled slots in the order they were queued, whichever thread queued them: a ring of
    // m_ready_count slots from m_ready_first, under m_mutex.
    std::array<std::int32_t, slot_count> m_ready_slots{};
    std::size_t m_ready_first = 0;
    std::size_t m_ready_count = 0;
    std::mutex m_mutex;
    bool m_writing = false;
    // Bytes the socket has accepted, counted by the write in flight as it goes.
    std::atomic<std::uint64_t> m_written{0};
    std::uint64_t m_taken = 0; // bytes the receiver's end is known to have acknowledged
    std::chrono::steady_clock::time_point m_taken_at = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 256> m_peer_bytes{};
};

} // namespace orvo::network

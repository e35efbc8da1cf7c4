// TCP frame sender: listens on one port, accepts receivers (at most `max_sessions` at a time) and
// pushes every frame the producer hands to send_data to each of them through its own session, which
// queues it in one of 8 slots and writes the slots out on the io thread. send_data copies a frame
// once and its sessions share that copy, so its cost does not grow with the receivers. The first
// frame with pixels is kept and sent to every receiver that connects later; they share its bytes, so
// a burst of connections costs the producer no copy.
// A receiver whose connection breaks or hangs up is let go at once, one that has closed its end in
// order as soon as a frame cannot reach it; one that only ends its sending side keeps its stream.
// Connections beyond the cap wait (as many again at most) until a place is free or a receiver has
// taken nothing for `starve_limit`, which then gives its place to the connection that has waited
// longest. Waiting connections take the free places before a newcomer is judged, so a newcomer is
// refused only when the places and the waiting line are full.
// send_data, has_clients and stop may be called from any thread; they serialise on the server lock,
// which is not held while a frame's bytes are written, nor while they are copied for the sessions;
// only the first frame with pixels is copied on it again, into the cache. Nothing is logged under
// the server's or a session's lock: a frame's lines are written by its caller once it has let go,
// so a log that blocks holds only the thread that writes to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvo/network/frame_payload.h"
#include "orvo/network/frame_stream.h"
#include "orvo/network/log_lines.h"

namespace orvo::network {

struct asio_server_context;
class session;

class server final : public server_consumer {
public:
    static constexpr std::size_t default_max_sessions = 16;
    static constexpr std::chrono::milliseconds default_starve_limit{10000};

    // Listens on `bind_address` (IPv4 or IPv6 text) and `port` (0: the system chooses) and starts
    // the accept and io threads. `starve_limit`: how long a receiver may take nothing before it
    // gives its place to a waiting connection. Never throws: a failure to listen is logged and
    // leaves a server that accepts nobody but still keeps its cache.
    explicit server(std::uint16_t port, const std::string& bind_address = "0.0.0.0",
                    std::size_t max_sessions = default_max_sessions,
                    std::chrono::milliseconds starve_limit = default_starve_limit);
    // Stops the server if its owner has not.
    ~server() override;
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Copies the frame into a slot of every session and returns without waiting for the network;
    // does nothing once stop has begun.
    // `data` must hold frame_bytes() of the header and the header's audio_size must equal the audio
    // length (0 with the first form); a session drops a frame that breaks this.
    void send_data(const image_header& header, const std::uint8_t* data, std::size_t size) override;
    void send_data(const image_header& header, const std::uint8_t* data, std::size_t size, const std::uint8_t* audio,
                   std::size_t audio_size) override;
    // Ends both threads, closes every session and the listening socket; only the first call acts.
    void stop() override;
    bool has_clients() override;
    const image_header& get_cache_header() override;
    // The same vector for the server's whole life: empty until the first frame with pixels fills
    // it, unchanged afterwards.
    const std::vector<std::uint8_t>& get_cache_data() override;

    // The port listened on; 0 when listening failed.
    std::uint16_t port() const { return m_port; }

private:
    void do_accept();
    // Waits for a connection to accept; while connections wait for a place, only for a moment.
    // False when none came.
    bool wait_for_connection();
    // What a holder of m_mutex leaves for once it has let go: the lines to log, then the sessions it
    // dropped (a session's destructor logs). Declared before the lock it outlives.
    struct after_unlock {
        std::vector<std::shared_ptr<session>> dropped;
        log_lines lines; // destroyed first: written before the sessions are released
    };
    // Refuses the accepted connection, or adds it to the waiting line and lets it in when it can.
    void take_connection();
    // Lets waiting connections in while a place is free or held by a starved receiver.
    void admit_waiting_locked(after_unlock& after);
    void admit_locked(std::shared_ptr<session> s, after_unlock& after);
    // The receiver to give its place: starved for at least the limit, one with bytes waiting for it
    // first, then the longest idle; end() when there is none.
    std::list<std::shared_ptr<session>>::iterator starved_session_locked();
    void run_io();
    void cleanup();
    void cleanup_locked(after_unlock& after);
    void send_frame(const image_header& header, const std::uint8_t* data, std::size_t size, const std::uint8_t* audio,
                    std::size_t audio_size, bool audio_form);
    void accept_pause();

    const char* m_name = "HYC_SERVER";
    std::unique_ptr<asio_server_context> m_context;
    std::unique_ptr<std::thread> m_io_thread;
    std::mutex m_mutex;
    std::list<std::shared_ptr<session>> m_sessions;
    std::atomic<std::size_t> m_session_count{0};   // m_sessions.size(), read without the lock
    std::list<std::shared_ptr<session>> m_waiting; // accepted beyond the cap, oldest first
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_io_finished{false};
    image_header m_cache_header;
    // The cached pixels, empty while nothing is cached; every newcomer's first slot shares them.
    // The vector is the server's for its whole life and filled once, under the lock.
    const std::shared_ptr<std::vector<std::uint8_t>> m_cache_data;
    std::thread m_accept_thread;
    std::size_t m_max_sessions;
    std::chrono::milliseconds m_starve_limit;
    std::unique_ptr<frame_payload_pool> m_payloads; // the shared frame copies, reused
    std::uint16_t m_port = 0;
    std::mutex m_pause_mutex; // wakes the accept thread's back-off when stop begins
    std::condition_variable m_pause;
};

} // namespace orvo::network

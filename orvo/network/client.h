// TCP frame receiver: connects to a TCP frame sender, reads its stream of frames on one network
// thread ("network.client") and lands each frame's pixel and audio bytes in buffers of the program's
// memory_pool, committing each frame once its last byte is in. Every header is checked before the
// pool is asked; a bad header, a failed read or an idle connection ends the stream with one on_event.
// Always owned through shared references (create with std::make_shared); start, stop and the
// destructor run on the owner's thread, never inside on_event or a pool call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "orvo/network/frame_stream.h"

namespace orvo::network {

struct asio_context;

class client final : public client_base, public std::enable_shared_from_this<client> {
public:
    // Refused or abandoned frames are read off the stream through a scratch buffer of this size.
    static constexpr std::size_t scratch_bytes = std::size_t{1} << 20;

    // `pool` must outlive the client. `idle_deadline` above 0 ends the stream when no byte arrives
    // for that long; 0 waits for the server without limit. Nothing connects yet.
    client(memory_pool& pool, std::string host, std::int32_t port,
           std::chrono::milliseconds idle_deadline = std::chrono::milliseconds(0));
    // Stops the client if its owner has not.
    ~client() override;
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    // Resolves and connects on the calling thread, then starts the network thread. False (logged)
    // when no endpoint accepts, after stop, or when the client runs already. Throws
    // std::system_error when the thread cannot be made.
    bool start(std::function<void()> on_event) override;
    // Closes the connection, ends the network thread and waits for it; a second call only logs.
    void stop() override;

private:
    void read_header();
    void read_data();
    void read_audio_data();
    void end_stream();
    void arm_idle_timer();
    void wait_idle(std::chrono::steady_clock::time_point until);
    // Reads `size` bytes into the scratch buffer, one chunk at a time, then calls `done`.
    void discard(std::size_t size, std::function<void(std::size_t)> done);
    void discard_step(std::size_t left, std::size_t total, std::function<void(std::size_t)> done);

    image_header m_header;
    std::unique_ptr<asio_context> m_context;
    std::future<void> m_worker;
    std::function<void()> m_on_event;
    memory_pool& m_pool;
    std::string m_host;
    std::int32_t m_port;
    std::uint8_t* m_audio = nullptr;
    std::int32_t m_request_id = -1;
    std::chrono::milliseconds m_idle_deadline;
    std::vector<std::uint8_t> m_scratch;
};

} // namespace orvo::network

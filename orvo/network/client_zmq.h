// ZeroMQ frame receiver: subscribes to a frame server on a local TCP port or IPC socket, checks each
// header, receives the frame's parts and hands them to the program's memory_pool. A runner thread
// receives; a watchdog thread calls on_event once when the stream has been silent for more than
// 2.4 s. A lost connection is logged, reported through on_event and connected again as the table
// loss_rules in client_zmq.cpp says. A runner that ends by an error, not by stop, logs it and calls
// on_event. start and stop are called by the owner, one thread at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "orvo/network/frame_stream.h"

namespace zmq {
class context_t;
class socket_t;
} // namespace zmq

namespace orvo::network {

// 0 connects to an IPC endpoint; any other value to a TCP endpoint.
enum class client_zmq_type : std::int32_t { ipc = 0, tcp = 1 };

class client_zmq final : public client_base, public std::enable_shared_from_this<client_zmq> {
public:
    // `pool` must outlive the client. `id`: the server's port as decimal text (tcp, connected on
    // localhost) or the stream's name (ipc). Throws zmq::error_t when no context can be made.
    client_zmq(memory_pool& pool, const char* id, client_zmq_type type);
    // Stops the client if its owner has not.
    ~client_zmq() override;
    client_zmq(const client_zmq&) = delete;
    client_zmq& operator=(const client_zmq&) = delete;

    // A connection that delivered frames is faulty when it is lost sooner than this after its
    // handshake, unless its frames spanned a part of a second (a stream, however short it was).
    static constexpr std::chrono::milliseconds short_connection{1000};

    // Starts the watchdog and the runner. False when they already run. Throws std::system_error
    // when a thread cannot be made.
    bool start(std::function<void()> on_event) override;
    // Wakes a waiting receive, closes the connection and joins both threads.
    void stop() override;

private:
    void run(std::function<void()> on_event);
    // Receives until stop.
    void receive_loop(zmq::socket_t& socket, zmq::socket_t& monitor, const std::string& endpoint,
                      const std::function<void()>& on_event);
    // The runner ends by an error: logged and reported unless stop caused it.
    void ended(const char* why, const std::function<void()>& on_event);
    void watch(std::function<void()> on_event);

    memory_pool& m_pool;
    std::unique_ptr<zmq::context_t> m_context;
    std::thread m_runner;
    std::thread m_watchdog;
    std::atomic<bool> m_running{true};
    std::string m_id;
    std::atomic<std::int64_t> m_last_receive_ns{0}; // steady clock
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
    client_zmq_type m_type;
    // An eventfd that stop makes readable: it ends the runner's poll, so the runner lets go of its
    // monitor and sockets while the context still runs. -1 when none could be made.
    int m_stop_fd = -1;
};

} // namespace orvo::network

// ZeroMQ frame sender: publishes every frame as one multipart message (header, pixels, audio) to
// the subscribers of a local TCP port or IPC socket, repeats a cached frame marked `watchdog` when the
// producer is silent for more than a second, and can count its subscribers.
// send_data, has_clients and stop may be called from any thread; they serialise on the send lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "orvo/network/frame_stream.h"
#include "orvo/network/zmq_utils.h"

namespace zmq {
class context_t;
class socket_t;
} // namespace zmq

namespace orvo::network {

// 0 binds an IPC endpoint; any other value a TCP endpoint.
enum class server_zmq_type : std::int32_t { ipc = 0, tcp = 1 };
// 1 uses an XPUB socket and counts subscribers; any other value a plain PUB socket.
enum class server_zmq_client_tracking : std::int32_t { no_tracking = 0, track_subscribers = 1 };

class server_zmq final : public server_consumer {
public:
    // `id`: the port number as decimal text (tcp, bound on 127.0.0.1) or the stream's name (ipc).
    // Throws zmq::error_t only when no ZeroMQ context can be made; any other set-up failure is
    // logged and leaves a server without socket, which sends nothing.
    server_zmq(const char* id, server_zmq_type type, server_zmq_client_tracking tracking);
    // Stops the server if its owner has not.
    ~server_zmq() override;
    server_zmq(const server_zmq&) = delete;
    server_zmq& operator=(const server_zmq&) = delete;

    // Sends at once, never waiting for subscribers (at 75 queued messages a subscriber loses
    // frames). Throws zmq::error_t on a ZeroMQ failure other than EAGAIN.
    void send_data(const image_header& header, const std::uint8_t* data, std::size_t size) override;
    void send_data(const image_header& header, const std::uint8_t* data, std::size_t size, const std::uint8_t* audio,
                   std::size_t audio_size) override;
    // Ends the keep-alive thread and closes the endpoint, removing the socket file of an IPC endpoint;
    // a second call does nothing.
    void stop() override;
    bool has_clients() override;
    // A default header and an empty vector: this sender's cache serves only its keep-alive repeats.
    const image_header& get_cache_header() override;
    const std::vector<std::uint8_t>& get_cache_data() override;

private:
    void send_frame(const image_header& header, const std::uint8_t* data, std::size_t size, const std::uint8_t* audio,
                    std::size_t audio_size);
    void send_keep_alive();
    void drain_subscriptions_locked();
    void keep_alive_loop();
    void wake();

    std::mutex m_send_mutex;
    std::unique_ptr<zmq::context_t> m_context;
    std::unique_ptr<zmq::socket_t> m_socket;
    // The socket file an IPC endpoint bound (libzmq leaves it behind at close); empty otherwise.
    std::string m_ipc_path;
    zmq_utils::file_identity m_ipc_bound;
    std::thread m_keep_alive;
    std::atomic<bool> m_running{false};
    std::atomic<std::int64_t> m_last_send_ns{0}; // steady clock
    bool m_tracking = false;
    std::int32_t m_subscribers = 0;
    std::mutex m_wake_mutex;
    std::condition_variable m_wake;
};

} // namespace orvo::network

// Helpers of the ZeroMQ stream tests: frames with known bytes, loopback endpoints that cannot
// collide (IPC names unique to the process, TCP ports chosen by the kernel), raw ZeroMQ peers, and
// a reset of the process-wide keep-alive cache. Every wait has a deadline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <zmq.hpp>
#include <zmq_addon.hpp>

#include "orvo/network/image_header.h"
#include "orvo/network/server_zmq.h"
#include "orvo/network/server_zmq_cache.h"
#include "tests/network/frame_test_support.h"
#include "tests/support/log_capture.h"

namespace orvo::test {

using namespace std::chrono_literals;

inline void send(network::server_zmq& server, const test_frame& f) {
    if (f.audio.empty())
        server.send_data(f.header, f.pixels.data(), f.pixels.size());
    else
        server.send_data(f.header, f.pixels.data(), f.pixels.size(), f.audio.data(), f.audio.size());
}

// A stream name no other process uses.
// An IPC stream id no other test process uses, now or later: process ids come round again within
// one run of the suite, and a socket file left by a process that ended stays in /tmp.
inline std::string unique_ipc_id() {
    static const std::string process = [] {
        std::random_device random;
        return std::to_string(::getpid()) + "_" + std::to_string(random()) + std::to_string(random());
    }();
    static std::atomic<int> n{0};
    return "orvo_test_" + process + "_" + std::to_string(n++);
}

// A port of 127.0.0.1 the kernel just handed out and took back.
inline std::string kernel_chosen_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::string port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = std::to_string(ntohs(a.sin_port));
    ::close(fd);
    return port;
}

// Resets the keep-alive cache shared by every server of the process.
inline void reset_keep_alive_cache() {
    std::lock_guard lock(network::g_cache_mutex);
    network::g_header_cache = network::image_header{};
    network::g_buffer_cache.clear();
    network::g_audio_cache.clear();
    network::g_cache_counter = 0;
}

// A server on a TCP port of 127.0.0.1. The port is the kernel's choice; should another program take
// it between the choice and the bind (the bind failure is logged), another port is tried.
inline std::unique_ptr<network::server_zmq> make_tcp_server(network::server_zmq_client_tracking tracking,
                                                            std::string& port) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        log_capture capture(spdlog::level::err);
        port = kernel_chosen_port();
        auto server = std::make_unique<network::server_zmq>(port.c_str(), network::server_zmq_type::tcp, tracking);
        if (!capture.contains("cannot bind"))
            return server;
        server->stop();
    }
    return nullptr;
}

// A raw subscriber of every message, with receives bounded by `timeout_ms`.
struct raw_subscriber {
    zmq::context_t ctx;
    zmq::socket_t socket{ctx, zmq::socket_type::sub};
    explicit raw_subscriber(const std::string& endpoint, int timeout_ms = 5000, int receive_hwm = 1000) {
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::rcvhwm, receive_hwm);
        socket.set(zmq::sockopt::rcvtimeo, timeout_ms);
        socket.connect(endpoint);
        socket.set(zmq::sockopt::subscribe, "");
    }
    // The parts of the next message; empty when none came in time.
    std::vector<zmq::message_t> next() {
        std::vector<zmq::message_t> parts;
        (void)zmq::recv_multipart(socket, std::back_inserter(parts));
        return parts;
    }
};

inline network::image_header header_of(const zmq::message_t& part) {
    network::image_header h;
    std::memcpy(&h, part.data(), std::min(part.size(), sizeof h));
    return h;
}

inline bool is_keep_alive(const network::image_header& h) {
    return (h.flags & static_cast<std::uint32_t>(network::frame_flags::watchdog)) != 0;
}

} // namespace orvo::test

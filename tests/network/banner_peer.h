// A peer of another protocol on 127.0.0.1, as SSH and SMTP servers are: it greets one connection
// with its banner, written in pieces some milliseconds apart, and then waits for the client to speak
// first, reading what it sends, until the client closes or `patience` has passed.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/network/tcp_test_support.h"

namespace orvo::test {

class banner_peer {
public:
    banner_peer(std::vector<std::string> pieces, std::chrono::milliseconds patience)
        : pieces_(std::move(pieces)), patience_(patience) {
        thread_ = std::thread([this] { serve(); });
    }
    ~banner_peer() {
        ending_ = true;
        thread_.join();
    }
    banner_peer(const banner_peer&) = delete;
    banner_peer& operator=(const banner_peer&) = delete;

    std::uint16_t port() const { return listener_.port(); }

private:
    void serve() {
        const auto end = std::chrono::steady_clock::now() + patience_;
        raw_connection c;
        while (!c.valid() && !ending_ && std::chrono::steady_clock::now() < end)
            c = listener_.accept(10ms);
        for (std::size_t i = 0; c.valid() && i < pieces_.size(); ++i) {
            if (i > 0)
                std::this_thread::sleep_for(20ms);
            if (!c.write_all(pieces_[i].data(), pieces_[i].size()))
                return;
        }
        char drain[256];
        while (c.valid() && !ending_ && std::chrono::steady_clock::now() < end) {
            pollfd p{c.fd(), POLLIN, 0};
            if (::poll(&p, 1, 10) == 1 && ::recv(c.fd(), drain, sizeof drain, 0) <= 0)
                return; // the client closed
        }
    }

    raw_listener listener_;
    std::vector<std::string> pieces_;
    std::chrono::milliseconds patience_;
    std::atomic<bool> ending_{false};
    std::thread thread_;
};

} // namespace orvo::test

// A tiny HTTP server of the tests on 127.0.0.1 (Boost.Asio, blocking, one thread): it serves a fixed
// number of connections in turn, keeps each request it read and answers it with the handler's
// bytes, written in one piece (or in separate writes some milliseconds apart, as a server that writes
// its headers and its body apart), then closes, or resets the connection. A handler may also stall
// until the test ends, or keep the connection open after its answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace orvo::test {

class http_test_server {
public:
    // The answer to a request; `stall` keeps the connection open without answering.
    struct answer {
        answer(std::string b = {}, bool s = false) : bytes(std::move(b)), stall(s) {}
        std::string bytes;
        bool stall = false;
        std::vector<std::string> pieces;   // written after `bytes`, each in its own write
        std::chrono::milliseconds gap{20}; // before each piece; cut short when the test ends
        bool hold_open = false;            // after the answer, keep the connection until the test ends
        bool reset = false;                // after the answer, reset the connection rather than close it
    };
    using handler = std::function<answer(const std::string& request)>;

    http_test_server(int connections, handler h) : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this, connections, h = std::move(h)] { serve(connections, h); });
    }
    ~http_test_server() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        cv_.notify_all();
        boost::system::error_code ignored;
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        thread_.join();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve(int connections, const handler& h) {
        for (int i = 0; i < connections; ++i) {
            boost::asio::ip::tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec)
                return;
            std::string request;
            const std::size_t head =
                boost::asio::read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n", ec);
            if (ec)
                continue;
            // The body the request announces.
            const std::size_t at = request.find("Content-Length: ");
            if (at != std::string::npos && at < head) {
                const std::size_t length = std::stoul(request.substr(at + 16));
                if (request.size() < head + length)
                    boost::asio::read(socket, boost::asio::dynamic_buffer(request),
                                      boost::asio::transfer_exactly(head + length - request.size()), ec);
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            const answer a = h(request);
            if (a.stall) {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return ending_; });
                return;
            }
            socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
            boost::asio::write(socket, boost::asio::buffer(a.bytes), ec);
            for (const std::string& piece : a.pieces) {
                // Apart in time, so that the client receives them apart; nothing waits on this.
                std::unique_lock lock(mutex_);
                if (ec || cv_.wait_for(lock, a.gap, [this] { return ending_; }))
                    break;
                lock.unlock();
                boost::asio::write(socket, boost::asio::buffer(piece), ec);
            }
            if (a.reset) {
                socket.set_option(boost::asio::socket_base::linger(true, 0), ec);
                socket.close(ec);
                continue;
            }
            if (a.hold_open) {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return ending_; });
                return;
            }
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
            // Lets the client read to its end before the socket goes.
            char drain[256];
            while (socket.read_some(boost::asio::buffer(drain), ec) > 0 && !ec) {
            }
        }
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool ending_ = false;
    std::vector<std::string> requests_;
};

} // namespace orvo::test

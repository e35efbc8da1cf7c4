#include "orvo/network/network_utils.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <memory>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "orvo/core/logger.h"
#include "orvo/network/http_answer.h"

namespace orvo::network::network_utils {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t receive_piece = 16384;

bool holds_line_break_or_nul(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Resolution runs on the calling thread, so nothing is left behind when the call returns; the
// system resolver's own time limits bound it (name resolution cannot be cancelled once it runs).
tcp::resolver::results_type resolve(asio::io_context& io, const std::string& host, std::uint16_t port) {
    tcp::resolver resolver(io);
    return resolver.resolve(host, std::to_string(port), tcp::resolver::address_configured);
}

bool is_head_request(std::string_view request) { return request.substr(0, 5) == "HEAD "; }

// Runs one asynchronous step on `io` with a deadline; `cancel` ends the step when it passes.
template <typename Start, typename Cancel>
std::size_t run_step(asio::io_context& io, std::chrono::milliseconds timeout, const char* what, Start start,
                     Cancel cancel) {
    error_code result = asio::error::would_block;
    std::size_t count = 0;
    bool timed_out = false;
    asio::steady_timer timer(io);
    timer.expires_after(timeout);
    timer.async_wait([&](const error_code& ec) {
        if (!ec && result == asio::error::would_block) {
            timed_out = true;
            cancel();
        }
    });
    start([&](const error_code& ec, std::size_t n) {
        result = ec;
        count = n;
        timer.cancel();
    });
    io.restart();
    io.run();
    if (timed_out)
        throw boost::system::system_error(asio::error::timed_out, what);
    if (result)
        throw boost::system::system_error(result, what);
    return count;
}

} // namespace

std::int32_t status_for_error(std::string_view error_text) {
    return error_text.find("Host not found") != std::string_view::npos ? 1 : 2;
}

std::string escape_for_log(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\\')
            out += "\\\\";
        else if (c >= ' ' && c <= '~')
            out += ch;
        else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::stringstream send_request(const std::string& host, const std::string& request, RequestResponse& response,
                               const request_options& options) {
    const auto log = core::log();
    std::stringstream out;
    if (holds_line_break_or_nul(host)) {
        log->error("network_utils::send_request: host refused, it holds a line break or NUL: {}", escape_for_log(host));
        response.status = 2;
        return out;
    }
    try {
        log->debug("network_utils::send_request ioservice");
        asio::io_context io;
        log->debug("network_utils::send_request sock");
        tcp::socket sock(io);
        log->debug("network_utils::send_request tcp_resolver");
        log->debug("network_utils::send_request query {}", escape_for_log(host));
        const tcp::resolver::results_type endpoints = resolve(io, host, options.port);
        log->debug("network_utils::send_request iterator");
        if (endpoints.empty()) {
            response.status = 0;
            return out;
        }
        log->debug("network_utils::send_request connect");
        const tcp::endpoint endpoint = endpoints.begin()->endpoint();
        const auto close = [&] {
            error_code ignored;
            sock.close(ignored);
        };
        run_step(io, options.timeout, "connect",
                 [&](auto handler) { sock.async_connect(endpoint, [handler](const error_code& ec) { handler(ec, 0); }); },
                 close);
        log->debug("network_utils::send_request send");
        run_step(io, options.timeout, "send",
                 [&](auto handler) { asio::async_write(sock, asio::buffer(request), handler); }, close);
        log->debug("network_utils::send_request receive");
        // Read to the answer's end: its Content-Length, the last chunk of a chunked body, or the end of
        // the connection. The header block and the body often arrive in separate pieces.
        const bool head_request = is_head_request(request);
        std::string answer;
        std::vector<char> piece(receive_piece);
        http_answer::progress state = http_answer::progress::incomplete;
        while (state != http_answer::progress::complete) {
            error_code ec;
            std::size_t n = 0;
            try {
                n = run_step(io, options.timeout, "receive",
                             [&](auto handler) { sock.async_read_some(asio::buffer(piece), handler); }, close);
            } catch (const boost::system::system_error& e) {
                if (e.code() == asio::error::timed_out)
                    throw;
                ec = e.code();
            }
            log->debug("network_utils::send_request received {} bytes {} : {}", n,
                       ec ? ec.message() : error_code().message(), escape_for_log({piece.data(), n}));
            if (ec)
                break; // the peer closing the connection included
            answer.append(piece.data(), n);
            if (answer.size() > max_answer_bytes)
                throw std::length_error("answer longer than " + std::to_string(max_answer_bytes) + " bytes");
            state = http_answer::check(answer, head_request);
        }
        log->debug("network_utils::send_request reading response");
        // A connection that ended inside the announced body is a failure; an answer without a blank
        // line has an empty body.
        if (state == http_answer::progress::incomplete && answer.find("\r\n\r\n") != std::string::npos)
            throw std::runtime_error("the answer ended before its announced end");
        std::string body = http_answer::body(answer, head_request);
        body.resize(std::min(body.size(), body.find('\0')));
        out << body;
        response.status = 0;
    } catch (const std::exception& e) {
        response.status = status_for_error(e.what());
        log->debug("network_utils::send_request failed ({}): {}", response.status, e.what());
        out.str(std::string());
        out.clear();
    }
    return out;
}

std::stringstream send_request(const std::string& host, const std::string& request) {
    RequestResponse ignored;
    return send_request(host, request, ignored);
}

std::string post_request_text(const std::string& host, const std::string& path, const std::string& body) {
    std::string text;
    text.reserve(200 + host.size() + path.size() + body.size());
    text += "POST ";
    text += path;
    text += " HTTP/1.1\r\n";
    text += "Host: ";
    text += host;
    text += "\r\n";
    text += "Accept: */*\r\n";
    text += "Content-Length: ";
    text += std::to_string(body.size());
    text += "\r\n";
    text += "Content-Type: application/x-www-form-urlencoded\r\n";
    text += "Connection: close\r\n\r\n";
    text += body;
    return text;
}

std::string send_post_request(const std::string& host, const std::string& path, const std::string& body,
                              RequestResponse& response, const request_options& options) {
    if (holds_line_break_or_nul(host) || holds_line_break_or_nul(path)) {
        core::log()->error("network_utils::send_post_request: host or path refused, it holds a line break or NUL: {} {}",
                           escape_for_log(host), escape_for_log(path));
        response.status = 2;
        return {};
    }
    std::stringstream answer = send_request(host, post_request_text(host, path, body), response, options);
    return response.status == 0 ? answer.str() : std::string();
}

std::vector<std::string> getLocalIPAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace orvo::network::network_utils

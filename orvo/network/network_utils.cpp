/*
 * Turns asynchronous socket operations into a blocking HTTP exchange. send_request resolves the
 * host, then passes the connect, the send and each receive through run_step, which pairs the
 * operation with a timer set to one shared deadline. Received bytes gather in one buffer that
 * http_answer::check judges after each piece. Failing steps throw request_error, which the catch
 * blocks of send_request turn into a status, a failure code and a log line. send_post_request
 * checks its inputs, builds the text with post_request_text and hands it on. getLocalIPAddresses
 * stands apart and reads the system's interface list.
 */
#include "orvo/network/network_utils.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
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

namespace orvo::network {

std::string_view failure_text(request_failure failure) {
    switch (failure) {
    case request_failure::none: return "none";
    case request_failure::host_not_found: return "host not found";
    case request_failure::resolve_failed: return "resolve failed";
    case request_failure::refused_input: return "refused input";
    case request_failure::connect_failed: return "connect failed";
    case request_failure::send_failed: return "send failed";
    case request_failure::timed_out: return "timed out";
    case request_failure::no_answer: return "no answer";
    case request_failure::reset: return "reset";
    case request_failure::cut_short: return "cut short";
    case request_failure::bad_length: return "bad length";
    case request_failure::bad_chunk: return "bad chunk";
    case request_failure::too_long: return "too long";
    case request_failure::other: return "other";
    }
    // The switch has no default, so a compiler that checks enum switches can point out a failure
    // added without a text. Only a value outside the enumerators gets here.
    return "unknown";
}

namespace network_utils {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t receive_piece = 16384;

bool holds_line_break_or_nul(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Resolution runs on the calling thread, so nothing is left behind when the call returns; the
// system resolver's own time limits bound it (name resolution cannot be cancelled once it runs).
tcp::resolver::results_type resolve(asio::io_context& io, const std::string& host, std::uint16_t port) {
    tcp::resolver resolver(io);
    return resolver.resolve(host, std::to_string(port), tcp::resolver::address_configured);
}

// The trailing space keeps longer method names from matching. A request shorter than five
// characters gives a shorter substring and compares unequal.
bool is_head_request(std::string_view request) { return request.substr(0, 5) == "HEAD "; }

using clock = std::chrono::steady_clock;

clock::time_point deadline_after(std::chrono::milliseconds timeout) {
    const clock::time_point now = clock::now();
    // Saturates instead of adding: a huge timeout such as milliseconds::max() would overflow now +
    // timeout and could land in the past. A zero or negative timeout gives a deadline that has
    // already passed.
    if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now))
        return clock::time_point::max();
    return now + timeout;
}

// A failure of the request with its reason; caught in send_request.
struct request_error : std::runtime_error {
    request_error(request_failure f, const std::string& what) : std::runtime_error(what), failure(f) {}
    // Carried beside the text so that the catch block need not work out the reason from what().
    request_failure failure;
};

// Outcome of one run_step call; count stays 0 for a connect, which moves no bytes.
struct step_result {
    error_code ec;
    std::size_t count = 0;
};

// Runs one asynchronous step on `io` until it ends or `deadline` passes; `cancel` ends the step then.
// Throws request_error (timed_out) when the deadline passed first.
template <typename Start, typename Cancel>
step_result run_step(asio::io_context& io, clock::time_point deadline, const char* what, Start start, Cancel cancel) {
    // would_block marks a step that has not finished; the completion handler overwrites it, and
    // the timer handler tests for it.
    step_result result{asio::error::would_block, 0};
    bool timed_out = false;
    asio::steady_timer timer(io);
    timer.expires_at(deadline);
    timer.async_wait([&](const error_code& ec) {
        // Both handlers can be queued in the same run. If the step finished first, its result
        // stands, even though the timer also expired without an error.
        if (!ec && result.ec == asio::error::would_block) {
            timed_out = true;
            cancel();
        }
    });
    // The handlers refer to locals of this function. That holds because run() returns only after
    // both have been called.
    start([&](const error_code& ec, std::size_t n) {
        result = {ec, n};
        // Without this, run() would go on waiting for the timer until the deadline, even after a
        // quick step.
        timer.cancel();
    });
    // The previous step's run() ended for lack of work and left the context stopped; without a
    // restart the next run() would return at once.
    io.restart();
    io.run();
    if (timed_out)
        throw request_error(request_failure::timed_out, std::string(what) + ": the deadline passed");
    return result;
}

void fail_on(const step_result& r, request_failure failure, const char* what) {
    if (r.ec)
        throw request_error(failure, std::string(what) + ": " + r.ec.message());
}

// Failures of the answer, once check() has seen them.
void fail_on(http_answer::progress state) {
    // States that are not listed here, such as an answer still arriving, pass through and let the
    // caller read on.
    if (state == http_answer::progress::not_http)
        throw request_error(request_failure::no_answer, "the answer does not begin with an HTTP status line");
    if (state == http_answer::progress::bad_length)
        throw request_error(request_failure::bad_length, "the answer's Content-Length is not one decimal number");
    if (state == http_answer::progress::bad_chunk)
        throw request_error(request_failure::bad_chunk, "the answer's chunked body is malformed");
}

} // namespace

std::int32_t status_for_error(std::string_view error_text) {
    // Searches inside the text because an exception's what() can wrap the message in a prefix and
    // suffix.
    return error_text.find("Host not found") != std::string_view::npos ? 1 : 2;
}

std::string escape_for_log(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        // A plain char may be signed, and a byte such as 0xE9 would then be negative and give a
        // wrong index into hex. As unsigned, 0xE9 yields digits 14 and 9, written as \xe9.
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
            // The backslash itself is doubled above, so this escape cannot be confused with the
            // same characters appearing literally in the input.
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
    // Taken once, before resolution, so that the steps share one time budget instead of each
    // getting a fresh timeout.
    const clock::time_point deadline = deadline_after(options.timeout);
    std::stringstream out;
    const auto fail = [&](request_failure failure, std::string_view why) {
        response.failure = failure;
        // Only an unknown host has its own status; the other reasons share `failed` and differ in
        // response.failure alone.
        response.status =
            failure == request_failure::host_not_found ? RequestResponse::host_not_found : RequestResponse::failed;
        log->warn("network_utils::send_request failed ({}, {}): {} {}", response.status, failure_text(failure),
                  escape_for_log(host), why);
        out.str(std::string());
        out.clear();
    };
    if (holds_line_break_or_nul(host)) {
        log->error("network_utils::send_request: host refused, it holds a line break or NUL: {}", escape_for_log(host));
        response.status = RequestResponse::failed;
        response.failure = request_failure::refused_input;
        return out;
    }
    try {
        log->debug("network_utils::send_request ioservice");
        asio::io_context io;
        log->debug("network_utils::send_request sock");
        tcp::socket sock(io);
        log->debug("network_utils::send_request tcp_resolver");
        log->debug("network_utils::send_request query {}", escape_for_log(host));
        tcp::resolver::results_type endpoints;
        try {
            endpoints = resolve(io, host, options.port);
        } catch (const boost::system::system_error& e) {
            // Translated here because the outer handler for std::exception would report a resolver
            // error as `other`.
            throw request_error(status_for_error(e.what()) == 1 ? request_failure::host_not_found
                                                                : request_failure::resolve_failed,
                                e.what());
        }
        log->debug("network_utils::send_request iterator");
        if (endpoints.empty()) {
            response.status = RequestResponse::ok;
            response.failure = request_failure::none;
            return out;
        }
        // Resolution does not run under the timer, so the time it used is checked afterwards,
        // before a connection is opened.
        if (clock::now() >= deadline)
            throw request_error(request_failure::timed_out, "resolve: the deadline passed");
        log->debug("network_utils::send_request connect");
        // The first resolved endpoint is the one used; begin() is valid because an empty list has
        // returned above.
        const tcp::endpoint endpoint = endpoints.begin()->endpoint();
        // Closing the socket makes the pending operation complete with an error, which lets run()
        // in run_step return. The error_code overload keeps a failed close from throwing inside
        // the timer handler.
        const auto close = [&] {
            error_code ignored;
            sock.close(ignored);
        };
        fail_on(run_step(
                    io, deadline, "connect",
                    [&](auto handler) {
                        // A connect handler receives no byte count, so a 0 is supplied to fit the
                        // two-argument handler of run_step.
                        sock.async_connect(endpoint, [handler](const error_code& ec) { handler(ec, 0); });
                    },
                    close),
                request_failure::connect_failed, "connect");
        log->debug("network_utils::send_request send");
        fail_on(run_step(
                    io, deadline, "send",
                    [&](auto handler) { asio::async_write(sock, asio::buffer(request), handler); }, close),
                request_failure::send_failed, "send");
        log->debug("network_utils::send_request receive");
        // Read to the answer's end: its Content-Length, the last chunk of a chunked body, or the end of
        // the connection. The header block and the body often arrive in separate pieces.
        const bool head_request = is_head_request(request);
        std::string answer;
        std::vector<char> piece(receive_piece);
        http_answer::progress state = http_answer::progress::head_incomplete;
        while (state != http_answer::progress::complete) {
            const step_result r = run_step(
                io, deadline, "receive", [&](auto handler) { sock.async_read_some(asio::buffer(piece), handler); },
                close);
            log->debug("network_utils::send_request received {} bytes {} : {}", r.count, r.ec.message(),
                       escape_for_log({piece.data(), r.count}));
            // A passed deadline never shows up here, since run_step throws for it; this is the
            // connection's own end or error.
            if (r.ec) {
                // The peer closing the connection included; before any byte there is no answer at all,
                // and one that ends inside its header block is no answer to use either.
                if (answer.empty())
                    throw request_error(r.ec == asio::error::eof ? request_failure::no_answer : request_failure::reset,
                                        "receive: " + r.ec.message() + " before the answer began");
                if (state == http_answer::progress::head_incomplete) {
                    if (r.ec != asio::error::eof)
                        throw request_error(request_failure::reset,
                                            "receive: " + r.ec.message() + " inside the answer's header block");
                    // Tells a peer that speaks another protocol from an HTTP answer that was cut
                    // off early.
                    if (!http_answer::begins_as_http(answer))
                        throw request_error(request_failure::no_answer,
                                            "receive: " + r.ec.message() + " after bytes that are no HTTP answer");
                    throw request_error(request_failure::cut_short, "the answer ended inside its header block");
                }
                // The header block is complete, so the end of the connection may be the regular
                // end of the body. The check after the loop rejects it if the state is still
                // `incomplete`.
                break;
            }
            answer.append(piece.data(), r.count);
            // Tested after each append, so the buffer holds at most 1114112 + 16384 = 1130496
            // bytes. It comes before check(), so an answer over the limit fails even if it is
            // complete.
            if (answer.size() > max_answer_bytes)
                throw request_error(request_failure::too_long,
                                    "answer longer than " + std::to_string(max_answer_bytes) + " bytes");
            // Judges the whole buffer again, not just the new piece, so a status line or chunk
            // size split across two reads is still seen in full. The HEAD flag matters because
            // such an answer may announce a length yet carry no body.
            state = http_answer::check(answer, head_request);
            fail_on(state);
        }
        log->debug("network_utils::send_request reading response");
        // A connection that ended inside the announced body is a failure.
        if (state == http_answer::progress::incomplete)
            throw request_error(request_failure::cut_short, "the answer ended before its announced end");
        std::string body = http_answer::body(answer, head_request);
        // Without a NUL, find gives npos, the largest size value, and min keeps the full size.
        // With "ab", NUL, "cd" it gives 2 and the body becomes "ab".
        body.resize(std::min(body.size(), body.find('\0')));
        out << body;
        response.status = RequestResponse::ok;
        response.failure = request_failure::none;
    } catch (const request_error& e) {
        fail(e.failure, e.what());
    } catch (const std::exception& e) {
        fail(request_failure::other, e.what());
    }
    return out;
}

std::stringstream send_request(const std::string& host, const std::string& request) {
    // The outcome is dropped, so callers of this overload cannot tell a failed request from an
    // empty body.
    RequestResponse ignored;
    return send_request(host, request, ignored);
}

std::string post_request_text(const std::string& host, const std::string& path, const std::string& body) {
    std::string text;
    // The fixed text takes 125 bytes and the length at most 20 digits, so 200 leaves room and the
    // appends need no reallocation.
    text.reserve(200 + host.size() + path.size() + body.size());
    text += "POST ";
    text += path;
    text += " HTTP/1.1\r\n";
    text += "Host: ";
    text += host;
    text += "\r\n";
    text += "Accept: */*\r\n";
    text += "Content-Length: ";
    // Counts bytes, not characters, and must match exactly what is appended after the blank line.
    text += std::to_string(body.size());
    text += "\r\n";
    text += "Content-Type: application/x-www-form-urlencoded\r\n";
    // Asks the peer to close after answering, which ends the read loop for an answer that
    // announces no length.
    text += "Connection: close\r\n\r\n";
    text += body;
    return text;
}

std::string send_post_request(const std::string& host, const std::string& path, const std::string& body,
                              RequestResponse& response, const request_options& options) {
    // Both values go unescaped into the request's first lines, where a line break would start a
    // new header. send_request checks only the host, so the path has to be checked here.
    if (holds_line_break_or_nul(host) || holds_line_break_or_nul(path)) {
        core::log()->error(
            "network_utils::send_post_request: host or path refused, it holds a line break or NUL: {} {}",
            escape_for_log(host), escape_for_log(path));
        response.status = RequestResponse::failed;
        response.failure = request_failure::refused_input;
        return {};
    }
    std::stringstream answer = send_request(host, post_request_text(host, path, body), response, options);
    return response.status == RequestResponse::ok ? answer.str() : std::string();
}

std::vector<std::string> getLocalIPAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface entry may have no address, so the null test must come before the family is
        // read. IPv6 and link-layer entries are skipped.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        // The text is copied into the vector, so nothing returned points into the list freed
        // below.
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

} // namespace network_utils
} // namespace orvo::network

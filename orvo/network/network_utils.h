// A minimal HTTP client over plain TCP (no TLS) for requests the caller builds itself, a form POST
// built on it, and the machine's IPv4 addresses. Every call blocks the calling thread until the
// exchange ends or a deadline passes; calls on several threads do not interfere.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::network {

// Why a request failed; `none` when it went through.
enum class request_failure : std::int32_t {
    none = 0,
    host_not_found = 1, // the host name does not resolve (status 1)
    resolve_failed = 2, // any other failure of name resolution
    refused_input = 3,  // the host or path holds CR, LF or NUL; nothing was sent
    connect_failed = 4, // refused, unreachable, ...
    send_failed = 5,
    timed_out = 6,   // the request's deadline passed, in whatever step
    no_answer = 7,   // the peer closed the connection before the first byte of the answer, or the answer
                     // (or the one after an interim answer) does not begin with an HTTP status line
    reset = 8,       // the connection was reset (or another receive error) before the final answer's
                     // blank line
    cut_short = 9,   // the connection ended inside the answer's header block or the body it announces
    bad_length = 10, // Content-Length is not a decimal number, or two values differ
    bad_chunk = 11,  // a chunk size that is not hexadecimal or does not fit 64 bits, or no CRLF after a chunk
    too_long = 12,   // the answer grew past max_answer_bytes
    other = 13,      // anything else (out of memory, ...)
};

// The text of `failure` as the failure log line shows it ("timed out", "bad chunk", ...).
std::string_view failure_text(request_failure failure);

// The outcome of a request: `status` is ok (0), host_not_found (1) or failed (2, every other
// failure); `failure` tells which failure it was.
struct RequestResponse {
    static constexpr std::int32_t ok = 0;
    static constexpr std::int32_t host_not_found = 1;
    static constexpr std::int32_t failed = 2;

    std::int32_t status = ok;
    request_failure failure = request_failure::none;
};

namespace network_utils {

// Answers longer than this (status line, headers and a body of up to 1 MiB) fail with status 2.
inline constexpr std::size_t max_answer_bytes = (std::size_t{1} << 20) + (std::size_t{64} << 10);

struct request_options {
    std::uint16_t port = 80;
    // The deadline of the whole request, counted from the call: connecting, sending and receiving
    // all end by it, however slowly the answer trickles in. Name resolution runs on the calling
    // thread within the system resolver's own time limits; the request fails when it used up the time.
    std::chrono::milliseconds timeout{10000};
};

// Sends `request` as it is and returns the body of the answer, up to its first NUL. The answer is read
// to its end however it arrives in pieces: Content-Length bytes after the header block, a chunked
// body to its last chunk (returned de-chunked), else up to the end of the connection; interim 1xx
// answers are skipped. Failures give status 2 (1 for an unknown host), an empty body,
// `response.failure` and one warning in the log: among them an answer that is no HTTP (its first line
// is no status line; it fails once that line has arrived, as from a peer of another protocol that
// greets and waits), a connection closed or reset before the answer's blank line, one that ends
// inside the announced body, a malformed Content-Length or chunked framing, the deadline, and a host
// that holds CR, LF or NUL (refused before anything is sent). Never throws.
std::stringstream send_request(const std::string& host, const std::string& request, RequestResponse& response,
                               const request_options& options = {});
std::stringstream send_request(const std::string& host, const std::string& request);

// A form POST of `body` (already form-encoded) to `path`; the body of the answer when the status is
// 0, else "". A host or path that holds CR, LF or NUL is refused (status 2) and nothing is sent.
std::string send_post_request(const std::string& host, const std::string& path, const std::string& body,
                              RequestResponse& response, const request_options& options = {});

// The request text send_post_request sends.
std::string post_request_text(const std::string& host, const std::string& path, const std::string& body);

// The dotted IPv4 address of every interface address of the machine, loopback included, in the
// system's order; empty when the list cannot be read.
std::vector<std::string> getLocalIPAddresses();

// Status of a failed request from its error text: 1 when it says "Host not found", else 2.
std::int32_t status_for_error(std::string_view error_text);

// `bytes` as printable text for the log: \r, \n, \t, \\ and \xNN for other bytes outside ' '..'~'.
std::string escape_for_log(std::string_view bytes);

} // namespace network_utils
} // namespace orvo::network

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

// The outcome of a request: 0 went through, 1 the host name does not resolve, 2 any other failure.
struct RequestResponse {
    std::int32_t status = 0;
};

namespace network_utils {

// Answers longer than this (status line, headers and a body of up to 1 MiB) fail with status 2.
inline constexpr std::size_t max_answer_bytes = (std::size_t{1} << 20) + (std::size_t{64} << 10);

struct request_options {
    std::uint16_t port = 80;
    // Bounds connecting, sending and every receive; name resolution runs on the calling thread within
    // the system resolver's own time limits.
    std::chrono::milliseconds timeout{10000};
};

// Sends `request` as it is and returns the body of the answer, up to its first NUL. The answer is read
// to its end however it arrives in pieces: Content-Length bytes after the header block, a chunked
// body to its last chunk (returned de-chunked), else up to the end of the connection; interim 1xx
// answers are skipped. A connection that ends inside the announced body fails (status 2); an answer
// without a blank line has an empty body (status 0). A host that holds CR, LF or NUL is refused
// (status 2). Never throws.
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

// HTTP requests against a small server of the test on 127.0.0.1: the body after the blank line, the
// POST text byte for byte, the status of failures, deadlines, the answer cap and refused input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <boost/asio/error.hpp>

#include "orvo/network/network_utils.h"
#include "tests/network/banner_peer.h"
#include "tests/network/http_test_server.h"
#include "tests/network/tcp_test_support.h"
#include "tests/support/log_capture.h"

namespace orvo::test {
namespace {

namespace nu = network::network_utils;
using network::request_failure;
using network::RequestResponse;

nu::request_options on(std::uint16_t port, std::chrono::milliseconds timeout = 10s) { return {port, timeout}; }

// Joins the pieces of a greeting into one line for the failure trace. Control characters show as
// escapes and the cuts between writes stay visible: the pieces a and b give "a | b".
std::string escape_for_test(const std::vector<std::string>& pieces) {
    std::string out;
    for (const std::string& piece : pieces)
        out += (out.empty() ? "" : " | ") + nu::escape_for_log(piece);
    return out;
}

// The status reports how the request itself went, not the HTTP code: the 404 answer also gives 0,
// with its page as the body. None of these answers announces a length, so the body is whatever
// followed the headers, up to a NUL if there is one.
TEST(http, the_body_is_what_follows_the_first_blank_line) {
    struct row {
        const char* name;
        std::string answer;
        std::string body;
    };
    // The NUL row states its length, 19 bytes of head and 5 of body, because a string built from
    // the bare literal would stop at the NUL and the row would test nothing.
    const row rows[] = {
        {"ordinary", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nabc", "abc"},
        {"error page", "HTTP/1.1 404 Not Found\r\n\r\nmissing", "missing"},
        {"cut at a NUL", std::string("HTTP/1.1 200 OK\r\n\r\nab\0cd", 24), "ab"},
        {"a second blank line stays", "HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb", "a\r\n\r\nb"},
        {"no reason phrase", "HTTP/1.1 200\r\n\r\nabc", "abc"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        http_test_server server(1, [&](const std::string&) { return http_test_server::answer{r.answer}; });
        // The status starts at 7, so a 0 below shows that the call set it and did not just leave
        // it alone.
        RequestResponse response{7};
        const auto body =
            nu::send_request("127.0.0.1", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", response, on(server.port()));
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(body.str(), r.body);
    }
}

TEST(http, an_answer_of_whole_1024_byte_pieces_is_read_to_its_end) {
    // 4 x 1024 bytes in one write; the loop goes on while receives return exactly 1024 bytes.
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    // The head is 19 bytes, so 4077 more make exactly 4096, and no short last piece marks the end
    // of the answer.
    const std::string body(4096 - head.size(), 'x');
    http_test_server server(1, [&](const std::string&) { return http_test_server::answer{head + body}; });
    RequestResponse response;
    const auto got = nu::send_request("127.0.0.1", "GET / HTTP/1.1\r\n\r\n", response, on(server.port()));
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(got.str(), body);
}

// Servers such as Python's http.server write the header block and the body in separate writes.
TEST(http, an_answer_in_pieces_is_read_to_its_announced_end) {
    // Rows with hold_open set keep the connection open after the last piece, so the client has to
    // recognise the end of the answer from its framing; waiting for a close would run into the 10
    // s deadline.
    struct row {
        const char* name;
        std::vector<std::string> pieces;
        bool hold_open;
        std::string body;
    };
    // In the chunked row, size 3 takes abc, size 4 takes defg with the extension after the
    // semicolon ignored, and size 0 ends the body: abcdefg. Repeated lengths pass as long as they
    // agree, and a 100 answer is skipped in favour of the next. The rows that cut the status line
    // require the client not to reject a line that is still incomplete.
    const row rows[] = {
        {"200 with a length",
         {"HTTP/1.0 200 OK\r\nServer: SimpleHTTP/0.6\r\nContent-Length: 3\r\n\r\n", "abc"},
         false,
         "abc"},
        {"404 page", {"HTTP/1.0 404 File not found\r\nContent-Length: 9\r\n\r\n", "not ", "found"}, false, "not found"},
        {"length, connection kept open", {"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "ab", "cd"}, true, "abcd"},
        {"chunked",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "3\r\nabc\r\n", "4;x=y\r\ndefg\r\n0\r\n\r\n"},
         true,
         "abcdefg"},
        {"to the end of the connection", {"HTTP/1.0 200 OK\r\n\r\n", "ab", "cd"}, false, "abcd"},
        {"interim 100 first",
         {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         true,
         "ok"},
        {"204 kept open", {"HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"}, true, ""},
        {"the same length twice",
         {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", "abc"},
         true,
         "abc"},
        {"the same length in a list", {"HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\n", "abc"}, true, "abc"},
        {"the status line in pieces", {"HTTP/1.", "1 2", "00 OK\r", "\nContent-Length: 2\r\n\r\nok"}, true, "ok"},
        {"an HTTP/1.0 status line in pieces", {"H", "TTP/1.0 200", "\r\n", "\r\nabc"}, false, "abc"},
        {"an interim answer, then a status line in pieces",
         {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1", ".1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
         true,
         "ok"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        http_test_server server(1, [&](const std::string&) {
            http_test_server::answer a;
            a.pieces = r.pieces;
            a.hold_open = r.hold_open;
            return a;
        });
        RequestResponse response{7};
        const auto body =
            nu::send_request("127.0.0.1", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", response, on(server.port()));
        EXPECT_EQ(response.status, 0);
        EXPECT_EQ(body.str(), r.body);
    }
}

// The first answer promises 10 bytes and sends 3, the second opens a chunk of 5 and sends 2. The
// partial bytes are withheld, so a caller cannot mistake them for a whole body.
TEST(http, an_answer_that_ends_inside_its_announced_body_fails) {
    const std::string answers[] = {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
                                   "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"};
    for (const std::string& a : answers) {
        http_test_server server(1, [&](const std::string&) { return http_test_server::answer{a}; });
        RequestResponse response;
        const auto body = nu::send_request("127.0.0.1", "GET / HTTP/1.1\r\n\r\n", response, on(server.port()));
        EXPECT_EQ(response.status, 2) << a;
        EXPECT_EQ(response.failure, request_failure::cut_short) << a;
        EXPECT_EQ(body.str(), "") << a;
    }
}

// Framing that cannot be trusted, and connections that end before the answer begins or inside its
// header block: each fails with its own reason and a warning, rather than pass for an empty or a raw
// body.
TEST(http, hostile_answers_fail_with_their_own_reason) {
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // The way the connection ends matters only while the bytes could still become an answer:
    // inside a status line, a close gives cut_short and a reset gives reset. Once a line is
    // clearly no status line, the reason is no_answer either way.
    struct row {
        const char* name;
        std::string bytes;
        bool reset;
        request_failure failure;
    };
    // The oversized chunk size is 2^68 + 3: kept to its low 64 bits it would read as 3 and match
    // abc, so the overflow itself has to be noticed. In the row without a CRLF, two other bytes
    // stand in its place and the next chunk header lines up again. The differing lengths 3 and 4
    // come with 4 bytes, enough to satisfy either.
    const row rows[] = {
        {"closed before any byte", "", false, request_failure::no_answer},
        {"reset before any byte", "", true, request_failure::reset},
        {"reset inside the status line", "HTTP/1.1 2", true, request_failure::reset},
        {"reset inside the headers", ok + "Content-Length: 3\r\n", true, request_failure::reset},
        {"closed inside the status line", "HTTP/1.", false, request_failure::cut_short},
        {"closed inside the headers", ok + "X: y\r\n", false, request_failure::cut_short},
        {"a banner that is no HTTP answer, then closed", "SSH-2.0-OpenSSH_9.2\r\n", false, request_failure::no_answer},
        {"a banner that is no HTTP answer, then reset", "220 mail ESMTP\r\n", true, request_failure::no_answer},
        {"a banner and a blank line, then bytes", "SSH-2.0-OpenSSH_9.2\r\n\r\nhello", false,
         request_failure::no_answer},
        {"binary bytes and a blank line", std::string("\0\x01\xfe\xff\r\n\r\nxyz", 11), false,
         request_failure::no_answer},
        {"a status line without its code", "HTTP/1.1 OK\r\n\r\nabc", false, request_failure::no_answer},
        {"an interim answer, then a banner", "HTTP/1.1 100 Continue\r\n\r\nSSH-2.0-x\r\n\r\nhi", false,
         request_failure::no_answer},
        {"an interim answer, then closed", "HTTP/1.1 100 Continue\r\n\r\n", false, request_failure::cut_short},
        {"an interim answer, then reset", "HTTP/1.1 100 Continue\r\n\r\n", true, request_failure::reset},
        {"chunk size not hexadecimal", chunked + "zz\r\nabc\r\n0\r\n\r\n", false, request_failure::bad_chunk},
        {"negative chunk size", chunked + "-3\r\nabc\r\n0\r\n\r\n", false, request_failure::bad_chunk},
        {"chunk size beyond 64 bits", chunked + "100000000000000003\r\nabc\r\n0\r\n\r\n", false,
         request_failure::bad_chunk},
        {"no CRLF after the chunk data", chunked + "3\r\nabcxx3\r\ndef\r\n0\r\n\r\n", false,
         request_failure::bad_chunk},
        {"length not a number", ok + "Content-Length: abc\r\n\r\nabc", false, request_failure::bad_length},
        {"negative length", ok + "Content-Length: -1\r\n\r\nabc", false, request_failure::bad_length},
        {"two differing lengths", ok + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", false,
         request_failure::bad_length},
        {"differing lengths in one list", ok + "Content-Length: 3, 4\r\n\r\nabcd", false, request_failure::bad_length},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        http_test_server server(1, [&](const std::string&) {
            http_test_server::answer a{r.bytes};
            a.reset = r.reset;
            return a;
        });
        log_capture capture(spdlog::level::warn);
        RequestResponse response;
        const auto body =
            nu::send_request("127.0.0.1", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", response, on(server.port()));
        EXPECT_EQ(response.status, RequestResponse::failed);
        EXPECT_EQ(response.failure, r.failure);
        EXPECT_EQ(body.str(), "");
        // The 2 is the failed status and the text after it names the reason, so the log tells
        // apart failures that share one status.
        EXPECT_TRUE(capture.contains("network_utils::send_request failed (2, " +
                                     std::string(network::failure_text(r.failure)) + ")"))
            << capture.text();
    }
}

// A peer of another protocol greets the client with a line and waits for it to speak, as SSH and
// SMTP servers do: the first line shows that no HTTP answer comes, so the request fails at once, long
// before its deadline, whether the line arrives in one piece or in several.
TEST(http, a_greeting_that_is_no_status_line_fails_the_request_at_once) {
    constexpr auto deadline = 30s;
    // The rows vary the line end and the cuts: one ends in a bare LF, and the last spreads its
    // line over three writes with CR and LF apart. None sends a blank line, so the client has to
    // decide from the first line alone.
    const std::vector<std::string> greetings[] = {
        {"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n"},
        {"220 mail.example ESMTP Postfix (Debian/GNU)\r\n"},
        {"220 mail ESMTP\n"},
        {"SSH-2.0-Open", "SSH_9.2\r", "\n"},
    };
    for (const auto& pieces : greetings) {
        SCOPED_TRACE(escape_for_test(pieces));
        // The peer's patience, 40 s, outlasts the deadline, so its closing cannot be what ends the
        // request in time.
        banner_peer peer(pieces, deadline + 10s);
        log_capture capture(spdlog::level::warn);
        RequestResponse response;
        const auto start = std::chrono::steady_clock::now();
        const auto body =
            nu::send_request("127.0.0.1", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", response, on(peer.port(), deadline));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the deadline is 30 s";
        EXPECT_EQ(response.status, RequestResponse::failed);
        EXPECT_EQ(response.failure, request_failure::no_answer);
        EXPECT_EQ(body.str(), "");
        EXPECT_TRUE(capture.contains("network_utils::send_request failed (2, no answer)")) << capture.text();
    }
}

// The deadline counts from the call: an answer that trickles in never extends it.
TEST(http, a_trickling_answer_fails_at_the_deadline_of_the_whole_request) {
    // A hundred pieces 200 ms apart take about 20 s. Bytes keep arriving well within 1 s of each
    // other, so a timeout restarted by each receive would not fire between them; only a limit on
    // the whole request gives up after 1 s.
    http_test_server server(1, [](const std::string&) {
        http_test_server::answer a{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"};
        a.pieces.assign(100, "x");
        a.gap = 200ms;
        return a;
    });
    RequestResponse response;
    const auto start = std::chrono::steady_clock::now();
    const auto body = nu::send_request("127.0.0.1", "GET / HTTP/1.1\r\n\r\n", response, on(server.port(), 1s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(response.status, RequestResponse::failed);
    EXPECT_EQ(response.failure, request_failure::timed_out);
    EXPECT_EQ(body.str(), "");
}

TEST(http, a_name_lookup_leaves_no_thread_behind) {
    // Linux lists one entry per thread of the process here, so the count also shows threads
    // started inside libraries, such as a resolver's.
    const auto threads = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
            ++n;
        return n;
    };
    const std::size_t before = threads();
    RequestResponse response;
    // A deadline that has passed before anything is done: the call gives up, with nothing running on.
    nu::send_request("localhost", "GET / HTTP/1.1\r\n\r\n", response, on(9, 0ms));
    // Giving up counts as a failure, 2, and not as an unknown host, 1.
    EXPECT_EQ(response.status, 2);
    EXPECT_EQ(threads(), before);
}

// Compares the complete request as the server received it, so a changed header, a different order
// or an extra byte fails the test. Content-Length 7 is the size of a=1&b=2, and the Host line
// carries no port although the options name one.
TEST(http, post_sends_the_form_text_byte_for_byte) {
    http_test_server server(1,
                            [](const std::string&) { return http_test_server::answer{"HTTP/1.1 200 OK\r\n\r\nok"}; });
    RequestResponse response;
    const std::string body = nu::send_post_request("127.0.0.1", "/api/v1", "a=1&b=2", response, on(server.port()));
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(body, "ok");
    // An assertion and not an expectation, because indexing the first request would be undefined
    // if none had arrived.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "POST /api/v1 HTTP/1.1\r\n"
                                    "Host: 127.0.0.1\r\n"
                                    "Accept: */*\r\n"
                                    "Content-Length: 7\r\n"
                                    "Content-Type: application/x-www-form-urlencoded\r\n"
                                    "Connection: close\r\n\r\n"
                                    "a=1&b=2");
}

// Status 1 is kept for a host name that does not resolve; a refused connection gives 2.
// status_for_error decides from the message text, so the checks hand it the what() of Boost's own
// errors and would notice a change in that wording.
TEST(http, failures_give_status_2_and_an_unknown_host_status_1) {
    RequestResponse response;
    EXPECT_TRUE(nu::send_request("127.0.0.1", "GET / HTTP/1.1\r\n\r\n", response, on(unused_port())).str().empty());
    EXPECT_EQ(response.status, 2); // refused
    EXPECT_EQ(response.failure, request_failure::connect_failed);
    EXPECT_EQ(nu::send_post_request("127.0.0.1", "/", "", response, on(unused_port())), "");
    EXPECT_EQ(response.status, 2);
    // The resolver's own error texts (no name other than localhost is looked up here).
    EXPECT_EQ(nu::status_for_error(boost::system::system_error(boost::asio::error::host_not_found, "resolve").what()),
              1);
    EXPECT_EQ(nu::status_for_error(
                  boost::system::system_error(boost::asio::error::host_not_found_try_again, "resolve").what()),
              1);
    EXPECT_EQ(
        nu::status_for_error(boost::system::system_error(boost::asio::error::connection_refused, "connect").what()), 2);
}

// The connection stays open without a byte, so the reason is timed_out. Had the server closed it,
// no_answer would be expected, as in the first row of the hostile answers.
TEST(http, a_server_that_never_answers_fails_at_the_deadline) {
    http_test_server server(1, [](const std::string&) { return http_test_server::answer{"", true}; });
    RequestResponse response;
    EXPECT_TRUE(
        nu::send_request("127.0.0.1", "GET / HTTP/1.1\r\n\r\n", response, on(server.port(), 100ms)).str().empty());
    EXPECT_EQ(response.status, 2);
    EXPECT_EQ(response.failure, request_failure::timed_out);
}

TEST(http, an_answer_beyond_the_cap_fails_or_is_cut_but_never_grows_past_it) {
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    // The 3 MiB body comes with no announced length, so the headers give the client no size to
    // refuse and it has to stop while reading. The string is declared before the server, whose
    // handler refers to it, and so outlives it.
    std::string big = head + std::string(3 << 20, 'y');
    http_test_server server(1, [&](const std::string&) { return http_test_server::answer{big}; });
    RequestResponse response;
    const auto got = nu::send_request("127.0.0.1", "GET / HTTP/1.1\r\n\r\n", response, on(server.port()));
    // Whole 1024-byte pieces run into the cap; a short piece on the way ends the answer earlier.
    if (response.status == 0)
        EXPECT_LE(got.str().size(), nu::max_answer_bytes);
    else
        EXPECT_EQ(response.status, 2);
}

// A CR LF in the path would end the request line and let the rest pass as a header of its own. The
// server listens on the very port used, so its empty request list shows that the refusal came
// before sending.
TEST(http, line_breaks_and_nul_in_host_or_path_are_refused_before_anything_is_sent) {
    log_capture capture(spdlog::level::err);
    http_test_server server(1,
                            [](const std::string&) { return http_test_server::answer{"HTTP/1.1 200 OK\r\n\r\nok"}; });
    // The last entry gives its length, 4, as the literal alone would end at the NUL and leave a
    // plain /a.
    const std::string bad[] = {"/a\r\nX-Injected: 1", "/a\nb", std::string("/a\0b", 4)};
    for (const std::string& path : bad) {
        RequestResponse response;
        EXPECT_EQ(nu::send_post_request("127.0.0.1", path, "", response, on(server.port())), "");
        EXPECT_EQ(response.status, 2);
        EXPECT_EQ(nu::send_post_request("127.0.0.1" + path, "/", "", response, on(server.port())), "");
        EXPECT_EQ(response.status, 2);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(capture.contains("refused"));
}

TEST(http, the_received_bytes_are_escaped_in_the_debug_log) {
    log_capture capture(spdlog::level::debug);
    // The answer is 19 bytes of head and 6 of body (ESC, [, 2, J, x and 0x01), which makes the 25
    // in the expected line. Written raw, ESC [2J would clear a terminal showing the log.
    http_test_server server(
        1, [](const std::string&) { return http_test_server::answer{"HTTP/1.1 200 OK\r\n\r\n\x1b[2Jx\x01"}; });
    RequestResponse response;
    nu::send_request("127.0.0.1", "GET / HTTP/1.1\r\n\r\n", response, on(server.port()));
    EXPECT_TRUE(capture.contains(
        "network_utils::send_request received 25 bytes Success : HTTP/1.1 200 OK\\r\\n\\r\\n\\x1b[2Jx\\x01"));
    EXPECT_TRUE(capture.contains("network_utils::send_request query 127.0.0.1"));
    // A literal backslash is doubled, so it cannot be confused with the start of an escape such as
    // \x00. The explicit length of 5 keeps the NUL in the input.
    EXPECT_EQ(nu::escape_for_log(std::string("a\\b\t\0", 5)), "a\\\\b\\t\\x00");
}

TEST(http, local_addresses_include_the_loopback_address) {
    const auto addresses = nu::getLocalIPAddresses();
    // Looks for this one entry only, since the other addresses depend on the machine.
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
}

} // namespace
} // namespace orvo::test

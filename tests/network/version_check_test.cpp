// The update-feed query against a small feed server of the test on 127.0.0.1; the build's own feed
// is never contacted.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "orvo/network/version_check.h"
#include "tests/network/banner_peer.h"
#include "tests/network/http_test_server.h"
#include "tests/network/tcp_test_support.h"

namespace orvo::test {
namespace {

namespace vc = network::version_check;

http_test_server::answer feed_with(const std::string& item) {
    return {"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n\r\n<rss xmlns:orvo=\"x\"><item " + item + "/></rss>"};
}

TEST(version_check, the_version_attribute_gives_major_and_minor) {
    struct row {
        const char* body;
        bool found;
        std::int32_t major, minor;
    };
    const row rows[] = {
        {R"(orvo:version="4.7")", true, 4, 7},
        {R"(orvo:version="4-7")", true, 4, 7},                         // any one character between the numbers
        {R"(a orvo:version="12.0" orvo:version="13.1")", true, 12, 0}, // the first match
        {R"(orvo:version="2147483647.2147483647")", true, 2147483647, 2147483647},
        {R"(orvo:version="2147483648.1")", false, -1, -1}, // too large for 32 bits
        {R"(orvo:version="99999999999999999999.1")", false, -1, -1},
        {R"(orvo:version="4.")", false, -1, -1},
        {R"(orvo:version='4.7')", false, -1, -1},
        {R"(version="4.7")", false, -1, -1},
        {"", false, -1, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        std::int32_t major = -1, minor = -1;
        EXPECT_EQ(vc::parse_version(r.body, major, minor), r.found);
        EXPECT_EQ(major, r.major);
        EXPECT_EQ(minor, r.minor);
    }
}

// Bodies a hostile or broken feed may send: far more digits than any version has must not exhaust
// the stack; leading zeros are not significant digits.
TEST(version_check, huge_digit_groups_are_refused_without_exhausting_the_stack) {
    const std::string name = R"(orvo:version=")";
    const std::string digits(100'000, '7');
    const std::string zeros(100'000, '0');
    struct row {
        std::string body;
        bool found;
        std::int32_t major, minor;
    };
    const row rows[] = {
        {name + digits, false, -1, -1},
        {name + digits + "\"", false, -1, -1},
        {name + digits + ".4\"", false, -1, -1},
        {name + "4." + digits + "\"", false, -1, -1},
        {name + zeros + "4.7\"", true, 4, 7},
        {name + digits + R"( orvo:version="4.7")", true, 4, 7}, // no match at the first attribute
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.body.substr(r.body.size() - 24));
        std::int32_t major = -1, minor = -1;
        EXPECT_EQ(vc::parse_version(r.body, major, minor), r.found);
        EXPECT_EQ(major, r.major);
        EXPECT_EQ(minor, r.minor);
    }
}

// Every short value over digits, quotes, dots, line breaks and letters gives what the pattern
// orvo:version="(\d+).(\d+)" finds in it (first match, any one character but a line break between).
TEST(version_check, short_values_parse_as_the_version_pattern_reads_them) {
    const std::regex pattern(R"re(orvo:version="(\d+).(\d+)")re", std::regex::ECMAScript);
    const std::string alphabet = "07.\"\nx";
    std::string value;
    const auto check = [&](const std::string& body) {
        std::int32_t want_major = -1, want_minor = -1;
        std::smatch m;
        const bool want = std::regex_search(body, m, pattern);
        if (want) {
            want_major = std::stoi(m[1].str());
            want_minor = std::stoi(m[2].str());
        }
        std::int32_t major = -1, minor = -1;
        const bool got = vc::parse_version(body, major, minor);
        EXPECT_EQ(got, want) << body;
        EXPECT_EQ(major, want_major) << body;
        EXPECT_EQ(minor, want_minor) << body;
    };
    // All values of up to 5 characters; the shorter ones also followed by a second attribute.
    const auto each = [&](auto&& self, std::size_t length) -> void {
        check(R"(<item orvo:version=")" + value);
        if (length <= 4)
            check(R"(orvo:version=")" + value + R"( orvo:version="3.2")");
        if (length == 5)
            return;
        for (const char c : alphabet) {
            value.push_back(c);
            self(self, length + 1);
            value.pop_back();
        }
    };
    each(each, 0);
}

TEST(version_check, the_request_joins_prefix_host_key_and_suffix_and_the_build_names_no_real_host) {
    const std::string text = vc::request_text("feed.test", "/product");
    EXPECT_EQ(text, "GET http://feed.test/product HTTP/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    const std::string& host = vc::default_feed().host;
    EXPECT_EQ(host.substr(host.size() - 8), ".invalid"); // a name that never resolves to a host
    EXPECT_EQ(vc::default_feed().port, 80);
}

TEST(version_check, a_query_fetches_the_feed_and_parses_it) {
    http_test_server server(1, [](const std::string&) { return feed_with(R"(orvo:version="4.7")"); });
    std::int32_t major = 0, minor = 0;
    ASSERT_TRUE(vc::query({"127.0.0.1", server.port()}, "/halcyra", major, minor));
    EXPECT_EQ(major, 4);
    EXPECT_EQ(minor, 7);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], vc::request_text("127.0.0.1", "/halcyra"));
}

TEST(version_check, a_failed_request_or_a_feed_without_the_attribute_leaves_the_numbers) {
    std::int32_t major = 9, minor = 9;
    EXPECT_FALSE(vc::query({"127.0.0.1", unused_port()}, "/halcyra", major, minor));
    {
        http_test_server server(1, [](const std::string&) { return feed_with(R"(title="none")"); });
        EXPECT_FALSE(vc::query({"127.0.0.1", server.port()}, "/halcyra", major, minor));
    }
    {
        // The attribute stands in the answer, but its chunked framing is broken.
        http_test_server server(1, [](const std::string&) {
            return http_test_server::answer{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                            "zz\r\n<item orvo:version=\"5.1\"/>\r\n0\r\n\r\n"};
        });
        EXPECT_FALSE(vc::query({"127.0.0.1", server.port()}, "/halcyra", major, minor));
    }
    {
        http_test_server server(1, [](const std::string&) { return feed_with(R"(orvo:version="5.1")"); });
        EXPECT_FALSE(vc::query({"127.0.0.1", server.port()}, "/a\r\nX: 1", major, minor));
        EXPECT_TRUE(server.requests().empty());
    }
    EXPECT_EQ(major, 9);
    EXPECT_EQ(minor, 9);
}

// The feed's port held by a server of another protocol that greets and waits: the query fails as
// soon as the greeting shows it, not at the request's deadline of 10 s.
TEST(version_check, a_feed_port_held_by_another_protocol_fails_the_query_at_once) {
    banner_peer peer({"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n"}, 30s);
    std::int32_t major = 9, minor = 9;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(vc::query({"127.0.0.1", peer.port()}, "/halcyra", major, minor));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the request's deadline is 10 s";
    EXPECT_EQ(major, 9);
    EXPECT_EQ(minor, 9);
}

TEST(version_check, the_async_form_calls_back_on_its_own_thread_and_its_future_waits) {
    http_test_server server(2, [](const std::string&) { return feed_with(R"(orvo:version="6.2")"); });
    std::atomic<int> calls{0};
    std::thread::id called_on;
    std::int32_t got_major = 0, got_minor = 0;
    auto callback = [&](std::int32_t a, std::int32_t b) {
        called_on = std::this_thread::get_id();
        got_major = a;
        got_minor = b;
        ++calls;
    };
    std::future<bool> f = vc::query({"127.0.0.1", server.port()}, "/halcyra", callback);
    EXPECT_TRUE(f.get());
    EXPECT_EQ(calls.load(), 1);
    EXPECT_NE(called_on, std::this_thread::get_id());
    EXPECT_EQ(got_major, 6);
    EXPECT_EQ(got_minor, 2);
    {
        auto dropped = vc::query({"127.0.0.1", server.port()}, "/halcyra", callback);
    } // the future's destruction waits for the query
    EXPECT_EQ(calls.load(), 2);
    std::future<bool> none = vc::query({"127.0.0.1", unused_port()}, "/halcyra", callback);
    EXPECT_FALSE(none.get());
    EXPECT_EQ(calls.load(), 2);
}

} // namespace
} // namespace orvo::test

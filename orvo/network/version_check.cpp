#include "orvo/network/version_check.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <regex>

#include "orvo/core/logger.h"
#include "orvo/network/network_utils.h"

namespace orvo::network::version_check {

namespace {

// The feed's host and the fixed request parts are kept out of the binary's plain strings: each is
// stored XOR-ed with a short key at compile time and restored on first use.
constexpr std::array<std::uint8_t, 8> mask{0x5a, 0x13, 0x77, 0x2c, 0x41, 0x08, 0x6e, 0x35};

template <std::size_t N>
struct hidden {
    std::array<std::uint8_t, N - 1> bytes{};
    consteval explicit hidden(const char (&text)[N]) {
        for (std::size_t i = 0; i + 1 < N; ++i)
            bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(text[i]) ^ mask[i % mask.size()]);
    }
    std::string reveal() const {
        std::string out(bytes.size(), '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            out[i] = static_cast<char>(bytes[i] ^ mask[i % mask.size()]);
        return out;
    }
};

constexpr hidden feed_host("updates.orvo.invalid");
constexpr hidden request_prefix("GET http://");
constexpr hidden request_suffix(" HTTP/1.0\r\nAccept: */*\r\nConnection: close\r\n\r\n");

const std::string& prefix() {
    static const std::string text = request_prefix.reveal();
    return text;
}
const std::string& suffix() {
    static const std::string text = request_suffix.reveal();
    return text;
}

bool to_int32(const std::string& digits, std::int32_t& out) {
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, out);
    return ec == std::errc() && ptr == end;
}

} // namespace

const feed& default_feed() {
    static const feed f{feed_host.reveal(), 80};
    return f;
}

std::string request_text(const std::string& host, const std::string& key) {
    return prefix() + host + key + suffix();
}

bool parse_version(std::string_view body, std::int32_t& major, std::int32_t& minor) {
    try {
        static const std::regex attribute(R"re(orvo:version="(\d+).(\d+)")re", std::regex::ECMAScript);
        std::match_results<std::string_view::const_iterator> match;
        if (!std::regex_search(body.begin(), body.end(), match, attribute))
            return false;
        std::int32_t a = 0, b = 0;
        if (!to_int32(match[1].str(), a) || !to_int32(match[2].str(), b))
            return false;
        major = a;
        minor = b;
        return true;
    } catch (const std::regex_error& e) {
        core::log()->error("version_check::query error: {}", e.what());
        return false;
    }
}

bool query(const feed& at, const std::string& key, std::int32_t& major, std::int32_t& minor) {
    if (key.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        core::log()->error("version_check::query: key refused, it holds a line break or NUL");
        return false;
    }
    RequestResponse response;
    network_utils::request_options options;
    options.port = at.port;
    const std::string body = network_utils::send_request(at.host, request_text(at.host, key), response, options).str();
    if (response.status == RequestResponse::host_not_found || response.status == RequestResponse::failed)
        return false;
    return parse_version(body, major, minor);
}

bool query(const std::string& key, std::int32_t& major, std::int32_t& minor) {
    return query(default_feed(), key, major, minor);
}

std::future<bool> query(const feed& at, const std::string& key,
                        std::function<void(std::int32_t, std::int32_t)> on_version) {
    return std::async(std::launch::async, [at, key, on_version = std::move(on_version)] {
        std::int32_t major = 0, minor = 0;
        const bool ok = query(at, key, major, minor);
        if (ok && on_version)
            on_version(major, minor);
        return ok;
    });
}

std::future<bool> query(const std::string& key, std::function<void(std::int32_t, std::int32_t)> on_version) {
    return query(default_feed(), key, std::move(on_version));
}

} // namespace orvo::network::version_check

#include "orvo/network/version_check.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <string_view>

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

// The attribute that carries the version: name, equals sign and opening quote.
constexpr std::string_view version_attribute = "orvo:version=\"";
// INT32_MAX has 10 digits: a group with more significant digits cannot fit.
constexpr std::size_t max_significant_digits = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t digit_run(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && is_digit(text[end]))
        ++end;
    return end - from;
}

// Leading zeros are skipped however many there are; only the significant digits are converted.
bool to_int32(std::string_view digits, std::int32_t& out) {
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) {
        out = 0;
        return true;
    }
    digits.remove_prefix(first);
    if (digits.size() > max_significant_digits)
        return false;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, out);
    return ec == std::errc() && ptr == end;
}

struct version_digits {
    std::string_view major, minor;
};

// The value of the attribute starting at `at`: digits, one character other than a line break, digits
// and a closing quote. The major group is the longest that leaves such a rest: the whole first run
// of digits, or else all of it but its last two digits, which are then the separator and the minor.
bool match_value(std::string_view text, std::size_t at, version_digits& out) {
    const std::size_t run = digit_run(text, at);
    if (run == 0)
        return false;
    const std::size_t separator = at + run;
    if (separator < text.size() && text[separator] != '\n' && text[separator] != '\r') {
        const std::size_t minor = digit_run(text, separator + 1);
        const std::size_t quote = separator + 1 + minor;
        if (minor > 0 && quote < text.size() && text[quote] == '"') {
            out = {text.substr(at, run), text.substr(separator + 1, minor)};
            return true;
        }
    }
    if (run >= 3 && separator < text.size() && text[separator] == '"') {
        out = {text.substr(at, run - 2), text.substr(separator - 1, 1)};
        return true;
    }
    return false;
}

} // namespace

const feed& default_feed() {
    static const feed f{feed_host.reveal(), 80};
    return f;
}

std::string request_text(const std::string& host, const std::string& key) { return prefix() + host + key + suffix(); }

bool parse_version(std::string_view body, std::int32_t& major, std::int32_t& minor) {
    // A linear scan: each character is looked at a bounded number of times, whatever the body holds.
    for (std::size_t at = body.find(version_attribute); at != std::string_view::npos;
         at = body.find(version_attribute, at + 1)) {
        version_digits digits;
        if (!match_value(body, at + version_attribute.size(), digits))
            continue;
        std::int32_t a = 0, b = 0;
        if (!to_int32(digits.major, a) || !to_int32(digits.minor, b))
            return false;
        major = a;
        minor = b;
        return true;
    }
    return false;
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

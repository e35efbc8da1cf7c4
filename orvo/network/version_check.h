// Asks the update feed which version of a product is current. The feed is a text document served
// over plain HTTP in which the version stands in the attribute orvo:version="MAJOR.MINOR". The
// synchronous form blocks its caller; the asynchronous form runs on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <string_view>

namespace orvo::network::version_check {

// Where the feed is served. The build's own feed is a placeholder that names no real host.
struct feed {
    std::string host;
    std::uint16_t port = 80;
};
const feed& default_feed();

// The request text: the fixed prefix, `host`, `key` (the product's path on the feed, beginning with
// '/') and the fixed suffix.
std::string request_text(const std::string& host, const std::string& key);

// Picks the first version attribute out of `body`; false, with `major` and `minor` untouched, when
// there is none or a number does not fit 32 bits.
bool parse_version(std::string_view body, std::int32_t& major, std::int32_t& minor);

// Fetches the feed and parses it. False when the request fails, the key holds CR, LF or NUL, or
// the feed holds no usable version; `major` and `minor` are then untouched. Never throws.
bool query(const std::string& key, std::int32_t& major, std::int32_t& minor);
bool query(const feed& at, const std::string& key, std::int32_t& major, std::int32_t& minor);

// The same on a new thread; `on_version` (may be empty) is called there with the numbers when the
// query succeeds. Destroying the last copy of the future waits for the query. Throws
// std::system_error when the thread cannot be started.
std::future<bool> query(const std::string& key, std::function<void(std::int32_t, std::int32_t)> on_version);
std::future<bool> query(const feed& at, const std::string& key,
                        std::function<void(std::int32_t, std::int32_t)> on_version);

} // namespace orvo::network::version_check

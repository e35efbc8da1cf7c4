// The JSON reader's memory against its text: many small values (empty and one-element arrays,
// objects, strings) cost a bounded number of bytes per byte of text, and texts above the documented
// limit are refused before anything is built. This binary counts the bytes that operator new hands
// out, so it holds these cases alone.
#include "orvo/core/json.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <malloc.h>

#include <gtest/gtest.h>

namespace {

std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};

void* counted_new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p)
        throw std::bad_alloc();
    const long long now = live_bytes += static_cast<long long>(malloc_usable_size(p));
    for (long long peak = peak_bytes.load(); now > peak && !peak_bytes.compare_exchange_weak(peak, now);) {
    }
    return p;
}

void counted_delete(void* p) noexcept {
    if (!p)
        return;
    live_bytes -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace orvo::core::json {
namespace {

// A text of `count` copies of `value` inside one array.
std::string repeated(const std::string& value, std::size_t count) {
    std::string text = "[";
    text.reserve(count * (value.size() + 1) + 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += value;
        text += i + 1 < count ? "," : "]";
    }
    return text;
}

TEST(json_memory, a_loaded_value_takes_at_most_32_bytes_per_byte_of_text) {
    struct row {
        const char* name;
        std::string value;
    };
    const row rows[] = {
        {"empty arrays", "[]"},
        {"one-element arrays", "[0]"},
        {"empty objects", "{}"},
        {"empty strings", "\"\""},
        {"small objects", "{\"a\":[]}"},
        {"nested arrays", "[[[]]]"},
        {"numbers", "1"},
        {"nulls", "null"},
    };
    for (const row& r : rows) {
        const std::string text = repeated(r.value, (std::size_t(1) << 20) / (r.value.size() + 1));
        ::testing::internal::CaptureStderr();
        const long long before = live_bytes.load();
        peak_bytes = before;
        {
            const JSON v = JSON::Load(text);
            ASSERT_EQ(v.JSONType(), JSON::Class::Array) << r.name;
            const long long held = live_bytes.load() - before;
            EXPECT_LE(held, 32LL * static_cast<long long>(text.size()))
                << r.name << ": " << held << " bytes for a text of " << text.size();
        }
        EXPECT_LE(peak_bytes.load() - before, 48LL * static_cast<long long>(text.size())) << r.name << " at its peak";
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << r.name;
    }
}

TEST(json_memory, a_text_above_the_limit_is_refused_before_anything_is_built) {
    const std::string text = repeated("[]", JSON::max_text_bytes / 3 + 1);
    ASSERT_GT(text.size(), JSON::max_text_bytes);
    ::testing::internal::CaptureStderr();
    const long long before = live_bytes.load();
    peak_bytes = before;
    const JSON v = JSON::Load(text);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(v.JSONType(), JSON::Class::Null);
    EXPECT_NE(err.find("ERROR: Load: Text of " + std::to_string(text.size()) + " bytes is longer than"),
              std::string::npos)
        << err;
    EXPECT_LT(peak_bytes.load() - before, 1LL << 16);
    // At the limit itself the text is read.
    const std::string fits = repeated("0", JSON::max_text_bytes / 2 - 1);
    ASSERT_LE(fits.size(), JSON::max_text_bytes);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(JSON::Load(fits).as_array()->size(), JSON::max_text_bytes / 2 - 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace orvo::core::json

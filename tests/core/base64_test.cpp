/*
 * Checks encode_old and decode_old against fixed pairs of text and bytes, covering each padding
 * length, empty input and the point at which decoding stops.
 */
#include "orvo/core/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo::core {
namespace {

std::string bytes_text(const std::vector<unsigned char>& v) { return std::string(v.begin(), v.end()); }

TEST(base64, encoding_pads_to_groups_of_four) {
    struct row {
        const char* in;
        const char* out;
    };
    for (const row r : {row{"", ""}, row{"f", "Zg=="}, row{"fo", "Zm8="}, row{"foo", "Zm9v"}, row{"foob", "Zm9vYg=="},
                        row{"foobar", "Zm9vYmFy"}}) {
        const std::string in = r.in;
        EXPECT_EQ(encode_old(reinterpret_cast<const unsigned char*>(in.data()), in.size()), r.out) << r.in;
    }
    // The bits regroup into the sixes 62, 63, 60 and 0, which are "+", "/", "8" and "A", so both
    // symbols of the alphabet are covered, as well as a zero byte.
    const unsigned char high[] = {0xFB, 0xFF, 0x00};
    EXPECT_EQ(encode_old(high, 3), "+/8A");
    EXPECT_EQ(encode_old(nullptr, 0), "");
}

TEST(base64, decoding_stops_at_padding_or_any_character_outside_the_alphabet) {
    struct row {
        const char* in;
        const char* out;
    };
    // Decoding keeps the bytes finished before it stops. In "Zm9vY" the fifth character brings
    // only six bits, less than a byte, and is dropped.
    for (const row r : {row{"Zg==", "f"}, row{"Zg", "f"}, row{"Zm8", "fo"}, row{"Zm8=", "fo"}, row{"Zm9v", "foo"},
                        row{"Zm9v\nZm9v", "foo"}, row{"Zm9vY", "foo"}, row{"=Zm9v", ""}, row{" Zm9v", ""},
                        row{"Zg=Zm9v", "f"}, row{"Zm9vYmFy", "foobar"}, row{"", ""}}) {
        EXPECT_EQ(bytes_text(decode_old(r.in)), r.out) << r.in;
    }
    EXPECT_EQ(decode_old("+/8A"), (std::vector<unsigned char>{0xFB, 0xFF, 0x00}));
}

} // namespace
} // namespace orvo::core

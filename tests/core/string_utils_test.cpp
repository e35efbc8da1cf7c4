/*
 * Checks the text helpers: the shared formatting ring, splitting and joining, comparisons,
 * replacement, validation, wide conversion and file access. The ring tests work on one global
 * buffer of 1024 slots with 1024 bytes each, and on the counter string_idx that both formatting
 * functions advance. A returned pointer leads into that buffer, so its text lasts only until the
 * counter has gone round once. Because the counter is global, the tests compare slots relative to
 * one another or set the counter themselves. The remaining tests mostly run small tables of inputs
 * and expected results.
 */
#include "orvo/core/string_utils.h"

#include <set>

#include <gtest/gtest.h>
#include <utf8.h>

#include "test_folder.h"

using namespace orvo::core::string_utils;

TEST(FormattingRing, SlotsAreReusedAfterExactly1024Claims) {
    std::set<const char*> seen;
    // The counter may stand anywhere at this point, so the first claimed slot serves as the
    // reference instead of the buffer's start.
    const char* first = string_fmt("%d", 0);
    seen.insert(first);
    for (int i = 1; i < 1024; ++i)
        seen.insert(string_fmt("%d", i));
    // The set holds addresses, not texts: 1024 different ones mean that no slot was handed out
    // twice within a round.
    EXPECT_EQ(seen.size(), 1024u);
    EXPECT_EQ(string_fmt("%d", 1024), first);
}

TEST(FormattingRing, BothFormsAdvanceTheSameCounter) {
    const char* a = string_fmt("a");
    const char* b = string_format_to("{}", "b");
    const char* c = string_fmt("c");
    // Moves one slot on, wrapping at the end of the buffer: offset 1047552 plus 1024 is 1048576,
    // which becomes 0.
    const auto next_slot = [](const char* p) { return string_buffer + ((p - string_buffer) + 1024) % (1024 * 1024); };
    EXPECT_EQ(b, next_slot(a));
    EXPECT_EQ(c, next_slot(b));
    EXPECT_STREQ(a, "a");
    EXPECT_STREQ(b, "b");
}

TEST(FormattingRing, LongOutputIsCutTo1023Characters) {
    const std::string long_text(5000, 'x');
    // 1023 characters and the terminator fill a slot exactly; one more would run into the next
    // slot.
    EXPECT_EQ(std::string(string_fmt("%s", long_text.c_str())), long_text.substr(0, 1023));
    EXPECT_EQ(std::string(string_format_to("{}", long_text)), long_text.substr(0, 1023));
    EXPECT_STREQ(string_format_to("Halcyra Standalone {}.{}.{} | 2022{}", 4, 0, 7, ""),
                 "Halcyra Standalone 4.0.7 | 2022");
}

TEST(FormattingRing, CounterWrapAroundKeepsTheSlotSequence) {
    // The counter holds byte offsets. 2147483647 - 1023 is 2147482624, which modulo 1048576 is
    // 1047552, the start of slot 1023. Advancing by 1024 from there passes the largest int32, and
    // the next slot must still be slot 0 rather than a negative offset.
    string_idx.store(std::numeric_limits<std::int32_t>::max() - 1023); // last slot before the wrap
    const char* last = string_fmt("x");
    const char* next = string_fmt("y");
    EXPECT_EQ(last, string_buffer + 1023 * 1024);
    EXPECT_EQ(next, string_buffer);
    // Moves the shared counter away from the wrap for the tests that follow.
    string_idx.store(0);
}

TEST(StringUtils, SplitKeepsEmptyPiecesAndMatchesWholeDelimiters) {
    struct row {
        std::string text, delimiter;
        std::vector<std::string> pieces;
    };
    // A trailing delimiter yields a last empty piece, but an empty text yields no pieces at all.
    // An empty delimiter returns the text whole, and a single ':' does not match "::".
    const std::vector<row> rows = {
        {"a,,b,", ",", {"a", "", "b", ""}}, {"", ",", {}},          {"abc", "", {"abc"}}, {"abc", ";", {"abc"}},
        {"a::b:c", "::", {"a", "b:c"}},     {",a", ",", {"", "a"}},
    };
    for (const auto& r : rows)
        EXPECT_EQ(split(r.text, r.delimiter), r.pieces) << "'" << r.text << "' at '" << r.delimiter << "'";
    EXPECT_EQ(join({"a", "", "b"}, ", "), "a, , b");
    EXPECT_EQ(join({}, ","), "");
}

TEST(StringUtils, PrefixSuffixAndContainment) {
    EXPECT_FALSE(starts_with("ab", "abc"));
    EXPECT_FALSE(ends_with("bc", "abc"));
    EXPECT_TRUE(starts_with("abc", ""));
    EXPECT_TRUE(ends_with("abc", ""));
    EXPECT_TRUE(ends_with("lut.cube", ".cube"));
    EXPECT_FALSE(ends_with("lut.CUBE", ".cube"));
    // File-name endings: ASCII letters in either case, nothing else folded, the whole suffix present.
    struct {
        const char* s;
        const char* suffix;
        bool ends;
    } nocase[] = {
        {"lut.CUBE", ".cube", true}, {"Grade.Cube", ".CUBE", true}, {"a.hycp", ".hyc", false}, {"cube", ".cube", false},
        {"x.hy4", "", true},         {"x.ÄB", ".äb", false},        {"x.[b]", ".[B]", true},   {"x.@", ".`", false},
    };
    // In ASCII, '@' and '`' differ by the same bit as an upper and a lower case letter, and so do
    // the last bytes of Ä and ä in UTF-8. Folding by that bit alone would wrongly match them; only
    // A to Z may be folded.
    for (const auto& c : nocase)
        EXPECT_EQ(ends_with_nocase(c.s, c.suffix), c.ends) << c.s << " " << c.suffix;
    EXPECT_TRUE(contains("", ""));
    EXPECT_TRUE(contains("abc", "bc"));
    EXPECT_FALSE(contains("abc", "cb"));
    EXPECT_EQ(to_lower("AbC-Ä"), "abc-Ä");
    EXPECT_EQ(to_upper("aBc"), "ABC");
}

TEST(StringUtils, BytesRoundTripThroughTheirPrefixedText) {
    // Includes a zero byte, the highest byte value and '!', the character the prefix is made of,
    // so that none of them is mistaken for an end or a marker.
    const std::vector<unsigned char> bytes = {0, 1, 0xFF, '!'};
    EXPECT_EQ(bytes2str(bytes).substr(0, 2), "!!");
    EXPECT_EQ(str2bytes(bytes2str(bytes)), bytes);
    // Two characters leave nothing after the prefix, which gives no bytes; a text shorter than the
    // prefix throws.
    EXPECT_TRUE(str2bytes("xy").empty());
    EXPECT_THROW(str2bytes("x"), std::length_error);
}

TEST(StringUtils, ReplaceAllDoesNotRescanInsertedText) {
    std::string s = "aa";
    // Searching the inserted "aa" again would find a new match each time and never finish.
    replace_all(s, "a", "aa");
    EXPECT_EQ(s, "aaaa");
    s = "abc";
    // An empty pattern would match at every position, so the text is left alone.
    replace_all(s, "", "x");
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(replace_all_copy("a-b-c", "-", "+"), "a+b+c");
    EXPECT_EQ(escape_quotes("it's"), "it''s");
    EXPECT_EQ(escape_quotes("plain"), "plain");
}

TEST(StringUtils, IsIntegerAcceptsOnlyAWholeInt) {
    struct row {
        const char* text;
        bool ok;
    };
    // The largest and smallest int pass, and one above the largest fails. A leading plus, a
    // trailing blank and a lone minus fail as well, so the text must be the number and nothing
    // else.
    for (const row r :
         {row{"0", true}, row{"-12", true}, row{"2147483647", true}, row{"-2147483648", true}, row{"2147483648", false},
          row{"+1", false}, row{"1 ", false}, row{"", false}, row{"1.5", false}, row{"-", false}})
        EXPECT_EQ(is_integer(r.text), r.ok) << "'" << r.text << "'";
}

TEST(StringUtils, EmailValidationIsWholeTextAndLengthCapped) {
    struct row {
        std::string text;
        bool ok;
    };
    // "@example.org" has 12 characters, so the two long addresses have 252 and 262 and lie on
    // either side of the length cap. The last row feeds in a very long text without any '@'.
    const std::vector<row> rows = {
        {"a.b+c@example.org", true},
        {"a@b.c", false},
        {"a@b", false},
        {"@example.org", false},
        {"a@example.org ", false},
        {std::string(240, 'a') + "@example.org", true}, // 252 characters
        {std::string(250, 'a') + "@example.org", false},
        {std::string(100000, 'a'), false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(is_email_valid(r.text.c_str()), r.ok) << r.text.substr(0, 40) << " (" << r.text.size() << ")";
}

TEST(StringUtils, RandomStringUsesTheAlphabet) {
    EXPECT_EQ(random_string(0), "");
    const std::string s = random_string(64);
    EXPECT_EQ(s.size(), 64u);
    for (char c : s)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    EXPECT_NE(random_string(16), random_string(16));
}

TEST(StringUtils, WideConversionRoundTripsAndRejectsBadInput) {
    const std::string text = "Zażółć 日本 🎞";
    const std::wstring wide = string_to_wide(text);
    // Six letters, a blank, two ideographs, a blank and one emoji make 11. The count relies on a
    // wchar_t wide enough to hold a whole code point, as on Linux; with 16 bits the emoji would
    // take two.
    EXPECT_EQ(wide.size(), 11u);
    EXPECT_EQ(wide[2], L'ż');
    EXPECT_EQ(wide_to_string(wide), text);
    EXPECT_THROW(string_to_wide("\xC3\x28"), utf8::invalid_utf8);
    EXPECT_THROW(string_to_wide("\xE6\x97"), utf8::not_enough_room);
    // 0xD800 is a surrogate, which is not a valid code point on its own.
    EXPECT_THROW(wide_to_string(std::wstring(1, static_cast<wchar_t>(0xD800))), utf8::invalid_code_point);
}

TEST(StringUtils, LoadAndSaveFiles) {
    orvo::test::temp_folder dir;
    // The explicit length keeps the bytes after the zero: 5 + 1 + 6 = 12. Built from the literal
    // alone, the string would end at "line\n".
    const std::string content("line\n\0binary", 12);
    EXPECT_TRUE(save_file(content, dir / "f.bin"));
    EXPECT_EQ(load_file(dir / "f.bin"), content);
    EXPECT_EQ(load_file(dir / "missing"), "");
    EXPECT_FALSE(save_file("x", dir / "no/such/folder/f.txt"));
    // A failed save must not leave part of the missing folder path behind.
    EXPECT_FALSE(orvo::fs::exists(dir / "no"));
}

// The JSON value and reader: values and diagnostics of the documented texts, the end of the text,
// the nesting limit, the conversions that throw, and the value's copy and kind rules.
#include "orvo/core/json.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace orvo::core::json {
namespace {

using Class = JSON::Class;

// Loads text and returns the value with what was written to stderr.
std::pair<JSON, std::string> load(const std::string& text) {
    ::testing::internal::CaptureStderr();
    // If Load throws, the capture started above is never fetched and stays open, so texts that
    // throw are tested with JSON::Load directly instead of through this helper.
    JSON v = JSON::Load(text);
    // A braced list is evaluated left to right, and Load has already returned, so the fetched text
    // holds everything the read reported.
    return {std::move(v), ::testing::internal::GetCapturedStderr()};
}

TEST(json_load, an_object_keeps_members_by_name_order_and_an_array_its_order) {
    const auto [v, err] = load(R"({"b": 1, "a": [true, null, 2.5]})");
    EXPECT_EQ(err, "");
    ASSERT_EQ(v.JSONType(), Class::Object);
    const auto& members = *v.as_object();
    ASSERT_EQ(members.size(), 2u);
    // The text names b first, yet iteration starts at a: members are ordered by name, not by their
    // place in the text.
    EXPECT_EQ(members.begin()->first, "a");
    EXPECT_EQ(members.at("b").as_int(), 1);
    const auto& a = *members.at("a").as_array();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].JSONType(), Class::Boolean);
    EXPECT_TRUE(a[0].as_bool());
    EXPECT_EQ(a[1].JSONType(), Class::Null);
    EXPECT_EQ(a[2].JSONType(), Class::Floating);
    EXPECT_EQ(a[2].as_float(), 2.5);
}

TEST(json_load, numbers_and_literals_give_their_kind_value_and_diagnostic) {
    struct row {
        const char* text;
        Class kind;
        double value; // floating or integral value
        const char* err;
    };
    // A number may be followed by a space, a comma, a closing bracket or brace, or the end of the
    // text; another character, as in 12x, discards it and gives Null. For a misspelt literal the
    // message quotes at most as many characters as the literal has, so nulx1 is reported as
    // 'nulx'.
    const row rows[] = {
        {"1e3 ", Class::Floating, 1000.0, ""},
        {"1E+3 ", Class::Floating, 1000.0, ""},
        {"1e-2 ", Class::Floating, 0.01, ""},
        {"-2.5E2}", Class::Floating, -250.0, ""},
        {"12,", Class::Integral, 12, ""},
        {"-7]", Class::Integral, -7, ""},
        {"12", Class::Integral, 12, ""}, // a number may end with the text
        {"1e3", Class::Floating, 1000.0, ""},
        {"12x", Class::Null, 0, "ERROR: Number: unexpected character 'x'\n"},
        {"1e3x", Class::Null, 0, "ERROR: Number: Expected a number for exponent, found 'x'\n"},
        {"nul", Class::Null, 0, "ERROR: Null: Expected 'null', found 'nul'\n"},
        {"nulx1", Class::Null, 0, "ERROR: Null: Expected 'null', found 'nulx'\n"},
        {"null", Class::Null, 0, ""},
        {"true", Class::Boolean, 1, ""},
        {" false", Class::Boolean, 0, ""},
        {"tru", Class::Null, 0, "ERROR: Bool: Expected 'true' or 'false', found 'tru'\n"},
        {"fals3 ", Class::Null, 0, "ERROR: Bool: Expected 'true' or 'false', found 'fals3'\n"},
        {"?", Class::Null, 0, "ERROR: Parse: Unknown starting character '?'\n"},
        {"", Class::Null, 0, "ERROR: Parse: Unexpected end of text\n"},
        {"  \n", Class::Null, 0, "ERROR: Parse: Unexpected end of text\n"},
    };
    for (const row& r : rows) {
        const auto [v, err] = load(r.text);
        EXPECT_EQ(v.JSONType(), r.kind) << r.text;
        EXPECT_EQ(err, r.err) << r.text;
        // The accessor follows the expected kind. Null rows fall through to as_bool(), which gives
        // false there, and so match their value of 0.
        const double got = r.kind == Class::Floating   ? v.as_float()
                           : r.kind == Class::Integral ? static_cast<double>(v.as_int())
                                                       : static_cast<double>(v.as_bool());
        // Compared with a tolerance of a few units in the last place, because 0.01 has no exact
        // binary form.
        EXPECT_DOUBLE_EQ(got, r.value) << r.text;
    }
}

TEST(json_load, containers_that_fail_or_end_early_give_the_documented_value) {
    struct row {
        const char* text;
        Class kind;
        std::size_t size; // elements or members
        const char* err;
    };
    // The two containers differ on failure. An array drops the elements it had already read, so [1
    // 2] ends with size 0, while an object keeps the members completed before the error. A text
    // ending where an element is due gives two messages: one from the element's parse, then one
    // from the array around it.
    const row rows[] = {
        {"[1 2]", Class::Array, 0, "ERROR: Array: Expected ',' or ']', found '2'\n"},
        {"[1", Class::Array, 0, "ERROR: Array: Expected ',' or ']', found end of text\n"},
        {"[1,", Class::Array, 0,
         "ERROR: Parse: Unexpected end of text\nERROR: Array: Expected ',' or ']', found end of text\n"},
        {"[", Class::Array, 0,
         "ERROR: Parse: Unexpected end of text\nERROR: Array: Expected ',' or ']', found end of text\n"},
        {"[ ]", Class::Array, 0, ""},
        {"[[1],[2,3]]", Class::Array, 2, ""},
        {R"({"a" 1})", Class::Object, 0, "Error: Object: Expected colon, found '1'\n"},
        {R"({"a": 1 "b": 2})", Class::Object, 1, "ERROR: Object: Expected comma, found '\"'\n"},
        {R"({"a": 1, "b")", Class::Object, 1, "Error: Object: Expected colon, found end of text\n"},
        {R"({"a": 1)", Class::Object, 1, "ERROR: Object: Expected comma, found end of text\n"},
        {R"({"x": 1, "x": 2})", Class::Object, 1, ""},
        {"{}", Class::Object, 0, ""},
    };
    for (const row& r : rows) {
        const auto [v, err] = load(r.text);
        EXPECT_EQ(v.JSONType(), r.kind) << r.text;
        EXPECT_EQ(err, r.err) << r.text;
        const std::size_t size = r.kind == Class::Array ? v.as_array()->size() : v.as_object()->size();
        EXPECT_EQ(size, r.size) << r.text;
    }
    // A repeated name leaves one member, and the later value replaces the earlier one.
    EXPECT_EQ(load(R"({"x": 1, "x": 2})").first.as_object()->at("x").as_int(), 2);
}

TEST(json_load, strings_decode_escapes_keep_unicode_escapes_and_stop_at_the_end) {
    const auto [nl, e1] = load(R"("a\nb\"\\\/\t")");
    EXPECT_EQ(e1, "");
    EXPECT_EQ(*nl.as_string(), "a\nb\"\\/\t");
    // Starts false, so the check below proves that ToString sets it on success.
    bool ok = false;
    // ToString escapes the content again and adds no surrounding quotes. A slash needs no escape,
    // so the \/ of the text comes back as a plain slash.
    EXPECT_EQ(nl.ToString(ok), R"(a\nb\"\\/\t)");
    EXPECT_TRUE(ok);

    // The escape is checked for hex digits but not decoded: the value keeps all six characters,
    // backslash included, followed by the x.
    EXPECT_EQ(*load(R"("\u00e9x")").first.as_string(), "\\u00e9x");
    EXPECT_EQ(*load(R"("a\qb")").first.as_string(), "a\\b") << "an unknown escape leaves one backslash";

    struct row {
        const char* text;
        const char* err;
    };
    // A string that fails stays a String with empty content, unlike numbers and literals, which
    // turn into Null. Characters read before the error, such as abc, are dropped.
    for (const row r : {row{R"("\u00g0")", "ERROR: String: Expected hex character in unicode escape, found 'g'\n"},
                        row{R"("\u00)", "ERROR: String: Expected hex character in unicode escape, found end of text\n"},
                        row{R"("abc)", "ERROR: String: Expected '\"', found end of text\n"},
                        row{R"("abc\)", "ERROR: String: Expected '\"', found end of text\n"}}) {
        const auto [v, err] = load(r.text);
        EXPECT_EQ(err, r.err) << r.text;
        ASSERT_EQ(v.JSONType(), Class::String) << r.text;
        EXPECT_EQ(*v.as_string(), "") << r.text;
    }

    const auto [obj, e2] = load(R"({"a\nb": 1})");
    // The name looked up has four characters: a, backslash, n, b. The same escape in a string
    // value would become a real line break.
    EXPECT_EQ(obj.as_object()->count("a\\nb"), 1u) << "names are stored in their escaped form";
    EXPECT_EQ(load(R"({1: 2})").first.as_object()->count(""), 1u) << "a key of another kind gives the empty name";
}

TEST(json_load, nesting_beyond_the_limit_ends_the_read_with_one_diagnostic) {
    // Exactly max_depth levels still pass. The outermost array then holds one element, the next
    // array inwards.
    const auto [ok, e1] = load(std::string(JSON::max_depth, '[') + std::string(JSON::max_depth, ']'));
    EXPECT_EQ(e1, "");
    EXPECT_EQ(ok.as_array()->size(), 1u);

    // None of the arrays left open adds its own end-of-text message once the limit is hit; the
    // outermost one comes back empty.
    const auto [deep, e2] = load(std::string(100000, '['));
    EXPECT_EQ(e2, "ERROR: Parse: Nesting deeper than 256 levels\n");
    EXPECT_EQ(deep.JSONType(), Class::Array);
    EXPECT_TRUE(deep.as_array()->empty());
    // The second brace is the value of k, and from the third on each brace stands where a name is
    // due. Nesting through names therefore counts towards the limit too.
    const auto [obj, e3] = load(std::string(50000, '{').insert(1, "\"k\":"));
    EXPECT_EQ(e3, "ERROR: Parse: Nesting deeper than 256 levels\n");
}

// The conversions' exceptions are the reader's contract for number texts they reject.
TEST(json_load, number_texts_the_conversions_reject_throw) {
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(JSON::Load("-."), std::invalid_argument);
    EXPECT_THROW(JSON::Load("[-, 1]"), std::invalid_argument);
    // The first text again, now after a throw from inside an array: a read that was cut short must
    // not change the outcome of the next one.
    EXPECT_THROW(JSON::Load("-."), std::invalid_argument);
    EXPECT_THROW(JSON::Load("1e "), std::invalid_argument);
    // Twenty digits exceed the largest signed 64-bit integer, 9223372036854775807. In the next
    // text it is the exponent whose digits are too many.
    EXPECT_THROW(JSON::Load("99999999999999999999"), std::out_of_range);
    EXPECT_THROW(JSON::Load("1e99999999999999999999"), std::out_of_range);
    ::testing::internal::GetCapturedStderr();
}

TEST(json_value, index_access_set_type_copies_and_self_assignment) {
    JSON v;
    // Indexing a Null value turns it into an array and grows it to index + 1 elements, here 4,
    // with Null in the gap.
    v[3];
    ASSERT_EQ(v.JSONType(), Class::Array);
    EXPECT_EQ(v.as_array()->size(), 4u);
    for (const auto& e : *v.as_array())
        EXPECT_EQ(e.JSONType(), Class::Null);

    JSON s(std::string("text"));
    s[0] = JSON(2L);
    EXPECT_EQ(s.JSONType(), Class::Array) << "a string loses its content";
    EXPECT_EQ(s.as_array()->size(), 1u);

    JSON o = JSON::Load(R"({"a": [1, {"b": "c"}]})");
    JSON copy = o;
    // Writes through three levels of the copy; if any level were shared, the original's "c" would
    // change as well.
    copy["a"][1]["b"] = JSON(std::string("changed"));
    EXPECT_EQ(*o.as_object()->at("a").as_array()->at(1).as_object()->at("b").as_string(), "c") << "copies are deep";
    auto& self = o;
    // Source and target are one object, so an assignment that released the old content before
    // copying it would lose everything here.
    o = self;
    EXPECT_EQ(o.as_object()->size(), 1u);
    EXPECT_EQ(o.as_object()->at("a").as_array()->size(), 2u);

    // Starts true, so the check below proves that ToString clears it for a value that is not a
    // string.
    bool ok = true;
    EXPECT_EQ(JSON(1.5).ToString(ok), "");
    EXPECT_FALSE(ok);
    for (const Class k :
         {Class::Object, Class::Array, Class::String, Class::Floating, Class::Integral, Class::Boolean, Class::Null}) {
        // Starts from an array holding 1. After each change of kind the scalar accessors must give
        // zero or false, whether the new kind is a scalar at its default or has no such value.
        JSON t = JSON::Load("[1]");
        t.SetType(k);
        EXPECT_EQ(t.JSONType(), k);
        EXPECT_EQ(t.as_int(), 0);
        EXPECT_EQ(t.as_float(), 0.0);
        EXPECT_FALSE(t.as_bool());
    }
    JSON keep = JSON::Load("[1, 2]");
    keep.SetType(Class::Array);
    EXPECT_EQ(keep.as_array()->size(), 2u) << "the same kind keeps the content";
}

} // namespace
} // namespace orvo::core::json

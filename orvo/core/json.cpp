/*
 * Implements a tagged JSON value that owns its content on the heap, and a one-pass recursive
 * reader that builds such values from text. Load checks the length and starts the reader, whose
 * next() looks at one character and picks the routine for that kind; objects and arrays call
 * next() again for their parts. The routines share one offset, and a bad literal or number leaves
 * it at the trouble, so the enclosing object or array carries on from there and may report a
 * second problem. The kind tag says which union member is live, so the two must change together.
 */
#include "orvo/core/json.h"

#include <cctype>
#include <cmath>
#include <iostream>
#include <string_view>
#include <utility>

namespace orvo::core::json {

// ---- value ------------------------------------------------------------------------------------

JSON::JSON(std::string text) : m_kind(Class::String) { m_data.string = new std::string(std::move(text)); }

JSON::JSON(std::vector<JSON> elements) : m_kind(Class::Array) {
    m_data.list = new std::vector<JSON>(std::move(elements));
}

JSON::JSON(const JSON& other) { copy_from(other); }

// Takes over the pointer or number by copying the whole slot. The source must become null, or both
// destructors would delete the same map, array or string.
JSON::JSON(JSON&& other) noexcept : m_data(other.m_data), m_kind(other.m_kind) {
    other.m_data.map = nullptr;
    other.m_kind = Class::Null;
}

// Also works when other sits inside this value: the copy is complete before the move assignment
// clears the old content.
JSON& JSON::operator=(const JSON& other) {
    if (this != &other) {
        JSON copy(other); // a throwing copy leaves this value unchanged
        *this = std::move(copy);
    }
    return *this;
}

JSON& JSON::operator=(JSON&& other) noexcept {
    if (this != &other) {
        // Frees the old content before the slot is overwritten, since m_data holds the only
        // pointer to it.
        clear();
        m_data = other.m_data;
        m_kind = other.m_kind;
        other.m_data.map = nullptr;
        other.m_kind = Class::Null;
    }
    return *this;
}

JSON::~JSON() { clear(); }

// Deletes by kind, because raw pointers in a union are not released by themselves. Deleting a map
// or array destroys its elements, which run clear() in turn, so the recursion goes as deep as the
// nesting. The value ends up null, so a second call does nothing.
void JSON::clear() {
    switch (m_kind) {
    case Class::Object: delete m_data.map; break;
    case Class::Array: delete m_data.list; break;
    case Class::String: delete m_data.string; break;
    default: break;
    }
    m_data.map = nullptr;
    m_kind = Class::Null;
}

// Expects this value to own nothing, since the slot is overwritten without a delete. Copies of
// objects and arrays are deep, element by element.
void JSON::copy_from(const JSON& other) {
    switch (other.m_kind) {
    case Class::Object: m_data.map = new std::map<std::string, JSON>(*other.m_data.map); break;
    case Class::Array: m_data.list = new std::vector<JSON>(*other.m_data.list); break;
    case Class::String: m_data.string = new std::string(*other.m_data.string); break;
    default: m_data = other.m_data; break;
    }
    m_kind = other.m_kind;
}

void JSON::SetType(Class kind) {
    if (kind == m_kind)
        return;
    // The value is null from here until m_kind is set at the end, so an allocation that throws
    // leaves a valid null and not a kind without content.
    clear();
    switch (kind) {
    case Class::Object: m_data.map = new std::map<std::string, JSON>(); break;
    case Class::Array: m_data.list = new std::vector<JSON>(); break;
    case Class::String: m_data.string = new std::string(); break;
    case Class::Floating: m_data.floating = 0.0; break;
    case Class::Integral: m_data.integral = 0; break;
    case Class::Boolean: m_data.boolean = false; break;
    case Class::Null: break;
    }
    m_kind = kind;
}

JSON& JSON::operator[](unsigned index) {
    SetType(Class::Array);
    // The index is widened before 1 is added, so with a 64-bit size_t the largest index,
    // 4294967295, asks for 4294967296 elements and does not wrap to 0.
    if (index >= m_data.list->size())
        m_data.list->resize(static_cast<std::size_t>(index) + 1);
    return (*m_data.list)[index];
}

JSON& JSON::operator[](const std::string& key) {
    SetType(Class::Object);
    // Map nodes stay in place, so unlike an array element this reference survives later
    // insertions.
    return (*m_data.map)[key];
}

std::string JSON::ToString(bool& ok) const {
    ok = m_kind == Class::String;
    if (!ok)
        return {};
    std::string out;
    // Seven characters are escaped; other control characters, '/' and UTF-8 bytes pass through
    // unchanged. A line break becomes the two characters backslash and n.
    for (const char c : *m_data.string) {
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

// ---- reader -----------------------------------------------------------------------------------

namespace {

// One text, one offset every step advances; no read goes past the end.
class reader {
public:
    explicit reader(std::string_view text) : m_text(text) {}

    // An unknown starting character is reported but not consumed. In [1,] the second call sees ']'
    // and gives null, then array() accepts that same ']', so the result is [1, null].
    JSON next(int depth) {
        skip_space();
        if (at_end()) {
            std::cerr << "ERROR: Parse: Unexpected end of text\n";
            return {};
        }
        const char c = peek();
        switch (c) {
        case '{': return nested(depth, &reader::object);
        case '[': return nested(depth, &reader::array);
        case '"': return string();
        case 't':
        case 'f': return boolean();
        case 'n': return null();
        default:
            if (c == '-' || is_digit(c))
                return number();
            std::cerr << "ERROR: Parse: Unknown starting character '" << c << "'\n";
            return {};
        }
    }

private:
    static bool is_digit(char c) { return c >= '0' && c <= '9'; }
    // The cast matters: bytes of 0x80 and above may be negative as char, and std::isspace is
    // undefined for those.
    static bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
    bool at_end() const { return m_offset >= m_text.size(); }
    // Valid only while at_end() is false; callers test that first.
    char peek() const { return m_text[m_offset]; }
    void skip_space() {
        while (!at_end() && is_space(peek()))
            ++m_offset;
    }
    // The character at the offset for a diagnostic, or the text that stands for the end.
    std::string found() const {
        if (at_end())
            return "end of text";
        return {'\'', peek(), '\''};
    }

    static JSON empty_array() {
        JSON a;
        a.SetType(JSON::Class::Array);
        return a;
    }

    // Depth counts the containers already open: the outermost arrives with 0, the 256th with 255
    // and is still read, the next with 256 and is refused. Refusal sets m_abandoned and moves the
    // offset to the end, so the callers unwind at once without adding diagnostics of their own.
    JSON nested(int depth, JSON (reader::*read)(int)) {
        if (depth >= JSON::max_depth) {
            std::cerr << "ERROR: Parse: Nesting deeper than " << JSON::max_depth << " levels\n";
            m_abandoned = true;
            m_offset = m_text.size();
            return {};
        }
        return (this->*read)(depth + 1);
    }

    JSON object(int depth) {
        JSON result;
        result.SetType(JSON::Class::Object);
        ++m_offset; // '{'
        skip_space();
        if (!at_end() && peek() == '}') {
            ++m_offset;
            return result;
        }
        for (;;) {
            const JSON key = next(depth);
            if (m_abandoned)
                return result;
            skip_space();
            if (at_end() || peek() != ':') {
                std::cerr << "Error: Object: Expected colon, found " << found() << "\n";
                return result;
            }
            ++m_offset;
            skip_space();
            JSON value = next(depth);
            // The member being read is dropped; members finished before it stay in the result.
            if (m_abandoned)
                return result;
            bool ok = false;
            // ToString gives the key in escaped form, so a key with a line break is stored with
            // backslash and n, and lookups must use that form. A key that is not a string is
            // stored under the empty text. A repeated key replaces the earlier value.
            result[key.ToString(ok)] = std::move(value);
            skip_space();
            if (!at_end() && peek() == ',') {
                ++m_offset;
                continue;
            }
            if (!at_end() && peek() == '}') {
                ++m_offset;
                return result;
            }
            std::cerr << "ERROR: Object: Expected comma, found " << found() << "\n";
            return result;
        }
    }

    JSON array(int depth) {
        ++m_offset; // '['
        skip_space();
        std::vector<JSON> elements;
        if (!at_end() && peek() == ']') {
            ++m_offset;
            return JSON(std::move(elements));
        }
        for (;;) {
            JSON value = next(depth);
            if (m_abandoned)
                return empty_array();
            elements.push_back(std::move(value));
            skip_space();
            if (!at_end() && peek() == ',') {
                ++m_offset;
                continue;
            }
            if (!at_end() && peek() == ']') {
                ++m_offset;
                elements.shrink_to_fit(); // no growth reserve kept per array
                return JSON(std::move(elements));
            }
            std::cerr << "ERROR: Array: Expected ',' or ']', found " << found() << "\n";
            return empty_array(); // the elements read so far are discarded
        }
    }

    // Collects into text while result stays empty for the error returns, so a broken string yields
    // none of its characters. Raw line breaks inside the quotes are accepted.
    JSON string() {
        JSON result;
        result.SetType(JSON::Class::String);
        std::string text;
        ++m_offset; // opening quote
        for (;;) {
            if (at_end()) {
                std::cerr << "ERROR: String: Expected '\"', found end of text\n";
                return result;
            }
            const char c = m_text[m_offset++];
            if (c == '"')
                break;
            if (c != '\\') {
                text += c;
                continue;
            }
            if (at_end()) {
                std::cerr << "ERROR: String: Expected '\"', found end of text\n";
                return result;
            }
            const char e = m_text[m_offset++];
            switch (e) {
            case '"': text += '"'; break;
            case '\\': text += '\\'; break;
            case '/': text += '/'; break;
            case 'b': text += '\b'; break;
            case 'f': text += '\f'; break;
            case 'n': text += '\n'; break;
            case 'r': text += '\r'; break;
            case 't': text += '\t'; break;
            case 'u': {
                // The escape is checked for four hex digits but kept as written, six characters
                // long, and not turned into the character it names.
                text += "\\u";
                for (int i = 0; i < 4; ++i) {
                    if (at_end() || !std::isxdigit(static_cast<unsigned char>(peek()))) {
                        std::cerr << "ERROR: String: Expected hex character in unicode escape, found " << found()
                                  << "\n";
                        return result;
                    }
                    text += m_text[m_offset++];
                }
                break;
            }
            default: text += '\\'; break; // the unknown character is dropped
            }
        }
        return JSON(std::move(text));
    }

    // Whether a number may end here. 12] passes, while 12a is reported and gives null with the
    // offset left at the a.
    bool terminator_here() const {
        if (at_end())
            return true;
        const char c = peek();
        return is_space(c) || c == ',' || c == ']' || c == '}';
    }

    // Gathers the characters first and converts them at the end, so the conversion's exceptions
    // come only after the syntax checks. A '.' makes the value floating; without one and without
    // an exponent it is integral.
    JSON number() {
        std::string digits;
        bool floating = false;
        while (!at_end()) {
            const char c = peek();
            if (c == '.')
                floating = true;
            else if (c != '-' && !is_digit(c))
                break;
            digits += c;
            ++m_offset;
        }
        std::string exponent;
        bool has_exponent = false;
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            has_exponent = true;
            ++m_offset;
            if (!at_end() && peek() == '-') {
                exponent += '-';
                ++m_offset;
            } else if (!at_end() && peek() == '+') {
                ++m_offset;
            }
            while (!at_end() && is_digit(peek()))
                exponent += m_text[m_offset++];
            if (!terminator_here()) {
                std::cerr << "ERROR: Number: Expected a number for exponent, found " << found() << "\n";
                return {};
            }
        } else if (!terminator_here()) {
            std::cerr << "ERROR: Number: unexpected character " << found() << "\n";
            return {};
        }
        if (has_exponent) {
            // An exponent makes the result floating even for a whole mantissa: 25e-1 has digits 25
            // and exponent -1, giving 25 * 0.1 = 2.5.
            const double base = floating ? std::stod(digits) : static_cast<double>(std::stol(digits));
            const long exp = std::stol(exponent);
            return JSON(base * std::pow(10.0, static_cast<double>(exp)));
        }
        if (floating)
            return JSON(std::stod(digits));
        return JSON(std::stol(digits));
    }

    // substr clamps at the end of the text, so a cut-off word such as tr simply fails both
    // comparisons. On failure the offset does not move: [tru] first reports the bad literal, then
    // array() finds the t where it expects a comma or bracket and returns an empty array.
    JSON boolean() {
        const std::string_view rest = m_text.substr(m_offset);
        if (rest.substr(0, 4) == "true") {
            m_offset += 4;
            return JSON(true);
        }
        if (rest.substr(0, 5) == "false") {
            m_offset += 5;
            return JSON(false);
        }
        std::cerr << "ERROR: Bool: Expected 'true' or 'false', found '" << rest.substr(0, 5) << "'\n";
        return {};
    }

    JSON null() {
        const std::string_view rest = m_text.substr(m_offset);
        if (rest.substr(0, 4) == "null") {
            m_offset += 4;
            return {};
        }
        std::cerr << "ERROR: Null: Expected 'null', found '" << rest.substr(0, 4) << "'\n";
        return {};
    }

    std::string_view m_text;
    std::size_t m_offset = 0;
    bool m_abandoned = false;
};

} // namespace

JSON JSON::Load(const std::string& text) {
    if (text.size() > max_text_bytes) {
        std::cerr << "ERROR: Load: Text of " << text.size() << " bytes is longer than " << max_text_bytes << " bytes\n";
        return {};
    }
    // The reader only views the text, which outlives it here; the returned value holds its own
    // copies.
    return reader(text).next(0);
}

} // namespace orvo::core::json

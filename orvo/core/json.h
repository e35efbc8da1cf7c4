// A small self-contained JSON value (null, object, array, string, floating, integral, boolean) and
// its reader. Load never stops on bad syntax: each problem is one line on stderr and the best value
// is returned. Memory stays in proportion to the text: arrays hold their elements contiguously (no
// fixed-size blocks per array), so a loaded value takes at most about 32 bytes per byte of text, and
// texts above max_text_bytes are refused. A value belongs to one thread at a time; distinct values
// may live on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvo::core::json {

class JSON {
public:
    enum class Class : std::int32_t {
        Null = 0,
        Object = 1,
        Array = 2,
        String = 3,
        Floating = 4,
        Integral = 5,
        Boolean = 6
    };

    // Deepest nesting of objects and arrays Load reads; a deeper value ends the whole read with one
    // diagnostic.
    static constexpr int max_depth = 256;
    // Longest text Load reads (16 MiB); a longer one gives null with one diagnostic.
    static constexpr std::size_t max_text_bytes = std::size_t(16) << 20;

    JSON() = default; // null
    explicit JSON(std::string text);
    // An array of these elements.
    explicit JSON(std::vector<JSON> elements);
    explicit JSON(double value) : m_kind(Class::Floating) { m_data.floating = value; }
    explicit JSON(long value) : m_kind(Class::Integral) { m_data.integral = value; }
    explicit JSON(bool value) : m_kind(Class::Boolean) { m_data.boolean = value; }
    JSON(const JSON& other);
    JSON(JSON&& other) noexcept;
    JSON& operator=(const JSON& other);
    JSON& operator=(JSON&& other) noexcept;
    ~JSON();

    // Reads one value from the start of `text`; the text after it is ignored. Syntax errors write
    // their diagnostic and yield null, an empty string, an empty array or the object read so far;
    // reading stops at the end of the text (a number or literal may end there; an unclosed string,
    // array or object is an error). Throws std::invalid_argument or std::out_of_range (from
    // std::stol/std::stod) for number texts those reject: a lone "-" or ".", an exponent mark
    // without digits, a value out of range. Throws std::bad_alloc when memory runs out.
    static JSON Load(const std::string& text);

    // Nothing when kind is the current kind; otherwise drops the content and gives the empty
    // content of `kind` (empty map, array or string, 0.0, 0, false).
    void SetType(Class kind);
    // Makes the value an array (another kind loses its content), extends it with nulls to index + 1
    // elements when needed and returns the element. Extending may move the elements: a reference
    // to an element does not survive a call that extends the array.
    JSON& operator[](unsigned index);
    // Makes the value an object (as SetType) and returns the member, inserting a null one.
    JSON& operator[](const std::string& key);

    // The escaped text of a string (ok true); the empty text for any other kind (ok false).
    std::string ToString(bool& ok) const;

    Class JSONType() const { return m_kind; }
    // The content of the matching kind, null for any other kind.
    const std::map<std::string, JSON>* as_object() const { return m_kind == Class::Object ? m_data.map : nullptr; }
    const std::vector<JSON>* as_array() const { return m_kind == Class::Array ? m_data.list : nullptr; }
    const std::string* as_string() const { return m_kind == Class::String ? m_data.string : nullptr; }
    // The number or flag of the matching kind; 0, 0 or false for any other kind.
    double as_float() const { return m_kind == Class::Floating ? m_data.floating : 0.0; }
    long as_int() const { return m_kind == Class::Integral ? m_data.integral : 0; }
    bool as_bool() const { return m_kind == Class::Boolean && m_data.boolean; }

private:
    void clear();
    void copy_from(const JSON& other);

    // One slot, used by kind; the map, array and string are owned by this value alone.
    union data {
        std::map<std::string, JSON>* map;
        std::vector<JSON>* list;
        std::string* string;
        double floating;
        long integral;
        bool boolean;
    } m_data{nullptr};
    Class m_kind = Class::Null;
};

} // namespace orvo::core::json

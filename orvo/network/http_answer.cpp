#include "orvo/network/http_answer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace orvo::network::http_answer {

namespace {

constexpr std::string_view blank_line = "\r\n\r\n";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

struct head {
    std::size_t body_start = 0;
    int status = 0;
    std::optional<std::uint64_t> content_length;
    bool bad_length = false; // a Content-Length that is not a number, or values that differ
    bool chunked = false;
};

// One Content-Length field: a decimal number, or a list of equal ones; each must agree with `length`
// when that is already known. False for anything else.
bool add_lengths(std::string_view value, std::optional<std::uint64_t>& length) {
    for (;;) {
        const std::size_t comma = value.find(',');
        const std::string_view text = trim(value.substr(0, comma));
        std::uint64_t n = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
        if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size())
            return false;
        if (length && *length != n)
            return false;
        length = n;
        if (comma == std::string_view::npos)
            return true;
        value.remove_prefix(comma + 1);
    }
}

// `line` (without its CRLF) is an HTTP status line, or when `whole` is false, may begin one.
bool status_line(std::string_view line, bool whole) {
    constexpr std::string_view form = "HTTP/0.0 000"; // 0: any digit
    for (std::size_t i = 0; i < std::min(line.size(), form.size()); ++i) {
        const char c = line[i];
        if (form[i] == '0' ? c < '0' || c > '9' : c != form[i])
            return false;
    }
    if (line.size() < form.size())
        return !whole;
    return line.size() == form.size() || line[form.size()] == ' ';
}

enum class head_state {
    partial,  // the final header block has not fully arrived
    not_http, // a header block whose first line is no status line
    whole,
};

struct parsed_head {
    head_state state = head_state::partial;
    head h;
    std::size_t block_start = 0; // where the block that is partial or not HTTP begins
};

// The final header block, 1xx answers skipped.
parsed_head parse_head(std::string_view answer) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = answer.find(blank_line, start);
        if (end == std::string_view::npos)
            return {head_state::partial, {}, start};
        head h;
        h.body_start = end + blank_line.size();
        std::string_view block = answer.substr(start, end - start);
        const std::size_t line_end = block.find("\r\n");
        const std::string_view first_line = block.substr(0, line_end);
        if (!status_line(first_line, true))
            return {head_state::not_http, {}, start};
        const std::string_view code = first_line.substr(9, 3);
        std::from_chars(code.data(), code.data() + code.size(), h.status);
        block.remove_prefix(line_end == std::string_view::npos ? block.size() : line_end + 2);
        while (!block.empty()) {
            const std::size_t next = block.find("\r\n");
            const std::string_view line = block.substr(0, next);
            block.remove_prefix(next == std::string_view::npos ? block.size() : next + 2);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            const std::string_view name = trim(line.substr(0, colon));
            const std::string_view value = trim(line.substr(colon + 1));
            if (equal_nocase(name, "content-length")) {
                if (!add_lengths(value, h.content_length))
                    h.bad_length = true;
            } else if (equal_nocase(name, "transfer-encoding")) {
                const std::size_t last = value.rfind(',');
                h.chunked =
                    equal_nocase(trim(last == std::string_view::npos ? value : value.substr(last + 1)), "chunked");
            }
        }
        if (h.status >= 100 && h.status < 200) {
            start = h.body_start; // an interim answer: the real one follows
            continue;
        }
        return {head_state::whole, h, start};
    }
}

bool no_body(const head& h, bool head_request) { return head_request || h.status == 204 || h.status == 304; }

enum class chunks { incomplete, complete, malformed };

// Walks a chunked body; appends the data to `out` when given.
chunks walk_chunks(std::string_view body, std::string* out) {
    std::size_t at = 0;
    for (;;) {
        const std::size_t line_end = body.find("\r\n", at);
        if (line_end == std::string_view::npos)
            return chunks::incomplete;
        std::string_view size_text = body.substr(at, line_end - at);
        size_text = trim(size_text.substr(0, size_text.find(';')));
        std::uint64_t size = 0;
        const auto r = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
        if (size_text.empty() || r.ec != std::errc() || r.ptr != size_text.data() + size_text.size())
            return chunks::malformed;
        at = line_end + 2;
        if (size == 0) {
            // Trailer lines up to an empty line.
            for (;;) {
                const std::size_t end = body.find("\r\n", at);
                if (end == std::string_view::npos)
                    return chunks::incomplete;
                if (end == at)
                    return chunks::complete;
                at = end + 2;
            }
        }
        if (size > body.size() - at || body.size() - at - size < 2)
            return chunks::incomplete;
        if (out)
            out->append(body.substr(at, size));
        if (body.substr(at + size, 2) != "\r\n")
            return chunks::malformed;
        at += size + 2;
    }
}

// The first line of the header block still arriving at `block_start`: an HTTP status line or a
// beginning of one, judged on what has arrived. `whole` is set once its line feed has arrived.
bool line_begins_as_http(std::string_view answer, std::size_t block_start, bool& whole) {
    std::string_view line = answer.substr(block_start);
    const std::size_t line_end = line.find('\n');
    whole = line_end != std::string_view::npos;
    line = line.substr(0, line_end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return status_line(line, whole);
}

} // namespace

progress check(std::string_view answer, bool head_request) {
    const parsed_head p = parse_head(answer);
    if (p.state == head_state::partial) {
        // A peer of another protocol that sends its greeting line and waits: its first line shows it.
        bool whole = false;
        if (!line_begins_as_http(answer, p.block_start, whole) && whole)
            return progress::not_http;
        return progress::head_incomplete;
    }
    if (p.state == head_state::not_http)
        return progress::not_http;
    const head& h = p.h;
    if (no_body(h, head_request))
        return progress::complete;
    const std::string_view rest = answer.substr(h.body_start);
    if (h.chunked) {
        switch (walk_chunks(rest, nullptr)) {
        case chunks::complete: return progress::complete;
        case chunks::incomplete: return progress::incomplete;
        case chunks::malformed: return progress::bad_chunk;
        }
    }
    if (h.bad_length)
        return progress::bad_length;
    if (h.content_length)
        return rest.size() >= *h.content_length ? progress::complete : progress::incomplete;
    return progress::to_end;
}

bool begins_as_http(std::string_view answer) {
    const parsed_head p = parse_head(answer);
    if (p.state != head_state::partial)
        return p.state == head_state::whole;
    bool whole = false;
    return line_begins_as_http(answer, p.block_start, whole);
}

std::string body(std::string_view answer, bool head_request) {
    const parsed_head p = parse_head(answer);
    if (p.state != head_state::whole || no_body(p.h, head_request))
        return {};
    const head& h = p.h;
    const std::string_view rest = answer.substr(h.body_start);
    if (h.chunked) {
        std::string out;
        if (walk_chunks(rest, &out) != chunks::malformed)
            return out;
        return {};
    }
    if (h.bad_length)
        return {};
    if (h.content_length && *h.content_length < rest.size())
        return std::string(rest.substr(0, static_cast<std::size_t>(*h.content_length)));
    return std::string(rest);
}

} // namespace orvo::network::http_answer

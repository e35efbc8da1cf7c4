// Where an HTTP/1.1 answer ends and what its body is, judged from the bytes received so far: the
// header block (interim 1xx answers skipped), then Content-Length bytes, a chunked body up to its
// last chunk, or everything up to the end of the connection. Each header block must begin with an
// HTTP status line ("HTTP/" digit "." digit, a space, three digits, then a space or the line's end).
// Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace orvo::network::http_answer {

enum class progress {
    head_incomplete, // the final header block has not fully arrived (interim answers may have)
    not_http,        // the first line of a header block arrived whole (to its line feed) and is no HTTP
                     // status line; the rest of the block need not have arrived
    incomplete,      // more bytes of the body belong to the answer
    complete,        // the answer's last byte has arrived
    to_end,          // the answer runs to the end of the connection (no length, not chunked)
    bad_length,      // Content-Length is not one decimal number (repeats must agree); where it ends is unknown
    bad_chunk,       // a chunk size that is not hexadecimal or does not fit 64 bits, or no CRLF after a chunk
};

// `head_request`: the answer to a HEAD request has no body whatever its headers say.
progress check(std::string_view answer, bool head_request);

// False when the bytes of the header block still arriving (after any interim answers) cannot be
// the start of an HTTP status line.
bool begins_as_http(std::string_view answer);

// The body of the answer: de-chunked when chunked, cut to Content-Length, else everything after the
// header block; empty without a complete header block and for the faults of `check`.
std::string body(std::string_view answer, bool head_request);

} // namespace orvo::network::http_answer

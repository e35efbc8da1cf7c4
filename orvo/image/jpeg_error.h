// libjpeg error manager that returns control to the reader or writer instead of exiting.
// One per decompressor or compressor, living in the caller's frame.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace orvo::image {

struct jpeg_error_state {
    jpeg_error_mgr mgr;
    std::jmp_buf recovery;
    char message[JMSG_LENGTH_MAX];
    bool premature_end = false;
};

// Installs the handlers: a library error longjmps to `recovery` with `message` filled; the
// premature-end warnings are recorded so that a truncated file is not taken for a whole one.
jpeg_error_mgr* install_jpeg_error_handler(jpeg_error_state& state);

} // namespace orvo::image

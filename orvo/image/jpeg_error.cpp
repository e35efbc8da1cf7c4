#include "orvo/image/jpeg_error.h"

#include "orvo/image/jpeg_warnings.h"

namespace orvo::image {

namespace {

// libjpeg requires error_exit not to return.
[[noreturn]] void my_error_exit(j_common_ptr info) {
    auto* state = reinterpret_cast<jpeg_error_state*>(info->err);
    (*info->err->format_message)(info, state->message);
    std::longjmp(state->recovery, 1);
}

void my_emit_message(j_common_ptr info, int level) {
    auto* state = reinterpret_cast<jpeg_error_state*>(info->err);
    // Both say the entropy-coded data stopped before the last pixel: the rest would be grey fill.
    if (level < 0 && jpeg_warning_ends_data(info->err->msg_code))
        state->premature_end = true;
}

} // namespace

jpeg_error_mgr* install_jpeg_error_handler(jpeg_error_state& state) {
    jpeg_error_mgr* mgr = jpeg_std_error(&state.mgr);
    mgr->error_exit = my_error_exit;
    mgr->emit_message = my_emit_message;
    state.message[0] = 0;
    return mgr;
}

} // namespace orvo::image

// The preset text reader is not part of this build yet: every text counts as unreadable, which
// leaves the engine and the settings as they were.
#include "orvo/core/logger.h"
#include "standalone/false_color.h"

namespace hyc {

bool false_color::deserialize(const char* text, false_color_settings& /*settings*/) {
    orvo::core::log()->warn("false_color::deserialize: no preset reader in this build ({} bytes)",
                            text == nullptr ? 0 : std::char_traits<char>::length(text));
    return false;
}

} // namespace hyc

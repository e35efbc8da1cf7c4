// The engine's entry to the format-4 preset reader: the text's own mode picks the list it fills.
#include "standalone/false_color.h"
#include "standalone/preset_file.h"

namespace hyc {

bool false_color::deserialize(const char* text, false_color_settings& settings) {
    std::vector<indicator_data>& list = preset_text_mode(text) == mode_hdr ? hdr_indicators : sdr_indicators;
    return hyc::deserialize(text, list, settings);
}

} // namespace hyc

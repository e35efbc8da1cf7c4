// Writes seed inputs for the preset and settings targets with the program's own writers: format-4
// texts of the built-in presets and the default HDR list, legacy texts of the built-in presets
// (import only, so they are formatted here) and config.ini texts.
// Usage: fuzz_make_seeds <hy4 folder> <legacy folder> <config folder>
#include <cstdio>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "standalone/config_utils.h"
#include "standalone/false_color.h"
#include "standalone/presets.h"

namespace {

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

// Eight numbers per slider: position 0..1, r, g, b, a, sharp_down, grayscale_down, enabled.
std::string legacy_text(const std::vector<hyc::indicator_data>& list, const hyc::false_color_settings& s) {
    std::string sliders;
    for (const hyc::indicator_data& h : list) {
        sliders += fmt::format("{}{}, {}, {}, {}, {}, {}, {}, 1", sliders.empty() ? "" : ", ", h.pos / 100.0f, h.rgba.r,
                               h.rgba.g, h.rgba.b, h.rgba.a, int(h.sharp_down), int(h.grayscale_down));
    }
    return fmt::format(
        R"({{"plugin_version": "3.2", "transparency": {}, "saturation": {}, "sliders": [{}, 0, 0, 0, 0, 0, 0, 0, 0]}})",
        s.opacity, s.mode, sliders);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <hy4 folder> <legacy folder> <config folder>\n", argv[0]);
        return 2;
    }
    const std::string hy4 = argv[1], legacy = argv[2], config = argv[3];
    bool ok = true;

    hyc::false_color engine;
    hyc::false_color_settings settings;
    settings.mode = hyc::mode_hdr;
    settings.use_custom_range = true;
    ok = write(hy4 + "/hdr.hy4", engine.serialize(settings)) && ok;
    settings = {};
    for (int i = 0; i < hyc::legacy_preset_count; ++i) {
        engine.load_legacy_preset(i);
        ok = write(fmt::format("{}/preset-{}.hy4", hy4, i), engine.serialize(settings)) && ok;
        ok = write(fmt::format("{}/preset-{}.{}", legacy, i, i % 2 ? "hycp" : "hyc"),
                   legacy_text(engine.sdr_indicators, settings)) &&
             ok;
    }

    hyc::OfxConfig c;
    ok = write(config + "/default.ini", hyc::ConfigUtils::to_ini_text(c)) && ok;
    c.background_color = 0;
    c.fullscreen = true;
    c.remote_ip = "10.0.0.2";
    c.window_x = -1920;
    ok = write(config + "/changed.ini", hyc::ConfigUtils::to_ini_text(c)) && ok;
    return ok ? 0 : 1;
}

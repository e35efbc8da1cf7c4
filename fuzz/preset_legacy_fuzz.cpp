// Legacy preset texts (".hyc", ".hycp": one format) through the engine's reader, then the mapping
// table built from the handles read.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "standalone/false_color.h"
#include "standalone/mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = orvo::fuzz::as_text(data, size);
    hyc::false_color engine;
    hyc::false_color_settings settings;
    if (engine.import_legacy_preset_from_str(text.c_str(), settings)) {
        std::vector<float> table(hyc::mapping_floats);
        engine.process(settings, table.data());
    }
    return 0;
}

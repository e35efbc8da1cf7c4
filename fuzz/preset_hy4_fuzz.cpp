// Format-4 preset texts (".hy4") through the engine's reader, then the mapping table built from
// what was read, as an import does before the first frame.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "standalone/false_color.h"
#include "standalone/mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = orvo::fuzz::as_text(data, size);
    hyc::false_color engine;
    hyc::false_color_settings settings;
    if (engine.deserialize(text.c_str(), settings)) {
        std::vector<float> table(hyc::mapping_floats);
        engine.process(settings, table.data());
    }
    return 0;
}

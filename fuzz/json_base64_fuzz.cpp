// The core's JSON reader and Base64 decoder on one input: a loaded value is copied deeply; decoded
// bytes must survive an encode and decode unchanged. Seeds: fuzz/seeds/json_base64 (many small
// containers, deep nesting) beside the ones the fuzz script writes.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "orvo/core/base64.h"
#include "orvo/core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const orvo::core::json::JSON value = orvo::core::json::JSON::Load(text);
        const orvo::core::json::JSON copy = value;
        static_cast<void>(copy);
    } catch (const std::invalid_argument&) {
        // number texts std::stol/std::stod reject: the reader's documented exceptions
    } catch (const std::out_of_range&) {
    }

    const auto bytes = orvo::core::decode_old(text);
    const std::string encoded = orvo::core::encode_old(bytes.data(), bytes.size());
    if (orvo::core::decode_old(encoded) != bytes)
        __builtin_trap();
    return 0;
}

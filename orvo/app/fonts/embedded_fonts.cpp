// Accessors over the font bytes that fonts_blob.S pulls in with .incbin.
#include "orvo/app/fonts/embedded_fonts.h"

#include <cstring>

// Declares the two labels around one font's bytes, such as orvo_font_regular_begin and
// orvo_font_regular_end. They are arrays of unknown size so that the name itself gives the
// address; declared as pointers, the font's first bytes would be read as an address.
#define ORVO_FONT_SYMBOLS(name)                                                                                        \
    extern const unsigned char orvo_font_##name##_begin[];                                                             \
    extern const unsigned char orvo_font_##name##_end[];

extern "C" {
// C linkage keeps these names unmangled, so they can match the assembler's labels.
ORVO_FONT_SYMBOLS(regular)
ORVO_FONT_SYMBOLS(condensed)
ORVO_FONT_SYMBOLS(bold)
ORVO_FONT_SYMBOLS(icons)
ORVO_FONT_SYMBOLS(unicode0)
ORVO_FONT_SYMBOLS(unicode1)
ORVO_FONT_SYMBOLS(unicode2)
ORVO_FONT_SYMBOLS(unicode3)
ORVO_FONT_SYMBOLS(unicode4)
ORVO_FONT_SYMBOLS(unicode5)
}

#undef ORVO_FONT_SYMBOLS

namespace orvo {
namespace {
// The end label lies one past the last byte, so the difference is the byte count; the 32-bit
// result holds sizes below 4 GiB.
std::uint32_t span_size(const unsigned char* begin, const unsigned char* end) {
    return static_cast<std::uint32_t>(end - begin);
}
} // namespace

// Defines one data and size pair over a font's labels. The third argument is pasted into the label
// names, so it must be one of those declared above.
#define ORVO_FONT_ACCESSORS(data_fn, size_fn, name)                                                                    \
    const unsigned char* data_fn() { return orvo_font_##name##_begin; }                                                \
    std::uint32_t size_fn() { return span_size(orvo_font_##name##_begin, orvo_font_##name##_end); }

ORVO_FONT_ACCESSORS(Helvetica_Regular_ttf_data, Helvetica_Regular_ttf_size, regular)
ORVO_FONT_ACCESSORS(Helvetica_Cond_ttf_data, Helvetica_Cond_ttf_size, condensed)
ORVO_FONT_ACCESSORS(Helvetica_Bold_ttf_data, Helvetica_Bold_ttf_size, bold)
// The regular face already carries the Polish letters, so both roles share its bytes.
ORVO_FONT_ACCESSORS(Helvetica_Regular_pl_ttf_data, Helvetica_Regular_pl_ttf_size, regular)

namespace fontawesome5_pro_regular_400 {
ORVO_FONT_ACCESSORS(get_fontawesome5_pro_regular_4000_data, get_fontawesome5_pro_regular_4000_size, icons)
void get_data(unsigned char* destination) {
    // The copy has no bounds check and adds no terminator: the caller sizes the buffer with the
    // size accessor first.
    std::memcpy(destination, get_fontawesome5_pro_regular_4000_data(), get_fontawesome5_pro_regular_4000_size());
}
} // namespace fontawesome5_pro_regular_400

namespace font_data_arial_unicode {
ORVO_FONT_ACCESSORS(get_font_data_arial_unicode0_data, get_font_data_arial_unicode0_size, unicode0)
ORVO_FONT_ACCESSORS(get_font_data_arial_unicode1_data, get_font_data_arial_unicode1_size, unicode1)
ORVO_FONT_ACCESSORS(get_font_data_arial_unicode2_data, get_font_data_arial_unicode2_size, unicode2)
ORVO_FONT_ACCESSORS(get_font_data_arial_unicode3_data, get_font_data_arial_unicode3_size, unicode3)
ORVO_FONT_ACCESSORS(get_font_data_arial_unicode4_data, get_font_data_arial_unicode4_size, unicode4)
ORVO_FONT_ACCESSORS(get_font_data_arial_unicode5_data, get_font_data_arial_unicode5_size, unicode5)

namespace {
// Holds accessors instead of addresses and sizes: the distance between two labels is no constant
// expression, while function addresses are, which lets the table be constexpr.
struct chunk {
    const unsigned char* (*data)();
    std::uint32_t (*size)();
};
// The row order is the order of the pieces in the font file. Swapping two rows would leave the
// total size right but the joined font broken.
constexpr chunk chunks[] = {
    {get_font_data_arial_unicode0_data, get_font_data_arial_unicode0_size},
    {get_font_data_arial_unicode1_data, get_font_data_arial_unicode1_size},
    {get_font_data_arial_unicode2_data, get_font_data_arial_unicode2_size},
    {get_font_data_arial_unicode3_data, get_font_data_arial_unicode3_size},
    {get_font_data_arial_unicode4_data, get_font_data_arial_unicode4_size},
    {get_font_data_arial_unicode5_data, get_font_data_arial_unicode5_size},
};
} // namespace

std::uint32_t get_total_size() {
    std::uint32_t total = 0;
    for (const chunk& c : chunks)
        total += c.size();
    return total;
}

// The destination moves on by each piece's size: with pieces of 100 and 50 bytes, the second lands
// at offset 100 and the third at 150.
void get_data(unsigned char* destination) {
    for (const chunk& c : chunks) {
        std::memcpy(destination, c.data(), c.size());
        destination += c.size();
    }
}
} // namespace font_data_arial_unicode

#undef ORVO_FONT_ACCESSORS

} // namespace orvo

// Fonts compiled into the program from the system's font packages at build time, reached through
// plain accessors. The arrays live in read-only data for the whole run; nothing frees them.
// Any thread.
#pragma once

#include <cstdint>

namespace orvo {

// Regular UI face.
const unsigned char* Helvetica_Regular_ttf_data();
std::uint32_t Helvetica_Regular_ttf_size();
// Condensed UI face.
const unsigned char* Helvetica_Cond_ttf_data();
std::uint32_t Helvetica_Cond_ttf_size();
// Bold UI face (the UI kit loads only U+0020..U+007E from it).
const unsigned char* Helvetica_Bold_ttf_data();
std::uint32_t Helvetica_Bold_ttf_size();
// Face that carries the Polish letters.
const unsigned char* Helvetica_Regular_pl_ttf_data();
std::uint32_t Helvetica_Regular_pl_ttf_size();

// Icon font; its icons sit at U+F000 and above.
namespace fontawesome5_pro_regular_400 {
const unsigned char* get_fontawesome5_pro_regular_4000_data();
std::uint32_t get_fontawesome5_pro_regular_4000_size();
// Copies the whole font to destination, which must hold get_fontawesome5_pro_regular_4000_size() bytes.
void get_data(unsigned char* destination);
} // namespace fontawesome5_pro_regular_400

// Large Unicode font with CJK coverage, stored as six consecutive pieces of one font file.
namespace font_data_arial_unicode {
const unsigned char* get_font_data_arial_unicode0_data();
const unsigned char* get_font_data_arial_unicode1_data();
const unsigned char* get_font_data_arial_unicode2_data();
const unsigned char* get_font_data_arial_unicode3_data();
const unsigned char* get_font_data_arial_unicode4_data();
const unsigned char* get_font_data_arial_unicode5_data();
std::uint32_t get_font_data_arial_unicode0_size();
std::uint32_t get_font_data_arial_unicode1_size();
std::uint32_t get_font_data_arial_unicode2_size();
std::uint32_t get_font_data_arial_unicode3_size();
std::uint32_t get_font_data_arial_unicode4_size();
std::uint32_t get_font_data_arial_unicode5_size();
// Sum of the six chunk sizes: the byte size of the whole font file.
std::uint32_t get_total_size();
// Copies chunks 0..5 back to back to destination, which must hold get_total_size() bytes; the result
// is the complete font file.
void get_data(unsigned char* destination);
} // namespace font_data_arial_unicode

} // namespace orvo

// Image files for the tests, made from code and from the installed ImageMagick, oiiotool and ffmpeg.
// Each test process works in a temporary folder of its own; the generated files are made once per
// build into the folder ORVO_IMAGE_FIXTURES names (CTest sets it) and copied from there. Main test
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::image::test {

// The reference picture: 24x10 pixels, 8-bit value of pixel (x, y) and channel k.
inline constexpr int k_ref_width = 24;
inline constexpr int k_ref_height = 10;
std::uint8_t ref_sample(int x, int y, int k);
// 16-bit reference: ref_sample * 257 plus a low byte that survives only in 16-bit files.
std::uint16_t ref_sample16(int x, int y, int k);
// Alpha of the RGBA reference.
std::uint8_t ref_alpha(int x, int y);

// The fixture folder (created on first use) and a path in it.
const std::string& fixture_dir();
std::string fixture(const std::string& name);
// The files every fixture folder starts with.
std::vector<std::string> generated_file_names();
// Runs a shell command of the tests' own (fixed text, no outside input); true on exit status 0.
bool run(const std::string& command);

std::vector<std::uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
// A copy of `name` cut to `fraction` of its length, named "cut_" + name.
std::string truncated_copy(const std::string& name, double fraction);

} // namespace orvo::image::test

/*
 * Builds a folder of image files for the tests from a small computed picture and a list of
 * external tool commands. The first request for a path builds the folder: reference files are
 * written first, the commands then derive the other formats from them, and a static object deletes
 * the folder at exit. With a shared base folder configured, the set is generated there once under
 * a name hashed from its inputs, and later processes only copy it. The byte helpers and the
 * truncating copy work on paths in that folder.
 */
#include "fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <boost/filesystem.hpp>

namespace orvo::image::test {

// Within the 24x10 picture no value wraps: channel 0 reaches 23 * 10 = 230, channel 1 reaches 9 *
// 25 = 225 and channel 2 falls to 25. A larger picture would overflow the byte casts.
std::uint8_t ref_sample(int x, int y, int k) {
    switch (k) {
    case 0: return std::uint8_t(x * 10);
    case 1: return std::uint8_t(y * 25);
    default: return std::uint8_t(255 - x * 10);
    }
}

// The high byte is exactly the 8-bit sample and the low byte depends on the place: (1, 2, 0) gives
// 10 * 256 + 13 = 2573.
std::uint16_t ref_sample16(int x, int y, int k) {
    return std::uint16_t(ref_sample(x, y, k) * 256 + ((x * 7 + y * 3 + k) & 0xFF));
}

// Falls by 20 a row, with odd columns one lower, so it runs from 255 down to 255 - 180 - 1 = 74
// and neighbours in a row differ.
std::uint8_t ref_alpha(int x, int y) { return std::uint8_t(255 - y * 20 - (x & 1)); }

namespace {

// Picks the format from alpha_kind: 0 writes a three-channel P6, anything else a four-channel P7
// with the alpha last.
void write_netpbm(const std::string& path, bool sixteen, int alpha_kind) {
    std::string header;
    const int c = alpha_kind ? 4 : 3;
    if (alpha_kind)
        header = "P7\nWIDTH " + std::to_string(k_ref_width) + "\nHEIGHT " + std::to_string(k_ref_height) +
                 "\nDEPTH 4\nMAXVAL " + (sixteen ? "65535" : "255") + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    else
        header = "P6\n" + std::to_string(k_ref_width) + " " + std::to_string(k_ref_height) + "\n" +
                 (sixteen ? "65535" : "255") + "\n";
    // The raster must follow the header's last newline directly, so both go into one buffer.
    std::vector<std::uint8_t> bytes(header.begin(), header.end());
    for (int y = 0; y < k_ref_height; ++y)
        for (int x = 0; x < k_ref_width; ++x)
            for (int k = 0; k < c; ++k) {
                // alpha_kind 1: the graded alpha; 2: only pixel (0, 0) transparent.
                const bool is_alpha = k == 3;
                const std::uint8_t a8 = alpha_kind == 2 ? (x == 0 && y == 0 ? 0 : 255) : ref_alpha(x, y);
                if (sixteen) {
                    // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and
                    // opaque stays fully opaque at 16 bits.
                    const std::uint16_t v = is_alpha ? std::uint16_t(a8 * 257) : ref_sample16(x, y, k);
                    // Netpbm stores 16-bit samples with the high byte first.
                    bytes.push_back(std::uint8_t(v >> 8));
                    bytes.push_back(std::uint8_t(v));
                } else {
                    bytes.push_back(is_alpha ? a8 : ref_sample(x, y, k));
                }
            }
    write_bytes(path, bytes);
}

// Each fixture and the command that makes it from the reference files.
const char* const k_commands[] = {
    "convert ref.ppm BMP3:bmp24.bmp",
    "ffmpeg -loglevel error -y -i ref.ppm ff.bmp",
    "convert ref.ppm -compress RLE rle.tga",
    "convert ref.ppm -compress None raw.tga",
    "convert ref_rgba.pam -compress RLE rgba_rle.tga",
    "ffmpeg -loglevel error -y -i ref.ppm ff.tga",
    "convert ref.ppm -quality 95 rgb.jpg",
    "convert ref.ppm -colorspace Gray grey.jpg",
    "ffmpeg -loglevel error -y -i ref.ppm -q:v 2 ff.jpg",
    "convert ref.ppm -strip PNG24:rgb8.png",
    "convert ref_rgba.pam -strip PNG32:rgba8.png",
    "convert ref16.ppm -strip PNG48:rgb16.png",
    "convert ref16_rgba.pam -strip PNG64:rgba16.png",
    "convert ref.ppm -colorspace Gray -define png:color-type=0 -strip grey.png",
    "convert ref.ppm -strip PNG8:palette.png",
    "convert ref_binary.pam -strip PNG8:palette_trns.png",
    "convert ref.ppm -interlace PNG -strip PNG24:interlaced.png",
    "convert ref16.ppm -interlace PNG -strip PNG48:interlaced16.png",
    "ffmpeg -loglevel error -y -i ref.ppm ff.png",
    "oiiotool --create 70000x1 3 -d uint8 -o wide.png",
    "convert ref.ppm -compress None rgb8.tif",
    "convert ref.ppm -compress LZW lzw8.tif",
    "convert ref.ppm -endian MSB -compress None mm8.tif",
    "convert ref16.ppm -depth 16 -compress None rgb16.tif",
    "oiiotool ref.ppm --tile 16 16 -o tiled8.tif",
    "oiiotool ref.ppm --planarconfig separate -o planar8.tif",
    "oiiotool ref16.ppm -d uint16 --planarconfig separate -o planar16.tif",
    "oiiotool ref16.ppm -d uint16 --tile 16 16 -o tiled16.tif",
    "oiiotool ref.ppm --ch R,G -o two.tif",
    "oiiotool ref.ppm --ch R,G,B,R,G -o five.tif",
    "oiiotool ref16.ppm -d uint16 --ch R,G,B,R,G -o five16.tif",
    "oiiotool ref16.ppm -d uint16 --ch R,G -o two16.tif",
    "oiiotool ref16.ppm -d uint16 --ch R -o grey16.png",
    "ffmpeg -loglevel error -y -i ref.ppm ff.tif",
    "oiiotool ref16.ppm -d half -o half.exr",
    "oiiotool ref16.ppm -d float -o float.exr",
    "oiiotool ref16.ppm -d half --origin -10-10 -o neg.exr",
    "oiiotool ref16.ppm --ch R -d float -o one.exr",
    "oiiotool ref16.ppm -d half -d G=float -o mixed.exr",
    "oiiotool ref16.ppm --ch R,G,B,A=0.5 -d half -o rgba_half.exr",
    // Larger pictures whose cut copies still hold a decodable first part.
    "oiiotool --pattern fill:top=1,0.5,0:bottom=0,0.5,1 320x240 3 -d uint8 -o big.jpg",
    "convert -size 320x240 gradient:red-blue big.gif",
    "oiiotool --pattern fill:top=1,0.5,0:bottom=0,0.5,1 320x240 3 -d float -o big_float.tif",
};

} // namespace

std::vector<std::string> generated_file_names() {
    // These are the files generate_fixtures writes itself; the two lists must stay in step.
    std::vector<std::string> names{"ref.ppm", "ref16.ppm", "ref_rgba.pam", "ref16_rgba.pam", "ref_binary.pam"};
    for (const std::string c : k_commands)
        names.push_back(c.substr(c.rfind(' ') + 1));
    return names;
}

namespace {

// Writes the reference files and runs the commands in folder `d`.
void generate_fixtures(const std::string& d) {
    // The reference files come first because the commands read them by these names.
    write_netpbm(d + "/ref.ppm", false, 0);
    write_netpbm(d + "/ref16.ppm", true, 0);
    write_netpbm(d + "/ref_rgba.pam", false, 1);
    write_netpbm(d + "/ref16_rgba.pam", true, 1);
    write_netpbm(d + "/ref_binary.pam", false, 2);
    // Each command gets its own shell, so the cd has to be repeated. The quotes allow spaces in
    // the folder's path, but not a single quote. A failing command is only reported and the loop
    // goes on, so one absent tool costs just its own files.
    for (const char* c : k_commands)
        if (!run("cd '" + d + "' && " + c))
            std::fprintf(stderr, "fixture command failed: %s\n", c);
}

// Names the generated set: a change to the commands or the reference pictures gives a new folder.
std::string fixture_set_name() {
    // A 64-bit FNV-1a hash: each byte is xored in before the multiplication, which wraps modulo
    // 2^64.
    std::uint64_t h = 14695981039346656037ull;
    const auto mix = [&h](std::uint8_t b) { h = (h ^ b) * 1099511628211ull; };
    for (const char* c : k_commands)
        for (const char* p = c; *p; ++p)
            mix(static_cast<std::uint8_t>(*p));
    for (int y = 0; y < k_ref_height; ++y)
        for (int x = 0; x < k_ref_width; ++x)
            for (int k = 0; k < 3; ++k) {
                mix(ref_sample(x, y, k));
                // The low byte is enough here, as the high byte equals the ref_sample value mixed
                // in just before.
                mix(static_cast<std::uint8_t>(ref_sample16(x, y, k)));
                mix(ref_alpha(x, y));
            }
    // The name needs 4 + 16 characters and a terminator, 21 bytes in all.
    char name[24];
    std::snprintf(name, sizeof name, "set-%016llx", static_cast<unsigned long long>(h));
    return name;
}

// The generated set under `base`, made once for every test process of a build: each process that
// finds it missing generates into a folder of its own and renames that into place; the first
// rename wins and the others discard theirs. Empty when the set cannot be made there.
std::string shared_fixture_set(const boost::filesystem::path& base) {
    namespace bfs = boost::filesystem;
    boost::system::error_code ec;
    const bfs::path final_dir = base / fixture_set_name();
    if (bfs::is_directory(final_dir, ec))
        return final_dir.string();
    // The result is not checked, since false also means that the folder already exists; a real
    // failure shows when tmp is created below.
    bfs::create_directories(base, ec);
    // Made inside base so that the rename stays on one file system and puts the whole set in place
    // in one step.
    const bfs::path tmp = base / bfs::unique_path("tmp-%%%%-%%%%-%%%%");
    if (!bfs::create_directories(tmp, ec))
        return {};
    generate_fixtures(tmp.string());
    // Renaming onto a folder that already has files fails, which is how a process learns that
    // another was first.
    bfs::rename(tmp, final_dir, ec);
    if (ec)
        bfs::remove_all(tmp, ec);
    // Asks for the folder rather than the rename's result, so a process that lost the race still
    // gets the winner's set.
    return bfs::is_directory(final_dir, ec) ? final_dir.string() : std::string{};
}

// A private folder for this process (tests write next to the fixtures), filled with copies of the
// shared set named by ORVO_IMAGE_FIXTURES when there is one, generated in place otherwise.
std::string make_fixtures() {
    namespace bfs = boost::filesystem;
    const auto dir = bfs::temp_directory_path() / bfs::unique_path("orvo-image-%%%%-%%%%");
    // Without an error code this throws, so a test run without a usable temporary folder stops
    // here.
    bfs::create_directories(dir);
    const std::string d = dir.string();
    const char* shared_base = std::getenv("ORVO_IMAGE_FIXTURES");
    // An unset and an empty variable both mean no shared set.
    const std::string shared = shared_base && *shared_base ? shared_fixture_set(shared_base) : std::string{};
    if (shared.empty()) {
        generate_fixtures(d);
        return d;
    }
    // The set has to stay flat, because copy_file takes regular files and not subfolders.
    for (const bfs::directory_entry& e : bfs::directory_iterator(shared))
        bfs::copy_file(e.path(), dir / e.path().filename());
    return d;
}

struct fixture_folder {
    std::string path = make_fixtures();
    ~fixture_folder() {
        // The error code keeps remove_all from throwing out of a destructor; a failed cleanup is
        // ignored.
        boost::system::error_code ec;
        boost::filesystem::remove_all(path, ec);
    }
};

} // namespace

const std::string& fixture_dir() {
    // Built on the first call and destroyed at normal exit, so the returned reference holds until
    // then. If building throws, the next call tries again.
    static fixture_folder folder;
    return folder.path;
}

std::string fixture(const std::string& name) { return fixture_dir() + "/" + name; }

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one check covers the open
    // and the write.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

// The new length is rounded down: half of 101 bytes is 50. `fraction` belongs in 0 to 1, as a
// larger one would pad with zeros. The copy's name leaves the fraction out, so a second cut of the
// same file replaces the first.
std::string truncated_copy(const std::string& name, double fraction) {
    auto bytes = read_bytes(fixture(name));
    bytes.resize(static_cast<std::size_t>(double(bytes.size()) * fraction));
    const std::string path = fixture("cut_" + name);
    write_bytes(path, bytes);
    return path;
}

} // namespace orvo::image::test

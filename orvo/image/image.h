// The decoded raster image: an interleaved pixel buffer with its size, channel count, sample width,
// embedded ICC profile and the reader that produced it; its loaders, writers and resizers.
// A record is used by one thread at a time; different records may load on different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "orvo/image/byte_io.h"

namespace orvo::image {

namespace ImageFileFormat {
// Codes of the readers (`load(path, format)`, `format`) and the writers (`save`).
enum image_file_format_t : std::int32_t {};
inline constexpr image_file_format_t bmp{0};
inline constexpr image_file_format_t tga{1};
inline constexpr image_file_format_t jpeg{2};
inline constexpr image_file_format_t png{3};
inline constexpr image_file_format_t exr{4};
inline constexpr image_file_format_t tiff{5};
inline constexpr image_file_format_t yuv{6};
inline constexpr image_file_format_t oiio{15};
} // namespace ImageFileFormat

// The raw 1920x1080 frame of format 6: 5,529,600 bytes of file data (1080 rows of 5,120 bytes); the
// record's buffer is width x height x channels bytes, the tail zero-filled.
inline constexpr std::uint32_t k_yuv_width = 1920;
inline constexpr std::uint32_t k_yuv_height = 1080;
inline constexpr std::uint32_t k_yuv_bytes = 5'529'600;

// Largest pixel count a compressed format may claim before the readers allocate anything. A build
// may lower it for every target at once (the fuzz build does, to keep hostile headers cheap).
#ifndef ORVO_IMAGE_MAX_DECODED_PIXELS
#define ORVO_IMAGE_MAX_DECODED_PIXELS (std::uint64_t(1) << 27)
#endif
inline constexpr std::uint64_t k_max_decoded_pixels = ORVO_IMAGE_MAX_DECODED_PIXELS;

// 8-bit RGB to RGBA with alpha 255; rows tightly packed on both sides. Any thread.
void apple_convert_rgb_to_rgba_8(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height);

// An owned pixel buffer. Small ones come from the heap. Large ones are mappings of their own,
// backed by huge pages where the system grants them; a released one is kept and becomes the next
// large buffer, trimmed or grown to size, so stepping through pictures touches no fresh memory.
// The kept one stays resident (the system takes its pages back only under memory pressure) until
// drop_spare() unmaps it.
class pixel_storage {
public:
    pixel_storage() = default;
    // `bytes` uninitialised bytes (at least one).
    explicit pixel_storage(std::uint64_t bytes);
    ~pixel_storage() { reset(); }
    pixel_storage(pixel_storage&& other) noexcept;
    pixel_storage& operator=(pixel_storage&& other) noexcept;
    pixel_storage(const pixel_storage&) = delete;
    pixel_storage& operator=(const pixel_storage&) = delete;

    std::uint8_t* get() const { return data_; }
    void reset() noexcept;
    // Unmaps the kept buffer, if any, so that its memory goes back to the system at once; the next
    // large buffer is then a fresh mapping. Any thread.
    static void drop_spare() noexcept;
    // Faults the fresh whole pages of [at, at + bytes), a range of this large buffer, in with one
    // call before a reader writes them; pages kept from an earlier picture are left as they are,
    // and pages fault on first touch where the system cannot.
    void prefault(std::uint8_t* at, std::uint64_t bytes) noexcept;

private:
    std::uint8_t* data_ = nullptr;
    std::uint64_t mapped_ = 0;  // length of the mapping; 0 for heap memory
    std::uint64_t present_ = 0; // leading bytes of the mapping known to be faulted in
};

class image {
public:
    std::vector<std::uint8_t> icc_bytes;
    std::string icc_name;
    // Channels interleaved, rows top first; samples are uint8 (8 bits), uint16 (16) or float (32).
    std::uint8_t* pixels = nullptr;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t channels = 0;
    std::uint8_t bits_per_channel = 8;
    bool owns_pixels = true;
    ImageFileFormat::image_file_format_t format{};
    // The size the file states when the last load refused it for that size alone (beyond 65535 a
    // side or the pixel budget); 0 x 0 otherwise.
    std::uint64_t refused_width = 0;
    std::uint64_t refused_height = 0;
    // Set when the last load delivered a picture that the file holds only in part (a truncated
    // file the reader filled up); the loader has logged it.
    bool incomplete = false;

    image() = default;
    // Every pixel gets the first `channels` bytes of (r, g, b, 255), components truncated to their
    // low 8 bits; channels beyond four are 255.
    image(std::uint16_t width, std::uint16_t height, std::uint8_t channels, const glm::vec3& colour);
    image(std::uint16_t width, std::uint16_t height, std::uint8_t channels, const std::uint8_t* data);
    // wrap true: borrows `data` (the caller keeps it alive and releases it); false: copies it.
    image(std::uint16_t width, std::uint16_t height, std::uint8_t channels, std::uint8_t* data, bool wrap);
    image(std::uint8_t* data, std::uint32_t size, std::uint8_t channels);
    explicit image(const std::string& path);
    ~image();

    image(const image&) = delete;
    image& operator=(const image&) = delete;
    image(image&& other) noexcept;
    image& operator=(image&& other) noexcept;

    std::uint16_t get_width() const { return width; }
    std::uint16_t get_height() const { return height; }
    std::uint8_t* get_pixels() const { return pixels; }
    // 8-bit records with at least three channels. Outside the image: (0, 0, 0) / nothing.
    glm::vec3 get_pixel(std::uint32_t x, std::uint32_t y) const;
    void set_pixel(std::uint32_t x, std::uint32_t y, const glm::vec3& colour);

    // All loads return true when the record holds the new image and false with an error line
    // otherwise; none throws. After false the record describes no image: no pixels, a size and a
    // channel count of 0, only the size refusal (refused_width, refused_height) kept.
    // The image library first, then the built-in reader chosen by the file's signature.
    bool load(const std::string& path);
    // Built-in readers only, chosen by signature; the last argument is not used.
    bool load(std::uint8_t* data, std::uint32_t size, std::uint8_t channels);
    // The built-in reader that `format` names (0..6), no signature test.
    bool load(const std::string& path, ImageFileFormat::image_file_format_t format);
    bool load_oiio(const std::string& path);
    // The image library's format `format_name` alone reads the file ("png", "targa", ...); empty:
    // the library chooses, trying each of its formats in turn.
    bool load_oiio(const std::string& path, const std::string& format_name);
    // Memory input never goes to the image library: always false.
    bool load_oiio_memory(ByteReader& reader, const std::string& name);

    // Built-in readers. They return false for a refused file and throw std::out_of_range when the
    // data ends early; the `load` functions catch that.
    bool load_bmp(ByteReader& reader);
    bool load_tga(ByteReader& reader);
    bool load_jpeg(ByteReader& reader);
    bool load_png(ByteReader& reader);
    bool load_tiff(ByteReader& reader);
    bool load_exr(ByteReader& reader);
    bool load_yuv(ByteReader& reader);
    // Decodes TGA run-length packets until `size` bytes exist; the reader then holds them from 0.
    void decode_rle(ByteReader& reader, std::uint32_t size, std::uint8_t bytes_per_pixel);

    // Writers for 8-bit records of 3 or 4 channels. Formats 0 BMP, 1 TGA, 2 JPEG, 3 PNG; any other
    // format, an empty record or a zero size writes nothing. The file is replaced atomically; throws
    // FileException when it cannot be written.
    void save(const std::string& path, ImageFileFormat::image_file_format_t format, bool source_is_bgr,
              bool best_compression);
    void save_bmp(const std::string& path, bool source_is_bgr);
    void save_tga(const std::string& path, bool source_is_bgr);
    void save_jpeg(const std::string& path, bool source_is_bgr);
    void save_png(const std::string& path, bool source_is_bgr, bool best_compression);
    // TGA packets of `pixels` (3 bytes per pixel).
    void encode_rle(ByteWriter& writer, std::vector<std::uint8_t>& pixels, std::uint16_t width);

    // In-place resampling of 8-bit records of 3 or 4 channels: bilinear, and nearest neighbour
    // (height 0 keeps the aspect ratio). Sizes outside 1..65535 leave the record unchanged.
    void resize(int width, int height);
    void resize_old(std::uint32_t width, std::uint32_t height);

    // Channel conversion between 3- and 4-channel buffers; only <unsigned char, unsigned char>
    // exists. Splits the pixels over eight std::async tasks and joins them. Returns true.
    template <typename Source, typename Destination>
    static bool convert(std::uint32_t width, std::uint32_t height, const Source* src, std::uint8_t src_channels,
                        Destination* dst, std::uint8_t dst_channels, bool flip_vertical, bool reverse_channels);
    // Converts the pixels with index first .. last - 1.
    template <typename Source, typename Destination>
    static void convert_image_parallel(std::uint32_t width, std::uint32_t height, const Source* src,
                                       std::uint8_t src_channels, Destination* dst, std::uint8_t dst_channels,
                                       std::uint32_t first, std::uint32_t last, bool flip_vertical,
                                       bool reverse_channels);

    static void copy_pixel(std::uint8_t& out, std::uint8_t in) { out = in; }
    static void copy_pixel(float& out, std::uint8_t in) { out = float(in) / 255.0f; }
    static void copy_pixel(std::uint8_t& out, float in);
    static void copy_pixel(float& out, float in) { out = in; }

    // Records that a file stating w x h was refused for that size alone.
    void note_size_refusal(std::uint64_t w, std::uint64_t h) {
        refused_width = w;
        refused_height = h;
    }

    // Replaces the buffer with a new owned one of `bytes` bytes (uninitialised) and returns it.
    std::uint8_t* allocate_pixels(std::uint64_t bytes);

private:
    // The one list of what a record without a picture is: no pixels, no size, 8-bit samples, no
    // profile, not incomplete. The channel count and the size refusal are left to the callers.
    void clear_picture();
    // Before a load: the record without a picture and without a size refusal.
    void reset_for_load();
    // `loaded`, after the record was emptied of a picture that did not load.
    bool settle_load(bool loaded);
    bool load_path(const std::string& path);
    bool load_memory(std::uint8_t* data, std::uint32_t size);
    bool load_format(const std::string& path, ImageFileFormat::image_file_format_t format);
    void release_pixels();
    bool load_signature(ByteReader& reader);

    pixel_storage storage_;
};

template <>
bool image::convert<unsigned char, unsigned char>(std::uint32_t, std::uint32_t, const unsigned char*, std::uint8_t,
                                                  unsigned char*, std::uint8_t, bool, bool);
template <>
void image::convert_image_parallel<unsigned char, unsigned char>(std::uint32_t, std::uint32_t, const unsigned char*,
                                                                 std::uint8_t, unsigned char*, std::uint8_t,
                                                                 std::uint32_t, std::uint32_t, bool, bool);

} // namespace orvo::image

// OpenEXR reader: the data window as half-float RGBA, delivered as floats in the order B, G, R, A.
#include "orvo/image/image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/ImfThreading.h>
#include <OpenEXR/openexr.h>

#include "orvo/core/logger.h"
#include "orvo/image/exr_stream.h"
#include "orvo/image/reader_sources.h"

namespace orvo::image {

// Decodes a picture in two passes over one byte source. header_parses first opens the header
// through OpenEXR's C interface and tests every part's size; both exr_header_valid forms, source
// and path, end there. Only then does read_exr open the source again through my_exr_stream, repeat
// the size test on the window it will decode, let the library fill a half-float buffer and widen
// that into the record. Standard exceptions thrown on the way, the stream's own included, become a
// log line and false.
bool my_exr_stream::read(char c[], int n) {
    // A negative count would turn into a huge std::size_t in the span below.
    if (n < 0)
        ByteReader::throw_past_end();
    const std::uint64_t at = in_.position();
    if (in_.read({reinterpret_cast<std::uint8_t*>(c), std::size_t(n)}) != std::size_t(n)) {
        // A short read puts the position back before throwing, so a failed call consumes nothing.
        in_.seek(at);
        ByteReader::throw_past_end();
    }
    return true;
}

namespace {

int64_t exr_source_read(exr_const_context_t, void* user, void* buffer, uint64_t count, uint64_t offset,
                        exr_stream_error_func_ptr_t) {
    const auto* source = static_cast<const byte_source*>(user);
    // The offset arrives with each call, so this callback keeps no position of its own.
    return source->read_at(offset, std::span(static_cast<std::uint8_t*>(buffer), std::size_t(count)));
}

int64_t exr_source_size(exr_const_context_t, void* user) {
    return static_cast<int64_t>(static_cast<const byte_source*>(user)->size());
}

// Drops the library's messages: header_parses goes by result codes alone, and read_exr logs its
// own line.
void exr_quiet(exr_const_context_t, exr_result_t, const char*) {}

bool header_parses(const char* name, exr_context_initializer_t& init) {
    init.error_handler_fn = exr_quiet;
    init.flags |= EXR_CONTEXT_FLAG_STRICT_HEADER;
    exr_context_t context = nullptr;
    bool ok = exr_start_read(&context, name, &init) == EXR_ERR_SUCCESS;
    // The library sizes its line and tile buffers from the header before any pixel is read: every
    // part must fit the limits the readers apply after opening (65535 x 65535 and the pixel budget,
    // at most 16 bytes of samples per pixel on average), and a tile no more than the pixel budget.
    int parts = 0;
    if (ok)
        ok = exr_get_count(context, &parts) == EXR_ERR_SUCCESS;
    for (int p = 0; ok && p < parts; ++p) {
        exr_attr_box2i_t window{};
        const exr_attr_chlist_t* channels = nullptr;
        exr_storage_t storage{};
        if (exr_get_data_window(context, p, &window) != EXR_ERR_SUCCESS ||
            exr_get_channels(context, p, &channels) != EXR_ERR_SUCCESS || !channels ||
            exr_get_storage(context, p, &storage) != EXR_ERR_SUCCESS) {
            ok = false;
            break;
        }
        // The window's corners are inclusive, hence the + 1: 0 to 1919 is 1920 wide. The 64-bit
        // widening comes before the subtraction because corners near both ends of int would
        // overflow it.
        const std::int64_t w = std::int64_t(window.max.x) - window.min.x + 1;
        const std::int64_t h = std::int64_t(window.max.y) - window.min.y + 1;
        std::uint64_t pixel_bytes = 0;
        // Each channel counts at full resolution, whatever its subsampling. Four float channels
        // make 16 bytes and may fill the whole pixel budget; five make 20 and fit only up to four
        // fifths of it.
        for (int c = 0; c < channels->num_channels; ++c)
            pixel_bytes += channels->entries[c].pixel_type == EXR_PIXEL_HALF ? 2 : 4;
        // The side limits stand before the products, so w * h is formed only from values up to
        // 65535.
        ok = w >= 1 && h >= 1 && w <= 65535 && h <= 65535 && std::uint64_t(w * h) <= k_max_decoded_pixels &&
             std::uint64_t(w * h) * pixel_bytes <= k_max_decoded_pixels * 16;
        if (ok && (storage == EXR_STORAGE_TILED || storage == EXR_STORAGE_DEEP_TILED)) {
            uint32_t tile_w = 0, tile_h = 0;
            exr_tile_level_mode_t level{};
            exr_tile_round_mode_t round{};
            ok = exr_get_tile_descriptor(context, p, &tile_w, &tile_h, &level, &round) == EXR_ERR_SUCCESS &&
                 std::uint64_t(tile_w) * tile_h <= k_max_decoded_pixels;
        }
    }
    // Failures in the loop break or clear ok instead of returning, so that the context is released
    // here on every path.
    exr_finish(&context);
    return ok;
}

} // namespace

bool exr_header_valid(const byte_source& source) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    // user_data is a plain void*, so const is cast away here; both callbacks cast back to a const
    // source.
    init.user_data = const_cast<byte_source*>(&source);
    init.read_fn = exr_source_read;
    init.size_fn = exr_source_size;
    return header_parses("source", init);
}

bool exr_header_valid(const std::string& path) {
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    // With no read_fn set, the library opens the path itself.
    return header_parses(path.c_str(), init);
}

bool read_exr(image& img, const byte_source& source) {
    try {
        if (!exr_header_valid(source)) {
            core::log()->error("load_exr: damaged header ({} bytes)", source.size());
            return false;
        }
        my_exr_stream stream(source);
        Imf::RgbaInputFile file(stream, Imf::globalThreadCount());
        const Imath::Box2i window = file.dataWindow();
        const std::int64_t w = std::int64_t(window.max.x) - window.min.x + 1;
        const std::int64_t h = std::int64_t(window.max.y) - window.min.y + 1;
        if (w < 1 || h < 1 || w > 65535 || h > 65535 || std::uint64_t(w * h) > k_max_decoded_pixels) {
            // An empty or inverted window has no size to note, and its negative sides would wrap
            // in the unsigned casts.
            if (w >= 1 && h >= 1)
                img.note_size_refusal(std::uint64_t(w), std::uint64_t(h));
            core::log()->error("load_exr: data window outside the limits ({}x{})", w, h);
            return false;
        }
        const std::uint64_t count = std::uint64_t(w * h);
        std::unique_ptr<Imf::Rgba[]> halves(new Imf::Rgba[count]);
        // The library addresses pixel (x, y) as base + x + y * width; the base lies outside the
        // buffer for a window that does not start at (0, 0), so it is formed in integer arithmetic.
        const std::uint64_t origin = std::uint64_t(std::int64_t(window.min.x) + std::int64_t(window.min.y) * w);
        // For a window from (10, 20) with w = 100, origin is 2010, and pixel (10, 20) lands at
        // base + 10 + 2000, the buffer's first element. A negative origin wraps as unsigned and
        // the subtraction wraps it back.
        auto* base =
            reinterpret_cast<Imf::Rgba*>(reinterpret_cast<std::uintptr_t>(halves.get()) - origin * sizeof(Imf::Rgba));
        file.setFrameBuffer(base, 1, std::size_t(w));
        // Both rows are inclusive. Damaged data throws here, before the record's pixels are
        // allocated.
        file.readPixels(window.min.y, window.max.y);

        img.channels = 4;
        img.width = static_cast<std::uint16_t>(w);
        img.height = static_cast<std::uint16_t>(h);
        auto* out = reinterpret_cast<float*>(img.allocate_pixels(count * 4 * sizeof(float)));
        for (std::uint64_t i = 0; i < count; ++i) {
            const Imf::Rgba& px = halves[i];
            // Widening half to float is exact, and nothing is clamped: values below 0 or above 1
            // stay.
            out[i * 4 + 0] = float(px.b);
            out[i * 4 + 1] = float(px.g);
            out[i * 4 + 2] = float(px.r);
            out[i * 4 + 3] = float(px.a);
        }
        img.format = ImageFileFormat::exr;
        img.bits_per_channel = 32;
        return true;
    } catch (const std::exception& e) {
        core::log()->error("load_exr: error: {}", e.what());
    }
    return false;
}

bool image::load_exr(ByteReader& r) {
    return read_exr(*this, memory_source({r.data + r.pos, std::size_t(r.remaining())}));
}

} // namespace orvo::image

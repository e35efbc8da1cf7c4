// Loading entry points: the image library first for paths, then the built-in reader that the
// file's signature selects; memory input and explicit formats go to the built-in readers only.
#include "orvo/image/image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include <tinyexr.h>

#include "orvo/core/logger.h"
#include "orvo/core/regular_file.h"
#include "orvo/image/image_library.h"
#include "orvo/image/image_library_probe.h"
#include "orvo/image/byte_source.h"
#include "orvo/image/picture_header.h"
#include "orvo/image/reader_headers.h"
#include "orvo/image/reader_sources.h"

namespace orvo::image {

namespace {

const std::uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

using reader_fn = bool (image::*)(ByteReader&);
using source_reader_fn = bool (*)(image&, const byte_source&);

bool is_bm(const ByteReader& r) { return r.peek_byte(0) == 'B' && r.peek_byte(1) == 'M'; }
bool is_ff_d8(const ByteReader& r) { return r.peek_byte(0) == 0xFF && r.peek_byte(1) == 0xD8; }
bool is_ii(const ByteReader& r) { return r.peek_byte(0) == 'I' && r.peek_byte(1) == 'I'; }
bool is_mm(const ByteReader& r) { return r.peek_byte(0) == 'M' && r.peek_byte(1) == 'M'; }
bool is_tiff(const ByteReader& r) { return is_mm(r) || is_ii(r); }

bool has_prefix(const ByteReader& r, const std::uint8_t (&magic)[4]) {
    return r.size >= 4 && std::memcmp(r.data, magic, 4) == 0;
}
bool is_png(const ByteReader& r) { return has_prefix(r, {0x89, 0x50, 0x4E, 0x47}); }
bool is_exr_magic(const ByteReader& r) { return has_prefix(r, {0x76, 0x2F, 0x31, 0x01}); }

// The footer ends the file; a file of exactly its 18 bytes holds no image before it.
bool ends_with_tga_footer(std::uint64_t size, std::span<const std::uint8_t> tail) {
    const std::size_t n = k_tga_footer.size();
    return size > n && tail.size() >= n && std::memcmp(tail.data() + tail.size() - n, k_tga_footer.data(), n) == 0;
}
bool is_tga(const ByteReader& r) { return ends_with_tga_footer(r.size, {r.data, r.size}); }

bool is_exr_version(const ByteReader& r) {
    EXRVersion version;
    return ParseEXRVersionFromMemory(&version, r.data, r.size) == TINYEXR_SUCCESS;
}

struct signature {
    bool (*matches)(const ByteReader&);
    reader_fn read;
};

// A file named by path is tested on its two ends; only the reader that claims it reads it.
struct file_probe {
    const ByteReader& head;
    const fs::file_ends& ends;
};

struct path_signature {
    bool (*matches)(const file_probe&);
    reader_fn read;
};

bool probe_bm(const file_probe& p) { return is_bm(p.head); }
bool probe_ff_d8(const file_probe& p) { return is_ff_d8(p.head); }
bool probe_png(const file_probe& p) { return is_png(p.head); }
bool probe_exr(const file_probe& p) { return is_exr_version(p.head); }
bool probe_ii(const file_probe& p) { return is_ii(p.head); }
bool probe_mm(const file_probe& p) { return is_mm(p.head); }
bool probe_tga(const file_probe& p) {
    return ends_with_tga_footer(p.ends.size, {bytes_of(p.ends.tail), p.ends.tail.size()});
}

// First match wins. A file named by path is tested for EXR by its version header before the TIFF
// byte orders; memory input tests TIFF first and EXR by its magic number alone. The peeking tests
// read byte 1 only after byte 0 matched, so a one-byte "B", 0xFF, "I" or "M" input runs out of data.
constexpr path_signature k_path_signatures[] = {
    {probe_bm, &image::load_bmp},  {probe_tga, &image::load_tga}, {probe_ff_d8, &image::load_jpeg},
    {probe_png, &image::load_png}, {probe_exr, &image::load_exr}, {probe_ii, &image::load_tiff},
    {probe_mm, &image::load_tiff},
};
constexpr signature k_memory_signatures[] = {
    {is_bm, &image::load_bmp},  {is_tga, &image::load_tga},   {is_ff_d8, &image::load_jpeg},
    {is_png, &image::load_png}, {is_tiff, &image::load_tiff}, {is_exr_magic, &image::load_exr},
};

// The readers that read through the open file what they decode; the others are given the part of
// the file their header describes.
source_reader_fn source_reader_of(reader_fn read) {
    if (read == &image::load_jpeg)
        return read_jpeg;
    if (read == &image::load_png)
        return read_png;
    if (read == &image::load_exr)
        return read_exr;
    return read == &image::load_tiff ? read_tiff : nullptr;
}

// Only regular files reach the readers: a folder gives no useful error and a FIFO blocks the
// opening reader until a writer appears.
bool refused(const std::string& path, fs::file_refusal refusal) {
    if (refusal == fs::file_refusal::none)
        return false;
    core::log()->error("load: {} {}", path, fs::describe(refusal));
    return true;
}

} // namespace

bool image::load_signature(ByteReader& reader) {
    for (const signature& s : k_memory_signatures)
        if (s.matches(reader))
            return (this->*s.read)(reader);
    return false;
}

namespace {

// The part of the file the built-in BMP, TGA or raw-frame reader `read` needs: its header and the
// bytes from `pixels_at` up to `extent`, which its header describes (the raw frame's fixed size).
// A BMP's pixels may start far beyond its header; the bytes between are not read. An extent of
// zero when the reader's own header rule refuses the file.
struct described_part {
    std::uint64_t extent = 0;
    std::uint64_t pixels_at = 0;
    // A run-length BMP, whose runs are read through the file as they are decoded.
    std::optional<bmp_header> runs;
};

described_part described_part_of(reader_fn read, const ByteReader& head, std::uint64_t size) {
    const std::span<const std::uint8_t> bytes(head.data, head.size);
    if (read == &image::load_bmp) {
        bmp_header h;
        if (parse_bmp_header(bytes, size, h) || bmp_builtin_refusal(h))
            return {};
        if (h.compression != 0)
            return {std::min(size, h.extent), 0, h};
        return {std::min(size, h.extent), h.data_offset, std::nullopt};
    }
    if (read == &image::load_tga) {
        const tga_header h = parse_tga_header(bytes);
        return tga_builtin_refusal(h) ? described_part{} : described_part{std::min(size, h.extent), 0, std::nullopt};
    }
    return read == &image::load_yuv ? described_part{std::min<std::uint64_t>(size, k_yuv_bytes), 0, std::nullopt}
                                    : described_part{};
}

// The reader given the part of the file it needs, or the file's first bytes `head` when its own
// header rule refuses the file, so that it logs its own line.
bool read_described_part(image& img, reader_fn read, const ByteReader& head, const byte_source& source,
                         const std::string& path) {
    const described_part part = described_part_of(read, head, source.size());
    if (part.extent == 0) {
        ByteReader first(head.data, head.size);
        return (img.*read)(first);
    }
    if (part.runs)
        return read_bmp_runs(img, source, *part.runs);
    if (part.extent > std::numeric_limits<std::uint32_t>::max()) {
        core::log()->error("load: file too large for the built-in readers ({} bytes, {})", source.size(), path);
        return false;
    }
    // Left uninitialised: the bytes between the header and the pixels are neither read nor touched.
    std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[part.extent]);
    const std::uint64_t held = std::min<std::uint64_t>(head.size, part.extent);
    std::memcpy(bytes.get(), head.data, held);
    const std::uint64_t from = std::min(std::max(held, part.pixels_at), part.extent);
    if (!source.read_exact(from, {bytes.get() + from, std::size_t(part.extent - from)})) {
        core::log()->error("load: {} {}", path, fs::describe(fs::file_refusal::unreadable));
        return false;
    }
    ByteReader reader(bytes.get(), std::uint32_t(part.extent));
    return (img.*read)(reader);
}

header_kind header_kind_of_reader(reader_fn read) {
    if (read == &image::load_bmp)
        return header_kind::bmp;
    if (read == &image::load_jpeg)
        return header_kind::jpeg;
    if (read == &image::load_png)
        return header_kind::png;
    if (read == &image::load_tiff)
        return header_kind::tiff;
    return read == &image::load_exr ? header_kind::exr : header_kind::none;
}

// The header the library's format reads first, when it is one the loader checks. An OpenEXR header
// is checked by load_oiio itself.
header_kind header_kind_of_library(std::string_view format, header_kind kind) {
    const bool checked =
        (format == "bmp" && kind == header_kind::bmp) || (format == "png" && kind == header_kind::png) ||
        (format == "jpeg" && kind == header_kind::jpeg) || (format == "tiff" && kind == header_kind::tiff) ||
        (format == "pnm" && kind == header_kind::pnm) || (format == "psd" && kind == header_kind::psd);
    return checked ? kind : header_kind::none;
}

} // namespace

bool image::load(const std::string& path) { return settle_load(load_path(path)); }

bool image::load(std::uint8_t* data, std::uint32_t size, std::uint8_t) { return settle_load(load_memory(data, size)); }

bool image::load(const std::string& path, ImageFileFormat::image_file_format_t fmt) {
    return settle_load(load_format(path, fmt));
}

bool image::load_path(const std::string& path) {
    reset_for_load();
    try {
        // The file's ends decide who may read it, and its header how much of it, so that no one
        // reads a non-picture whole.
        fs::regular_file_reader file;
        fs::file_ends ends;
        if (refused(path, file.open(path)) ||
            refused(path, file.read_ends(k_probe_head_bytes, k_tga_footer.size(), ends)))
            return false;
        const file_source source(file);
        const std::uint64_t size = ends.size;
        const ByteReader head(bytes_of(ends.head), std::uint32_t(ends.head.size()));
        const std::span<const std::uint8_t> tail(bytes_of(ends.tail), ends.tail.size());
        const header_kind kind = header_kind_of({head.data, head.size});
        std::optional<header_verdict> verdict;
        const auto header_of = [&]() -> const header_verdict& {
            if (!verdict)
                verdict = check_picture_header(kind, source);
            return *verdict;
        };

        // A header that does not hold together is not given to the library, whose reader might
        // search the whole file for what it lacks. One that states too large a size is: the
        // library refuses it after reading the header.
        // Run-length BMPs are the built-in reader's alone: the library's reader leaves its buffers on
        // some sound ones. PNM and PSD headers are judged before the library, which reads the whole
        // file first or what their lengths state; one the check refuses is refused here, for no
        // built-in reader takes it.
        const std::string library_format(image_library_format({{head.data, head.size}, tail, size, path}));
        bool ask_library = !library_format.empty() && !bmp_names_runs({head.data, head.size});
        if (ask_library && header_kind_of_library(library_format, kind) != header_kind::none) {
            const header_verdict& v = header_of();
            const bool library_only = kind == header_kind::pnm || kind == header_kind::psd;
            ask_library = v.accepted || (v.size_refused && !library_only);
            if (!ask_library && library_only) {
                if (v.size_refused)
                    note_size_refusal(v.width, v.height);
                core::log()->error("load: {} refused: {}", path, v.reason);
                return false;
            }
        }
        if (ask_library) {
            if (load_through_image_library(*this, path, library_format))
                return true;
            core::log()->warn("load: OpenImageIO failed for {}, trying legacy loaders", path);
        }
        if (size == 0)
            return false;
        // Test 1 reads byte 1 only after byte 0 matched, so a one-byte "B" runs out of data here.
        const file_probe probe{head, ends};
        const path_signature* claimed = nullptr;
        for (const path_signature& s : k_path_signatures) {
            if (s.matches(probe)) {
                claimed = &s;
                break;
            }
        }
        if (!claimed)
            return false;
        // The library's size refusal stays the reason unless a built-in reader finds its own.
        const std::uint64_t library_refused_w = refused_width, library_refused_h = refused_height;
        reset_for_load();
        note_size_refusal(library_refused_w, library_refused_h);

        // A header that does not hold together, or states too large a size, is refused before any
        // reader starts, with what the header states.
        if (header_kind_of_reader(claimed->read) == kind && !header_of().accepted) {
            if (header_of().size_refused)
                note_size_refusal(header_of().width, header_of().height);
            core::log()->error("load: {} refused: {}", path, header_of().reason);
            return false;
        }
        if (const source_reader_fn read = source_reader_of(claimed->read))
            return read(*this, source);
        return read_described_part(*this, claimed->read, head, source, path);
    } catch (const std::exception& e) {
        core::log()->error("load: error loading file {}: {}", path, e.what());
    } catch (...) {
        core::log()->error("load: unknown error loading file {}", path);
    }
    return false;
}

bool image::load_memory(std::uint8_t* data, std::uint32_t size) {
    reset_for_load();
    try {
        ByteReader reader(data, size);
        return load_signature(reader);
    } catch (const std::exception& e) {
        core::log()->error("load(memory): error loading image from memory: {}", e.what());
    } catch (...) {
        core::log()->error("load(memory): unknown error loading image from memory");
    }
    return false;
}

bool image::load_format(const std::string& path, ImageFileFormat::image_file_format_t fmt) {
    reset_for_load();
    static constexpr reader_fn k_by_code[] = {&image::load_bmp, &image::load_tga,  &image::load_jpeg, &image::load_png,
                                              &image::load_exr, &image::load_tiff, &image::load_yuv};
    if (fmt < 0 || fmt >= std::int32_t(std::size(k_by_code)))
        return false;
    try {
        fs::regular_file_reader file;
        fs::file_ends ends;
        if (refused(path, file.open(path)) || refused(path, file.read_ends(k_probe_head_bytes, 0, ends)) ||
            ends.size == 0)
            return false;
        const file_source source(file);
        if (const source_reader_fn read = source_reader_of(k_by_code[fmt]))
            return read(*this, source);
        const ByteReader head(bytes_of(ends.head), std::uint32_t(ends.head.size()));
        return read_described_part(*this, k_by_code[fmt], head, source, path);
    } catch (const std::exception& e) {
        core::log()->error("load: error loading file {} with explicit format: {}", path, e.what());
    } catch (...) {
        core::log()->error("load: unknown error loading file {} with explicit format", path);
    }
    return false;
}

bool image::load_oiio_memory(ByteReader&, const std::string&) { return false; }

} // namespace orvo::image

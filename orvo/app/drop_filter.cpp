/*
 * Judges dropped paths by the extension in their text alone, without touching the file system. The
 * list filter asks the single-path check, which searches the same two tables the accessors expose.
 */
#include "orvo/app/drop_filter.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace orvo::shell {
namespace {

// Entries are lower-case and without the dot, because the search compares them exactly with a
// lowered extension.
constexpr std::array<std::string_view, 12> image_extensions{"jpg", "jpeg", "png",  "gif", "bmp", "tiff",
                                                            "tif", "heic", "webp", "exr", "dpx", "hdr"};
// "mxf" stands twice; the search takes the first.
constexpr std::array<std::string_view, 19> video_extensions{"mp4", "mov", "avi",  "mkv", "m4v", "mpg", "mpeg",
                                                            "wmv", "flv", "webm", "mxf", "r3d", "dng", "m2ts",
                                                            "mts", "ts",  "mxf",  "ari", "arw"};

} // namespace

std::span<const std::string_view> drop_image_extensions() { return image_extensions; }
std::span<const std::string_view> drop_video_extensions() { return video_extensions; }

bool is_acceptable_drop_path(std::string_view path) {
    // A folder dropped as "/a/clip.mov/" is judged as "clip.mov"; a lone "/" is kept and fails
    // below.
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // Rejects "clip", the hidden file ".png" and "clip.", none of which has both a stem and an
    // extension.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return false;
    std::string ext(name.substr(dot + 1));
    // tolower is undefined for negative values, so bytes of non-ASCII names pass as unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto in = [&](auto& list) { return std::find(list.begin(), list.end(), ext) != list.end(); };
    return in(image_extensions) || in(video_extensions);
}

std::vector<std::string> filter_dropped_paths(std::span<const char* const> paths) {
    std::vector<std::string> out;
    // Null entries are skipped, and accepted paths are copied, so the result does not depend on
    // the caller's strings.
    for (const char* p : paths)
        if (p && is_acceptable_drop_path(p))
            out.emplace_back(p);
    return out;
}

} // namespace orvo::shell

/*
 * Wraps Boost.Filesystem behind plain strings and turns path templates into clean relative paths.
 * Paths pass through to_path on their way to Boost, and most calls use the error_code overloads,
 * so a failure comes back as false or an empty string instead of an exception. Templates go
 * through resolve_once, which fills in the placeholders, splits the text at slashes, cleans each
 * piece with sanitize_path_segment and joins what is left with combine.
 */
#include "orvo/core/fs.h"

#include <algorithm>
#include <cstring>
#include <locale>
#include <set>

#include <boost/filesystem.hpp>

#include "orvo/core/string_utils.h"

namespace bfs = boost::filesystem;

namespace orvo::fs {
namespace {

// Everything after an embedded NUL is ignored.
bfs::path to_path(const std::string& p) { return bfs::path(std::string(p.c_str())); }

// Device names reserved on Windows, in lower case because the lookup lowers its key first.
const std::set<std::string>& reserved_names() {
    static const std::set<std::string> names = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
    return names;
}

// Returns a relative path that is never empty. `retry` permits one more pass with the fallback
// name as the template, so the recursion is at most one level deep.
std::string resolve_once(const std::string& templ, const std::string& fallback_name,
                         const std::vector<path_template_replacement>& replacements, bool retry) {
    using orvo::core::string_utils::replace_all;
    const std::string fallback = fallback_name.empty() ? "output" : fallback_name;
    // Neither choice can be empty, so reading text[0] below is valid.
    std::string text = templ.empty() ? fallback : templ;

    // Tested before the placeholders are filled in. An absolute template is dropped whole: "C:/x"
    // and "~/x" both become the fallback.
    const bool absolute =
        text[0] == '/' || text[0] == '\\' || text[0] == '~' ||
        (text.size() >= 2 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
         text[1] == ':');
    if (absolute)
        text = fallback;

    // Replacements apply in list order, so a value may itself contain a placeholder that a later
    // entry fills. A value with a slash adds folder levels.
    for (const auto& r : replacements) {
        replace_all(text, "%" + r.name + "%", r.value);
        replace_all(text, "{" + r.name + "}", r.value);
    }
    // Done after the replacements so that backslashes inside values also separate segments.
    replace_all(text, "\\", "/");

    std::string result;
    bool any = false;
    for (const auto& piece : orvo::core::string_utils::split(text, "/")) {
        // Doubled, leading and trailing slashes leave empty pieces; skipping them also keeps the
        // result relative.
        if (piece.empty())
            continue;
        // A ".." piece comes back empty and is skipped, so "../x" resolves to "x" and cannot climb
        // out of the base folder.
        const std::string clean = sanitize_path_segment(piece);
        if (clean.empty())
            continue;
        result = any ? combine(result, clean) : clean;
        any = true;
    }
    if (any)
        return result;
    // With the template ".." and the fallback "grade", nothing survives the first pass and the
    // second gives "grade".
    if (retry && text != fallback)
        return resolve_once(fallback, fallback, replacements, false);
    return "output";
}

} // namespace

// Uses the throwing overload: a missing path is just false, but a status that cannot be read
// raises filesystem_error.
bool exists(const std::string& p) { return bfs::exists(to_path(p)); }

bool is_directory(const std::string& p) {
    boost::system::error_code ec;
    return bfs::is_directory(to_path(p), ec);
}

bool is_regular_file(const std::string& p) {
    boost::system::error_code ec;
    return bfs::is_regular_file(to_path(p), ec);
}

// Examines the link itself, so a link whose target is gone still counts.
bool is_symlink(const std::string& p) {
    boost::system::error_code ec;
    return bfs::is_symlink(to_path(p), ec);
}

// Throws filesystem_error when the time cannot be read, for example for a missing path.
std::time_t last_write_time(const std::string& p) { return bfs::last_write_time(to_path(p)); }

// Looks at direct children only; links to folders count too, since is_directory follows them. The
// excluded name must match exactly, including case.
bool has_subfolders(const std::string& p, const char* excluded_name) {
    bool found = false;
    enum_dir(
        p,
        [&](const std::string& entry) {
            if (is_directory(entry) && (!excluded_name || filename(entry) != excluded_name))
                found = true;
        },
        false);
    return found;
}

std::string parent_path(const std::string& p) { return to_path(p).parent_path().string(); }
std::string filename(const std::string& p) { return to_path(p).filename().string(); }
std::string stem(const std::string& p) { return to_path(p).stem().string(); }
std::string extension(const std::string& p) { return to_path(p).extension().string(); }

std::string change_extension(const std::string& p, const std::string& ext) {
    // Cut at an embedded NUL just as extension() does, so the length subtracted below fits this
    // string.
    const std::string path(p.c_str());
    const std::string old_ext = extension(path);
    // Only the last extension goes: "a.tar.gz" with "png" becomes "a.tar.png". An empty `ext` just
    // removes it.
    std::string out = path.substr(0, path.size() - old_ext.size());
    if (!ext.empty()) {
        if (ext[0] != '.')
            out += '.';
        out += ext;
    }
    return out;
}

std::string combine(const std::string& a, const std::string& b) { return (to_path(a) / to_path(b)).string(); }
std::string combine(const std::string& a, const std::string& b, const std::string& c) {
    return combine(combine(a, b), c);
}
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    return combine(combine(a, b, c), d);
}
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e) {
    return combine(combine(a, b, c, d), e);
}
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e, const std::string& f) {
    return combine(combine(a, b, c, d, e), f);
}

std::string canonical_if_exists(const std::string& p) {
    if (p.empty() || !exists(p))
        return {};
    boost::system::error_code ec;
    // Resolves links and dot segments. The error code covers a path that disappears after the
    // check above.
    auto result = bfs::canonical(to_path(p), ec);
    return ec ? std::string() : result.string();
}

std::string get_temp_dir() { return bfs::temp_directory_path().string(); }

std::string sanitize_path_segment(const std::string& segment) {
    std::string out;
    out.reserve(segment.size());
    // Unsigned, because as negative chars the UTF-8 bytes from 0x80 up would fall below 0x20 and
    // turn into "_".
    for (unsigned char c : segment) {
        const bool bad = c < 0x20 || std::strchr("\"/:<>?\\|*", c) != nullptr;
        out.push_back(bad ? '_' : static_cast<char>(c));
    }
    // Also reduces "." and ".." to nothing.
    while (!out.empty() && (out.back() == '.' || out.back() == ' '))
        out.pop_back();
    if (out.empty() || out == "." || out == "..")
        return {};
    // Checked after trimming, so "NUL." is caught as well and becomes "NUL_".
    if (reserved_names().count(orvo::core::string_utils::to_lower(out)))
        out += '_';
    return out;
}

std::string resolve_relative_path_template(const std::string& templ, const std::string& fallback_name,
                                           const std::vector<path_template_replacement>& replacements) {
    // For example "{show}/%shot%" with show "A:B" and shot "10" gives "A_B/10".
    return resolve_once(templ, fallback_name, replacements, true);
}

bool create_directory(const std::string& p) {
    boost::system::error_code ec;
    bfs::create_directory(to_path(p), ec);
    // An existing directory is not an error, so the result is true then too.
    return !ec;
}

bool create_directories(const std::string& p) {
    if (p.empty())
        return false;
    boost::system::error_code ec;
    bfs::create_directories(to_path(p), ec);
    return !ec;
}

bool create_parent_directories(const std::string& p) {
    const std::string parent = parent_path(p);
    // A bare file name has no parent, so there is nothing to create and the call succeeds.
    return parent.empty() || create_directories(parent);
}

bool create_symlink(const std::string& target, const std::string& link) {
    boost::system::error_code ec;
    // The target is stored as given and need not exist; a relative one is resolved from the link's
    // folder.
    bfs::create_symlink(to_path(target), to_path(link), ec);
    return !ec;
}

bool rename(const std::string& from, const std::string& to) {
    boost::system::error_code ec;
    bfs::rename(to_path(from), to_path(to), ec);
    return !ec;
}

// Plain rename suffices because it already replaces an existing destination file.
bool rename_with_overwrite(const std::string& from, const std::string& to) { return rename(from, to); }

bool copy(const std::string& from, const std::string& to, bool /*flag*/) {
    boost::system::error_code ec;
    bfs::copy(to_path(from), to_path(to), ec);
    return !ec;
}

bool remove_all(const std::string& p) {
    boost::system::error_code ec;
    bfs::remove_all(to_path(p), ec);
    // Removing a path that does not exist counts as success.
    return !ec;
}

void enum_dir(const std::string& dir, std::function<void(const std::string&)> fn, bool sorted) {
    // The listing is finished before the first callback, so fn may create or delete entries in the
    // folder.
    std::vector<std::string> entries;
    boost::system::error_code ec;
    bfs::directory_iterator it(to_path(dir), ec);
    const bfs::directory_iterator end;
    // An error ends the listing early; the entries read so far are still passed on.
    while (!ec && it != end) {
        entries.push_back(combine(dir, it->path().filename().string()));
        it.increment(ec);
    }
    if (sorted)
        std::sort(entries.begin(), entries.end());
    if (!fn)
        return;
    for (const auto& e : entries)
        fn(e);
}

} // namespace orvo::fs

// Path and file-system helpers on UTF-8 std::string paths, with version-3 path rules.
// Any thread. `exists`, `last_write_time`, `get_temp_dir` and `canonical_if_exists` throw
// boost::filesystem::filesystem_error when a status query fails; everything else reports failure
// through its result.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace orvo::fs {

struct path_template_replacement {
    std::string name;
    std::string value;
};

bool exists(const std::string& p);
bool is_directory(const std::string& p);
bool is_regular_file(const std::string& p);
bool is_symlink(const std::string& p);
std::time_t last_write_time(const std::string& p);
// Whether p directly holds a folder (links followed) not named excluded_name; null excludes nothing.
bool has_subfolders(const std::string& p, const char* excluded_name);

std::string parent_path(const std::string& p);
std::string filename(const std::string& p);
std::string stem(const std::string& p);
std::string extension(const std::string& p);
std::string change_extension(const std::string& p, const std::string& ext);
std::string combine(const std::string& a, const std::string& b);
std::string combine(const std::string& a, const std::string& b, const std::string& c);
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d);
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e);
std::string combine(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e, const std::string& f);
std::string canonical_if_exists(const std::string& p);
std::string get_temp_dir();
std::string sanitize_path_segment(const std::string& segment);
std::string resolve_relative_path_template(const std::string& templ, const std::string& fallback_name,
                                           const std::vector<path_template_replacement>& replacements);

bool create_directory(const std::string& p);
bool create_directories(const std::string& p);
bool create_parent_directories(const std::string& p);
bool create_symlink(const std::string& target, const std::string& link);
bool rename(const std::string& from, const std::string& to);
bool rename_with_overwrite(const std::string& from, const std::string& to);
bool copy(const std::string& from, const std::string& to, bool flag);
bool remove_all(const std::string& p);

// Lists the entries directly inside `dir` and calls `fn` with each full path; never throws for
// file-system errors.
void enum_dir(const std::string& dir, std::function<void(const std::string&)> fn, bool sorted);

} // namespace orvo::fs

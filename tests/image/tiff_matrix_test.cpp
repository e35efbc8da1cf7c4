// Every TIFF layout of the matrix (tiff_matrix.h), written with libtiff and loaded as the program
// loads a picture, each file in a child process: it is shown as the file means, within one step of
// 255 on every channel of every pixel, or refused with an error line; a crash, a load with other
// pixels, a picture marked incomplete or a refusal without a line fails its row. The same through
// the built-in TIFF reader alone.
//
// ORVO_TIFF_MATRIX_SUMMARY=1 prints, per row, how many of its files were right, refused with a
// line, wrong, crashed or not written by libtiff; =2 adds every file that was not right.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "orvo/image/image.h"
#include "tests/support/log_capture.h"
#include "tiff_matrix.h"

namespace orvo::image::test {
namespace {

enum class load_mode { program, builtin };

enum class outcome : char { right = 'R', refused = 'F', wrong = 'W', crashed = 'C', unwritten = 'U' };

struct file_result {
    outcome kind = outcome::crashed;
    std::string detail;
};

// One step of 255, and a hair for the float arithmetic on either side.
constexpr double k_tolerance = 1.0 / 255.0 + 1e-5;

// Sample k (red, green, blue, alpha) of pixel (x, y) as the program reads a record: grey and grey
// with alpha in all three colours, a missing alpha opaque, the built-in readers' blue-first records
// turned round; samples of 8 and 16 bits over their largest value.
double record_sample(const image& img, std::uint32_t x, std::uint32_t y, unsigned k) {
    const unsigned n = img.channels;
    const bool blue_first =
        img.format == ImageFileFormat::exr || (img.format == ImageFileFormat::tiff && img.bits_per_channel == 16);
    unsigned at = 0;
    if (k == 3) {
        if (n != 2 && n != 4)
            return 1.0;
        at = n - 1;
    } else if (n >= 3) {
        at = blue_first && k != 1 ? 2 - k : k;
    }
    const std::uint64_t index = (std::uint64_t(y) * img.width + x) * n + at;
    if (img.bits_per_channel == 16)
        return reinterpret_cast<const std::uint16_t*>(img.pixels)[index] / 65535.0;
    if (img.bits_per_channel == 32)
        return reinterpret_cast<const float*>(img.pixels)[index];
    return img.pixels[index] / 255.0;
}

std::string one_line(std::string s) {
    for (char& c : s)
        if (c == '\n' || c == '\t')
            c = ' ';
    return s.size() > 600 ? s.substr(0, 600) + "..." : s;
}

// What a record holds for the colours `want` of a pixel: image::load widens a grey file with an
// extra sample as its two samples are, (grey, alpha, grey, opaque) (rgba_widen.h), as it does
// for the 8-bit grey and alpha files it reads right; the built-in reader as (grey, grey, grey,
// alpha).
std::array<double, 4> as_delivered(std::array<double, 4> want, const matrix_layout& l, load_mode mode) {
    const bool grey = l.colour == tiff_colour::min_is_white || l.colour == tiff_colour::min_is_black;
    if (mode == load_mode::program && grey && l.extra != tiff_extra::none)
        return {want[0], want[3], want[0], 1.0};
    return want;
}

// The verdict on one load of `path`, made in the child.
file_result judge(const std::string& path, const matrix_layout& l, load_mode mode) {
    orvo::test::log_capture log;
    image img;
    const bool ok = mode == load_mode::program ? img.load(path) : img.load(path, ImageFileFormat::tiff);
    if (!ok) {
        const std::vector<std::string> errors = log.at("error");
        if (errors.empty())
            return {outcome::wrong, "refused without an error line"};
        std::string lines;
        for (const std::string& e : errors)
            lines += (lines.empty() ? "" : " / ") + e;
        return {outcome::refused, one_line(lines)};
    }
    if (img.width != k_matrix_width || img.height != k_matrix_height || img.channels < 1 || img.channels > 4 ||
        !img.pixels)
        return {outcome::wrong, "loaded as " + std::to_string(img.width) + "x" + std::to_string(img.height) + ", " +
                                    std::to_string(img.channels) + " channels"};
    if (img.incomplete)
        return {outcome::wrong, "marked incomplete: " + one_line(log.text())};
    std::uint64_t bad = 0;
    std::string first;
    for (std::uint32_t y = 0; y < k_matrix_height; ++y)
        for (std::uint32_t x = 0; x < k_matrix_width; ++x) {
            const std::array<double, 4> want = as_delivered(expected_rgba(l, x, y), l, mode);
            bool pixel_bad = false;
            for (unsigned k = 0; k < 4; ++k) {
                const double got = record_sample(img, x, y, k);
                if (std::fabs(got - want[k]) <= k_tolerance)
                    continue;
                pixel_bad = true;
                if (first.empty()) {
                    char line[200];
                    std::snprintf(line, sizeof line, "first at (%u, %u) %s: got %.5f, expected %.5f (%u-bit record)", x,
                                  y, std::string("RGBA").substr(k, 1).c_str(), got, want[k],
                                  unsigned(img.bits_per_channel));
                    first = line;
                }
            }
            bad += pixel_bad;
        }
    if (bad)
        return {outcome::wrong, std::to_string(bad) + " of " + std::to_string(k_matrix_width * k_matrix_height) +
                                    " pixels wrong, " + first};
    return {outcome::right, ""};
}

std::string status_text(int status) {
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    return "ended with status " + std::to_string(status);
}

// The first line of the child's error output that says what went wrong, else its last line.
std::string crash_line(const std::string& err_path) {
    std::FILE* f = std::fopen(err_path.c_str(), "r");
    if (!f)
        return {};
    std::string found, last;
    char buf[1024];
    const char* marks[] = {"ERROR", "runtime error", "corrupt", "free(", "malloc", "Assertion", "terminate"};
    while (std::fgets(buf, sizeof buf, f)) {
        const std::string line = buf;
        if (line.find_first_not_of(" \n") == std::string::npos)
            continue;
        last = one_line(line);
        if (found.empty() && std::any_of(std::begin(marks), std::end(marks),
                                         [&](const char* m) { return line.find(m) != std::string::npos; }))
            found = last;
    }
    std::fclose(f);
    return found.empty() ? last : found;
}

// A file of the matrix to load: its path (empty when libtiff did not write it) and its row.
struct matrix_file {
    std::string path;
    matrix_layout layout;
};

// Loads every written file of `files` in child processes, one at a time in order; a child that
// does not end well is blamed on the file it did not report, and the next child starts after that
// file.
std::vector<file_result> load_in_children(const std::vector<matrix_file>& files, load_mode mode,
                                          const std::string& err_path) {
    std::vector<std::string> paths;
    for (const matrix_file& f : files)
        paths.push_back(f.path);
    std::vector<file_result> results(paths.size());
    std::vector<bool> reported(paths.size(), false);
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (paths[i].empty()) {
            results[i] = {outcome::unwritten, ""};
            reported[i] = true;
        }
    std::size_t start = 0;
    while (start < paths.size()) {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return results;
        }
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0)
                dup2(err, 2);
            for (std::size_t i = start; i < paths.size(); ++i) {
                if (paths[i].empty())
                    continue;
                alarm(120); // a load that hangs is a crash of its file
                const file_result r = judge(paths[i], files[i].layout, mode);
                const std::string line = std::to_string(i) + "\t" + char(r.kind) + "\t" + one_line(r.detail) + "\n";
                if (write(fds[1], line.data(), line.size()) != ssize_t(line.size()))
                    std::_Exit(90);
            }
            close(fds[1]);
            std::_Exit(0);
        }
        close(fds[1]);
        std::string text;
        char buf[4096];
        for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) != 0;)
            if (got > 0)
                text.append(buf, std::size_t(got));
            else if (errno != EINTR)
                break;
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t a = line.find('\t');
            if (a == std::string::npos || a + 1 >= line.size())
                continue;
            const std::size_t i = std::stoul(line.substr(0, a));
            results[i] = {outcome(line[a + 1]), a + 3 <= line.size() ? line.substr(a + 3) : ""};
            reported[i] = true;
        }
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        std::size_t next = start;
        while (next < paths.size() && reported[next])
            ++next;
        if (next == paths.size() && clean)
            break;
        if (next == paths.size()) {
            // Every file reported, the child ended badly afterwards: blame the last one.
            std::size_t last = paths.size();
            while (last > start && paths[last - 1].empty())
                --last;
            if (last > start)
                results[last - 1] = {outcome::crashed, "after its load the child " + status_text(status)};
            break;
        }
        const std::string line = crash_line(err_path);
        results[next] = {outcome::crashed, status_text(status) + (line.empty() ? "" : ": " + line)};
        reported[next] = true;
        start = next + 1;
    }
    return results;
}

// A folder of this process for the rows' files, removed with its files.
struct scratch_folder {
    std::string path;
    scratch_folder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvo-tiff-matrix-XXXXXX";
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~scratch_folder() {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
};

int summary_level() {
    const char* v = std::getenv("ORVO_TIFF_MATRIX_SUMMARY");
    return v && *v ? std::atoi(v) : 0;
}

// A group of rows: one colour and sample format, through one load.
struct matrix_group {
    tiff_colour colour;
    tiff_number number;
    load_mode mode;
};

std::vector<matrix_group> matrix_groups() {
    std::vector<matrix_group> groups;
    for (const load_mode mode : {load_mode::program, load_mode::builtin})
        for (const matrix_layout& l : matrix_layouts()) {
            const bool known = std::any_of(groups.begin(), groups.end(), [&](const matrix_group& g) {
                return g.mode == mode && g.colour == l.colour && g.number == l.number;
            });
            if (!known)
                groups.push_back({l.colour, l.number, mode});
        }
    return groups;
}

std::string group_name(const testing::TestParamInfo<matrix_group>& info) {
    std::string s = std::string(info.param.mode == load_mode::program ? "load_" : "builtin_") +
                    colour_name(info.param.colour) + "_" + number_name(info.param.number);
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return s;
}

// The group's name in test names and messages.
void PrintTo(const matrix_group& g, std::ostream* out) {
    *out << (g.mode == load_mode::program ? "image::load, " : "built-in reader, ") << colour_name(g.colour) << " "
         << number_name(g.number);
}

class TiffMatrix : public testing::TestWithParam<matrix_group> {};

TEST_P(TiffMatrix, EveryLayoutIsShownAsTheFileMeansOrRefusedWithALine) {
    const matrix_group g = GetParam();
    const scratch_folder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string mode_name = g.mode == load_mode::program ? "image::load" : "built-in reader";
    const std::vector<matrix_blocks> blocks = matrix_block_layouts();
    const int summary = summary_level();
    std::vector<matrix_layout> rows;
    for (const matrix_layout& l : matrix_layouts())
        if (l.colour == g.colour && l.number == g.number)
            rows.push_back(l);
    // Every file of the group first, then one child for all of them (and one more after each crash).
    std::vector<matrix_file> files;
    std::vector<std::string> unwritten;
    for (const matrix_layout& l : rows)
        for (const matrix_blocks& b : blocks) {
            const std::string path = folder.path + "/" + matrix_file_name(l, b);
            unwritten.push_back(write_matrix_tiff(path, l, b));
            files.push_back({unwritten.back().empty() ? path : std::string(), l});
        }
    const std::vector<file_result> results = load_in_children(files, g.mode, folder.path + "/child.err");
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const matrix_layout& l = rows[row];
        int count[5] = {};
        std::string failures, others;
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            const std::size_t i = row * blocks.size() + k;
            const file_result& r = results[i];
            const char* kinds = "RFWCU";
            ++count[std::strchr(kinds, char(r.kind)) - kinds];
            const std::string detail = r.kind == outcome::unwritten ? unwritten[i] : r.detail;
            if (r.kind == outcome::wrong || r.kind == outcome::crashed)
                failures += "\n  " + blocks_name(blocks[k]) + ": " +
                            (r.kind == outcome::wrong ? "wrong, " : "crashed, ") + detail;
            if (r.kind != outcome::right)
                others += "\n    " + blocks_name(blocks[k]) + ": " + std::string(1, char(r.kind)) + " " + detail;
        }
        EXPECT_TRUE(failures.empty()) << mode_name << ", " << layout_name(l) << ":" << failures;
        if (summary > 0) {
            char line[200];
            std::snprintf(line, sizeof line,
                          "%-16s %-44s right %2d  refused %2d  wrong %2d  crashed %2d  unwritten %2d",
                          mode_name.c_str(), layout_name(l).c_str(), count[0], count[1], count[2], count[3], count[4]);
            std::cout << "[matrix] " << line << (summary > 1 ? others : "") << "\n";
        }
    }
    std::cout.flush();
}

INSTANTIATE_TEST_SUITE_P(Layouts, TiffMatrix, testing::ValuesIn(matrix_groups()), group_name);

} // namespace
} // namespace orvo::image::test

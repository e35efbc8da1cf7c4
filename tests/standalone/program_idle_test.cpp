// The real program idling on its still picture, on an X server of the test's own: a key pressed after a
// while of idling logs no draw gap; a text field left focused costs about what idling costs, its caret
// still blinking on screen. The watchdog times the program's frames and the CPU figures are the
// program's own, which a busy machine stretches, so this program's tests run alone.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/standalone/program_run.h"

namespace {

using namespace std::chrono_literals;
using namespace orvo::test;

using program_idle = program_run;

TEST_F(program_idle, a_key_pressed_after_a_while_of_idling_logs_no_draw_gap) {
    const orvo::test::own_x_server x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const run r{dir / "run"};
    child_process p;
    ASSERT_TRUE(start_focused(p, r, x.display()));
    // The start's frames settle within a second or two; then the program idles on the still picture.
    std::this_thread::sleep_for(10s);
    const std::size_t before = r.log().size();
    tool_output({"xdotool", "keydown", "a", "sleep", "0.2", "keyup", "a"}, x.display());
    std::this_thread::sleep_for(2s);
    const std::string after = r.log().substr(before);
    EXPECT_EQ(after.find("draw gap"), std::string::npos) << after;
    p.signal(SIGTERM);
    const int status = p.wait_for_end(wait_limit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status);
}

// CPU seconds the process has used, all its threads.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i)
        fields >> skip;
    double user = 0, system = 0;
    fields >> user >> system;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// % of one core the process uses over `span`.
double cpu_percent(pid_t pid, std::chrono::seconds span) {
    const double before = cpu_seconds(pid);
    std::this_thread::sleep_for(span);
    return (cpu_seconds(pid) - before) * 100.0 / static_cast<double>(span.count());
}

// Pixels of a binary PPM brighter than 200 in every channel; -1 for a file that is not one.
int bright_pixels(const std::string& ppm) {
    int width = 0, height = 0, max = 0, consumed = 0;
    if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &consumed) != 3 || max != 255)
        return -1;
    const std::size_t start = static_cast<std::size_t>(consumed) + 1;
    if (ppm.size() < start + 3u * static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return -1;
    int bright = 0;
    for (std::size_t i = start; i + 2 < ppm.size(); i += 3)
        bright += static_cast<unsigned char>(ppm[i]) > 200 && static_cast<unsigned char>(ppm[i + 1]) > 200 &&
                  static_cast<unsigned char>(ppm[i + 2]) > 200;
    return bright;
}

// Ctrl+click on the Opacity slider turns it into a text field; left so, it asks only for the frames of
// its caret, which shows and hides on screen as before.
TEST_F(program_idle, a_text_field_left_focused_costs_about_what_idling_costs_and_its_caret_blinks) {
    const orvo::test::own_x_server x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const run r{dir / "run"};
    child_process p;
    ASSERT_TRUE(start_focused(p, r, x.display()));
    const std::string window = tool_output({"xdotool", "getwindowfocus"}, x.display());
    std::this_thread::sleep_for(8s);
    const double idle = cpu_percent(p.pid(), 20s);

    tool_output({"xdotool", "mousemove", "--window", window, "1330", "57", "keydown", "ctrl", "click", "1", "keyup",
                 "ctrl", "mousemove", "--window", window, "600", "960"},
                x.display());
    std::this_thread::sleep_for(2s);
    const double focused = cpu_percent(p.pid(), 20s);

    // The field, on screen: its caret shows, hides and shows again.
    std::vector<int> seen;
    std::map<int, std::string> pictures; // by bright pixels
    const std::string shot = dir / "field.ppm";
    const auto end = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < end) {
        tool_output({"import", "-window", "root", "-crop", "300x30+1200+52", "+repage", "-depth", "8", shot},
                    x.display());
        std::string picture = orvo::core::string_utils::load_file(shot);
        const int bright = bright_pixels(picture);
        ASSERT_GE(bright, 0) << "no screenshot";
        pictures.emplace(bright, std::move(picture));
        if (seen.empty() || seen.back() != bright)
            seen.push_back(bright);
    }
    ASSERT_GE(seen.size(), 2u) << "the field never changed on screen";
    const auto [least, most] = std::minmax_element(seen.begin(), seen.end());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), *most) + std::count(seen.begin(), seen.end(), *least),
              static_cast<long>(seen.size()))
        << "the field showed more than a caret shown and hidden";
    const auto shown = std::find(seen.begin(), seen.end(), *most);
    const auto hidden = std::find(shown, seen.end(), *least);
    EXPECT_NE(std::find(hidden, seen.end(), *most), seen.end()) << "the caret did not show, hide and show again";
    // Shown and hidden, the field differs in the caret's few columns alone: what is drawn of the
    // field is drawn whole.
    const std::string &a = pictures.at(*most), &b = pictures.at(*least);
    ASSERT_EQ(a.size(), b.size());
    const std::size_t header = a.size() - 300u * 30u * 3u;
    int left = 300, right = -1;
    for (std::size_t i = header; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            const int column = static_cast<int>((i - header) / 3 % 300);
            left = std::min(left, column);
            right = std::max(right, column);
        }
    }
    EXPECT_LE(right - left, 3) << "shown and hidden differ from column " << left << " to " << right;

    // Idling costs a fraction of a percent. A frame for each of the caret's changes costs a few percent
    // at most, under the sanitizers too; drawing every frame for it cost 18 % of a core, and 50 % under
    // the sanitizers.
    EXPECT_LT(focused, idle + 8.0) << "idle " << idle << " %, field focused " << focused << " %";
    p.signal(SIGTERM);
    const int status = p.wait_for_end(wait_limit);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << describe_status(status);
}

} // namespace

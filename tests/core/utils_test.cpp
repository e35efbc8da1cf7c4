/*
 * Checks the core helpers for folders, temporary names, file reading, size and date texts, GUIDs,
 * thread names, main-thread work and desktop actions. Tests that depend on the environment change
 * it for the whole process through scope guards, which nest and undo themselves in reverse order.
 * Main-thread work is posted from a second thread, which is joined before the test drains the
 * queue by hand, so the order of the callbacks is fixed. The desktop tests put recording scripts
 * first in PATH, then poll the text file those scripts append to.
 */
#include "orvo/core/utils.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orvo/core/main_queue.h"
#include "orvo/core/string_utils.h"
#include "test_folder.h"

using namespace orvo;
using namespace orvo::core::utils;

namespace {

// Sets or clears environment variables for one scope.
class scoped_env {
public:
    scoped_env(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv or unsetenv can invalidate the pointer from
        // getenv. had_ keeps a variable that was unset apart from one that was set to an empty
        // text, so the destructor restores the right state.
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Guards for the same name may be nested: each restores what it found, so they must end in the
    // reverse order of their making, as scopes ensure.
    ~scoped_env() { had_ ? ::setenv(name_.c_str(), old_.c_str(), 1) : ::unsetenv(name_.c_str()); }

private:
    std::string name_, old_;
    bool had_ = false;
};

std::string local_date(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // Ten characters of date, such as 2021-03-04, and the terminator.
    char buf[11];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

} // namespace

TEST(AppDataDir, FollowsTheXdgRules) {
    // Cleared for the whole test, so the result does not depend on the caller's environment; the
    // blocks below set it on top and fall back to unset when they end.
    scoped_env xdg("XDG_CONFIG_HOME", nullptr);
    {
        // The slash at the end of HOME must not be doubled in the result.
        scoped_env home("HOME", "/home/u/");
        EXPECT_EQ(get_app_data_dir(false), "/home/u/.config");
    }
    {
        scoped_env home("HOME", "/home/u");
        scoped_env own("XDG_CONFIG_HOME", "/srv/conf");
        EXPECT_EQ(get_app_data_dir(false), "/srv/conf");
    }
    {
        scoped_env home("HOME", "/home/u");
        scoped_env relative("XDG_CONFIG_HOME", "conf"); // relative values are ignored
        EXPECT_EQ(get_app_data_dir(false), "/home/u/.config");
    }
    EXPECT_EQ(get_app_data_dir(true), "/etc/xdg");
}

TEST(AppDataDir, WithoutHomeUsesThePasswdEntryNeverATilde) {
    // HOME unset and HOME empty must behave alike. The cast gives both list elements the same
    // type, without which the list's type could not be deduced.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        scoped_env xdg("XDG_CONFIG_HOME", nullptr);
        scoped_env home("HOME", value);
        const std::string dir = get_app_data_dir(false);
        EXPECT_EQ(dir.find('~'), std::string::npos) << dir;
        // Stops the test here on an empty result, since dir[0] below needs a character.
        ASSERT_FALSE(dir.empty());
        EXPECT_EQ(dir[0], '/') << dir;
        EXPECT_TRUE(core::string_utils::ends_with(dir, "/.config")) << dir;
        EXPECT_EQ(get_home_dir().find('~'), std::string::npos);
    }
}

TEST(AppDataDir, ContainerPathsDoNotExistHere) {
    EXPECT_EQ(get_app_data_sandbox_full("x"), "");
    EXPECT_EQ(get_app_data_sandbox_free("x"), "");
    // The answer follows HOME alone in these two steps: a path inside a Containers folder counts
    // as sandboxed, a plain one does not.
    scoped_env home("HOME", "/Users/u/Library/Containers/x/Data");
    EXPECT_TRUE(are_we_sandboxed());
    scoped_env plain("HOME", "/home/u");
    EXPECT_FALSE(are_we_sandboxed());
}

TEST(TempFilename, IsUniqueInTheTempFolderAndCreatesNothing) {
    const std::string a = temp_filename(), b = temp_filename();
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::parent_path(a), fs::get_temp_dir());
    // Four groups of four lower-case hex digits joined by dashes, of the form 01ab-23cd-45ef-6789.
    EXPECT_TRUE(std::regex_match(fs::filename(a), std::regex("[0-9a-f]{4}(-[0-9a-f]{4}){3}"))) << a;
    EXPECT_FALSE(fs::exists(a));
}

TEST(ReadFile, InsertsAtTheFrontAndReportsMissingFiles) {
    test::temp_folder dir;
    ASSERT_TRUE(core::string_utils::save_file(std::string("ab \n", 4), dir / "f"));
    // The 9 already in the vector shows that the file's bytes go in front of old content. The
    // result 4 counts the bytes read, not the vector's new size of 5, and the space and newline at
    // the end are kept.
    std::vector<std::uint8_t> out = {9};
    EXPECT_EQ(read_file((dir / "f").c_str(), out), 4);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{'a', 'b', ' ', '\n', 9}));
    // A failed read gives -1, apart from 0 for an empty file, and leaves the vector as it was.
    EXPECT_EQ(read_file((dir / "missing").c_str(), out), -1);
    EXPECT_EQ(out.size(), 5u);
}

TEST(Folders, ExecutableDirAndMachineName) {
    EXPECT_TRUE(fs::is_directory(get_executable_dir()));
    EXPECT_FALSE(get_machine_name().empty());
    scoped_env home("HOME", "/home/u");
    EXPECT_EQ(get_desktop_dir(), "/home/u/Desktop");
}

TEST(HumanSize, UsesPowersOf1024WithTwoDecimals) {
    struct row {
        std::uint64_t bytes;
        const char* text;
    };
    // The step out of bytes is strict: 1024 stays "1024.00 B", while 1025 / 1024 = 1.00098 prints
    // as "1.00 KB". Further up, an exact power does move on, as 1048576 gives "1.00 MB" and not
    // 1024 KB.
    for (const row r : {row{0, "0.00 B"}, row{1024, "1024.00 B"}, row{1025, "1.00 KB"}, row{1536, "1.50 KB"},
                        row{1048576, "1.00 MB"}, row{3ull << 30, "3.00 GB"}, row{5ull << 40, "5.00 TB"}})
        EXPECT_STREQ(human_size(r.bytes), r.text) << r.bytes;
}

TEST(Dates, TextsHaveTheirFormats) {
    const std::time_t now = std::time(nullptr);
    EXPECT_EQ(get_past_timestamp(0), local_date(now));
    EXPECT_EQ(get_past_timestamp(1), local_date(now - 86400));
    // A negative count of days looks ahead, so -1 is tomorrow.
    EXPECT_EQ(get_past_timestamp(-1), local_date(now + 86400));
    EXPECT_TRUE(std::regex_match(get_year_str(), std::regex(R"(\d{4})")));
    EXPECT_TRUE(std::regex_match(get_timestamp_with_time(), std::regex(R"(\d{4}-\d\d-\d\d-\d{6})")));
    EXPECT_TRUE(std::regex_match(get_timestamp_only_time(), std::regex(R"(\d\d:\d\d:\d\d)")));
    EXPECT_TRUE(std::regex_match(get_timestamp_only_time_no_colon(), std::regex(R"(\d{6})")));
}

TEST(Dates, TimepointToStringIsUtcAndAddsMillisecondsOnlyForItsPattern) {
    using namespace std::chrono;
    // 2021-03-04 05:06:07.089 UTC
    const time_point<system_clock, microseconds> tp{microseconds(1614834367089123)};
    EXPECT_EQ(timepoint_to_string(tp, "%Y"), "2021");
    EXPECT_EQ(timepoint_to_string(tp, "%Y-%m-%d %H:%M:%S"), "2021-03-04 05:06:07");
    // The last 089123 microseconds are cut to the milliseconds 089. Only the start and the end of
    // the text are checked, which leaves what stands between them open.
    const std::string with_ms = timepoint_to_string(tp, "%H:%M:%S.%f");
    EXPECT_TRUE(core::string_utils::starts_with(with_ms, "05:06:07.")) << with_ms;
    EXPECT_TRUE(core::string_utils::ends_with(with_ms, ".089")) << with_ms;
}

TEST(WallClock, IsMonotonic) {
    const double a = get_wall_clock();
    const double b = get_wall_clock();
    EXPECT_GT(a, 0.0);
    // Two readings close together may be equal, so this is not a strict comparison.
    EXPECT_GE(b, a);
}

TEST(Guid, IsAVersionFourUuid) {
    // The third group starts with the version, 4; the fourth starts with 8, 9, a or b, whose top
    // two bits are the variant 10.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string a = new_guid(), b = new_guid();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
}

TEST(MainThread, RunsAtOnceOnTheMainThreadAndIsQueuedFromOthers) {
    // What follows holds only if the test itself runs on the main thread, so it stops here
    // otherwise.
    ASSERT_TRUE(is_main_thread());
    bool ran = false;
    run_in_main_thread([&] { ran = true; });
    EXPECT_TRUE(ran);

    // Each callback takes the next number when it runs, so 0 and 1 below prove that they ran in
    // the order they were posted.
    std::atomic<int> order{0};
    int first = -1, second = -1;
    bool was_main = false;
    std::thread([&] {
        EXPECT_FALSE(is_main_thread());
        run_in_main_thread([&] {
            first = order++;
            was_main = is_main_thread();
        });
        run_in_main_thread([&] { second = order++; });
    }).join();
    EXPECT_EQ(order.load(), 0); // nothing ran yet
    EXPECT_EQ(core::main_queue::drain(), 2u);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_TRUE(was_main);
}

TEST(MainThread, DrainRunsOnlyWhatWasQueuedBeforeAndSurvivesAThrow) {
    int ran = 0;
    core::main_queue::post([&] {
        ++ran;
        // Posted while drain is running, so it waits for the next drain. The first one handles
        // three entries, the thrower included, but only two of them add to ran; the second drain
        // brings it to 3.
        core::main_queue::post([&] { ++ran; });
    });
    core::main_queue::post([] { throw std::runtime_error("boom"); });
    core::main_queue::post([&] { ++ran; });
    EXPECT_EQ(core::main_queue::drain(), 3u);
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(core::main_queue::pending(), 1u);
    EXPECT_EQ(core::main_queue::drain(), 1u);
    EXPECT_EQ(ran, 3);
}

TEST(ThreadName, IsCutTo15BytesAtACharacterBoundary) {
    struct row {
        const char *name, *shown;
    };
    // The first name has 20 bytes and is cut to 15. The last has 14 letters and a two-byte ż, 16
    // bytes in all: a cut at 15 would split the ż, so it goes whole and 14 bytes stay.
    for (const row r : {row{"task_manager::worker", "task_manager::w"}, row{"short", "short"},
                        row{"abcdefghijklmnż", "abcdefghijklmn"}}) {
        std::string shown;
        int rc = -1;
        // A thread of its own takes the name, so the test's thread keeps its own; rc and shown are
        // read only after the join.
        std::thread([&] {
            rc = set_thread_name(r.name);
            char buf[32] = {};
            pthread_getname_np(pthread_self(), buf, sizeof buf);
            shown = buf;
        }).join();
        EXPECT_EQ(rc, 0) << r.name;
        EXPECT_EQ(shown, r.shown) << r.name;
    }
}

TEST(DesktopTexts, PercentEncodingOfUrls) {
    EXPECT_EQ(mailto_url("a", "b", "d e&f"), "mailto:a?subject=b&body=d%20e%26f");
    EXPECT_EQ(mailto_url("me@x.org", "a&b=c", "?"), "mailto:me@x.org?subject=a%26b%3Dc&body=%3F");
    // The & and = in the address are encoded, so the text cannot add a cc field to the link; the @
    // stays as it is.
    EXPECT_EQ(mailto_url("x&cc=evil@y.org", "", ""), "mailto:x%26cc%3Devil@y.org?subject=&body=");
    // Slashes stay as separators, while # and ? would otherwise begin a fragment or a query. The ż
    // is encoded as its two UTF-8 bytes.
    EXPECT_EQ(file_url("/tmp/a b/ż#?.png"), "file:///tmp/a%20b/%C5%BC%23%3F.png");
}

// Desktop actions start xdg-open / xdg-email from PATH with one argument; fake ones record it.
class DesktopActions : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xdg-open", "xdg-email"}) {
            const std::string script = dir / tool;
            // The script appends the number of arguments and the first one, so "1|text" proves
            // that the whole text came as a single argument. It needs the execute bit to be found
            // through PATH.
            ASSERT_TRUE(core::string_utils::save_file(
                "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> \"" + (dir / "calls.txt") + "\"\n", script));
            ::chmod(script.c_str(), 0755);
        }
        // The fake tools come first and hide installed ones of the same name.
        path_ = std::make_unique<scoped_env>("PATH", (dir.path() + ":/usr/bin:/bin").c_str());
    }

    // Polls for up to 500 x 10 ms, about five seconds, and counts line ends so that a half-written
    // line is not taken for a call. After that it returns what there is, so a failing check can
    // show it.
    std::string wait_for_calls(std::size_t lines) {
        for (int i = 0; i < 500; ++i) {
            const std::string text = core::string_utils::load_file(dir / "calls.txt");
            if (std::count(text.begin(), text.end(), '\n') >= static_cast<long>(lines))
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return core::string_utils::load_file(dir / "calls.txt");
    }

    // Declared before path_, so it is destroyed after it: PATH is restored before the folder it
    // points to is removed.
    test::temp_folder dir;
    std::unique_ptr<scoped_env> path_;
};

TEST_F(DesktopActions, HandTheirRequestAsOneArgument) {
    ASSERT_TRUE(core::string_utils::save_file("x", dir / "pic 1.png"));
    // The body holds characters that a shell would act on; they must arrive percent-encoded inside
    // the one argument.
    send_email("a", "b", "d e&f; rm -rf /");
    open_url("https://example.org/a?b=c");
    open_folder(dir.path());
    reveal_in_file_manager(dir / "pic 1.png");
    const std::string calls = wait_for_calls(4);
    // Looked up one by one, because the lines may be written in any order.
    EXPECT_NE(calls.find("1|mailto:a?subject=b&body=d%20e%26f%3B%20rm%20-rf%20%2F\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("1|https://example.org/a?b=c\n"), std::string::npos) << calls;
    EXPECT_NE(calls.find("1|" + file_url(dir.path()) + "\n"), std::string::npos) << calls;
}

TEST_F(DesktopActions, RefuseTextsThatAreNoUrlOrNoUtf8) {
    open_url("--help");
    open_url("no scheme here");
    open_folder("\xff\xfe");
    // The one valid request comes last and serves as a marker: once its line is there, the text
    // must hold that line and nothing from the three before it.
    open_url("mailto:ok");
    const std::string calls = wait_for_calls(1);
    EXPECT_EQ(calls, "1|mailto:ok\n");
}

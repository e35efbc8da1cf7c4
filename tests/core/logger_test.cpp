/*
 * Runs the logger through its life on real files and a redirected standard output: start, level
 * filter, collapsing of duplicates, fallback to the console, shutdown and restart. The logger and
 * spdlog's registry and level belong to the whole process, so the fixture shuts down and resets
 * the level after each of its tests, and a test that starts the logger several times shuts it down
 * in between. File contents are read after a flush, except where the moment of writing is itself
 * under test. Some tests register their own logger under the name console, which the start then
 * adopts, to compare exact text.
 */
#include "orvo/core/logger.h"

#include <cerrno>
#include <regex>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "orvo/core/string_utils.h"
#include "test_folder.h"
#include "tests/support/hostile_files.h"

using namespace orvo;
using orvo::core::LogLevel;

namespace {

class LoggerTest : public ::testing::Test {
protected:
    // Runs while the fixture's members still exist, so the folder and the captured stream are
    // there for what the logger writes as it closes.
    void TearDown() override {
        core::shutdown_logger();
        // The level is global to spdlog, so a Debug or Trace set by one test could otherwise carry
        // over into the next.
        spdlog::set_level(spdlog::level::info);
    }

    // Flushes first, because lines below info may still sit in a buffer. After a shutdown log()
    // hands out a discarding logger, so this flush no longer reaches the file; tests of what
    // shutdown or the logger itself writes call load_file directly.
    std::string read_log(const std::string& path) {
        core::log()->flush();
        return core::string_utils::load_file(path);
    }

    test::temp_folder dir;
    std::ostringstream captured; // outlives the logger, which TearDown stops
};

// Captures what the process writes to standard output while alive.
class stdout_capture {
public:
    explicit stdout_capture(std::string path) : path_(std::move(path)) {
        // Sends text already buffered to the old standard output; otherwise it would end up in the
        // capture file.
        std::fflush(stdout);
        // Keeps a second descriptor for the original output, which finish() needs to put it back.
        saved_ = ::dup(STDOUT_FILENO);
        // O_TRUNC lets a loop use one capture path again and again: each capture starts empty.
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    // Flushes while descriptor 1 still points to the file, then restores the original output and
    // closes the saved descriptor. Call it once per capture, as the saved descriptor is gone
    // afterwards.
    std::string finish() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        return core::string_utils::load_file(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

// What the console shows when the logger starts on `file` and logs one line (stdout goes through
// `capture_path`); the logger is shut down again.
std::string console_of_a_start_on(const std::string& file, const std::string& capture_path) {
    // Redirected before the start, because a warning about the log file is written during
    // start_logger itself.
    stdout_capture capture(capture_path);
    core::start_logger(file, LogLevel::Default);
    // A log file that cannot be written does not make the start fail: the logger counts as started
    // with the console alone.
    EXPECT_TRUE(core::is_logger_started()) << file;
    core::log()->info("still logging");
    core::log()->flush();
    // Ends the capture before the shutdown, so the returned text has no closing lines and standard
    // output is back in place for the next round.
    std::string out = capture.finish();
    core::shutdown_logger();
    return out;
}

const std::regex line_pattern(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[\d+\] )");

} // namespace

TEST_F(LoggerTest, BeforeStartEveryCallHandsOutAFreshDiscardingLogger) {
    EXPECT_FALSE(core::is_logger_started());
    auto a = core::log();
    auto b = core::log();
    EXPECT_EQ(a->name(), "null_logger");
    // Both pointers are still held, so differing addresses prove two separate objects and not one
    // address used twice.
    EXPECT_NE(a.get(), b.get());
    a->critical("nobody hears this");
}

TEST_F(LoggerTest, WritesThePatternToTheRotatingFileAndCreatesItsFolder) {
    // Neither sub nor deeper exists yet; the start has to create both levels.
    const std::string file = dir / "sub/deeper/app.log";
    core::start_logger(file, LogLevel::Default);
    ASSERT_TRUE(core::is_logger_started());
    EXPECT_EQ(core::log()->name(), "console");
    core::log()->info("hello {}", 42);
    const std::string text = read_log(file);
    // Matches a line such as [12:34:56.789] [4321] hello 42, with no level name between the prefix
    // and the message.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\[\d\d:\d\d:\d\d\.\d{3}\] \[\d+\] hello 42\n$)"))) << text;
}

TEST_F(LoggerTest, WarningsReachTheFileAtOnceAndShutdownWritesTheRest) {
    const std::string file = dir / "app.log";
    core::start_logger(file, LogLevel::Default);
    core::log()->info("held back");
    core::log()->warn("a warning");
    // No flush by the test: a process that dies now keeps these lines.
    std::string text = core::string_utils::load_file(file);
    // The file was read with load_file, as the flush in read_log would hide a line that had not
    // been written yet.
    EXPECT_NE(text.find("held back\n"), std::string::npos) << text;
    EXPECT_NE(text.find("a warning\n"), std::string::npos) << text;
    core::log()->info("the last words");
    // Nothing flushes after the last line, so the file is complete only if the shutdown writes out
    // what is left and adds its own closing line.
    core::shutdown_logger();
    text = core::string_utils::load_file(file);
    EXPECT_NE(text.find("the last words\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Shutting down the logger.\n"), std::string::npos) << text;
}

// A user tailing the file sees each info line as it is written; lines below info, which can come
// every frame at debug level, are written with the next line from info up.
TEST_F(LoggerTest, InfoLinesReachTheFileAtOnceDebugLinesWithTheNext) {
    const std::string file = dir / "tail.log";
    // At Debug level the debug line passes the filter, so its absence from the file below can only
    // come from buffering.
    core::start_logger(file, LogLevel::Debug);
    core::log()->info("a::load: loaded a picture");
    EXPECT_NE(core::string_utils::load_file(file).find("loaded a picture\n"), std::string::npos);
    core::log()->debug("a frame's line");
    // Relies on the line being short enough to stay in the output buffer until something flushes
    // it.
    EXPECT_EQ(core::string_utils::load_file(file).find("a frame's line"), std::string::npos);
    core::log()->info("the next info line");
    const std::string text = core::string_utils::load_file(file);
    EXPECT_NE(text.find("a frame's line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("the next info line\n"), std::string::npos) << text;
}

TEST_F(LoggerTest, WritesThePatternToTheConsole) {
    stdout_capture capture(dir / "stdout.txt");
    core::start_logger(dir / "app.log", LogLevel::Default);
    core::log()->warn("to the console");
    core::log()->flush();
    const std::string out = capture.finish();
    // Unlike the pattern of the file test, this one has no anchors, so other console output around
    // the line does no harm.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[\d+\] to the console\n)"))) << out;
}

TEST_F(LoggerTest, LevelDecidesWhichLinesPass) {
    struct row {
        int level;
        bool debug_passes;
        bool trace_passes;
    };
    // 7 lies beyond the named levels and behaves like Trace, the most detailed one.
    for (const row r : {row{0, false, false}, row{1, true, false}, row{2, true, true}, row{7, true, true}}) {
        // One file per level, so a line from an earlier round cannot satisfy or break a later
        // check.
        const std::string file = dir / ("level" + std::to_string(r.level) + ".log");
        core::start_logger(file, static_cast<LogLevel>(r.level));
        core::log()->trace("trace line");
        core::log()->debug("debug line");
        core::log()->info("info line");
        const std::string text = read_log(file);
        EXPECT_NE(text.find("info line"), std::string::npos) << "level " << r.level;
        EXPECT_EQ(text.find("debug line") != std::string::npos, r.debug_passes) << "level " << r.level;
        EXPECT_EQ(text.find("trace line") != std::string::npos, r.trace_passes) << "level " << r.level;
        // Without the shutdown the next start would be ignored, and the round would run with the
        // previous level and file.
        core::shutdown_logger();
        spdlog::set_level(spdlog::level::info);
    }
}

TEST_F(LoggerTest, SecondStartChangesNothing) {
    core::start_logger(dir / "first.log", LogLevel::Default);
    core::start_logger(dir / "second.log", LogLevel::Trace);
    core::log()->debug("not at default level");
    core::log()->info("still the first file");
    EXPECT_NE(read_log(dir / "first.log").find("still the first file"), std::string::npos);
    // The second start is ignored before it touches the disk: its file is not even created. The
    // missing debug line below shows that its Trace level is ignored as well.
    EXPECT_FALSE(fs::exists(dir / "second.log"));
    EXPECT_EQ(read_log(dir / "first.log").find("not at default level"), std::string::npos);
}

TEST_F(LoggerTest, AdoptsAConsoleLoggerRegisteredBeforehand) {
    std::ostringstream& out = captured;
    // The name is what matters: start_logger looks for a registered logger called console and uses
    // it instead of building its own.
    auto own = std::make_shared<spdlog::logger>("console", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
    own->set_pattern("%v");
    spdlog::register_logger(own);
    core::start_logger(dir / "unused.log", LogLevel::Trace);
    // The same object, not a copy. The checks below show that its pattern and its info level stay
    // too, although the start asked for Trace, and that no log file is created.
    EXPECT_EQ(core::log().get(), own.get());
    core::log()->info("adopted");
    EXPECT_EQ(out.str(), "adopted\n");
    EXPECT_EQ(own->level(), spdlog::level::info);
    EXPECT_FALSE(fs::exists(dir / "unused.log"));
}

TEST_F(LoggerTest, DuplicatesWithinFiveSecondsAreCollapsedAndCounted) {
    const std::string file = dir / "dup.log";
    core::start_logger(file, LogLevel::Default);
    // The first line is written and the next two are held back, whatever their level. The
    // different message ends the run, so the count of 2 is written just before it. The test relies
    // on all four calls falling within the five seconds.
    core::log()->info("same");
    core::log()->warn("same"); // the level plays no part
    core::log()->info("same");
    core::log()->info("different");
    const std::string text = read_log(file);
    const auto lines = core::string_utils::split(text, "\n");
    ASSERT_EQ(lines.size(), 4u) << text; // three lines and the empty piece after the last newline
    // Comparing the end from the closing bracket on skips the changing time yet still pins the
    // whole message.
    EXPECT_TRUE(core::string_utils::ends_with(lines[0], "] same"));
    EXPECT_TRUE(core::string_utils::ends_with(lines[1], "] Skipped 2 duplicate messages..")) << lines[1];
    EXPECT_TRUE(core::string_utils::ends_with(lines[2], "] different"));
}

TEST_F(LoggerTest, UnwritableLogFileLeavesAConsoleOnlyLoggerWithOneWarning) {
    const std::string blocker = dir / "plain-file";
    // A regular file stands where the path needs a folder, so the log's folder cannot be created.
    ASSERT_TRUE(core::string_utils::save_file("x", blocker));
    // Longer than the 255 bytes that common Linux file systems allow for one name, so creating the
    // folder fails for another reason.
    const std::string too_long(300, 'n');
    for (const std::string& file : {blocker + "/app.log", dir / (too_long + "/app.log")}) {
        const std::string out = console_of_a_start_on(file, dir / "stdout.txt");
        EXPECT_NE(out.find("start_logger: cannot write the log file " + file), std::string::npos) << out;
        EXPECT_NE(out.find("still logging"), std::string::npos) << out;
    }
}

TEST_F(LoggerTest, AReadOnlyLogFileIsReportedOnceWithTheReasonItCannotBeWritten) {
    // A file without write permission (which root may write all the same) and a read-only attribute
    // of the kernel's, which no one may open for writing.
    const std::string read_only = dir / "read-only.log";
    ASSERT_TRUE(core::string_utils::save_file("", read_only));
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    int cases = 0;
    for (const std::string& file : {read_only, std::string("/sys/devices/system/cpu/online")}) {
        // Tries the open for real instead of looking at permission bits, since root passes those.
        // A failure also leaves in errno the reason that the logger is expected to report.
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK);
        // errno means something only after a failed open, and it is read here only when fd is
        // negative.
        if (fd >= 0 || errno == ENOENT) {
            if (fd >= 0)
                ::close(fd);
            continue; // writable here (root), or absent
        }
        ++cases;
        // Taken before any other call can overwrite errno. For an ordinary user and the 0444 file
        // it is typically the text for EACCES, Permission denied.
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        const std::string out = console_of_a_start_on(file, dir / "stdout.txt");
        EXPECT_NE(out.find("start_logger: cannot write the log file " + file + ", logging to the console only (" +
                           reason + ")\n"),
                  std::string::npos)
            << out;
        // The file can be read, just not written, so a second complaint about reading would be
        // wrong.
        EXPECT_EQ(out.find("cannot be read"), std::string::npos) << out;
        EXPECT_NE(out.find("still logging"), std::string::npos) << out;
    }
    // Reports a skip instead of a pass when no candidate was tested at all, for example under
    // root.
    if (cases == 0)
        GTEST_SKIP() << "every candidate is writable here";
}

TEST_F(LoggerTest, ALogPathThatIsNoRegularFileIsNeverOpenedAndTheConsoleGetsOneLine) {
    // Opening a FIFO for writing blocks until a reader comes; this one has a reader that notices.
    orvo::test::fifo_for_writers fifo(dir / "preset_editor.log");
    ASSERT_TRUE(fifo.made());
    // The link leads to a device that anyone may normally write to, so opening it would succeed;
    // only a check of the file type behind the link can refuse it.
    const std::string link = dir / "device.log";
    ASSERT_TRUE(fs::create_symlink("/dev/null", link));
    for (const std::string& file : {fifo.path(), link}) {
        const std::string out = console_of_a_start_on(file, dir / "stdout.txt");
        EXPECT_NE(out.find("start_logger: cannot write the log file " + file +
                           ", logging to the console only (is not a regular file)"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("still logging"), std::string::npos) << out;
    }
    // Checked after both rounds: the FIFO's reader saw no writer and received no bytes.
    EXPECT_FALSE(fifo.opened());
    EXPECT_EQ(fifo.received(), "");
}

TEST_F(LoggerTest, ShutdownStopsAndAStartAfterItWorks) {
    core::shutdown_logger(); // without a started logger: only empties the registry
    EXPECT_FALSE(core::is_logger_started());

    core::start_logger(dir / "a.log", LogLevel::Default);
    core::shutdown_logger();
    EXPECT_FALSE(core::is_logger_started());
    EXPECT_EQ(core::log()->name(), "null_logger");
    EXPECT_NE(core::string_utils::load_file(dir / "a.log").find("Shutting down the logger."), std::string::npos);

    // After a shutdown a new start takes effect with its own file, whereas a second start on a
    // running logger is ignored.
    core::start_logger(dir / "b.log", LogLevel::Default);
    core::log()->info("again");
    EXPECT_NE(read_log(dir / "b.log").find("again"), std::string::npos);
}

TEST(LogLevelText, TextFunctionsFollowTheTable) {
    struct row {
        int value;
        const char* to_str;
        const char* desc;
    };
    // 3 and -1 lie just outside the table: to_str gives an empty string, not null, while desc
    // gives Unknown.
    for (const row r : {row{0, "Default", "Default"}, row{1, "Debug", "Debug"}, row{2, "Trace", "Trace"},
                        row{3, "", "Unknown"}, row{-1, "", "Unknown"}}) {
        const auto level = static_cast<LogLevel>(r.value);
        EXPECT_EQ(core::LogLevel_is_valid(level), r.value >= 0 && r.value <= 2) << r.value;
        EXPECT_STREQ(core::LogLevel_to_str(level), r.to_str) << r.value;
        EXPECT_STREQ(core::LogLevel_desc(level), r.desc) << r.value;
    }
    LogLevel out = LogLevel::Trace;
    EXPECT_TRUE(core::LogLevel_from_str("Debug", out));
    EXPECT_EQ(out, LogLevel::Debug);
    // Names are matched with their case, and a failed conversion leaves the output as it was, here
    // still Debug.
    EXPECT_FALSE(core::LogLevel_from_str("debug", out));
    EXPECT_EQ(out, LogLevel::Debug);
}

TEST_F(LoggerTest, AssertionHandlerWritesOneErrorLinePerForm) {
    std::ostringstream& out = captured;
    auto own = std::make_shared<spdlog::logger>("console", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
    own->set_pattern("%l|%v");
    spdlog::register_logger(own);
    // The empty file name plays no part, because the logger registered above is adopted.
    core::start_logger("", LogLevel::Default);

    const debug_assert::source_location where{"file.cpp", 12};
    // The four calls pair an empty or given expression with a missing or given message. An empty
    // expression selects the unreachable-code wording, and a null message drops the part after the
    // dash.
    core::OrvoModule::handle(where, "", nullptr);
    core::OrvoModule::handle(where, "", "why");
    core::OrvoModule::handle(where, "a < b", nullptr);
    core::OrvoModule::handle(where, "a < b", "why");
    // The same handler reached through the macro. The checks after it can only run because a
    // failed assertion logs and lets the program go on.
    DEBUG_ASSERT(1 + 1 == 3, core::OrvoModule, "arithmetic");
    // Cuts off the last record, whose file and line number change with this source, so that the
    // four fixed ones can be compared exactly.
    EXPECT_EQ(out.str().substr(0, out.str().rfind("error|[debug assert]")),
              "error|[debug assert] file.cpp:12: Unreachable code reached.\n"
              "error|[debug assert] file.cpp:12: Unreachable code reached - why.\n"
              "error|[debug assert] file.cpp:12: Assertion 'a < b' failed.\n"
              "error|[debug assert] file.cpp:12: Assertion 'a < b' failed - why.\n");
    EXPECT_NE(out.str().find("Assertion '1 + 1 == 3' failed - arithmetic."), std::string::npos);
}

// The real program as a child process on the display: a termination signal (a closed terminal's
// SIGHUP among them) ends it with status 0, and its log file holds what it logged up to the end.
// Each run has its own configuration and cache folders.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orvo/core/string_utils.h"
#include "tests/core/test_folder.h"

extern char** environ;

namespace {

using clock_type = std::chrono::steady_clock;

// A sanitizer build starts slowly on a loaded machine; each wait has this deadline.
constexpr std::chrono::seconds wait_limit(180);

// Whether the process has a handler installed for `signal` (its caught-signals mask in /proc).
bool catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signal - 1)) & 1u;
        }
    }
    return false;
}

class program_signals : public ::testing::Test {
protected:
    orvo::test::temp_folder dir;
    pid_t pid = -1;

    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Starts the program with HOME and the XDG folders inside this test's folder; with `out` set, its
    // standard output goes to that file.
    void start(const std::string& out = {}) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("HOME=", 0) != 0 && v.rfind("XDG_", 0) != 0)
                env.push_back(v);
        }
        for (const char* name : {"home", "config", "cache"})
            ASSERT_TRUE(orvo::fs::create_directories(dir / name));
        env.push_back("HOME=" + (dir / "home"));
        env.push_back("XDG_CONFIG_HOME=" + (dir / "config"));
        env.push_back("XDG_CACHE_HOME=" + (dir / "cache"));
        std::vector<char*> envp;
        for (std::string& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string program = HALCYRA_PROGRAM;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!out.empty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0) << program;
    }

    // Polls until `ready` holds or the deadline passes.
    template <typename F>
    bool wait_for(F ready) {
        const auto end = clock_type::now() + wait_limit;
        while (clock_type::now() < end) {
            if (ready())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string log_text() { return orvo::core::string_utils::load_file(dir / "config/Halcyra/preset_editor.log"); }
};

TEST_F(program_signals, a_termination_signal_ends_the_program_with_status_0_and_its_log_on_file) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (xvfb-run)";
    struct signal_case {
        int signal;
        const char* name;
    };
    for (const signal_case c : {signal_case{SIGHUP, "SIGHUP"}, signal_case{SIGTERM, "SIGTERM"}}) {
        SCOPED_TRACE(c.name);
        start();
        ASSERT_GT(pid, 0);
        // The handler stands once the shell has started its run; the window opens after it.
        ASSERT_TRUE(wait_for([&] { return catches(pid, c.signal); })) << "no handler for " << c.name;
        ASSERT_EQ(::kill(pid, c.signal), 0);
        int status = 0;
        pid_t done = 0;
        ASSERT_TRUE(wait_for([&] { return (done = ::waitpid(pid, &status, WNOHANG)) == pid; }))
            << "still running after " << c.name;
        pid = -1;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string log = log_text();
        EXPECT_NE(log.find(std::string("Received ") + c.name + ", gracefully shutting down...\n"), std::string::npos)
            << log;
        EXPECT_NE(log.find("Metal Info\n"), std::string::npos) << "the start-up lines are kept too:\n" << log;
        orvo::fs::remove_all(dir / "config");
        orvo::fs::remove_all(dir / "cache");
        orvo::fs::remove_all(dir / "home");
    }
}

// The per-user log and layout files as FIFOs nobody reads: the program starts all the same, logs to
// its console with one line about the log file and one about the layout file, and a termination
// signal ends it.
TEST_F(program_signals, per_user_files_that_are_fifos_neither_block_the_start_nor_the_signal) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs a display (xvfb-run)";
    const std::string folder = dir / "config/Halcyra";
    ASSERT_TRUE(orvo::fs::create_directories(folder));
    for (const char* name : {"preset_editor.log", "preseteditorimgui.ini", "preseteditorimgui_secondary.ini"})
        ASSERT_EQ(::mkfifo((folder + "/" + name).c_str(), 0644), 0) << name;
    const std::string out = dir / "stdout.txt";
    start(out);
    ASSERT_GT(pid, 0);
    const auto console = [&] { return orvo::core::string_utils::load_file(out); };
    ASSERT_TRUE(wait_for([&] { return console().find("Metal Info\n") != std::string::npos; }))
        << "the start did not get through:\n"
        << console();
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) << "still running after SIGTERM";
    pid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string text = console();
    EXPECT_NE(text.find("start_logger: cannot write the log file " + folder +
                        "/preset_editor.log, logging to the console only (is not a regular file)\n"),
              std::string::npos)
        << text;
    // The layout file is read once the logger runs, so its refusal is told.
    EXPECT_NE(text.find("LoadLayoutFile: layout file " + folder +
                        "/preseteditorimgui.ini is not a regular file, starting with the default layout\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Received SIGTERM, gracefully shutting down...\n"), std::string::npos) << text;
}

} // namespace

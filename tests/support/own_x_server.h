// A test's own Xvfb server and child processes on it: the server picks a free display number itself
// (-displayfd), so tests never share a display, its keyboard focus or its client count. Without
// -noreset, as xvfb-run starts it: the server resets whenever its last client leaves.
#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orvo::test {

// A spawned child; killed and reaped when the object goes, unless it was reaped before.
class child_process {
public:
    child_process() = default;
    // Starts argv[0] (looked up on PATH) with `env`, its standard output and error going to the files
    // `out` and `err` when they are given. !running() when it could not be started.
    child_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  const std::string& out = {}, const std::string& err = {}) {
        std::vector<std::string> a = argv, e = env;
        std::vector<char*> av, ev;
        for (std::string& s : a)
            av.push_back(s.data());
        av.push_back(nullptr);
        for (std::string& s : e)
            ev.push_back(s.data());
        ev.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!out.empty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!err.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::posix_spawnp(&pid_, av[0], &actions, nullptr, av.data(), ev.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~child_process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    child_process(child_process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
    child_process& operator=(child_process&& other) noexcept {
        std::swap(pid_, other.pid_);
        return *this;
    }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void signal(int sig) const {
        if (pid_ > 0)
            ::kill(pid_, sig);
    }
    // Reaps the child when it has ended (waiting up to `limit`); returns its wait status, or -1 while
    // it still runs.
    int wait_for_end(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            if (pid_ <= 0 || std::chrono::steady_clock::now() >= end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    pid_t pid_ = -1;
};

// The environment of this process without the variables named by `drop` (prefixes ending in '=' or
// '_'), with `add` appended.
inline std::vector<std::string> environment_with(const std::vector<std::string>& drop,
                                                 const std::vector<std::string>& add) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool dropped = false;
        for (const std::string& d : drop)
            dropped = dropped || v.rfind(d, 0) == 0;
        if (!dropped)
            env.push_back(v);
    }
    env.insert(env.end(), add.begin(), add.end());
    return env;
}

class own_x_server {
public:
    // Starts Xvfb with one 1920 x 1080 screen and waits (up to 30 s) until it takes clients.
    own_x_server() {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        server_ = child_process(
            {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
            environment_with({}, {}), "/dev/null", "/dev/null"); // it tells of numbers in use
        ::close(fds[1]);
        // The server writes its display number once it listens.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (server_.running() && ::poll(&p, 1, 30'000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }

    // SIGTERM lets the server remove its lock file and socket.
    ~own_x_server() {
        server_.signal(SIGTERM);
        server_.wait_for_end(std::chrono::seconds(10));
    }
    own_x_server(const own_x_server&) = delete;
    own_x_server& operator=(const own_x_server&) = delete;

    // ":<n>", empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    child_process server_;
    std::string display_;
};

} // namespace orvo::test

// Module loading, scope timers and trace indentation.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <thread>

#include "orvo/core/dtrace.h"
#include "orvo/core/module_loader.h"
#include "orvo/core/perf_timer.h"
#include "tests/support/log_capture.h"

namespace orvo::core {
namespace {

// The C library's absolute path, as the loader found it for this process.
std::string libc_path() {
    // dladdr finds the loaded object that contains an address; strlen's address leads to the C
    // library.
    Dl_info info{};
    EXPECT_NE(::dladdr(reinterpret_cast<void*>(&std::strlen), &info), 0);
    return info.dli_fname ? info.dli_fname : "";
}

TEST(load_module, an_absolute_path_loads_and_resolves_symbols) {
    test::log_capture log;
    const std::string path = libc_path();
    ASSERT_EQ(path.front(), '/') << path;
    // Starts as true, so the false seen after the load must have been written by the call.
    bool flag = true;
    void* module = load_module(path.c_str(), &flag);
    ASSERT_NE(module, nullptr);
    EXPECT_FALSE(flag);
    EXPECT_NE(get_proc_addr(module, "strlen"), nullptr);
    EXPECT_EQ(get_proc_addr(module, "no_such_symbol_here"), nullptr);
    EXPECT_EQ(unload_module(module), 0);
    EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST(load_module, a_missing_file_or_a_relative_path_gives_null_and_one_error_line) {
    const std::string path = libc_path();
    // The part after the last slash: "/lib/libc.so.6" would become "libc.so.6".
    const std::string relative = path.substr(path.rfind('/') + 1); // found by dlopen's search, refused here
    for (const char* p : {"/nonexistent/libnothing.so", relative.c_str(), "./libc.so.6", ""}) {
        test::log_capture log;
        bool flag = true;
        EXPECT_EQ(load_module(p, &flag), nullptr) << p;
        EXPECT_FALSE(flag) << p;
        const auto errors = log.at("error");
        ASSERT_EQ(errors.size(), 1u) << p;
        EXPECT_EQ(errors[0].rfind("load_module: ", 0), 0u) << errors[0];
        // The empty string belongs here too, as its first character is the terminator. The missing
        // absolute path fails for another reason, so only its prefix is checked.
        if (p[0] != '/') {
            EXPECT_NE(errors[0].find("not an absolute path"), std::string::npos) << errors[0];
        }
    }
    test::log_capture log;
    // Also shows that the flag argument may be left out.
    EXPECT_EQ(load_module(nullptr), nullptr);
    EXPECT_EQ(log.at("error").size(), 1u);
}

TEST(perf_timer, scopes_store_whole_units_and_elapsed_is_strict) {
    unsigned ms = 12345, us = 12345;
    {
        // The inner block ends both timers' lifetimes before ms and us are read.
        PerfTimerMs t(ms);
        PerfTimerMcs u(us);
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // a lower bound only
    }
    EXPECT_GE(ms, 3u);
    EXPECT_GE(us, 3000u);

    const auto now = PerfTimerMs::now();
    // Six milliseconds exceed the limit of 5. Time that passes before the call only adds to the
    // difference, so a slow machine can't break this check.
    EXPECT_TRUE(PerfTimerMs::elapsed(now - std::chrono::milliseconds(6), 5));
    EXPECT_TRUE(PerfTimerMs::elapsed(now - std::chrono::seconds(10), 9999));
    EXPECT_FALSE(PerfTimerMs::elapsed(now + std::chrono::hours(1), 5)) << "a start ahead has not elapsed";
}

TEST(dtrace, indentation_is_the_depth_in_blanks_capped_at_16) {
    // s_tab is shared by the whole program, so the old depth is put back for whatever runs next.
    const int saved = DTrace::s_tab;
    // Pairs of depth and expected blanks: -3 is raised to 0 and 20 is lowered to 16.
    for (const auto& [depth, blanks] : {std::pair{0, 0}, {-3, 0}, {1, 1}, {5, 5}, {16, 16}, {20, 16}}) {
        DTrace::s_tab = depth;
        EXPECT_EQ(DTrace::get_ident(), std::string(static_cast<std::size_t>(blanks), ' ')) << depth;
    }
    DTrace::s_tab = saved;
}

} // namespace
} // namespace orvo::core

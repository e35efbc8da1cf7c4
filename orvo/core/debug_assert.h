// Internal assertion macros with per-module handlers.
// A module is a type with a static `handle(const debug_assert::source_location&, const char* expression,
// const char* message)`; a failed check calls it and then carries on: the module decides what to log.
#pragma once

namespace debug_assert {

struct source_location {
    const char* file_name;
    unsigned line_number;
};

namespace detail {
template <typename Module>
inline void fail(const source_location& where, const char* expression, const char* message) noexcept {
    try {
        Module::handle(where, expression, message);
    } catch (...) {
        // A handler that throws must not turn a failed check into a crash.
    }
}
} // namespace detail

} // namespace debug_assert

#define DEBUG_ASSERT_CUR_SOURCE_LOCATION (::debug_assert::source_location{__FILE__, static_cast<unsigned>(__LINE__)})

// DEBUG_ASSERT(expression, Module) or DEBUG_ASSERT(expression, Module, "message").
#define DEBUG_ASSERT_SELECT(_1, _2, _3, name, ...) name
#define DEBUG_ASSERT_2(expr, module)                                                                                   \
    static_cast<void>(                                                                                                 \
        (expr) ? 0 : (::debug_assert::detail::fail<module>(DEBUG_ASSERT_CUR_SOURCE_LOCATION, #expr, nullptr), 0))
#define DEBUG_ASSERT_3(expr, module, msg)                                                                              \
    static_cast<void>(                                                                                                 \
        (expr) ? 0 : (::debug_assert::detail::fail<module>(DEBUG_ASSERT_CUR_SOURCE_LOCATION, #expr, (msg)), 0))
#define DEBUG_ASSERT(...) DEBUG_ASSERT_SELECT(__VA_ARGS__, DEBUG_ASSERT_3, DEBUG_ASSERT_2, unused)(__VA_ARGS__)

// DEBUG_UNREACHABLE(Module) or DEBUG_UNREACHABLE(Module, "message"): the expression text is empty.
#define DEBUG_UNREACHABLE_SELECT(_1, _2, name, ...) name
#define DEBUG_UNREACHABLE_1(module) ::debug_assert::detail::fail<module>(DEBUG_ASSERT_CUR_SOURCE_LOCATION, "", nullptr)
#define DEBUG_UNREACHABLE_2(module, msg)                                                                               \
    ::debug_assert::detail::fail<module>(DEBUG_ASSERT_CUR_SOURCE_LOCATION, "", (msg))
#define DEBUG_UNREACHABLE(...)                                                                                         \
    DEBUG_UNREACHABLE_SELECT(__VA_ARGS__, DEBUG_UNREACHABLE_2, DEBUG_UNREACHABLE_1, unused)(__VA_ARGS__)

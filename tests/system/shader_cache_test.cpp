// The shared shader cache on the recording null back end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "orvo/system/backend_null/null_backend.h"
#include "shaders/test_passes.h"
#include "tests/system/log_capture.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

class shader_cache : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests compare exact numbers of log lines and back-end calls, so both records have to
        // start empty.
        testing::log_lines().clear();
        null_backend::reset();
    }
    // Keeps the description pointer itself and not a copy of what it points to, which matters
    // because the address is part of the cache key.
    static shader_desc named(const char* name, const shaders::sg_shader_desc* d) {
        shader_desc s;
        s.name = name;
        s.desc = d;
        return s;
    }
    testing::system_services services;
    resource_system& rs = services.resources();
};

TEST_F(shader_cache, the_same_program_is_shared_by_reference_count) {
    const shader a = rs.new_shader(named("copy", shaders::copy_pass_program_shader_desc()));
    const shader b = rs.new_shader(named("another name", shaders::copy_pass_program_shader_desc()));
    ASSERT_TRUE(a);
    // The names differ but the program is the same, so the second request returns the first
    // handle, adds a reference and compiles nothing.
    EXPECT_EQ(a, b);
    EXPECT_EQ(testing::count_lines("shared shader cache hit 'another name' refs=2"), 1u);
    EXPECT_EQ(null_backend::count("create_shader_backend"), 1u);
    // Two references are held: the first release leaves one, so the slot stays, and the second
    // destroys the native shader.
    rs.release(a);
    EXPECT_NE(rs.get_shader_data(a), nullptr);
    rs.release(b);
    EXPECT_EQ(rs.get_shader_data(a), nullptr);
    EXPECT_EQ(null_backend::count("release_shader_backend"), 1u);
    // Released for good: the next request compiles again.
    EXPECT_TRUE(rs.new_shader(named("copy", shaders::copy_pass_program_shader_desc())));
    EXPECT_EQ(null_backend::count("create_shader_backend"), 2u);
}

TEST_F(shader_cache, the_description_pointer_and_the_defines_are_part_of_the_key) {
    // Same contents at another address, which has to count as a different program.
    const shaders::sg_shader_desc copy_of_copy = *shaders::copy_pass_program_shader_desc();
    const shader a = rs.new_shader(named("copy", shaders::copy_pass_program_shader_desc()));
    const shader b = rs.new_shader(named("copy", &copy_of_copy));
    shader_desc with_define = named("copy", shaders::copy_pass_program_shader_desc());
    // c shares its description pointer with a, so the defines alone set their keys apart.
    with_define.defines[0] = "FLIP";
    with_define.defines[1] = "1";
    const shader c = rs.new_shader(with_define);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    EXPECT_EQ(null_backend::count("create_shader_backend"), 3u);
}

TEST_F(shader_cache, define_count_stops_at_the_first_null) {
    shader_desc d;
    EXPECT_EQ(shader_define_count(d), 0);
    for (auto& def : d.defines)
        def = "X";
    // No null is left in the array, so the count has to stop at its end, 32.
    EXPECT_EQ(shader_define_count(d), 32);
    d.defines[5] = nullptr;
    // Entries 6 to 31 are still set but sit behind the null, so they do not count.
    EXPECT_EQ(shader_define_count(d), 5);
}

TEST_F(shader_cache, key_layout_starts_with_the_tag_and_ends_with_the_pointer) {
    shader_desc d = named("x", shaders::copy_pass_program_shader_desc());
    const std::string key = make_shader_cache_key(d, 0);
    // Strings are stored behind a 4-byte little-endian length: 0x13 is the 19 characters of the
    // tag and 5 those of metal. The explicit size of 40 is needed because the literal contains
    // zero bytes, which would otherwise end the string early.
    const std::string head("\x13\0\0\0shared_shader_cache\x01\0\0\0\x05\0\0\0metal\0\0\0\0", 4 + 19 + 4 + 4 + 5 + 4);
    EXPECT_EQ(key.substr(0, head.size()), head);
    std::uint64_t tail = 0;
    // Copied with memcpy because the last 8 bytes of the key need not be aligned for a 64-bit
    // read.
    std::memcpy(&tail, key.data() + key.size() - 8, 8);
    EXPECT_EQ(tail, reinterpret_cast<std::uintptr_t>(d.desc));
    EXPECT_EQ(make_shader_cache_key(named("other name", d.desc), 0), key);
}

TEST_F(shader_cache, missing_description_and_failed_creation_return_zero) {
    EXPECT_FALSE(rs.new_shader(named("nothing", nullptr)));
    EXPECT_EQ(testing::count_lines("resource_system::new_shader: missing sokol shader desc for 'nothing'"), 1u);
    null_backend::set_success("create_shader_backend", false);
    EXPECT_FALSE(rs.new_shader(named("copy", shaders::copy_pass_program_shader_desc())));
    // A claim left behind after the failure would keep later requests for this key waiting on a
    // creation that has already ended.
    EXPECT_TRUE(rs.shader_cache_pending.empty());
    null_backend::set_success("create_shader_backend", true);
    EXPECT_TRUE(rs.new_shader(named("copy", shaders::copy_pass_program_shader_desc())));
}

TEST_F(shader_cache, other_threads_share_a_cached_program_and_cannot_compile_a_new_one) {
    // Compiled here first, so the worker threads find it in the cache.
    const shader mix = rs.new_shader(named("mix", shaders::mix_pass_program_shader_desc()));
    ASSERT_TRUE(mix);
    std::vector<shader> got(8);
    // Starts non-zero, so the check for an empty handle proves that the thread wrote its result.
    shader uncached{1};
    std::vector<std::thread> threads;
    // Each thread writes its own element and the vector never grows, so no lock is needed; the
    // results are read after the joins.
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = rs.new_shader(named("mix", shaders::mix_pass_program_shader_desc())); });
    threads.emplace_back([&] { uncached = rs.new_shader(named("copy", shaders::copy_pass_program_shader_desc())); });
    for (auto& t : threads)
        t.join();
    for (const shader s : got)
        EXPECT_EQ(s, mix);
    // One reference from this thread plus eight from the workers.
    EXPECT_EQ(rs.shader_ref_count(mix), 9);
    EXPECT_FALSE(uncached);
    EXPECT_EQ(testing::count_lines("resource_system::new_shader: native objects are made on the main thread only"), 1u);
    EXPECT_EQ(null_backend::count("create_shader_backend"), 1u);
    EXPECT_TRUE(rs.shader_cache_pending.empty());
    EXPECT_TRUE(null_backend::off_thread_calls().empty());
}

TEST_F(shader_cache, release_all_empties_the_cache) {
    const shader a = rs.new_shader(named("copy", shaders::copy_pass_program_shader_desc()));
    // One reference is still held, and the shader is released regardless of it.
    rs.release_all_shaders();
    EXPECT_EQ(testing::count_lines("Released 1 shaders"), 1u);
    EXPECT_TRUE(rs.shader_cache.empty());
    EXPECT_NE(rs.new_shader(named("copy", shaders::copy_pass_program_shader_desc())), shader{});
    // The same program compiles a second time because its cache entry is gone.
    EXPECT_EQ(null_backend::count("create_shader_backend"), 2u);
    (void)a;
}

} // namespace
} // namespace orvo::system

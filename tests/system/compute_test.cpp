// Compute objects, groups, dispatches and buffers on the recording null back end.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

#include "orvo/system/backend_null/null_backend.h"
#include "orvo/system/globals.h"
#include "shaders/compute_programs.h"
#include "tests/system/log_capture.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

// Returns the details in call order since the last null_backend::reset(), so index 1 is the second
// call of that function.
std::vector<std::string> details(std::string_view function) {
    std::vector<std::string> out;
    for (const auto& c : null_backend::calls())
        if (c.function == function)
            out.push_back(c.detail);
    return out;
}

// Gives each test an empty log, an empty call record and compute switched on. The member services
// is declared before rs because rs is bound to an object reached through it, and members are
// initialised in declaration order.
class compute_test : public ::testing::Test {
protected:
    void SetUp() override {
        testing::log_lines().clear();
        null_backend::reset();
        get_globals()->compute_available = true;
    }
    void TearDown() override {
        rs.release_all_compute_buffers();
        // The flag is global and outlives the fixture, so it is switched off again for tests that
        // do not use compute.
        get_globals()->compute_available = false;
    }

    // The name can vary without changing the cached object, which lets a test tell two requests
    // apart in the log.
    static compute_desc fill_desc(const char* name = "fill") {
        compute_desc d;
        d.name = name;
        d.shader_descs[0] = shaders::pattern_fill_program_shader_desc();
        return d;
    }
    compute_dispatch_group new_group() { return rs.new_compute_group(compute_dispatch_group_desc{}); }

    testing::system_services services;
    resource_system& rs = services.resources();
};

TEST(compute_rounding, threadgroup_memory_is_set_in_whole_16_byte_units) {
    // The values sit on both sides of each multiple of 16: 16 stays 16, while 17 needs a second
    // unit and becomes 32.
    const std::array<std::array<std::uint64_t, 2>, 6> table{
        {{1, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 48}}};
    for (const auto& [bytes, expected] : table)
        EXPECT_EQ(threadgroup_memory_length(bytes), expected) << bytes;
}

TEST_F(compute_test, the_same_desc_is_shared_by_reference_count_and_freed_by_the_last_release) {
    const compute a = rs.new_compute(fill_desc());
    const compute b = rs.new_compute(fill_desc("second"));
    ASSERT_TRUE(a);
    // The descs differ in name alone, so equal handles show that the name is not part of the cache
    // key.
    EXPECT_EQ(a, b);
    EXPECT_EQ(testing::count_lines("shared compute cache store 'fill'"), 1u);
    EXPECT_EQ(testing::count_lines("shared compute cache hit 'second' refs=2"), 1u);
    EXPECT_EQ(null_backend::count("create_compute_backend"), 1u);
    rs.release(a);
    EXPECT_EQ(rs.compute_ref_count(a), 1);
    // The first release lowers the count from 2 to 1 and must leave the native object alone, since
    // b still uses it.
    EXPECT_EQ(null_backend::count("release_all_compute_backend"), 0u);
    rs.release(b);
    EXPECT_EQ(rs.compute_ref_count(a), 0);
    EXPECT_EQ(null_backend::count("release_all_compute_backend"), 1u);
    // The last release also drops the cache entry, so the same desc is built anew and the creation
    // count rises to 2.
    EXPECT_TRUE(rs.new_compute(fill_desc()));
    EXPECT_EQ(null_backend::count("create_compute_backend"), 2u);
}

TEST_F(compute_test, defines_extra_strings_and_descriptions_are_part_of_the_key) {
    compute_desc three_defines = fill_desc();
    three_defines.defines[0] = "PATTERN_BIAS";
    three_defines.defines[1] = "5";
    // A third define without a value still counts: it is passed to the back end as defines=3 and
    // gives a different key from the two-define desc.
    three_defines.defines[2] = "UNPAIRED";
    compute_desc two_defines = three_defines;
    two_defines.defines[2] = nullptr;
    compute_desc extra = fill_desc();
    extra.extra_strings[3] = "variant";
    compute_desc other = fill_desc();
    other.shader_descs[0] = shaders::specialisation_probe_program_shader_desc();
    // Braced initialisers are evaluated left to right, so the creation order is fixed and index 1
    // below refers to three_defines.
    const std::array<compute, 5> made{rs.new_compute(fill_desc()), rs.new_compute(three_defines),
                                      rs.new_compute(two_defines), rs.new_compute(extra), rs.new_compute(other)};
    for (std::size_t i = 0; i < made.size(); ++i)
        for (std::size_t j = i + 1; j < made.size(); ++j)
            EXPECT_NE(made[i], made[j]) << i << " " << j;
    EXPECT_EQ(details("create_compute_backend")[1], "fill defines=3");
    // The key starts with a four-byte length, low byte first: 0x14 is 20, the length of the text
    // after it. The explicit size of 24 is needed because the literal contains zero bytes, and
    // rfind at position 0 makes this a prefix test.
    EXPECT_EQ(make_compute_cache_key(three_defines, 3).rfind(std::string("\x14\0\0\0shared_compute_cache", 24), 0), 0u);
}

TEST_F(compute_test, a_failed_back_end_creation_returns_0_and_leaves_nothing_pending) {
    null_backend::set_success("create_compute_backend", false);
    EXPECT_FALSE(rs.new_compute(fill_desc()));
    EXPECT_TRUE(rs.compute_cache_pending.empty());
    null_backend::set_success("create_compute_backend", true);
    // The same desc succeeds on the second try, so the failure was neither cached nor left marked
    // as in progress.
    EXPECT_TRUE(rs.new_compute(fill_desc()));
}

TEST_F(compute_test, another_thread_shares_a_cached_object_and_cannot_build_a_new_one) {
    const compute cached = rs.new_compute(fill_desc());
    compute_desc other = fill_desc();
    other.extra_strings[0] = "other";
    // Starts as a non-zero handle, so the false result below must come from the refused call and
    // not from the initial value.
    compute hit, refused{1};
    std::thread([&] {
        hit = rs.new_compute(fill_desc());
        refused = rs.new_compute(other);
    }).join();
    EXPECT_EQ(hit, cached);
    // A cache hit from another thread takes a reference like any other, so that caller owes a
    // release too.
    EXPECT_EQ(rs.compute_ref_count(cached), 2);
    EXPECT_FALSE(refused);
    EXPECT_EQ(testing::count_lines("resource_system::new_compute: native objects are made on the main thread only"),
              1u);
    EXPECT_EQ(null_backend::count("create_compute_backend"), 1u);
    EXPECT_TRUE(rs.compute_cache_pending.empty());
}

TEST_F(compute_test, kernel_queries_fall_back_for_stale_handles_and_missing_kernels) {
    const compute c = rs.new_compute(fill_desc());
    EXPECT_EQ(rs.max_threads_per_threadgroup_x(c, 0), 64u);
    // Kernel 1 does not exist in this object, yet the limit queries answer with defaults of 64 and
    // 512, so callers get a usable non-zero limit.
    EXPECT_EQ(rs.max_threads_per_threadgroup_x(c, 1), 64u);
    EXPECT_EQ(rs.max_total_threads_per_threadgroup(c, 1), 512u);
    EXPECT_EQ(rs.max_total_threads_per_threadgroup(compute{}, 0), 512u);
    EXPECT_EQ(rs.get_compute_threads_per_threadgroup(c, 0), (std::array<std::uint32_t, 3>{64, 1, 1}));
    // The size query has no such default: an absent kernel or a stale handle gives 0,0,0, which a
    // caller can tell apart from a real size.
    EXPECT_EQ(rs.get_compute_threads_per_threadgroup(c, 8), (std::array<std::uint32_t, 3>{0, 0, 0}));
    rs.release(c);
    EXPECT_EQ(rs.get_compute_threads_per_threadgroup(c, 0), (std::array<std::uint32_t, 3>{0, 0, 0}));
    EXPECT_EQ(rs.max_threads_per_threadgroup_x(c, 0), 64u);
}

TEST_F(compute_test, a_kernel_without_source_ends_the_kernel_list_with_an_error) {
    compute_desc d;
    d.name = "no source";
    d.kernels[0] = "main";
    const compute c = rs.new_compute(d);
    // The object is still created and its handle is valid; the missing source shows up in the log
    // and as a null pipeline, so a true handle does not prove that a kernel can run.
    ASSERT_TRUE(c);
    EXPECT_EQ(testing::count_lines("Missing Metal source for kernel main"), 1u);
    EXPECT_EQ(rs.compute_pipelines.lookup(c.id)->pipelines[0], nullptr);
}

TEST_F(compute_test, a_dispatch_records_bindings_and_rounded_threadgroup_memory) {
    const compute c = rs.new_compute(fill_desc());
    const compute_buffer b = rs.new_compute_buffer({64, nullptr, 0});
    const compute_dispatch_group g = new_group();
    compute_dispatch_desc d;
    d.group = g;
    d.buffers[0] = b.id;
    d.buffers[1] = b.id; // the description has one storage buffer: the second binds nothing
    // The lengths 1, 16 and 17 are recorded as 16, 16 and 32, so the rounding is done before the
    // back end sees them.
    d.threadgroup_memory[0] = 1;
    d.threadgroup_memory[1] = 16;
    d.threadgroup_memory[2] = 17;
    // Just the x sizes are set; y and z keep their default of 1, giving 4,1,1 and 64,1,1 in the
    // record.
    d.threadgroups[0] = 4;
    d.threads_per_threadgroup[0] = 64;
    rs.dispatch_compute(c, d);
    EXPECT_EQ(details("dispatch_compute_backend"),
              std::vector<std::string>{fmt::format("kernel=0 groups=4,1,1 threads=64,1,1 memory=16,16,32 buffers={} "
                                                   "textures=",
                                                   b.id)});
    EXPECT_EQ(rs.get_compute_group_data(g)->dispatch_count.load(), 1);
    EXPECT_FALSE(rs.get_compute_group_data(g)->error);
}

TEST_F(compute_test, texture_entries_go_through_the_group_table_and_stale_ones_bind_nothing) {
    compute_desc cd;
    cd.name = "reduce";
    cd.shader_descs[0] = shaders::luminance_reduce_program_shader_desc();
    const compute c = rs.new_compute(cd);
    texture_desc td;
    td.width = td.height = 4;
    const texture t0 = rs.new_texture(td), t1 = rs.new_texture(td), gone = rs.new_texture(td);
    rs.release(gone);
    compute_dispatch_group_desc gd;
    // A dispatch names textures by their index in this table, not by handle, so the group has to
    // be created with the textures its dispatches will use.
    gd.textures[0] = t0.id;
    gd.textures[1] = t1.id;
    gd.textures[2] = gone.id;
    const compute_dispatch_group g = rs.new_compute_group(gd);
    compute_dispatch_desc d;
    d.group = g;
    d.textures[0] = 0x01000001; // high byte ignored: entry 1
    // Entry 2 still holds the id of the released texture. It is recorded as 0, so a stale id does
    // not reach the back end.
    d.textures[1] = 2;          // stale texture
    rs.dispatch_compute(c, d);
    d.textures[0] = 16; // outside the table
    d.textures[1] = 0;
    rs.dispatch_compute(c, d);
    const auto recorded = details("dispatch_compute_backend");
    ASSERT_EQ(recorded.size(), 2u);
    // Entry 1 resolves to the id of t1 and the stale entry to 0; the rest of the recorded string
    // is left to the previous test.
    EXPECT_NE(recorded[0].find(fmt::format("textures={},0", t1.id)), std::string::npos) << recorded[0];
    EXPECT_NE(recorded[1].find("textures=0"), std::string::npos) << recorded[1];
}

TEST_F(compute_test, invalid_dispatches_mark_the_group_and_reach_no_back_end) {
    const compute live = rs.new_compute(fill_desc());
    compute_desc probe;
    probe.name = "probe";
    // A different shader is needed here: with the fill shader this would share the object of live,
    // and the release would merely lower its count instead of making the handle stale.
    probe.shader_descs[0] = shaders::specialisation_probe_program_shader_desc();
    const compute released = rs.new_compute(probe);
    rs.release(released);
    struct invalid_case {
        const char* what;
        compute c;
        std::uint32_t kernel;
    };
    const std::array<invalid_case, 3> cases{
        {{"stale compute", released, 0}, {"compute 0", compute{}, 0}, {"kernel 32", live, 32}}};
    for (const auto& k : cases) {
        // A new group per case, because the error is kept on the group and would carry over into
        // the next check.
        const compute_dispatch_group g = new_group();
        compute_dispatch_desc d;
        d.group = g;
        d.kernel = k.kernel;
        null_backend::reset();
        rs.dispatch_compute(k.c, d);
        EXPECT_EQ(null_backend::count("dispatch_compute_backend"), 0u) << k.what;
        const auto* data = rs.get_compute_group_data(g);
        EXPECT_TRUE(data->error) << k.what;
        EXPECT_EQ(data->error_message, "dispatch_compute: invalid/stale compute or group") << k.what;
        // A refused dispatch is not counted, so dispatch_count covers accepted work only.
        EXPECT_EQ(data->dispatch_count.load(), 0) << k.what;
    }
    // A stale or missing group: nothing happens at all.
    const compute_dispatch_group gone = new_group();
    rs.release(gone);
    compute_dispatch_desc d;
    d.group = gone;
    null_backend::reset();
    rs.dispatch_compute(live, d);
    // With a stale or empty group there is nowhere to store an error, so the call count is all
    // that can be checked.
    d.group = {};
    rs.dispatch_compute(live, d);
    EXPECT_EQ(null_backend::count("dispatch_compute_backend"), 0u);
}

TEST_F(compute_test, a_committed_group_calls_back_and_is_released_three_frames_after_the_main_thread_saw_it) {
    const compute c = rs.new_compute(fill_desc());
    const compute_dispatch_group g = new_group();
    compute_dispatch_desc d;
    d.group = g;
    rs.dispatch_compute(c, d);
    clear_gpu_tasks();
    compute_dispatch_group called{};
    rs.commit_compute(g, [&](compute_dispatch_group done) { called = done; });
    // The null back end completes the commit inside the call, so the callback has already run when
    // commit_compute returns, before the main thread queue is processed.
    EXPECT_EQ(called, g);
    EXPECT_NEAR(rs.get_compute_group_data(g)->gpu_time_ms, 2.0, 1e-9);
    ASSERT_EQ(get_gpu_tasks().size(), 1u);
    EXPECT_EQ(get_gpu_tasks()[0].name, "compute");
    EXPECT_EQ(get_gpu_tasks()[0].color, 0xff71cc2eu);
    // The frame number must be set before the queue runs, since the release is scheduled from it:
    // 7 + 3 = 10, so the group survives process_delete_queue(9) and goes at 10.
    services.render().frame_index = 7;
    services.tasks().process_main_thread_queue();
    rs.process_delete_queue(9);
    EXPECT_NE(rs.get_compute_group_data(g), nullptr);
    rs.process_delete_queue(10);
    EXPECT_EQ(rs.get_compute_group_data(g), nullptr);
    EXPECT_EQ(null_backend::count("release_compute_group_backend"), 1u);
}

TEST_F(compute_test, a_group_on_the_frame_command_buffer_completes_with_the_frame) {
    int frame_buffer = 0;
    services.render().command_buffer = &frame_buffer;
    compute_dispatch_group_desc gd;
    gd.use_frame_command_buffer = true;
    const compute_dispatch_group g = rs.new_compute_group(gd);
    EXPECT_EQ(rs.get_compute_group_data(g)->command_buffer, &frame_buffer);
    bool called = false;
    rs.commit_compute(g, [&](compute_dispatch_group) { called = true; });
    EXPECT_EQ(details("commit_compute_backend"), std::vector<std::string>{fmt::format("group={} frame=true", g.id)});
    // Unlike a group with its own command buffer, this one is not complete after the commit; it
    // waits until the callbacks for this very buffer are processed.
    EXPECT_FALSE(called);
    services.render().process_frame_complete_callbacks_for_buffer(&frame_buffer);
    services.tasks().process_main_thread_queue();
    EXPECT_TRUE(called);
    // Points to a local variable, so it is cleared before that variable goes out of scope.
    services.render().command_buffer = nullptr;
}

TEST_F(compute_test, a_failed_command_buffer_is_logged_and_recorded_on_the_group) {
    const compute_dispatch_group g = new_group();
    null_backend::set_success("commit_compute_backend", false);
    // Passing no callback is allowed, also when the command buffer fails.
    rs.commit_compute(g, nullptr);
    EXPECT_EQ(testing::count_lines("Compute error: command buffer failed (error code: 5, domain: null)"), 1u);
    EXPECT_EQ(testing::count_lines(fmt::format("  Failed compute group ID: {}", g.id)), 1u);
    // With both sizes at 0.00MB the usage is still printed as a plain 0.0%.
    EXPECT_EQ(testing::count_lines("  GPU Memory at error: allocated=0.00MB, recommended=0.00MB, usage=0.0%"), 1u);
    // The failure stays on the group as well as in the log, so code that holds the handle can find
    // out after the commit.
    EXPECT_TRUE(rs.get_compute_group_data(g)->error);
    EXPECT_EQ(rs.get_compute_group_data(g)->error_message, "command buffer failed");
}

TEST_F(compute_test, completion_without_a_running_task_manager_does_nothing) {
    const compute_dispatch_group g = new_group();
    // Must come before the commit, because completion takes place inside it with this back end.
    services.tasks().stop();
    bool called = false;
    rs.commit_compute(g, [&](compute_dispatch_group) { called = true; });
    EXPECT_FALSE(called);
    // The group is not queued for deletion either: completion stops before both the callback and
    // the release.
    EXPECT_EQ(rs.delete_queue_size(), 0u);
}

TEST_F(compute_test, buffers_copy_in_bounds_only_and_stale_handles_do_nothing) {
    const std::array<std::uint8_t, 8> bytes{1, 2, 3, 4, 5, 6, 7, 8};
    const compute_buffer filled = rs.new_compute_buffer({100, bytes.data(), bytes.size()});
    const compute_buffer sized = rs.new_compute_buffer({100, nullptr, 0});
    // When initial data is given its size decides the length, so this buffer has 8 bytes and not
    // 100; without data the first field is used.
    EXPECT_EQ(rs.compute_buffer_length(filled), 8u);
    EXPECT_EQ(rs.compute_buffer_length(sized), 100u);
    std::array<std::uint8_t, 4> out{};
    // The last two arguments are size and offset: 4 bytes from offset 4 are the values 5 to 8.
    rs.read_compute_buffer(filled, out.data(), 4, 4);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{5, 6, 7, 8}));
    const std::uint8_t nine = 9;
    // Offset 7 plus 1 byte ends exactly at the length of 8, the last write that fits.
    rs.write_compute_buffer(filled, &nine, 1, 7);
    rs.read_compute_buffer(filled, out.data(), 1, 7);
    EXPECT_EQ(out[0], 9);
    rs.clear_compute_buffer(filled);
    rs.read_compute_buffer(filled, out.data(), 4, 0);
    EXPECT_EQ(out, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));

    null_backend::reset();
    // 5 + 4 = 9 is one byte more than the buffer holds. The whole read is refused, not cut short.
    rs.read_compute_buffer(filled, out.data(), 4, 5); // past the end
    rs.write_compute_buffer(filled, bytes.data(), 9, 0);
    EXPECT_EQ(
        testing::count_lines("resource_system::read_compute_buffer: 4 bytes at offset 5 exceed the buffer's 8 bytes"),
        1u);
    rs.release(sized);
    rs.read_compute_buffer(sized, out.data(), 1, 0);
    rs.clear_compute_buffer(sized);
    EXPECT_EQ(rs.compute_buffer_length(sized), 0u);
    // One sum covers all three functions: the out-of-bounds calls and those on the released buffer
    // were stopped before the back end. The reset above keeps the earlier valid calls out of it.
    EXPECT_EQ(null_backend::count("read_compute_buffer_backend") + null_backend::count("write_compute_buffer_backend") +
                  null_backend::count("clear_compute_buffer_backend"),
              0u);

    null_backend::set_success("create_compute_buffer_backend", false);
    EXPECT_FALSE(rs.new_compute_buffer({16, nullptr, 0}));
}

TEST_F(compute_test, the_cpu_copy_is_read_only_while_compute_is_unavailable) {
    const std::array<std::uint8_t, 4> gpu{1, 2, 3, 4};
    std::array<std::uint8_t, 4> cpu{9, 8, 7, 6};
    const compute_buffer b = rs.new_compute_buffer({0, gpu.data(), gpu.size()});
    std::array<std::uint8_t, 2> out{};
    get_globals()->compute_available = false;
    null_backend::reset();
    // The offset applies to the CPU copy too: 2 bytes from offset 1 of 9, 8, 7, 6 are 8 and 7. The
    // same arguments give 2 and 3 from the GPU buffer once compute is back on.
    rs.read_compute_buffer_or_cpu(b, out.data(), 2, {cpu.data(), cpu.size()}, 1);
    EXPECT_EQ(out, (std::array<std::uint8_t, 2>{8, 7}));
    EXPECT_EQ(null_backend::count("read_compute_buffer_backend"), 0u);
    get_globals()->compute_available = true;
    rs.read_compute_buffer_or_cpu(b, out.data(), 2, {cpu.data(), cpu.size()}, 1);
    EXPECT_EQ(out, (std::array<std::uint8_t, 2>{2, 3}));
}

TEST_F(compute_test, release_all_frees_every_native_object_and_logs_the_counts) {
    rs.release_all_compute_buffers();
    rs.release_all_compute();
    EXPECT_EQ(testing::count_lines("compute"), 0u) << "nothing live: no line";
    rs.new_compute_buffer({4, nullptr, 0});
    rs.new_compute_buffer({4, nullptr, 0});
    const compute c = rs.new_compute(fill_desc());
    rs.release_all_compute_buffers();
    rs.release_all_compute();
    EXPECT_EQ(testing::count_lines("Released 2 compute buffers"), 1u);
    EXPECT_EQ(testing::count_lines("Released 1 compute states"), 1u);
    // The back end is called once per buffer, so two live buffers give a count of 2.
    EXPECT_EQ(null_backend::count("release_all_compute_buffers_backend"), 2u);
    EXPECT_TRUE(rs.compute_cache_stored.empty());
    // The slot can still be looked up after the release, but its pipelines are cleared, so a
    // successful lookup alone does not mean the object is usable.
    EXPECT_EQ(rs.compute_pipelines.lookup(c.id)->pipelines[0], nullptr);
    // The cache no longer holds it: a new request builds again.
    rs.new_compute(fill_desc());
    EXPECT_EQ(null_backend::count("create_compute_backend"), 2u);
}

} // namespace
} // namespace orvo::system

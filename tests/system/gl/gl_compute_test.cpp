// Compute on the GL back end: programs run on llvmpipe and their results are compared with the same
// computation on the CPU.
#include <cmath>
#include <cstring>
#include <vector>

#include "orvo/system/backend.h"
#include "shaders/compute_programs.h"
#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

using testing::gl_test;

// Runs compute programs through the resource system and checks what they write to buffers and
// textures. A test creates a compute from a shader description or from source text, opens a group,
// records dispatches into it, commits it and reads the result back. The fixture adds the compute
// back end after the base set-up and takes it down before the base tear-down. Other tests cover
// what happens when a handle is stale, a kernel name is missing or a source does not compile.
class gl_compute : public gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        // Without services there is no resource system to query, so set-up ends here; TearDown
        // makes the same check.
        if (!services)
            return;
        init_compute_backend(system_desc{});
        ASSERT_TRUE(services->resources().is_compute_available());
    }
    void TearDown() override {
        if (services) {
            auto& rs = services->resources();
            // Waiting comes first, so that no submitted work still uses the buffers and programs
            // released next.
            queue.wait_idle();
            rs.release_all_compute_buffers();
            rs.release_all_compute();
            // The flag lives in the globals, so it is cleared by hand to keep it from carrying
            // over into a later test.
            get_globals()->compute_available = false;
        }
        gl_test::TearDown();
    }

    compute new_compute(const shaders::sg_shader_desc* sd, const char* name, const char* define = nullptr,
                        const char* value = nullptr) {
        compute_desc d;
        d.name = name;
        d.shader_descs[0] = sd;
        // The name and its value take two neighbouring entries, such as "PATTERN_BIAS" and "5";
        // both stay null when no define is wanted.
        d.defines[0] = define;
        d.defines[1] = value;
        return services->resources().new_compute(d);
    }

    // The count is in elements and is turned into bytes for the call. Tests use this straight
    // after commit_compute, relying on the read to return finished results.
    std::vector<std::uint32_t> read_u32(compute_buffer b, std::size_t count) {
        std::vector<std::uint32_t> out(count);
        services->resources().read_compute_buffer(b, out.data(), count * 4, 0);
        return out;
    }
};

TEST_F(gl_compute, a_program_writes_its_pattern_into_a_storage_buffer) {
    auto& rs = services->resources();
    const compute fill = new_compute(shaders::pattern_fill_program_shader_desc(), "fill", "PATTERN_BIAS", "5");
    ASSERT_TRUE(fill);
    constexpr std::uint32_t n = 1000;
    const compute_buffer b = rs.new_compute_buffer({n * 4, nullptr, 0});
    ASSERT_EQ(rs.compute_buffer_length(b), n * 4);
    const compute_dispatch_group g = rs.new_compute_group({});
    compute_dispatch_desc d;
    d.group = g;
    d.buffers[0] = b.id;
    // Rounds up: 1000 entries need 16 groups of 64. Plain division would give 15 groups and leave
    // the last 40 entries unwritten.
    d.threadgroups[0] = (n + 63) / 64;
    d.threads_per_threadgroup[0] = 64;
    rs.dispatch_compute(fill, d);
    compute_dispatch_group done{};
    rs.commit_compute(g, [&](compute_dispatch_group x) { done = x; });

    const std::vector<std::uint32_t> got = read_u32(b, n);
    // The added 5 is the PATTERN_BIAS define, so this also shows that defines reach the program.
    for (std::uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(got[i], i * i + 5) << i;
    // The callback's result and the GPU time belong to finished work, so they are checked only
    // after this wait.
    queue.wait_idle();
    EXPECT_EQ(done, g);
    EXPECT_FALSE(rs.get_compute_group_data(g)->error);
    EXPECT_GE(rs.get_compute_group_data(g)->gpu_time_ms, 0.0);
}

TEST_F(gl_compute, a_luminance_reduction_reads_one_texture_and_writes_another_as_the_cpu_does) {
    auto& rs = services->resources();
    constexpr int w = 32, h = 16, block = 8;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    // The i / 97 term keeps the bytes from repeating every 256. Without it the upper and lower
    // blocks, 1024 bytes apart, would hold the same pixels and could be swapped unnoticed.
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>((i * 37 + i / 97) & 0xFF);
    const texture src = make_texture(w, h, texture::pixel_format::rgba8_unorm, pixels.data());
    const texture dst = make_texture(w / block, h / block, texture::pixel_format::r32_float);
    const compute reduce = new_compute(shaders::luminance_reduce_program_shader_desc(), "reduce");
    ASSERT_TRUE(reduce && src && dst);

    begin_frame();
    compute_dispatch_group_desc gd;
    gd.textures[0] = src.id;
    gd.textures[1] = dst.id;
    // The group records into the buffer that begin_frame opened, so commit_compute submits nothing
    // itself, and the callback can only follow end_frame.
    gd.use_frame_command_buffer = true;
    const compute_dispatch_group g = rs.new_compute_group(gd);
    compute_dispatch_desc d;
    d.group = g;
    // These are positions in gd.textures, not texture handles: entry 0 is src and entry 1 is dst.
    d.textures[0] = 0x01000000; // entry 0: a non-zero value whose low 24 bits are 0
    d.textures[1] = 1;
    // 8 * 8 * 4 = 256 bytes, room for one 32-bit value per thread of a group.
    d.threadgroup_memory[0] = block * block * 4;
    // One group of 8 x 8 threads handles one block, so 4 x 2 groups match the 4 x 2 pixels of dst.
    d.threadgroups[0] = w / block;
    d.threadgroups[1] = h / block;
    d.threads_per_threadgroup[0] = d.threads_per_threadgroup[1] = block;
    rs.dispatch_compute(reduce, d);
    bool done = false;
    rs.commit_compute(g, [&](compute_dispatch_group) { done = true; });
    EXPECT_EQ(queue.committed_count(), 0u) << "the frame's buffer is committed with the frame";
    end_frame();
    queue.wait_idle();
    EXPECT_TRUE(done);

    const std::vector<std::byte> bytes = read_back(dst);
    for (int by = 0; by < h / block; ++by)
        for (int bx = 0; bx < w / block; ++bx) {
            double sum = 0.0;
            for (int y = by * block; y < (by + 1) * block; ++y)
                for (int x = bx * block; x < (bx + 1) * block; ++x) {
                    const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
                    // The weights add up to 1, so a white block would give a mean of 1.0.
                    sum += 0.2126 * p[0] / 255.0 + 0.7152 * p[1] / 255.0 + 0.0722 * p[2] / 255.0;
                }
            float got = 0.0f;
            // Each result is one float in tightly packed rows of four, so block (1, 1) starts at
            // byte (1 * 4 + 1) * 4 = 20.
            std::memcpy(&got, &bytes[(static_cast<std::size_t>(by) * (w / block) + bx) * 4], 4);
            EXPECT_NEAR(got, sum / (block * block), 1e-5) << bx << "," << by;
        }
}

TEST_F(gl_compute, threadgroup_memory_and_local_size_reach_the_kernel_as_its_specialisation) {
    auto& rs = services->resources();
    const compute probe = new_compute(shaders::specialisation_probe_program_shader_desc(), "probe");
    const compute_buffer b = rs.new_compute_buffer({19 * 4, nullptr, 0});
    const compute_dispatch_group g = rs.new_compute_group({});
    compute_dispatch_desc d;
    d.group = g;
    d.buffers[0] = b.id;
    // The lengths lie on both sides of a 16-byte step: they are rounded up to 16, 16 and 32.
    d.threadgroup_memory[0] = 1;
    d.threadgroup_memory[1] = 16;
    d.threadgroup_memory[2] = 17;
    d.threads_per_threadgroup[0] = 2;
    d.threads_per_threadgroup[1] = 3;
    rs.dispatch_compute(probe, d);
    rs.commit_compute(g, nullptr);
    // The first three entries are the local size, with the unset z counting as 1, followed by the
    // three rounded lengths. The other 13 entries, for which no length was given, are expected to
    // be 16 as well.
    std::vector<std::uint32_t> expected{2, 3, 1, 16, 16, 32};
    expected.resize(19, 16);
    EXPECT_EQ(read_u32(b, 19), expected);
}

TEST_F(gl_compute, a_stale_compute_marks_the_group_and_runs_nothing) {
    auto& rs = services->resources();
    const compute fill = new_compute(shaders::pattern_fill_program_shader_desc(), "fill");
    // The GL name is fetched while the handle is still valid, because it is needed after the
    // release to see that the program is gone.
    const GLuint program = gl::gl_name(rs.compute_pipelines.lookup(fill.id)->pipelines[0]);
    ASSERT_TRUE(glIsProgram(program));
    rs.release(fill);
    EXPECT_FALSE(glIsProgram(program)) << "the last release deletes the program";
    const compute_buffer b = rs.new_compute_buffer({64 * 4, nullptr, 0});
    // Kernel 0 goes with the released handle and kernel 32 with an empty one; both must leave the
    // same message on the group.
    for (const std::uint32_t kernel : {0u, 32u}) {
        const compute_dispatch_group g = rs.new_compute_group({});
        compute_dispatch_desc d;
        d.group = g;
        d.kernel = kernel;
        d.buffers[0] = b.id;
        d.threads_per_threadgroup[0] = 64;
        rs.dispatch_compute(kernel == 0 ? fill : compute{}, d);
        EXPECT_EQ(rs.get_compute_group_data(g)->error_message, "dispatch_compute: invalid/stale compute or group");
        rs.release(g);
    }
    // The buffer was created without data, so zeros show that neither dispatch wrote to it.
    EXPECT_EQ(read_u32(b, 64), std::vector<std::uint32_t>(64, 0u));
}

// Two kernels in one source, the way a library holds several entry points.
constexpr const char* two_kernels_cs = R"(#version 450
layout(local_size_x = ORVO_LOCAL_SIZE_X) in;
layout(std430, binding = 0) buffer values_block { uint values[]; };
void fill_ones() { values[gl_GlobalInvocationID.x] = 1u; }
void fill_twos() { values[gl_GlobalInvocationID.x] = 2u; }
)";

TEST_F(gl_compute, each_kernel_of_a_source_is_its_own_entry_and_a_missing_one_is_skipped) {
    auto& rs = services->resources();
    compute_desc cd;
    cd.name = "two kernels";
    cd.source = two_kernels_cs;
    cd.kernels[0] = "fill_ones";
    cd.kernels[1] = "fill_twos";
    // The source has no such function. The compute is still created, and entry 2 is left without a
    // pipeline.
    cd.kernels[2] = "fill_threes";
    const compute c = rs.new_compute(cd);
    ASSERT_TRUE(c);
    EXPECT_EQ(testing::count_lines("Could not load fill_threes func!"), 1u);
    // The query answers 64 even for the skipped kernel.
    EXPECT_EQ(rs.max_threads_per_threadgroup_x(c, 2), 64u);
    EXPECT_GE(rs.max_total_threads_per_threadgroup(c, 0), 512u);
    const compute_buffer b = rs.new_compute_buffer({8 * 4, nullptr, 0});
    const compute_dispatch_group g = rs.new_compute_group({});
    compute_dispatch_desc d;
    d.group = g;
    d.buffers[0] = b.id;
    d.threads_per_threadgroup[0] = 4;
    d.kernel = 1;
    rs.dispatch_compute(c, d); // entries 0..3
    d.kernel = 2;              // no pipeline: nothing happens
    // Two groups of four threads would reach all 8 entries, so any write by this dispatch would
    // show in the check below.
    d.threadgroups[0] = 2;
    rs.dispatch_compute(c, d);
    rs.commit_compute(g, nullptr);
    // The 2s come from entry 1, fill_twos; running entry 0 by mistake would leave 1s.
    EXPECT_EQ(read_u32(b, 8), (std::vector<std::uint32_t>{2, 2, 2, 2, 0, 0, 0, 0}));
}

TEST_F(gl_compute, a_source_that_does_not_compile_ends_the_kernel_list) {
    compute_desc cd;
    cd.name = "broken";
    cd.source = "#version 450\nthis is not glsl\n";
    cd.kernels[0] = "main";
    const compute c = services->resources().new_compute(cd);
    // A failed compile still yields a valid handle; the failure shows in the log and in the null
    // pipeline.
    ASSERT_TRUE(c);
    // The message says Metal on this back end too, and the count depends on that exact wording.
    EXPECT_EQ(testing::count_lines("Failed to compile Metal library for kernel main"), 1u);
    EXPECT_EQ(services->resources().compute_pipelines.lookup(c.id)->pipelines[0], nullptr);
}

} // namespace
} // namespace orvo::system

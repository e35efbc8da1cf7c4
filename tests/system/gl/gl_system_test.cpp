// The texture pool and whole-layer start-up and release on the GL back end: reuse hands back the
// same GL texture, age trimming deletes it, and release leaves no GL object of the layer (compute
// programs and buffers included) alive, twice in one process.
#include <pthread.h>

#include "orvo/system/system.h"
#include "orvo/system/texture_pool.h"
#include "shaders/compute_programs.h"
#include "tests/system/gl/gl_fixture.h"

namespace orvo::system {
namespace {

using testing::gl_test;

class gl_texture_pool : public gl_test {
protected:
    void SetUp() override {
        gl_test::SetUp();
        texture_pool::ptr = &pool;
    }
    void TearDown() override {
        if (texture_pool::ptr == &pool) {
            pool.release();
            texture_pool::ptr = nullptr;
        }
        gl_test::TearDown();
    }
    GLuint native(texture t) { return gl::gl_name(services->resources().get_texture_handle(t)); }

    texture_pool pool;
};

texture_desc target_shape(int w, int h) {
    texture_desc d;
    d.width = w;
    d.height = h;
    d.render_target = true;
    return d;
}

TEST_F(gl_texture_pool, an_equal_description_gets_the_same_gl_texture_and_age_trimming_deletes_it) {
    auto& rs = services->resources();
    services->render().frame_index = 10;
    const texture first = pool.get_texture_async(target_shape(8, 8));
    const GLuint name = native(first);
    ASSERT_NE(name, 0u);
    rs.release(first);
    EXPECT_TRUE(glIsTexture(name)) << "a pooled texture keeps its GL texture";
    EXPECT_EQ(pool.get_total_count(), 1u);

    const texture other_shape = pool.get_texture_async(target_shape(8, 4));
    EXPECT_NE(native(other_shape), name);
    const texture again = pool.get_texture_async(target_shape(8, 8));
    EXPECT_EQ(again, first);
    EXPECT_EQ(native(again), name);
    EXPECT_EQ(pool.get_total_count(), 0u);
    rs.release(again);
    rs.release(other_shape);

    // Both returned at frame 10: kept at frame 260, deleted at frame 261.
    services->render().frame_index = 260;
    pool.release_unused(250, 8);
    EXPECT_EQ(pool.get_total_count(), 2u);
    EXPECT_TRUE(glIsTexture(name));
    services->render().frame_index = 261;
    pool.release_unused(250, 8);
    EXPECT_EQ(pool.get_total_count(), 0u);
    EXPECT_FALSE(glIsTexture(name));
    EXPECT_FALSE(rs.is_valid(first));
}

// The GL names of what start-up made, read before release.
struct layer_objects {
    std::vector<GLuint> textures, samplers, programs;
};

layer_objects collect(resource_system& rs) {
    layer_objects o;
    for (const resource_id id : rs.textures.live_handles()) {
        texture_data* t = rs.get_texture_data(texture{id});
        o.textures.push_back(gl::gl_name(t->textures[0]));
        o.samplers.push_back(gl::gl_name(t->sampler));
    }
    for (const resource_id id : rs.shaders.live_handles())
        o.programs.push_back(gl::gl_name(rs.get_shader_data(shader{id})->program));
    return o;
}

// GL buffer names alive now, among the first few thousand.
std::vector<GLuint> live_buffers() {
    std::vector<GLuint> out;
    for (GLuint n = 1; n < 8192; ++n)
        if (glIsBuffer(n))
            out.push_back(n);
    return out;
}

TEST(gl_system, init_then_release_leaves_no_gl_object_and_runs_twice) {
    if (!testing::gl_test_window())
        GTEST_SKIP() << "no GL 4.5 core context (run under xvfb-run)";
    testing::log_lines();
    gl::gl_device device;
    ASSERT_TRUE(device.init_from_current_context());
    for (int round = 0; round < 2; ++round) {
        const std::vector<GLuint> buffers_before = live_buffers();
        gl::gl_command_queue queue;
        system_desc d;
        d.main_thread = ::pthread_self();
        d.device = &device;
        d.command_queue = &queue;
        d.enable_compute = true;
        init(d);
        init_deferred();
        auto& rs = *resource_system::ptr;
        auto& r = *render_system::ptr;
        ASSERT_TRUE(r.geometry_shader && r.convert_shader && r.white_texture && texture::empty_3d) << round;
        ASSERT_TRUE(rs.is_compute_available());

        // One frame of work: a pooled intermediate parked at the end and a delayed release queued.
        r.frame_index = 1;
        r.command_buffer = queue.new_command_buffer("frame");
        texture_desc target;
        target.width = target.height = 4;
        target.render_target = true;
        const texture dst = rs.new_texture(target);
        convert_pass_desc c;
        c.source = texture::empty_2d;
        c.destination = dst;
        r.convert_pass(c);
        rs.release(texture_pool::ptr->get_texture_async(target));
        // A read-back still waiting in the delete queue at release.
        std::vector<std::uint8_t> pixels(4 * 4 * 4);
        bool downloaded = false;
        r.download_texture_data(dst, {pixels.data(), pixels.size()}, [&](range) { downloaded = true; });
        rs.enqueue_release(dst);
        // Compute objects still held at release: two specialisations of one kernel, two buffers and a
        // group committed with the frame.
        compute_desc cd;
        cd.name = "fill";
        cd.shader_descs[0] = shaders::pattern_fill_program_shader_desc();
        const compute fill = rs.new_compute(cd);
        const compute_buffer values = rs.new_compute_buffer({256, nullptr, 0});
        rs.new_compute_buffer({16, nullptr, 0});
        compute_dispatch_group_desc gd;
        gd.use_frame_command_buffer = true;
        compute_dispatch_desc dd;
        dd.group = rs.new_compute_group(gd);
        dd.buffers[0] = values.id;
        dd.threads_per_threadgroup[0] = 16;
        rs.dispatch_compute(fill, dd);
        rs.commit_compute(dd.group, nullptr);
        queue.commit(r.command_buffer);
        queue.wait_idle();

        const layer_objects made = collect(rs);
        const std::vector<GLuint> compute_programs = gl::gl_compute_programs(rs.compute_pipelines.lookup(fill.id));
        EXPECT_EQ(compute_programs.size(), 2u);
        EXPECT_GE(made.textures.size(), 5u);
        EXPECT_EQ(made.programs.size(), 10u);
        release();
        testing::restart_capture(); // release shut the process logger down

        EXPECT_FALSE(resource_system::ptr || render_system::ptr || texture_pool::ptr || task_manager::ptr);
        for (const GLuint t : made.textures)
            EXPECT_FALSE(glIsTexture(t)) << "texture " << t << " round " << round;
        for (const GLuint s : made.samplers)
            EXPECT_FALSE(glIsSampler(s)) << "sampler " << s << " round " << round;
        for (const GLuint p : made.programs)
            EXPECT_FALSE(glIsProgram(p)) << "program " << p << " round " << round;
        for (const GLuint p : compute_programs)
            EXPECT_FALSE(glIsProgram(p)) << "compute program " << p << " round " << round;
        EXPECT_EQ(live_buffers(), buffers_before) << "round " << round;
        EXPECT_FALSE(downloaded) << "queued work is dropped unrun";
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

} // namespace
} // namespace orvo::system

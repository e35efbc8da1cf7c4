// The thread rule of the back-end seam on the recording null back end: native objects are made and
// freed on the main thread only, passes, read-backs and mipmaps are encoded there; portable work runs
// anywhere.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "orvo/system/backend_null/null_backend.h"
#include "orvo/system/geometry_builder.h"
#include "shaders/compute_programs.h"
#include "shaders/test_passes.h"
#include "tests/system/log_capture.h"
#include "tests/system/system_services.h"

namespace orvo::system {
namespace {

// Sends back-end operations through a task-manager worker and compares the null back end's record,
// the captured log lines and the live slots with what the thread rule demands. The tests come in
// three kinds: work refused with a log line, last releases put off until the delete queue is
// drained, and work that must succeed off the main thread. Most are tables of rows whose closures
// run through on_task, while the objects they need are made on the main thread beforehand. The log
// and the call record are shared by the whole process, so they are cleared before each
// measurement; counts would otherwise include earlier work.
class backend_thread : public ::testing::Test {
protected:
    // The fixture's members are built before SetUp runs, so this also drops whatever constructing
    // the services logged or recorded.
    void SetUp() override {
        testing::log_lines().clear();
        null_backend::reset();
    }
    // Runs on the main thread, where freeing is allowed. It covers textures, graphics buffers and
    // shaders only; a test that makes compute objects has to release them itself.
    void TearDown() override {
        rs.clear_delete_queue();
        for (const resource_id id : rs.textures.live_handles())
            rs.release(texture{id});
        for (const resource_id id : rs.gfx_buffers.live_handles())
            rs.release(gfx_buffer{id});
        rs.release_all_shaders();
    }

    // Runs fn on a task-manager worker and returns its result.
    resource_id on_task(const std::function<resource_id()>& fn) {
        std::promise<resource_id> result;
        services.tasks().enqueue("backend thread test", [&] { result.set_value(fn()); });
        return result.get_future().get();
    }

    // Passes a frame number delete_queue_delay ahead of the current one, so an object released in
    // this very frame already counts as old enough and no frames need to be rendered in between.
    void drain_delete_queue() { rs.process_delete_queue(current_frame_index() + resource_system::delete_queue_delay); }

    // An object of one kind released on a task: `backend_call` names the back end's release.
    struct release_row {
        const char* name;
        const char* backend_call;
        // The closures trade in raw ids because each kind has its own handle type; `release` and
        // `live` rebuild the typed handle where they need one.
        std::function<resource_id()> make;
        std::function<void(resource_id)> release;
        std::function<bool(resource_id)> live;
    };
    // The release on a task reaches no back end; the slot stays taken until the main thread's delete
    // queue frees it there.
    void expect_freed_on_the_main_thread(const release_row& r) {
        // Forgets the calls of the previous row, so that the counts of 0 and 1 below belong to
        // this object alone.
        null_backend::reset();
        const resource_id id = r.make();
        // A failed ASSERT leaves only this helper, not the calling test, so the remaining rows
        // still run.
        ASSERT_NE(id, 0u) << r.name;
        on_task([&] {
            r.release(id);
            return resource_id{0};
        });
        EXPECT_TRUE(r.live(id)) << r.name << ": the slot stays taken until the main thread freed it";
        // Counted before the drain: 0 here and 1 after it shows that the drain did the freeing. A
        // single check at the end could not tell a deferred release from one made directly on the
        // worker.
        EXPECT_EQ(null_backend::count(r.backend_call), 0u) << r.name;
        drain_delete_queue();
        EXPECT_FALSE(r.live(id)) << r.name;
        EXPECT_EQ(null_backend::count(r.backend_call), 1u) << r.name;
        EXPECT_TRUE(null_backend::off_thread_calls().empty()) << r.name;
    }

    // Returns an equal description on each call, which portable_work_runs_on_a_task relies on to
    // get the same shader back from a second new_shader.
    static shader_desc copy_shader() {
        shader_desc d;
        d.name = "copy";
        d.desc = shaders::copy_pass_program_shader_desc();
        return d;
    }
    static texture_desc small() {
        texture_desc d;
        d.width = d.height = 4;
        // Two levels, so that level 1 exists for the tests that make a mip view of it.
        d.mip_levels = 2;
        d.label = "small";
        return d;
    }

    testing::system_services services;
    // Bound to a part of `services`, so it must stay declared after it: members are initialised in
    // declaration order.
    resource_system& rs = services.resources();
};

TEST_F(backend_thread, creation_on_a_task_is_refused_with_one_line_and_takes_nothing) {
    // Made on the main thread, so the mip view row has a valid parent and can be refused only for
    // its thread.
    const texture parent = rs.new_texture(small());
    struct row {
        const char* who;
        const char* backend_call;
        std::function<resource_id()> make;
        std::function<std::size_t()> live;
    };
    const row rows[] = {
        {"resource_system::new_texture", "create_texture_backend", [&] { return rs.new_texture(small()).id; },
         [&] { return rs.textures.live_handles().size(); }},
        {"resource_system::new_texture_mip_view", "new_texture_mip_view_backend",
         [&] { return rs.new_texture_mip_view(parent, 1).id; }, [&] { return rs.textures.live_handles().size(); }},
        {"resource_system::new_shader", "create_shader_backend", [&] { return rs.new_shader(copy_shader()).id; },
         [&] { return rs.shaders.live_handles().size(); }},
        {"resource_system::new_gfx_buffer", "create_gfx_buffer_backend",
         [&] {
             return rs.new_gfx_buffer({64, gfx_buffer::mode::upload}).id;
         },
         [&] { return rs.gfx_buffers.live_handles().size(); }},
    };
    for (const row& r : rows) {
        testing::log_lines().clear();
        null_backend::reset();
        // Taken per row, since the texture rows start with the parent already live: the count is 1
        // before and must still be 1 after.
        const std::size_t before = r.live();
        EXPECT_EQ(on_task(r.make), 0u) << r.who;
        EXPECT_EQ(testing::count_lines(std::string(r.who) + ": native objects are made on the main thread only"), 1u)
            << r.who;
        EXPECT_EQ(null_backend::count(r.backend_call), 0u) << r.who;
        EXPECT_EQ(r.live(), before) << r.who;
        // A refused shader must not leave an entry waiting in the cache either.
        EXPECT_TRUE(rs.shader_cache_pending.empty()) << r.who;
    }
    // add_ref returns the new count: 1 from creation plus this one makes 2. Had the refused view
    // kept a reference, it would be 3.
    EXPECT_EQ(rs.add_ref(parent), 2) << "the refused view took no reference";
}

TEST_F(backend_thread, an_update_on_a_task_is_refused_and_leaves_the_texture_as_it_was) {
    const texture t = rs.new_texture(small());
    std::uint8_t pixels[64] = {};
    texture_desc up = small();
    up.data = pixels;
    up.data_size = sizeof pixels;
    // update_texture gives no result to check here, so the refusal is read from the texture's
    // unchanged `current`, the absent back-end call and the single log line.
    on_task([&] {
        rs.update_texture(t, up);
        return resource_id{0};
    });
    EXPECT_EQ(rs.get_texture_data(t)->current, 0);
    EXPECT_EQ(null_backend::count("update_texture_backend"), 0u);
    EXPECT_EQ(testing::count_lines("resource_system::update_texture: native objects are made on the main thread only"),
              1u);
}

// Unlike creation, a release on a task is accepted: it takes effect later, so these rows expect no
// refusal.
TEST_F(backend_thread, a_release_on_a_task_frees_on_the_main_thread) {
    const release_row rows[] = {
        {"texture", "release_texture_resources_backend", [&] { return rs.new_texture(small()).id; },
         [&](resource_id id) { rs.release(texture{id}); },
         [&](resource_id id) { return rs.texture_is_valid(texture{id}); }},
        {"shader", "release_shader_backend", [&] { return rs.new_shader(copy_shader()).id; },
         [&](resource_id id) { rs.release(shader{id}); }, [&](resource_id id) { return rs.shaders.is_live(id); }},
        {"gfx buffer", "release_gfx_buffer_backend",
         [&] {
             return rs.new_gfx_buffer({64, gfx_buffer::mode::upload}).id;
         },
         [&](resource_id id) { rs.release(gfx_buffer{id}); },
         [&](resource_id id) { return rs.gfx_buffers.is_live(id); }},
    };
    for (const release_row& r : rows)
        expect_freed_on_the_main_thread(r);
}

TEST_F(backend_thread, a_mip_view_released_on_a_task_gives_its_parent_reference_back_on_the_main_thread) {
    const texture parent = rs.new_texture(small());
    const texture view = rs.new_texture_mip_view(parent, 1);
    ASSERT_TRUE(view);
    // The parent's count goes from 1 at creation to 2 with the view, and back to 1 here.
    rs.release(parent); // the view's reference keeps it
    on_task([&] {
        rs.release(view);
        return resource_id{0};
    });
    // The view has been released but not yet freed, so it still holds the parent's last reference.
    EXPECT_TRUE(rs.texture_is_valid(parent));
    // One drain has to free both: freeing the view drops the parent's count from 1 to 0, and the
    // parent must go in the same pass. That gives the two back-end releases counted below.
    drain_delete_queue();
    EXPECT_FALSE(rs.texture_is_valid(view));
    EXPECT_FALSE(rs.texture_is_valid(parent));
    EXPECT_EQ(null_backend::count("release_texture_resources_backend"), 2u);
    EXPECT_TRUE(null_backend::off_thread_calls().empty());
}

TEST_F(backend_thread, compute_work_on_a_task_is_refused_and_reaches_no_back_end) {
    compute_desc cd;
    cd.name = "fill";
    cd.shader_descs[0] = shaders::pattern_fill_program_shader_desc();
    // Valid objects made on the main thread, so that a bad handle cannot be the reason a row
    // reaches no back end.
    const compute c = rs.new_compute(cd);
    const compute_dispatch_group g = rs.new_compute_group({});
    const compute_buffer b = rs.new_compute_buffer({64, nullptr, 0});
    ASSERT_TRUE(c && g && b);
    std::uint8_t bytes[16] = {};
    compute_dispatch_desc d;
    d.group = g;
    struct row {
        const char* who;
        const char* backend_call;
        std::function<resource_id()> run;
    };
    const row rows[] = {
        {"resource_system::new_compute_group", "create_compute_group_backend",
         [&] { return rs.new_compute_group({}).id; }},
        {"resource_system::dispatch_compute", "dispatch_compute_backend",
         [&] {
             rs.dispatch_compute(c, d);
             return resource_id{0};
         }},
        {"resource_system::commit_compute", "commit_compute_backend",
         [&] {
             rs.commit_compute(g, {});
             return resource_id{0};
         }},
        {"resource_system::compute_sync", "compute_sync_group_backend",
         [&] {
             rs.compute_sync(g);
             return resource_id{0};
         }},
        {"resource_system::new_compute_buffer", "create_compute_buffer_backend",
         [&] {
             return rs.new_compute_buffer({64, nullptr, 0}).id;
         }},
        {"resource_system::read_compute_buffer", "read_compute_buffer_backend",
         [&] {
             rs.read_compute_buffer(b, bytes, sizeof bytes);
             return resource_id{0};
         }},
        {"resource_system::write_compute_buffer", "write_compute_buffer_backend",
         [&] {
             rs.write_compute_buffer(b, bytes, sizeof bytes);
             return resource_id{0};
         }},
        {"resource_system::clear_compute_buffer", "clear_compute_buffer_backend",
         [&] {
             rs.clear_compute_buffer(b);
             return resource_id{0};
         }},
    };
    for (const row& r : rows) {
        testing::log_lines().clear();
        null_backend::reset();
        // The 0 tells something only for the two rows that create an object; the others return it
        // themselves and are judged by the log line and the call counts.
        EXPECT_EQ(on_task(r.run), 0u) << r.who;
        EXPECT_EQ(testing::count_lines(std::string(r.who) + ": native objects are made on the main thread only"), 1u)
            << r.who;
        EXPECT_EQ(null_backend::count(r.backend_call), 0u) << r.who;
        EXPECT_TRUE(null_backend::off_thread_calls().empty()) << r.who;
    }
    // Only `g` and `b` remain, so the refused group and buffer took no slots.
    EXPECT_EQ(rs.compute_dispatch_groups.live_handles().size(), 1u);
    EXPECT_EQ(rs.compute_buffers.live_handles().size(), 1u);
    // TearDown does not handle compute objects, so they are released here.
    rs.release(g);
    rs.release(b);
    rs.release(c);
}

// Two of the recorded names speak of "all", yet each is expected exactly once for the one object
// released.
TEST_F(backend_thread, compute_releases_on_a_task_free_on_the_main_thread) {
    compute_desc cd;
    cd.name = "fill";
    cd.shader_descs[0] = shaders::pattern_fill_program_shader_desc();
    const release_row rows[] = {
        {"compute", "release_all_compute_backend", [&] { return rs.new_compute(cd).id; },
         [&](resource_id id) { rs.release(compute{id}); },
         [&](resource_id id) { return rs.compute_pipelines.is_live(id); }},
        {"group", "release_compute_group_backend", [&] { return rs.new_compute_group({}).id; },
         [&](resource_id id) { rs.release(compute_dispatch_group{id}); },
         [&](resource_id id) { return rs.compute_dispatch_groups.is_live(id); }},
        {"buffer", "release_all_compute_buffers_backend",
         [&] {
             return rs.new_compute_buffer({64, nullptr, 0}).id;
         },
         [&](resource_id id) { rs.release(compute_buffer{id}); },
         [&](resource_id id) { return rs.compute_buffers.is_live(id); }},
    };
    for (const release_row& r : rows)
        expect_freed_on_the_main_thread(r);
}

TEST_F(backend_thread, render_work_and_shutdown_releases_on_a_task_are_refused_and_reach_no_back_end) {
    render_system& render = services.render();
    // Makes the built-ins used below, such as convert_shader, empty_lut_texture and white_texture,
    // while still on the main thread.
    render.init();
    const texture source = rs.new_texture(small());
    texture_desc target = small();
    target.render_target = true;
    const texture destination = rs.new_texture(target);
    const shader copy = rs.new_shader(copy_shader());
    compute_desc cd;
    cd.name = "fill";
    cd.shader_descs[0] = shaders::pattern_fill_program_shader_desc();
    const compute c = rs.new_compute(cd);
    const compute_buffer cb = rs.new_compute_buffer({64, nullptr, 0});
    ASSERT_TRUE(source && destination && copy && c && cb && render.convert_shader);

    render_pass_desc pass;
    pass.destination = destination;
    pass.shader = copy;
    pass.textures[0] = {0, source};
    render_pass_geom_desc geom;
    geom.destination = destination;
    render_lut_pass_desc lut_pass;
    lut_pass.lut_texture = render.empty_lut_texture;
    lut_pass.source = source;
    lut_pass.destination = destination;
    geometry_builder shapes;
    shapes.add_rect_filled({0, 0}, {1, 1}, {1, 1, 1, 1});
    std::uint8_t pixels[64] = {};
    bool downloaded = false;
    struct row {
        // Several passes share render_pass_backend as their back-end call, so `who` tells them
        // apart: the log line must name the function that was called, for instance convert_pass,
        // and not render_pass beneath it.
        const char* who;
        const char* backend_call;
        std::function<void()> run;
    };
    // The shutdown releases come last: were one to run, the rows after it would have nothing left.
    const row rows[] = {
        {"render_system::render_pass", "render_pass_backend", [&] { render.render_pass(pass); }},
        {"render_system::render_pass_geometry", "render_pass_geometry_backend",
         [&] { render.render_pass_geometry(geom, shapes); }},
        {"render_system::convert_pass", "render_pass_backend",
         [&] { render.convert_pass({.source = source, .destination = destination}); }},
        {"render_system::render_lut_pass", "render_pass_backend", [&] { render.render_lut_pass(lut_pass); }},
        {"render_system::downsample_pass", "render_pass_backend",
         [&] { render.downsample_pass({.source = source, .destination = destination}); }},
        {"render_system::gaussian_blur_pass", "render_pass_backend",
         [&] { render.gaussian_blur_pass({.source = source, .destination = destination, .radius = 2}); }},
        {"render_system::download_texture_data", "download_texture_data_backend",
         [&] {
             render.download_texture_data(source, {pixels, sizeof pixels}, [&](range) { downloaded = true; });
         }},
        {"render_system::generate_mipmap", "generate_mipmap_backend", [&] { render.generate_mipmap(source); }},
        {"render_system::release", "render_release_backend", [&] { render.release(); }},
        {"resource_system::release_all_textures", "release_all_textures_backend", [&] { rs.release_all_textures(); }},
        {"resource_system::release_all_shaders", "release_shader_backend", [&] { rs.release_all_shaders(); }},
        {"resource_system::release_all_compute", "release_all_compute_backend", [&] { rs.release_all_compute(); }},
        {"resource_system::release_all_compute_buffers", "release_all_compute_buffers_backend",
         [&] { rs.release_all_compute_buffers(); }},
    };
    for (const row& r : rows) {
        testing::log_lines().clear();
        null_backend::reset();
        on_task([&] {
            r.run();
            return resource_id{0};
        });
        EXPECT_EQ(testing::count_lines(std::string(r.who) + ": native objects are made on the main thread only"), 1u)
            << r.who;
        EXPECT_EQ(null_backend::count(r.backend_call), 0u) << r.who;
        EXPECT_TRUE(null_backend::off_thread_calls().empty()) << r.who;
    }
    // Gives any release that was queued instead of refused the chance to take effect, so that the
    // validity checks below would notice it.
    drain_delete_queue();
    // A refused download drops its callback without calling it.
    EXPECT_FALSE(downloaded);
    EXPECT_TRUE(rs.texture_is_valid(render.white_texture)) << "the refused release left the built-ins";
    EXPECT_TRUE(rs.is_valid(source) && rs.shaders.is_live(copy.id));
    // The same call that was refused on the task, now made on the main thread.
    render.release();
    rs.release(cb);
    rs.release(c);
}

TEST_F(backend_thread, portable_work_runs_on_a_task) {
    gfx_buffer_pool::init();
    const gfx_buffer parked = gfx_buffer_pool::request(64, gfx_buffer::mode::upload);
    // Leaves a buffer in the pool, so the task's request for the same size and mode can be met
    // without making a native object.
    gfx_buffer_pool::release(parked);
    const texture shared = rs.new_texture(small());
    // Raises the count to 2, so the task's release brings it to 1 and queues nothing for deletion.
    rs.add_ref(shared);
    const shader cached = rs.new_shader(copy_shader());
    // Reset only after the preparation, which does call the back end; from here on the record must
    // stay empty.
    null_backend::reset();
    testing::log_lines().clear();

    std::uint32_t back = 0;
    const resource_id reused = on_task([&] {
        const gfx_buffer b = gfx_buffer_pool::request(64, gfx_buffer::mode::upload);
        const std::uint32_t v = 0xC0FFEEu;
        rs.write(b, &v, sizeof v, 8);
        rs.read(b, &back, sizeof back, 8);
        rs.release(shared); // not the last reference
        // Finds the shader made above by its equal description, so nothing has to be created and
        // the call is allowed on a worker.
        EXPECT_EQ(rs.new_shader(copy_shader()), cached);
        return b.id;
    });
    // The same id shows that the parked buffer was handed out again and not a new one.
    EXPECT_EQ(reused, parked.id);
    EXPECT_EQ(back, 0xC0FFEEu);
    EXPECT_EQ(rs.get_texture_data(shared)->ref_count.load(), 1);
    EXPECT_EQ(rs.delete_queue_size(), 0u);
    EXPECT_TRUE(null_backend::calls().empty());
    EXPECT_EQ(testing::count_lines("native objects are made on the main thread only"), 0u);
    gfx_buffer_pool::release();
}

} // namespace
} // namespace orvo::system

/*
 * Creates and releases the GPU objects the tool draws with, and prepares its built-in sample
 * picture. A worker task started in on_entry expands the sample to RGBA, and init waits for that
 * task before it reads the buffer and creates the textures, the shader and the engine. The texture
 * descriptions share one base function and override what differs. The mapping texture starts
 * without data and is filled from the draw code later.
 */
#include "standalone/app.h"

#include <vector>

#include "orvo/app/imgui/os_menu.h"
#include "orvo/core/logger.h"
#include "orvo/image/image.h"
#include "orvo/system/resource_system.h"
#include "shaders/false_color_shader.h"
#include "standalone/app_texture_desc.h"
#include "standalone/config_utils.h"
#include "standalone/mapping.h"
#include "standalone/sample_image.h"

namespace hyc {

orvo::system::texture g_checkerboard_tex;

namespace sys = orvo::system;

namespace {

// Nothing on screen changes by itself: the shell draws on input and requests, and otherwise once in
// this many seconds.
constexpr double redraw_period_seconds = 30.0;

} // namespace

// Base for the other descriptions: one mip level, rgba8. It keeps only the pointer to the pixels,
// so they must outlive the description's use.
orvo::system::texture_desc picture_texture_desc(int width, int height, const void* data, std::uint64_t bytes,
                                                const char* label) {
    sys::texture_desc d;
    d.type = 0;
    d.render_target = false;
    d.width = width;
    d.height = height;
    d.depth = 1;
    d.mip_levels = 1;
    d.format = sys::texture::pixel_format::rgba8_unorm;
    d.min_filter = d.mag_filter = 1;
    d.wrap_u = d.wrap_v = d.wrap_w = 1;
    d.max_anisotropy = 1;
    d.depth_stencil = false;
    d.min_lod = 0.0f;
    d.max_lod = 1000.0f;
    d.data = data;
    d.data_size = bytes;
    d.double_buffered = true;
    d.label = label;
    d.flags = 0;
    return d;
}

orvo::system::texture_desc result_target_desc(int width, int height) {
    sys::texture_desc d = picture_texture_desc(width, height, nullptr, 0, "false color result");
    d.render_target = true;
    return d;
}

// Null `data` goes with a size of 0, which init uses because no mapping has been computed yet. The
// format has to be set after the base call, which chooses rgba8.
orvo::system::texture_desc mapping_texture_desc(const float* data) {
    sys::texture_desc d = picture_texture_desc(1, mapping_entries, data, data ? mapping_floats * sizeof(float) : 0,
                                               "false color mapping");
    d.format = sys::texture::pixel_format::rgba32_float;
    return d;
}

void UpdaterEntry::setup() {}

void UpdaterEntry::check() { orvo::core::log()->info("UpdaterEntry::check: no updater is available on this platform"); }

void setup_pf() {}

void setup_macos_menu() {}

a::a() {
    scale_settings.interactive = true;
    scale_settings.buffer_scale = 1.0f;
    scale_settings.clear_buffer = true;
    scale_settings.place_in_buffer = false;
    scale_settings.margins = {-1.0f, -1.0f};
}

a::~a() = default;

// The valid() test keeps a second call from replacing a running task, which would block until that
// task ended.
bool a::on_entry() {
    // The sample picture is made while the shell opens the window.
    if (!sample_ready.valid()) {
        // The task writes sample_rgba through `this`, so nothing else may touch that buffer before
        // init calls get(). If init never takes the result, the future's destructor waits for the
        // task; declared after sample_rgba, it is destroyed first, while the buffer still exists.
        sample_ready = std::async(std::launch::async, [this] { prepare_sample(); });
    }
    return true;
}

void a::prepare_sample() {
    const std::uint32_t w = sample_image::w();
    const std::uint32_t h = sample_image::h();
    if (w == 0) {
        return;
    }
    // The cast widens the product to std::size_t before the multiplications, so large sizes do not
    // wrap in 32 bits.
    sample_rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
    orvo::image::apple_convert_rgb_to_rgba_8(sample_image::data(), sample_rgba.data(), w, h);
}

void a::on_exit() {}

double a::redraw_on_demand_seconds() const { return redraw_period_seconds; }

bool a::init() {
    setup_pf();
    UpdaterEntry::setup();
    // Read once more now that the logger runs, so faulty keys reach the log file.
    (void)ConfigUtils::read_false_color_ofx_config();

    sys::resource_system* res = sys::resource_system::ptr;
    if (res == nullptr) {
        orvo::core::log()->error("a::init: no render system");
        return true;
    }
    const std::uint32_t w = sample_image::w();
    const std::uint32_t h = sample_image::h();
    if (sample_ready.valid()) {
        // Waits for the worker, rethrows an exception it ended with and leaves the future invalid.
        // The other branch covers a start without on_entry.
        sample_ready.get();
    } else {
        prepare_sample();
    }
    if (w != 0) {
        image_texture = res->new_texture(
            picture_texture_desc(static_cast<int>(w), static_cast<int>(h), sample_rgba.data(), sample_rgba.size()));
    }
    result_texture = res->new_texture(result_target_desc(static_cast<int>(w), static_cast<int>(h)));
    ++picture_serial;

    sys::shader_desc sd;
    sd.name = "false color";
    sd.desc = shaders::false_color_program_shader_desc();
    false_color_shader = res->new_shader(sd);

    // 8 x 8 checks of grey 30 and 41; the top-left check is the darker one.
    {
        std::vector<std::uint8_t> checks(256 * 256 * 4);
        for (int y = 0; y < 256; ++y) {
            for (int x = 0; x < 256; ++x) {
                // At (8, 0) the sum is 1 and gives 41; at (8, 8) it is 2 and gives 30. The 32
                // checks per side are an even number, so copies laid edge to edge continue the
                // pattern.
                const std::uint8_t g = ((x / 8 + y / 8) % 2 == 0) ? 30 : 41;
                std::uint8_t* p = &checks[static_cast<std::size_t>(y * 256 + x) * 4];
                p[0] = p[1] = p[2] = g;
                p[3] = 255;
            }
        }
        g_checkerboard_tex = res->new_texture(picture_texture_desc(256, 256, checks.data(), checks.size()));
    }

    // mapping_dirty starts as true, so the first draw computes the entries and writes them here.
    mapping_texture = res->new_texture(mapping_texture_desc(nullptr));
    engine.init(false);
    return true;
}

void a::shutdown() {
    engine.release();
    if (sys::resource_system* res = sys::resource_system::ptr) {
        res->release(false_color_shader);
        res->release(image_texture);
        res->release(mapping_texture);
        res->release(result_texture);
    }
    // The handles are cleared even without a resource system, so later tests on them see no
    // texture or shader.
    false_color_shader = {};
    image_texture = {};
    mapping_texture = {};
    result_texture = {};
    ImGui::OsMenuShutDown();
}

} // namespace hyc

// A window's controller. Sections: input callbacks (GLFW's, each in the window's ImGui context),
// start-up (context, ImGui, render layer), input (drops, focus, the title-bar strip, moves and
// resizes, typing and the frame rate, the events each frame takes), frame demand (whether a frame
// is due, and when), the frame, completion and screenshots, the close.
#include <epoxy/gl.h>

#include <GLFW/glfw3.h>

#include "orvo/app/view_controller.h"

#include "orvo/system/backend.h"

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <tuple>

#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <malloc.h>
#include <pthread.h>

#include "orvo/app/drop_filter.h"
#include "orvo/app/device_failure.h"
#include "orvo/app/frame_callbacks.h"
#include "orvo/app/imgui/extra_settings.h"
#include "orvo/app/imgui/layout_file.h"
#include "orvo/app/imgui/os_menu.h"
#include "orvo/app/imgui/press_time.h"
#include "orvo/app/imgui/widgets.h"
#include "orvo/app/implot3d_stub.h"
#include "orvo/app/main_window_menu.h"
#include "orvo/app/screens.h"
#include "orvo/app/secondary_window.h"
#include "orvo/app/window_decoration.h"
#include "orvo/app/x11_button_peek.h"
#include "orvo/app/core_workers.h"
#include "orvo/app/shell_state.h"
#include "orvo/system/system.h"
#include "orvo/system/system_info.h"
#include "orvo/system/texture_pool.h"
#include "orvo/app/fonts/embedded_fonts.h"
#include "orvo/core/atomic_file.h"
#include "orvo/core/logger.h"
#include "orvo/core/main_queue.h"
#include "orvo/core/task_manager.h"
#include "orvo/system/clock.h"
#include "orvo/system/globals.h"
#include "orvo/system/profiler.h"
#include "orvo/system/render_system.h"
#include "orvo/system/resource_system.h"
#include "orvo/system/task_manager.h"

namespace orvo::shell {
namespace {

using steady = std::chrono::steady_clock;

view_controller* controller_of(GLFWwindow* w) { return static_cast<view_controller*>(glfwGetWindowUserPointer(w)); }

// Makes the window's ImGui context current around one forwarded event, which it notes as a signal
// for the window's frame demand: a pointer move, or any other event.
enum class event_signal { event, pointer_moved };

template <typename Fn>
void with_context(GLFWwindow* w, Fn&& fn, event_signal signal = event_signal::event) {
    auto* c = controller_of(w);
    if (!c || !c->imgui_context())
        return; // detached after a modal close
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(c->imgui_context());
    if (signal == event_signal::pointer_moved)
        c->note_pointer_moved();
    else
        c->note_event();
    fn(c);
    ImGui::SetCurrentContext(previous);
}

// ---- Input callbacks ---------------------------------------------------------------------------

void cb_window_focus(GLFWwindow* w, int focused) {
    with_context(w, [&](view_controller* c) {
        c->on_focus(focused != 0);
        c->queue_input({input_event::kind::focus, focused != 0 ? 1 : 0});
    });
}
void cb_cursor_enter(GLFWwindow* w, int entered) {
    with_context(w, [&](view_controller*) { ImGui_ImplGlfw_CursorEnterCallback(w, entered); });
}
void cb_mouse_button(GLFWwindow* w, int button, int action, int mods) {
    with_context(w, [&](view_controller* c) {
        const button_stamps::stamp at = c->button_stamp(button, action == GLFW_PRESS);
        if (!c->on_mouse_button(button, action, at))
            c->queue_input(
                {input_event::kind::mouse_button, button, action == GLFW_PRESS, 0, mods, at.time, at.x, at.y});
    });
}
void cb_cursor_pos(GLFWwindow* w, double x, double y) {
    with_context(
        w, [&](view_controller* c) { c->on_cursor_moved(x, y); }, event_signal::pointer_moved);
}
void cb_window_pos(GLFWwindow* w, int, int) {
    with_context(w, [&](view_controller* c) { c->on_moved(); });
}
void cb_window_size(GLFWwindow* w, int, int) {
    with_context(w, [&](view_controller* c) { c->on_resized(); });
}
// The modal main window has no close button: a close request from the window manager is refused.
void cb_modal_close(GLFWwindow* w) {
    core::log()->info("windowShouldClose: refused for the modal window");
    glfwSetWindowShouldClose(w, GLFW_FALSE);
}
void cb_scroll(GLFWwindow* w, double x, double y) {
    with_context(w, [&](view_controller*) { ImGui_ImplGlfw_ScrollCallback(w, x, y); });
}
void cb_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
    // The UI library repeats a held key itself.
    if (action == GLFW_REPEAT)
        return;
    with_context(w, [&](view_controller* c) {
        c->queue_input({input_event::kind::key, key, action == GLFW_PRESS, scancode, mods});
    });
}
void cb_char(GLFWwindow* w, unsigned int c) {
    with_context(w, [&](view_controller* v) { v->queue_input({input_event::kind::character, static_cast<int>(c)}); });
}
void cb_drop(GLFWwindow* w, int count, const char** paths) {
    with_context(w, [&](view_controller* c) { c->on_drop(count, paths); });
}
void cb_iconify(GLFWwindow* w, int iconified) {
    with_context(w, [&](view_controller* c) { c->on_iconify(iconified != 0); });
}
// Exposed or resized: the window's contents must be drawn again.
void cb_refresh(GLFWwindow* w) {
    with_context(w, [](view_controller*) {});
}
void cb_framebuffer_size(GLFWwindow* w, int, int) {
    with_context(w, [](view_controller*) {});
}

} // namespace

// ---- Start-up ----------------------------------------------------------------------------------

view_controller::view_controller(bool secondary) : m_secondary(secondary) {
    const app_settings& s = g_app_settings;

    // The window's GL context stands for the GPU device: without one the program cannot run.
    if (!glfwInit())
        no_gl_device(no_display_cause());

    // ImGui and plot contexts, one of each per window.
    IMGUI_CHECKVERSION();
    m_imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(m_imgui);
    m_implot3d = ImPlot3D::CreateContext();
    ImPlot3D::SetCurrentContext(m_implot3d);
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsDark();
    system::clock::setup();

    ImGui::imgui_extra_settings extra;
    if (s.load_unicode_font) {
        const std::uint32_t size = font_data_arial_unicode::get_total_size();
        auto* data = static_cast<unsigned char*>(IM_ALLOC(size)); // the atlas frees it
        font_data_arial_unicode::get_data(data);
        extra.unicode_font_data = data;
        extra.unicode_font_size = static_cast<int>(size);
    }
    if (s.load_polish_font) {
        extra.polish_font_data = Helvetica_Regular_pl_ttf_data();
        extra.polish_font_size = static_cast<int>(Helvetica_Regular_pl_ttf_size());
    }
    std::string ini = s.imgui_ini_path ? s.imgui_ini_path : "";
    if (secondary)
        ini = secondary_ini_path(ini);
    extra.ini_path = ini;
    extra.log_path = s.imgui_log_path ? s.imgui_log_path : "";
    extra.docking = true;
    extra.small_factor = s.small_font_factor;
    extra.black_background = s.black_background;
    extra.ui_scaling = effective_ui_scale(s.ui_scaling);
    extra.use_os_menu = s.use_os_menu;
    ImGui::InitExtraSettings(extra);

    // The layout file is read below and written by the shell through an atomic replace, so ImGui
    // itself never opens it.
    m_ini_path = io.IniFilename ? io.IniFilename : "";
    io.IniFilename = nullptr;

    // The font atlas is rasterised on another thread while the window and its GL context are made
    // (no ImGui call runs here meanwhile); the renderer's first frame then only uploads it.
    auto atlas_build = std::async(std::launch::async, [fonts = io.Fonts] {
        unsigned char* pixels = nullptr;
        int atlas_width = 0, atlas_height = 0;
        fonts->GetTexDataAsRGBA32(&pixels, &atlas_width, &atlas_height);
    });

    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_STENCIL_BITS, 8);
    glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_TRUE);
    // A transparent title bar: the content fills the window and a drag strip moves it.
    const bool undecorated_main = !secondary && s.transparent_titlebar;
    glfwWindowHint(GLFW_DECORATED, undecorated_main ? GLFW_FALSE : GLFW_TRUE);
    const int width = s.window_width > 0 ? s.window_width : 1280;
    const int height = s.window_height > 0 ? s.window_height : 720;
    GLFWwindow* share = secondary ? g_main_wnd : nullptr;
    m_window = glfwCreateWindow(width, height, s.title ? s.title : "", nullptr, share);
    if (!m_window) {
        atlas_build.wait();
        no_gl_device(no_context_cause());
    }
    glfwMakeContextCurrent(m_window);
    glfwSwapInterval(1);
    if (undecorated_main)
        m_title_bar.configure(true, main_drag_start_x);
    if (!secondary && s.modal) {
        remove_close_and_minimize_buttons(m_window);
        glfwSetWindowCloseCallback(m_window, cb_modal_close);
    }

    atlas_build.get();

    // Each window has its own queue, made with its own context current.
    m_backend_queue = system::create_command_queue_backend();
    if (!secondary) {
        system::system_desc desc;
        desc.log_path = s.log_path;
        desc.log_level = s.log_level;
        desc.enable_compute = s.enable_compute;
        desc.gpu_capture = s.gpu_capture;
        desc.raise_priority = s.raise_priority;
        m_backend_device = system::create_device_backend();
        desc.device = m_backend_device;
        desc.command_queue = m_backend_queue;
        desc.main_thread = pthread_self();
        system::init(desc);
        // The core's workers start with the render layer's threads: the loads run their bands on them.
        m_core_workers = start_core_workers();
        ImGui::SetTextureLookup(gl::texture_lookup);
        system::info::log_renderer();
    }
    // Read once the logger runs (the render layer starts it), so a refused file is told in the log;
    // still before the first frame, where ImGui would read it.
    ImGui::LoadLayoutFile(m_ini_path);
    m_preferred_fps = clamp_preferred_fps(s.preferred_fps);
    m_frame_arena = std::make_unique<std::uint8_t[]>(frame_arena_bytes);
}

view_controller::~view_controller() {
    if (!m_closed)
        window_will_close();
}

void view_controller::load_view() {
    if (m_view_loaded)
        return;
    m_view_loaded = true;
    make_current();
    glfwSetWindowUserPointer(m_window, this);
    ImGui_ImplGlfw_InitForOpenGL(m_window, false);
    ImGui_ImplOpenGL3_Init("#version 450");
    glfwSetWindowFocusCallback(m_window, cb_window_focus);
    glfwSetCursorEnterCallback(m_window, cb_cursor_enter);
    glfwSetMouseButtonCallback(m_window, cb_mouse_button);
    glfwSetCursorPosCallback(m_window, cb_cursor_pos);
    glfwSetWindowPosCallback(m_window, cb_window_pos);
    glfwSetWindowSizeCallback(m_window, cb_window_size);
    glfwSetScrollCallback(m_window, cb_scroll);
    glfwSetKeyCallback(m_window, cb_key);
    glfwSetCharCallback(m_window, cb_char);
    glfwSetDropCallback(m_window, cb_drop);
    glfwSetWindowIconifyCallback(m_window, cb_iconify);
    glfwSetWindowRefreshCallback(m_window, cb_refresh);
    glfwSetFramebufferSizeCallback(m_window, cb_framebuffer_size);
}

void view_controller::make_current() {
    glfwMakeContextCurrent(m_window);
    ImGui::SetCurrentContext(m_imgui);
    ImPlot3D::SetCurrentContext(m_implot3d);
}

// ---- Input -------------------------------------------------------------------------------------

void view_controller::on_drop(int count, const char** paths) {
    if (!g_application || count <= 0 || !paths)
        return;
    const auto accepted = filter_dropped_paths(std::span<const char* const>(paths, static_cast<std::size_t>(count)));
    if (accepted.empty())
        return;
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(m_window, &x, &y);
    g_application->on_file_drop(accepted, static_cast<float>(x), static_cast<float>(y));
}

void view_controller::on_focus(bool focused) {
    const char* event = focused ? "windowDidBecomeKey" : "windowDidResignKey";
    core::log()->info("{}: isSecondary={}", event, m_secondary);
    if (focused) {
        // A window of the program has the focus: the program is active.
        system::set_app_backgrounded(false);
        return;
    }
    // The focus may be moving to the program's other window, whose gain arrives after this loss:
    // decide once both events were seen.
    core::main_queue::post([] { system::set_app_backgrounded(!any_shell_window_focused()); });
}

void view_controller::on_iconify(bool iconified) {
    core::log()->info("{}: isSecondary={}", iconified ? "windowDidMiniaturize" : "windowDidDeminiaturize", m_secondary);
    if (m_secondary)
        m_paused = iconified;
}

button_stamps::stamp view_controller::button_stamp(int button, bool press) {
    if (const auto s = m_button_stamps.take(button, press))
        return *s;
    // Not read before the poll (it came since, or the toolkit made it): made about now, where the
    // pointer was last seen; on the screen, where it is now.
    button_stamps::stamp s{glfwGetTime(), 0.0, 0.0};
    double now_x = 0.0, now_y = 0.0;
    glfwGetCursorPos(m_window, &now_x, &now_y);
    if (m_pointer)
        std::tie(s.x, s.y) = *m_pointer;
    else
        std::tie(s.x, s.y) = std::tie(now_x, now_y);
    int wx = 0, wy = 0;
    glfwGetWindowPos(m_window, &wx, &wy);
    s.root_x = wx + now_x;
    s.root_y = wy + now_y;
    return s;
}

void view_controller::peek_input() {
    if (m_view_loaded && !m_closed)
        peek_button_events(m_window, m_button_stamps);
}

bool view_controller::on_mouse_button(int button, int action, const button_stamps::stamp& at) {
    if (button != GLFW_MOUSE_BUTTON_LEFT)
        return false;
    if (action == GLFW_RELEASE) {
        // The drag ends where the button was let go, also when the moves before it were read late.
        int wx = 0, wy = 0, nx = 0, ny = 0;
        if (!m_title_bar.release(at.root_x, at.root_y, 0, 0, nx, ny))
            return false;
        glfwGetWindowPos(m_window, &wx, &wy);
        if (nx != wx || ny != wy)
            glfwSetWindowPos(m_window, nx, ny);
        return true;
    }
    m_title_bar.set_hidden(!m_secondary && g_fullscreen);
    switch (m_title_bar.press(at.x, at.y, at.time)) {
    case title_bar_drag::press_result::pass_through: return false;
    case title_bar_drag::press_result::drag: return true;
    case title_bar_drag::press_result::double_click:
        // Zoom: maximise, or back from maximised. Best effort without a window manager.
        if (glfwGetWindowAttrib(m_window, GLFW_MAXIMIZED))
            glfwRestoreWindow(m_window);
        else
            glfwMaximizeWindow(m_window);
        return true;
    }
    return false;
}

void view_controller::on_cursor_moved(double x, double y) {
    m_pointer = {x, y};
    if (!m_title_bar.dragging())
        return;
    // Moves read in one poll were made against the window where it stood before this drag moved it
    // for the first of them: the cursor is read now, with the window.
    double cx = 0.0, cy = 0.0;
    int wx = 0, wy = 0, nx = 0, ny = 0;
    glfwGetCursorPos(m_window, &cx, &cy);
    glfwGetWindowPos(m_window, &wx, &wy);
    if (m_title_bar.move(cx, cy, wx, wy, nx, ny) && (nx != wx || ny != wy))
        glfwSetWindowPos(m_window, nx, ny);
}

void view_controller::on_moved() {
    if (!m_secondary || !g_application || m_restore_in_progress || m_closed)
        return;
    const std::string text = secondary_window_geometry_string(m_window);
    core::log()->info("secondary_window: save on move {}", text);
    g_application->save_secondary_window_geometry(text);
}

void view_controller::on_resized() {
    if (!m_secondary || !g_application || m_restore_in_progress || m_closed)
        return;
    const std::string text = secondary_window_geometry_string(m_window);
    core::log()->info("secondary_window: save on resize {}", text);
    g_application->save_secondary_window_geometry(text);
}

bool view_controller::has_active_text_input() const {
    return !m_close_in_progress && m_imgui && ui_text_input_active(*m_imgui);
}

int view_controller::target_fps() const {
    if (m_secondary || m_close_in_progress || !g_application)
        return m_preferred_fps;
    const bool typing = has_active_text_input();
    const double t = (g_window_interaction_active || typing) ? 0.0 : g_application->idle_wait_timeout_seconds();
    return main_window_target_fps(m_preferred_fps, t, g_window_interaction_active, typing);
}

void view_controller::new_platform_frame() {
    const std::vector<input_event> events = m_input.take_frame();
    ImGuiIO& io = ImGui::GetIO();
    if (const std::optional<int>& mods = m_input.frame_modifiers())
        assume_modifiers(*mods);
    for (const input_event& e : events) {
        switch (e.what) {
        case input_event::kind::key:
            ImGui_ImplGlfw_KeyCallback(m_window, e.code, e.scancode, e.down ? GLFW_PRESS : GLFW_RELEASE, e.mods);
            key_changed(e.code, e.down);
            break;
        case input_event::kind::character:
            ImGui_ImplGlfw_CharCallback(m_window, static_cast<unsigned int>(e.code));
            break;
        case input_event::kind::focus:
            // Losing the focus clears the keys the library holds, assumed ones too.
            if (e.code == 0)
                m_assumed_modifiers = 0;
            ImGui_ImplGlfw_WindowFocusCallback(m_window, e.code);
            break;
        case input_event::kind::mouse_button: break; // the state is set below
        }
    }
    // The back end polls the buttons' state now; the frame sees the state its events left instead,
    // so a click between two frames is a press in this one and a release in the next.
    ImGui_ImplGlfw_NewFrame();
    for (int i = 0; i < input_queue::button_count; ++i)
        io.MouseDown[i] = m_input.button_down(i);
    // The back end read the pointer where it is now; a frame that takes a press or a release judges
    // it where it was made.
    if (const std::optional<input_queue::pointer>& p = m_input.frame_pointer())
        io.MousePos = ImVec2(static_cast<float>(p->x), static_cast<float>(p->y));
    // A drag's release made elsewhere than this frame shows it waits for a frame that carries the
    // drag there.
    m_input.pointer_seen({io.MousePos.x, io.MousePos.y});
    // A press is timed by its event, not by the frame that takes it: slow frames keep a double click.
    const double now = glfwGetTime();
    for (const input_event& e : events)
        if (e.what == input_event::kind::mouse_button && e.down)
            ImGui::SetMousePressAge(e.code, now - e.time);
    // The rest waits for the next frame.
    if (m_input.pending())
        note_event();
    if (!m_secondary)
        g_input_waiting = m_input.pending();
}

void view_controller::assume_modifiers(int mods) {
    ImGuiIO& io = ImGui::GetIO();
    for (const input_queue::modifier_keys& m : input_queue::modifiers) {
        if ((mods & m.bit) == 0 || io.KeysDown[m.left] || io.KeysDown[m.right])
            continue;
        // Held since before the focus came back: taken as the left key, until either is let go.
        io.KeysDown[m.left] = true;
        m_assumed_modifiers |= m.bit;
    }
    update_modifier_flags();
}

void view_controller::key_changed(int key, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    for (const input_queue::modifier_keys& m : input_queue::modifiers) {
        if ((m_assumed_modifiers & m.bit) == 0 || (key != m.left && key != m.right))
            continue;
        // A press of either key is seen from now on; the release of either ends the assumed hold.
        m_assumed_modifiers &= ~m.bit;
        if (!down) {
            io.KeysDown[m.left] = false;
            io.KeysDown[m.right] = false;
            update_modifier_flags();
        }
    }
}

void view_controller::update_modifier_flags() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
    io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
    io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
    io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

// ---- Frame demand ------------------------------------------------------------------------------

void view_controller::release_font_pixels() {
    // The renderer's first frame has copied the atlas into its texture: the CPU copies go.
    if (m_font_pixels_released)
        return;
    m_font_pixels_released = true;
    ImGui::GetIO().Fonts->ClearTexData();
}

bool view_controller::ui_active() const {
    if (g_window_interaction_active)
        return true;
    return m_imgui && ui_in_use(*m_imgui);
}

void view_controller::frame_ended(bool screen_changed) {
    if (m_imgui && m_popups.frame_ended(*m_imgui))
        m_signals.popups_changed = true;
    if (screen_changed)
        m_signals.screen_changed = true;
}

double view_controller::redraw_period() const {
    if (m_close_in_progress || !g_application)
        return 0.0;
    return g_application->redraw_on_demand_seconds();
}

// Work the next main frame would run: the task manager's main-thread queues and completion
// callbacks waiting for their command buffers.
static bool main_frame_work_pending() {
    if (auto* tm = system::task_manager::ptr; tm && tm->m_context) {
        if (!tm->m_context->main_thread_queue.empty() || !tm->m_context->main_thread_pre_frame_queue.empty())
            return true;
    }
    if (auto* rs = system::render_system::ptr) {
        std::lock_guard lock(rs->frame_complete_mutex);
        if (!rs->frame_complete_callbacks.empty())
            return true;
    }
    return false;
}

bool view_controller::frame_needed(frame_timer::clock::time_point now, bool work_ran) {
    if (work_ran)
        m_signals.queued_work = true;
    if (!m_secondary) {
        if (g_redraw_requested.exchange(false) || g_quit_requested)
            m_signals.redraw_requested = true;
        if (main_frame_work_pending())
            m_signals.queued_work = true;
    }
    m_signals.ui_active = ui_active();
    m_signals.caret_change_after = m_imgui ? caret_blink_change_after(*m_imgui) : -1.0;
    const double since = std::chrono::duration<double>(now - m_last_frame).count();
    const double period = redraw_period();
    const bool needed = m_demand.needed(m_signals, period, since);
    if (!needed) {
        m_frame_wanted_since.reset();
    } else {
        const double after = m_demand.wanted_after(m_signals, period, since);
        const auto wanted = m_last_frame + std::chrono::duration_cast<frame_timer::clock::duration>(
                                               std::chrono::duration<double>(after));
        if (!m_frame_wanted_since || wanted < *m_frame_wanted_since)
            m_frame_wanted_since = wanted;
    }
    if (!needed && m_active) {
        // The window settles: memory that start-up, a load or the last frames freed goes back.
        malloc_trim(0);
    }
    m_active = needed;
    return needed;
}

frame_timer::clock::duration view_controller::time_to_idle_frame(frame_timer::clock::time_point now) const {
    const double period = redraw_period();
    if (!(period > 0.0))
        return frame_timer::clock::duration::max();
    const auto due =
        m_last_frame + std::chrono::duration_cast<frame_timer::clock::duration>(
                           std::chrono::duration<double>(frame_demand::idle_frame_after(m_signals, period)));
    return due > now ? due - now : frame_timer::clock::duration::zero();
}

// ---- The frame ---------------------------------------------------------------------------------

void view_controller::draw() {
    if (m_closed || !m_view_loaded || m_paused)
        return;
    if (!m_backend_queue) {
        core::log()->warn("drawInMTKView: commandQueue is null");
        return;
    }
    const auto now = steady::now();
    if (!m_secondary) {
        // Only the time a wanted frame waited counts: an on-demand window idles between frames.
        const std::int32_t count = m_watchdog.main_draw_count();
        const auto wanted_since = m_frame_wanted_since.value_or(steady::time_point{});
        if (const auto gap = m_watchdog.main_draw_call(now, wanted_since); gap > 0)
            core::log()->warn("drawInMTKView: main window draw gap {}ms (count={})", gap, count);
    }
    m_frame_wanted_since.reset();
    const int fps = target_fps();
    m_timer.frame_started(now, fps);
    m_demand.frame_drawn(m_signals);
    m_frame_signals = m_signals;
    m_signals = frame_signals{};
    m_last_frame = now;

    // No drawable while the window is iconified or has no size: skip silently.
    int fb_width = 0, fb_height = 0;
    glfwGetFramebufferSize(m_window, &fb_width, &fb_height);
    if (fb_width <= 0 || fb_height <= 0)
        return;

    const auto lock_start = steady::now();
    std::unique_lock lock(g_draw_mutex);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - lock_start).count();
    if (waited > 50)
        core::log()->warn("drawInMTKView: {} window lock took {}ms", m_secondary ? "secondary" : "main", waited);

    make_current();
    wait_for_frame_slot();
    if (m_secondary)
        frame_secondary(fb_width, fb_height);
    else
        frame_main(fb_width, fb_height);
}

void view_controller::frame_secondary(int fb_width, int fb_height) {
    void* cb = system::new_command_buffer_backend(m_backend_queue, "secondary");
    m_in_flight.add(frame_buffer{cb, true, {0, 0}});
    ImGui_ImplOpenGL3_NewFrame();
    release_font_pixels();
    new_platform_frame();
    ImGui::NewFrame();
    if (g_application)
        g_application->draw_secondary();
    ImGui::Render();
    ImDrawData* draw_data = ImGui::GetDrawData();
    if (draw_data) {
        const bool same = m_presented.record_and_compare(*draw_data, fb_width, fb_height, 0);
        frame_ended(!same && m_presented.recorded());
        m_presented.presented();
    } else {
        frame_ended(false);
    }
    gl::begin_default_framebuffer(fb_width, fb_height);
    gl::render_imgui(draw_data);
    if (ImGui::GetIO().WantSaveIniSettings)
        save_imgui_settings();
    glfwSwapBuffers(m_window);
    system::commit_command_buffer_backend(m_backend_queue, cb);
    if (g_quit_requested)
        glfwSetWindowShouldClose(m_window, GLFW_TRUE);
}

void view_controller::frame_main(int fb_width, int fb_height) {
    frame_buffer& cb =
        m_in_flight.add(frame_buffer{system::new_command_buffer_backend(m_backend_queue, "main"), true, {0, 0}});
    frame_buffer& async_cb =
        m_in_flight.add(frame_buffer{system::new_command_buffer_backend(m_backend_queue, "async"), false, {0, 0}});
    gl::begin_timestamps(cb.timestamps);

    std::memset(m_frame_arena.get(), 0, frame_arena_bytes);
    const std::uint64_t frame = g_current_frame.fetch_add(1) + 1;
    auto* rs = system::render_system::ptr;
    if (rs) {
        rs->frame_index = frame;
        rs->frame_arena_last_used = rs->frame_arena_used;
        rs->frame_arena = reinterpret_cast<char*>(m_frame_arena.get());
        rs->frame_arena_capacity = frame_arena_bytes;
        rs->frame_arena_used = 0;
        rs->frame_start_us = static_cast<double>(system::clock::now_us());
        rs->reset_current_frame_profilers();
        // Completion callbacks are filed under the back end's buffer when there is one.
        rs->command_buffer = cb.key();
        rs->async_command_buffer = async_cb.key();
    }
    if (auto* tm = system::task_manager::ptr) {
        system::scoped_profiler_task scope("main thread events pre-frame", 0xffb98029u);
        tm->process_main_thread_queue_pre_frame();
    }
    ImGui_ImplOpenGL3_NewFrame();
    release_font_pixels();
    new_platform_frame();
    ImGui::NewFrame();
    if (auto* tm = system::task_manager::ptr) {
        system::scoped_profiler_task scope("main thread proc", 0xff71cc2eu);
        tm->process_main_thread_queue();
    }
    if (g_application)
        g_application->draw();
    draw_shell_menu_bar();
    if (rs)
        rs->native_pan_zoom.erase(m_window);

    ImGui::Render();
    ImDrawData* draw_data = ImGui::GetDrawData();
    gl::resolve_texture_ids(draw_data);
    const bool screenshot = rs && rs->screenshot_frame != 0 && rs->screenshot_frame == frame;
    // A frame that would draw what is on screen again, from textures no write changed since, keeps
    // the screen: drawing the interface is most of a frame's cost on a software renderer. So do the
    // frames of pointer moves over the picture and the frames after a tap. Frames with events (an
    // expose among them), asked-for frames and screenshot frames are always drawn.
    const bool same = draw_data && m_presented.record_and_compare(*draw_data, fb_width, fb_height,
                                                                  system::get_globals()->texture_writes);
    const bool keep = same && !screenshot && !m_frame_signals.events && !m_frame_signals.redraw_requested;
    // Of a frame that changes a small part of the screen, such as a caret's blink, only that part is
    // drawn and shown, on the same terms.
    std::optional<screen_area> area;
    if (!keep && draw_data && !screenshot && !m_frame_signals.events && !m_frame_signals.redraw_requested &&
        gl::can_present_area(m_window)) {
        area = m_presented.changed_area();
        if (area &&
            static_cast<std::int64_t>(area->width) * area->height * 4 > static_cast<std::int64_t>(fb_width) * fb_height)
            area.reset();
    }
    // A frame that drew something new is followed by one that shows whether it settled.
    frame_ended(draw_data && !same && m_presented.recorded());
    if (keep) {
        ++m_frames_kept;
        ++g_screen_frames.kept;
    } else {
        if (m_frames_kept > 0)
            core::log()->debug("drawInMTKView: the screen is drawn again after {} frames that kept it", m_frames_kept);
        m_frames_kept = 0;
        ++g_screen_frames.drawn;
        if (area) {
            if (!area->empty())
                gl::render_imgui_area(draw_data, fb_width, fb_height, *area);
        } else {
            gl::begin_default_framebuffer(fb_width, fb_height);
            gl::render_imgui(draw_data);
        }
        if (draw_data)
            m_presented.presented();
        else
            m_presented.forget();
        if (screenshot) {
            take_screenshot(fb_width, fb_height);
            notify_screenshot();
        }
    }
    if (ImGui::GetIO().WantSaveIniSettings)
        save_imgui_settings();

    system::commit_command_buffer_backend(m_backend_queue, async_cb.backend);
    if (area) {
        if (!area->empty())
            gl::present_area(m_window, fb_height, *area);
    } else if (!keep) {
        glfwSwapBuffers(m_window);
    }
    gl::end_timestamp(cb.timestamps);
    system::commit_command_buffer_backend(m_backend_queue, cb.backend);

    if (auto* resources = system::resource_system::ptr)
        resources->process_delete_queue(frame);
    if (auto* pool = system::texture_pool::ptr)
        pool->release_unused(250, 8);
    // The frame's buffers are committed: nothing may file work under them any more.
    if ((rs = system::render_system::ptr)) {
        rs->command_buffer = nullptr;
        rs->async_command_buffer = nullptr;
    }
    if (g_quit_requested) {
        glfwSetWindowShouldClose(m_window, GLFW_TRUE);
        window_will_close();
    }
}

// ---- Completion and screenshots ----------------------------------------------------------------

void view_controller::poll_completions() {
    if (m_closed)
        return;
    glfwMakeContextCurrent(m_window);
    system::poll_command_queue_backend(m_backend_queue);
}

void view_controller::wait_for_frame_slot() {
    const std::size_t slot = m_secondary ? secondary_frame_slot_wait : main_frame_slot_wait;
    system::wait_for_frame_slot_backend(m_backend_queue, slot);
    m_in_flight.complete_all_but_newest(slot - 1, [this](frame_buffer& b) { complete(b); });
}

void view_controller::complete(frame_buffer& buffer) {
    double gpu_start_s = 0.0, gpu_end_s = 0.0;
    gl::take_timestamps(buffer.timestamps, gpu_start_s, gpu_end_s);
    if (m_secondary)
        return;
    if (!buffer.main) {
        execute_async_complete_frame_callbacks(buffer.key());
        return;
    }
    system::log_gpu_task("render", gpu_start_s, gpu_end_s, 0xff71cc2eu);
    g_execution_duration_ms = (gpu_end_s - gpu_start_s) * 1000.0;
    execute_complete_frame_callbacks(buffer.key());
}

void view_controller::take_screenshot(int width, int height) {
    screen_texture& entry = m_screen_texture[m_screen_texture_idx & 1u];
    int w = 0, h = 0;
    system::texture::pixel_format format{};
    if (entry.texture && (!gl::texture_size(entry.texture, w, h, format) || w != width || h != height)) {
        gl::release_screen_texture(entry.texture);
        entry.texture = {};
    }
    if (!entry.texture)
        entry.texture = gl::new_screen_texture(width, height);
    if (!entry.texture)
        return; // dropped: no texture for the copy
    gl::copy_default_framebuffer(entry.texture, width, height);
    entry.frame = g_current_frame;
    ++m_screen_texture_idx;
}

void view_controller::notify_screenshot() {
    auto* rs = system::render_system::ptr;
    auto* tm = system::task_manager::ptr;
    if (!rs || !rs->screenshot_callback || !tm || m_screen_texture_idx == 0)
        return;
    const screen_texture entry = m_screen_texture[1u - (m_screen_texture_idx & 1u)];
    tm->enqueue_main_thread("", [entry] {
        auto* render = system::render_system::ptr;
        if (render && render->screenshot_callback)
            render->screenshot_callback(entry.texture, entry.frame);
    });
}

// ---- The close ---------------------------------------------------------------------------------

void view_controller::save_imgui_settings() {
    ImGuiIO& io = ImGui::GetIO();
    io.WantSaveIniSettings = false;
    if (m_ini_path.empty())
        return;
    std::size_t size = 0;
    const char* data = ImGui::SaveIniSettingsToMemory(&size);
    if (!core::write_file_atomically(std::span<const char>(data, size), m_ini_path))
        core::log()->error("save_imgui_settings: could not write the layout file ({})", m_ini_path);
}

void view_controller::teardown_imgui() {
    make_current();
    save_imgui_settings();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImPlot3D::DestroyContext(m_implot3d);
    ImGui::ForgetMousePressAges();
    ImGui::DestroyContext(m_imgui);
    m_implot3d = nullptr;
    m_imgui = nullptr;
}

void view_controller::window_will_close() {
    if (m_closed)
        return;
    m_closed = true;
    if (!m_secondary)
        log_screen_frames();
    const app_settings& s = g_app_settings;
    if (!m_secondary && s.detach_on_modal_close && s.modal) {
        m_close_in_progress = true;
        glfwSetWindowUserPointer(m_window, nullptr);
    }
    glfwMakeContextCurrent(m_window);
    system::wait_idle_command_queue_backend(m_backend_queue);
    m_in_flight.complete_all([this](frame_buffer& b) { complete(b); });

    if (m_secondary) {
        const std::string text = secondary_window_geometry_string(m_window);
        core::log()->info("secondary_window: save on close {}", text);
        if (g_application) {
            g_application->save_secondary_window_geometry(text);
            g_application->sync_config_now();
        }
        teardown_imgui();
        system::destroy_command_queue_backend(m_backend_queue);
        m_backend_queue = nullptr;
        if (g_secondary_wnd == m_window)
            g_secondary_wnd = nullptr;
        if (g_application) {
            g_application->set_secondary_window_enabled(false);
            if (!g_app_shutting_down)
                g_application->save_secondary_window_open(false);
        }
    } else {
        g_app_shutting_down = true;
        secondary_main_window_closing();
        make_current();
        if (g_application)
            g_application->shutdown();
        make_current();
        for (auto& entry : m_screen_texture) {
            if (entry.texture)
                gl::release_screen_texture(entry.texture);
            entry = {};
        }
        ImGui::SetTextureLookup(nullptr);
        // Before the render layer, whose logger their tasks may still write to.
        if (std::exchange(m_core_workers, false))
            core::task_manager::stop();
        system::wait_idle_command_queue_backend(m_backend_queue);
        system::release();
        system::destroy_command_queue_backend(m_backend_queue);
        system::destroy_device_backend(m_backend_device);
        m_backend_queue = m_backend_device = nullptr;
        teardown_imgui();
    }
    glfwSetWindowUserPointer(m_window, nullptr);
    glfwDestroyWindow(m_window);
    if (g_main_wnd == m_window)
        g_main_wnd = nullptr;
    m_window = nullptr;
    if (!m_secondary && g_application)
        g_application->on_exit();
}

} // namespace orvo::shell

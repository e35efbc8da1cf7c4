// The test application as a program for the smoke script: an ordinary run (menus, settings' window
// rectangle) until SIGTERM, or with --modal a modal run that quits after a few frames and reports
// that run() returned. Argument: the log file.
#include <cstdio>
#include <cstring>

#include "tests/app/shell_test_app.h"
#include "tests/support/glfw_teardown.h"

int main(int argc, char** argv) {
    const bool modal = argc > 2 && std::strcmp(argv[2], "--modal") == 0;
    static orvo::test::shell_test_app app;
    orvo::app_settings settings;
    settings.title = "Halcyra Shell Smoke";
    settings.log_path = argc > 1 ? argv[1] : nullptr;
    settings.window_x = 10;
    settings.window_y = 10;
    settings.window_width = 480;
    settings.window_height = 270;
    settings.modal = modal;
    app.quit_after_frames = modal ? 10 : 0;
    orvo::app::run(app, settings);
    std::printf("run returned after %zu frames\n", app.draw_times.size());
    // The GL driver's threads end before the leak check at exit.
    orvo::test::end_glfw();
    return 0;
}

// The test application as a program for the smoke script: an ordinary run (menus, settings' window
// rectangle) until SIGTERM, or with --modal a modal run that quits after a few frames and reports
// that run() returned, or with --open-dialog an ordinary run that shows the Open dialog in its third
// frame. Argument: the log file.
#include <cstdio>
#include <cstring>
#include <string>

#include "orvo/core/file_dialogs.h"

#include "tests/app/shell_test_app.h"
#include "tests/support/program_end.h"

int main(int argc, char** argv) {
    // The GL driver's threads end before the leak check at exit.
    orvo::test::end_window_system_at_exit();
    const bool modal = argc > 2 && std::strcmp(argv[2], "--modal") == 0;
    const bool open_dialog = argc > 2 && std::strcmp(argv[2], "--open-dialog") == 0;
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
    if (open_dialog) {
        app.at_frame[3] = [](orvo::test::shell_test_app&) {
            std::string path;
            const bool chosen = orvo::core::file_dialogs::open("", path);
            std::printf("dialog closed (%s)\n", chosen ? path.c_str() : "cancelled");
            std::fflush(stdout);
        };
    }
    orvo::app::run(app, settings);
    std::printf("run returned after %zu frames\n", app.draw_times.size());
    return 0;
}

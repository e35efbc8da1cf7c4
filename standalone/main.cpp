// Halcyra Standalone entry point.
#include "orvo/core/fs.h"
#include "orvo/core/logger.h"
#include "orvo/core/string_utils.h"
#include "orvo/core/utils.h"

int main() {
    using namespace orvo;
    const std::string user_dir = fs::combine(core::utils::get_app_data_dir(false), "Halcyra");
    core::start_logger(fs::combine(user_dir, "preset_editor.log"), core::LogLevel::Default);
    core::log()->info("{}", core::string_utils::string_format_to("Halcyra Standalone {}.{}.{} | 2022{}", 4, 0, 7, ""));
    core::log()->info("Per-user folder: {}", user_dir);
    core::shutdown_logger();
    return 0;
}

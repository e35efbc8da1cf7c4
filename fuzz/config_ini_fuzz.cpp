// The per-user "config.ini" reader. It reads only the file in the user's settings folder, so the
// process points XDG_CONFIG_HOME and HOME at a scratch folder and writes each input there.
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "standalone/config_utils.h"
#include "standalone/file_utils.h"

namespace {

const orvo::fuzz::scratch_dir& scratch() {
    static const orvo::fuzz::scratch_dir dir;
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string home = scratch().path().string();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    // The reader must not see anything outside the scratch folder.
    if (hyc::FileUtils::get_false_color_ofx_config_path().rfind(home + "/", 0) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    scratch().write("Halcyra/config.ini", data, size);
    static_cast<void>(hyc::ConfigUtils::read_false_color_ofx_config());
    return 0;
}

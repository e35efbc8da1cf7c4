// The folder the image benchmarks write their files to: ORVO_BENCH_IMAGE_DIR when set, kept after
// the run, else a fresh folder under the temporary one, removed at exit.
#pragma once

#include <boost/filesystem.hpp>

#include <cstdlib>
#include <string>

namespace orvo::bench {

namespace bfs = boost::filesystem;

struct bench_folder {
    std::string path;
    bool keep = false;
    ~bench_folder() {
        boost::system::error_code ec;
        if (!keep)
            bfs::remove_all(path, ec);
    }
};

// `model` names the fresh folder, as boost's unique_path takes it ("orvo-bench-%%%%").
inline const std::string& image_bench_dir(const char* model) {
    static const bench_folder dir = [model] {
        bench_folder f;
        if (const char* named = std::getenv("ORVO_BENCH_IMAGE_DIR"); named && *named) {
            f.path = named;
            f.keep = true;
        } else {
            f.path = (bfs::temp_directory_path() / bfs::unique_path(model)).string();
        }
        bfs::create_directories(f.path);
        return f;
    }();
    return dir.path;
}

} // namespace orvo::bench

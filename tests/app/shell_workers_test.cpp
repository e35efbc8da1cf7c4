// The core task manager's workers in a program on the shell: the start-up leaves them running, one
// per usable hardware thread but the main thread's (at least one); a deflate TIFF loaded in a frame
// decodes its bands on them and on no thread made for the load, whether the project's decoder or the
// library reads it; a load while every worker is busy elsewhere still finishes, on the loading
// thread; the shutdown joins them. A manager that already ran before the start-up is left alone.
#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "orvo/app/app.h"
#include "orvo/core/task_manager.h"
#include "orvo/image/image.h"
#include "orvo/system/task_manager.h"
#include "tests/app/shell_test_app.h"
#include "tests/app/shell_window_fixture.h"

namespace {

using orvo::core::task_manager;

constexpr std::uint32_t pic_w = 1536, pic_h = 1024;

// Noise with smooth rows, so that inflating costs what a photograph's does.
std::uint8_t sample_at(std::uint32_t x, std::uint32_t y, std::uint32_t c) {
    std::uint32_t h = x * 73856093u ^ y * 19349663u ^ (c + 1) * 83492791u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return y % 4 == 0 ? std::uint8_t(x + c) : std::uint8_t(h >> 24);
}

// A deflate TIFF in strips of 16 rows (64 bands): RGB, which the project's decoder reads, or
// indices into a grey palette, which the library reads while the strips are inflated beside it.
void write_deflate_tiff(const std::string& path, bool palette) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr) << path;
    const std::uint32_t channels = palette ? 1 : 3;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, pic_w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, pic_h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint16_t> grey(256);
    for (std::uint32_t i = 0; i < 256; ++i)
        grey[i] = std::uint16_t(i * 257);
    if (palette)
        TIFFSetField(t, TIFFTAG_COLORMAP, grey.data(), grey.data(), grey.data());
    std::vector<std::uint8_t> row(pic_w * channels);
    for (std::uint32_t y = 0; y < pic_h; ++y) {
        for (std::uint32_t x = 0; x < pic_w; ++x)
            for (std::uint32_t c = 0; c < channels; ++c)
                row[x * channels + c] = sample_at(x, y, c);
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
    TIFFClose(t);
}

// Whether the load holds the file's pixels, alpha 255.
bool holds_the_picture(const orvo::image::image& img, bool palette) {
    if (img.get_width() != pic_w || img.get_height() != pic_h || img.channels != 4 || img.bits_per_channel != 8)
        return false;
    const auto* p = img.get_pixels();
    for (std::uint32_t y = 0; y < pic_h; ++y)
        for (std::uint32_t x = 0; x < pic_w; ++x, p += 4)
            for (std::uint32_t c = 0; c < 4; ++c)
                if (p[c] != (c == 3 ? 255 : sample_at(x, y, palette ? 0 : c)))
                    return false;
    return true;
}

std::set<int> thread_ids() {
    std::set<int> ids;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                ids.insert(std::stoi(e->d_name));
        ::closedir(d);
    }
    return ids;
}

// Threads of the process named as the task managers' workers (both pools use the name).
int named_workers() {
    int n = 0;
    for (const int id : thread_ids()) {
        std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
        std::string name;
        std::getline(comm, name);
        n += name.rfind("task_manager::w", 0) == 0;
    }
    return n;
}

double cpu_seconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU time of the core manager's workers so far; read on the thread that started them.
double core_workers_cpu_seconds() {
    double total = 0.0;
    for (auto& t : task_manager::m_context->threads) {
        clockid_t clock{};
        if (::pthread_getcpuclockid(t.native_handle(), &clock) == 0)
            total += cpu_seconds(clock);
    }
    return total;
}

// Records every thread of the process that was not there when it started, until it is stopped.
class new_thread_watch {
public:
    new_thread_watch() : m_before(thread_ids()), m_thread([this] { run(); }) {}
    ~new_thread_watch() { stop(); }
    std::set<int> stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_seen;
    }

private:
    void run() {
        m_self = ::gettid();
        while (!m_stop) {
            for (const int id : thread_ids())
                if (id != m_self && !m_before.count(id))
                    m_seen.insert(id);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    std::set<int> m_before;
    std::set<int> m_seen;
    int m_self = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

int usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 1;
}

class ShellWorkers : public orvo::test::ShellRun {
protected:
    void SetUp() override {
        ShellRun::SetUp();
        settings_.modal = false; // the program's own run
        picture_ = (dir_ / "deflate.tif").string();
        write_deflate_tiff(picture_, false);
        palette_ = (dir_ / "deflate_palette.tif").string();
        write_deflate_tiff(palette_, true);
    }
    std::string picture_, palette_;
};

TEST_F(ShellWorkers, StartUpRunsAFixedPoolThatLoadsDecodeOnAndShutdownJoinsIt) {
    ASSERT_FALSE(task_manager::m_context) << "a manager runs before the test";
    ASSERT_EQ(named_workers(), 0);
    const int expected = std::max(1, usable_processors() - 1);

    orvo::test::shell_test_app app;
    app.quit_after_frames = 600; // ends a run whose steps stall
    int during_run_named = 0, system_workers = 0;
    app.steps.push_back({nullptr, [&](orvo::test::shell_test_app&) {
                             ASSERT_TRUE(task_manager::m_context) << "the start-up left no core workers";
                             EXPECT_EQ(int(task_manager::m_context->threads.size()), expected);
                             during_run_named = named_workers();
                             if (auto* tm = orvo::system::task_manager::ptr)
                                 system_workers = int(tm->worker_count());
                         }});
    app.steps.push_back({nullptr, [&](orvo::test::shell_test_app&) {
                             ASSERT_TRUE(task_manager::m_context);
                             {
                                 // Whatever a first load of each sets up once is not counted.
                                 orvo::image::image first;
                                 ASSERT_TRUE(first.load(picture_));
                                 ASSERT_TRUE(first.load(palette_));
                             }
                             const double workers_before = core_workers_cpu_seconds();
                             const double caller_before = cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
                             new_thread_watch watch;
                             for (int i = 0; i < 4; ++i) {
                                 orvo::image::image img;
                                 ASSERT_TRUE(img.load(picture_)) << "load " << i;
                                 EXPECT_TRUE(holds_the_picture(img, false)) << "load " << i;
                             }
                             const double workers = core_workers_cpu_seconds() - workers_before;
                             const double caller = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - caller_before;
                             // The library's read of deflate strips, checked beside it.
                             for (int i = 0; i < 4; ++i) {
                                 orvo::image::image img;
                                 ASSERT_TRUE(img.load(palette_)) << "palette load " << i;
                                 EXPECT_TRUE(holds_the_picture(img, true)) << "palette load " << i;
                             }
                             const std::set<int> made = watch.stop();
                             EXPECT_TRUE(made.empty()) << made.size() << " threads made during the loads";
                             // Waking to find every band taken costs microseconds; decoding bands
                             // costs a share of what the loading thread spends.
                             EXPECT_GT(workers, caller / 10)
                                 << "workers " << workers << " s against the loading thread's " << caller << " s";
                         }});
    app.steps.push_back({nullptr, [&](orvo::test::shell_test_app&) {
                             ASSERT_TRUE(task_manager::m_context);
                             // Every worker held by other work: the loading thread decodes every band.
                             struct hold {
                                 std::atomic<int> held{0};
                                 std::atomic<bool> release{false};
                             };
                             const auto h = std::make_shared<hold>(); // outlives this frame in the tasks
                             for (int i = 0; i < expected; ++i)
                                 task_manager::enqueue("held", [h] {
                                     h->held.fetch_add(1);
                                     h->release.wait(false);
                                 });
                             while (h->held.load() < expected)
                                 std::this_thread::yield();
                             orvo::image::image img;
                             const bool loaded = img.load(picture_) && holds_the_picture(img, false);
                             orvo::image::image pal;
                             const bool palette_loaded = pal.load(palette_) && holds_the_picture(pal, true);
                             h->release = true;
                             h->release.notify_all();
                             EXPECT_TRUE(loaded);
                             EXPECT_TRUE(palette_loaded);
                         }});
    orvo::app::run(app, settings_);

    EXPECT_EQ(app.next_step, app.steps.size()) << "the run ended before its steps";
    EXPECT_EQ(during_run_named, system_workers + expected) << "core and render workers while the program ran";
    EXPECT_FALSE(task_manager::m_context) << "the shutdown left the core workers running";
    EXPECT_EQ(named_workers(), 0) << "worker threads left after the shutdown";
}

TEST_F(ShellWorkers, AManagerStartedBeforeTheRunKeepsItsWorkersThroughIt) {
    task_manager::start(2);
    ASSERT_TRUE(task_manager::m_context);
    orvo::test::shell_test_app app;
    app.quit_after_frames = 600;
    std::size_t during = 0;
    app.steps.push_back({nullptr, [&](orvo::test::shell_test_app&) {
                             if (task_manager::m_context)
                                 during = task_manager::m_context->threads.size();
                         }});
    orvo::app::run(app, settings_);
    EXPECT_EQ(during, 2u);
    ASSERT_TRUE(task_manager::m_context) << "the shutdown stopped a manager the shell did not start";
    EXPECT_EQ(task_manager::m_context->threads.size(), 2u);
    task_manager::stop();
}

} // namespace

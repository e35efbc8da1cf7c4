#include "standalone/kept_buffer_release.h"

#include "orvo/image/image.h"

namespace hyc {

void kept_buffer_release::after_load() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        due_ = std::chrono::steady_clock::now() + delay_;
        if (!thread_.joinable())
            thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    wake_.notify_all();
}

void kept_buffer_release::run(std::stop_token stop) {
    std::unique_lock<std::mutex> held(lock_);
    while (!stop.stop_requested()) {
        if (!due_) {
            wake_.wait(held, stop, [this] { return due_.has_value(); });
            continue;
        }
        const auto due = *due_;
        if (std::chrono::steady_clock::now() < due) {
            // A later load moves the time on.
            wake_.wait_until(held, stop, due, [this, due] { return !due_ || *due_ != due; });
            continue;
        }
        due_.reset();
        held.unlock();
        orvo::image::pixel_storage::drop_spare();
        held.lock();
    }
}

} // namespace hyc

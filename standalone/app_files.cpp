// Picture loading with the user's message when it fails, folder stepping and the fitted picture
// widget of the application.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include <imgui.h>

#include "orvo/app/imgui/widgets.h"
#include "orvo/core/fs.h"
#include "orvo/core/logger.h"
#include "orvo/image/image.h"
#include "orvo/system/resource_system.h"
#include "standalone/app.h"
#include "standalone/app_texture_desc.h"
#include "standalone/picture_pixels.h"

namespace hyc {

namespace sys = orvo::system;

namespace {

std::string base_name(const std::string& path) {
    const std::size_t sep = path.find_last_of('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Why the loader found no picture in `path`, as a sentence for the user: what the file system says,
// else that the contents are no picture this program reads.
std::string unread_reason(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (st.type() == std::filesystem::file_type::not_found) {
        return "The file does not exist.";
    }
    if (ec) {
        return "It cannot be reached: " + ec.message() + ".";
    }
    if (st.type() == std::filesystem::file_type::directory) {
        return "It is a folder, not a file.";
    }
    if (st.type() != std::filesystem::file_type::regular) {
        return "It is not a regular file.";
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "It cannot be read: " + std::string(std::strerror(errno)) + ".";
    }
    if (in.peek() == std::ifstream::traits_type::eof()) {
        return "The file is empty.";
    }
    return "It is damaged, truncated or not in a picture format this program reads.";
}

} // namespace

void a::report_load_failure(const std::string& path, const std::string& reason) {
    orvo::core::log()->error("a::load_from_file: could not open {}: {}", path, reason);
    user_message = "Could not open " + base_name(path) + ".\n" + reason;
}

void a::load_from_file(const std::string& path) {
    try {
        orvo::image::image img;
        if (!img.load(path)) {
            report_load_failure(path, unread_reason(path));
            return;
        }
        std::vector<std::uint8_t> scratch;
        const picture_upload pixels = picture_rgba(img, scratch);
        if (pixels.bytes.empty()) {
            report_load_failure(path, fmt::format("Its pixel layout ({} channels of {} bits) is not supported.",
                                                  img.channels, img.bits_per_channel));
            return;
        }
        const std::uint32_t w = img.get_width();
        const std::uint32_t h = img.get_height();
        sys::resource_system* res = sys::resource_system::ptr;
        if (res == nullptr) {
            return;
        }
        sys::texture_desc desc =
            picture_texture_desc(static_cast<int>(w), static_cast<int>(h), pixels.bytes.data(), pixels.bytes.size());
        desc.format = pixels.format;
        const sys::texture picture = res->new_texture(desc);
        const sys::texture target = res->new_texture(result_target_desc(static_cast<int>(w), static_cast<int>(h)));
        // A handle whose GPU texture could not be made (a side beyond the driver's limit) shows nothing.
        if (res->get_texture_handle(picture) == nullptr || res->get_texture_handle(target) == nullptr) {
            res->release(picture);
            res->release(target);
            report_load_failure(path, fmt::format("The graphics driver cannot hold a picture of {} x {} pixels.", w, h));
            return;
        }
        // GPU work of this and the previous frames may still read the old picture and target.
        res->enqueue_release(image_texture);
        res->enqueue_release(result_texture);
        image_texture = picture;
        result_texture = target;
        current_path = path;
    } catch (const std::bad_alloc&) {
        report_load_failure(path, "There is not enough memory for the picture.");
    } catch (const std::exception& e) {
        report_load_failure(path, std::string("Loading it failed: ") + e.what());
    } catch (...) {
        report_load_failure(path, "Loading it failed with an unknown error.");
    }
}

void a::step_file(int direction) {
    if (current_path.empty()) {
        return;
    }
    const std::size_t sep = current_path.find_last_of('/');
    const std::string folder = sep == std::string::npos ? std::string(".") : current_path.substr(0, sep);
    std::vector<std::string> entries;
    int index = -1;
    orvo::fs::enum_dir(
        folder,
        [&](const std::string& entry) {
            // Folders, FIFOs, devices and sockets are no pictures (opening a FIFO would block).
            if (!orvo::fs::is_regular_file(entry)) {
                return;
            }
            if (entry == current_path) {
                index = static_cast<int>(entries.size());
            }
            entries.push_back(entry);
        },
        false);
    if (index < 0) {
        return;
    }
    const int n = static_cast<int>(entries.size());
    const int next = ((index + direction) % n + n) % n;
    load_from_file(entries[static_cast<std::size_t>(next)]);
}

void a::load_next_file() {
    step_file(1);
}

void a::load_previous_file() {
    step_file(-1);
}

glm::vec2 ImageFitCentered(orvo::system::texture texture) {
    sys::resource_system* res = sys::resource_system::ptr;
    if (res == nullptr || !texture) {
        return {0.0f, 0.0f};
    }
    const sys::texture_data* data = res->get_texture_data(texture);
    if (data == nullptr || data->desc.width <= 0 || data->desc.height <= 0) {
        return {0.0f, 0.0f};
    }
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float w = static_cast<float>(data->desc.width);
    const float h = static_cast<float>(data->desc.height);
    ImVec2 size(w, h);
    if (w > avail.x || h > avail.y) {
        if (avail.y / h > avail.x / w) {
            size = ImVec2(avail.x, h * avail.x / w);
        } else {
            size = ImVec2(w * avail.y / h, avail.y);
        }
    }
    const ImVec2 offset((avail.x - size.x) * 0.5f, (avail.y - size.y) * 0.5f);
    if (offset.x > 0.0f || offset.y > 0.0f) {
        const ImVec2 cursor = ImGui::GetCursorPos();
        ImGui::SetCursorPos(ImVec2(cursor.x + std::max(offset.x, 0.0f), cursor.y + std::max(offset.y, 0.0f)));
    }
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRect(ImVec2(p.x - 2.0f, p.y - 2.0f), ImVec2(p.x + size.x + 2.0f, p.y + size.y + 2.0f),
                                        0xff000000, 0.0f, 0, 2.0f);
    ImGui::Image(texture, size, ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
    return {size.x, size.y};
}

} // namespace hyc

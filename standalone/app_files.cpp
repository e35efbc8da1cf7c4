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
#include "standalone/name_order.h"
#include "standalone/picture_pixels.h"

namespace hyc {

namespace sys = orvo::system;

namespace {

std::string base_name(const std::string& path) {
    const std::size_t sep = path.find_last_of('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Why the loader found no picture in `path`, as a sentence for the user: what the file system says,
// the size the file states when that alone was refused, else that the contents are no picture this
// program reads.
std::string unread_reason(const std::string& path, const orvo::image::image& img) {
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
    if (img.refused_width != 0 && img.refused_height != 0) {
        return fmt::format("It is {} x {} pixels; this program opens pictures of up to 65535 pixels a side and {} "
                           "pixels in all.",
                           img.refused_width, img.refused_height, orvo::image::k_max_decoded_pixels);
    }
    return "It is damaged, truncated or not in a picture format this program reads.";
}

} // namespace

void a::report_load_failure(const std::string& path, const std::string& reason) {
    orvo::core::log()->error("a::load_from_file: could not open {}: {}", path, reason);
    user_message = "Could not open " + base_name(path) + ".\n" + reason;
}

void a::load_from_file(const std::string& path) {
    std::string reason;
    if (!open_picture(path, reason) && !reason.empty()) {
        report_load_failure(path, reason);
    }
}

bool a::open_picture(const std::string& path, std::string& reason) {
    const bool opened = read_picture(path, reason);
    // The record of the picture is gone now, its buffer kept for the next load.
    kept_buffer.after_load();
    return opened;
}

bool a::read_picture(const std::string& path, std::string& reason) {
    try {
        orvo::image::image img;
        if (!img.load(path)) {
            reason = unread_reason(path, img);
            return false;
        }
        std::vector<std::uint8_t> scratch;
        const picture_upload pixels = picture_rgba(img, scratch);
        if (pixels.bytes.empty()) {
            reason = fmt::format("Its pixel layout ({} channels of {} bits) is not supported.", img.channels,
                                 img.bits_per_channel);
            return false;
        }
        const std::uint32_t w = img.get_width();
        const std::uint32_t h = img.get_height();
        sys::resource_system* res = sys::resource_system::ptr;
        if (res == nullptr) {
            return false;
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
            reason = fmt::format("The graphics driver cannot hold a picture of {} x {} pixels.", w, h);
            return false;
        }
        // GPU work of this and the previous frames may still read the old picture and target.
        res->enqueue_release(image_texture);
        res->enqueue_release(result_texture);
        image_texture = picture;
        result_texture = target;
        ++picture_serial;
        current_path = path;
        return true;
    } catch (const std::bad_alloc&) {
        reason = "There is not enough memory for the picture.";
    } catch (const std::exception& e) {
        reason = std::string("Loading it failed: ") + e.what();
    } catch (...) {
        reason = "Loading it failed with an unknown error.";
    }
    return false;
}

void a::step_file(int direction) {
    if (current_path.empty()) {
        return;
    }
    const std::size_t sep = current_path.find_last_of('/');
    const std::string folder = sep == std::string::npos ? std::string(".") : current_path.substr(0, sep);
    std::vector<std::string> entries;
    orvo::fs::enum_dir(
        folder,
        [&](const std::string& entry) {
            // Folders, FIFOs, devices and sockets are no pictures (opening a FIFO would block).
            if (orvo::fs::is_regular_file(entry)) {
                entries.push_back(entry);
            }
        },
        false);
    // The order a file manager shows: by name, numbers in names as numbers.
    const auto by_name = [](const std::string& x, const std::string& y) { return name_order_less(x, y); };
    std::sort(entries.begin(), entries.end(), by_name);
    const auto at = std::lower_bound(entries.begin(), entries.end(), current_path, by_name);
    const bool listed = at != entries.end() && *at == current_path;
    // A current picture that left the folder still has its place in the order.
    const std::size_t place = static_cast<std::size_t>(at - entries.begin());
    const std::size_t n = entries.size();
    const std::size_t others = listed ? n - 1 : n;
    // Entries that fail are passed over in the direction of the step, one log line each.
    for (std::size_t k = 0; k < others; ++k) {
        const std::size_t i = direction > 0 ? (place + (listed ? 1 : 0) + k) % n : (place + n - 1 - k) % n;
        std::string reason;
        if (open_picture(entries[i], reason)) {
            return;
        }
        orvo::core::log()->warn("a::step_file: passed over {}: {}", entries[i], reason);
    }
    // No other entry opens: the current picture is reloaded, as in a folder that holds only it.
    if (listed) {
        std::string reason;
        if (!open_picture(current_path, reason)) {
            orvo::core::log()->warn("a::step_file: passed over {}: {}", current_path, reason);
        }
    }
    if (others == 0) {
        return;
    }
    orvo::core::log()->warn("a::step_file: no other picture of {} opens", folder);
    // Said once for the current picture, not at every press.
    if (stepping_dead_end != current_path) {
        stepping_dead_end = current_path;
        user_message = "No other picture in this folder opens.";
    }
}

void a::load_next_file() { step_file(1); }

void a::load_previous_file() { step_file(-1); }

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
    ImGui::GetWindowDrawList()->AddRect(ImVec2(p.x - 2.0f, p.y - 2.0f),
                                        ImVec2(p.x + size.x + 2.0f, p.y + size.y + 2.0f), 0xff000000, 0.0f, 0, 2.0f);
    ImGui::Image(texture, size, ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 1), ImVec4(0, 0, 0, 0));
    return {size.x, size.y};
}

} // namespace hyc

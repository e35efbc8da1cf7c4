#include "orvo/app/presented_frame.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include <imgui.h>

namespace orvo::shell {
namespace {

// Appends values field by field: struct padding never takes part in a comparison.
class record_writer {
public:
    explicit record_writer(std::vector<std::byte>& out) : m_out(out) { m_out.clear(); }

    template <typename T>
    void value(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&v, sizeof v);
    }
    void bytes(const void* p, std::size_t n) {
        if (n == 0)
            return;
        const std::size_t at = m_out.size();
        m_out.resize(at + n);
        std::memcpy(m_out.data() + at, p, n);
    }

private:
    std::vector<std::byte>& m_out;
};

// ImDrawVert's fields fill it: its bytes are its values.
static_assert(sizeof(ImDrawVert) == sizeof(ImVec2) * 2 + sizeof(ImU32));

// False when the frame holds a command that runs code of its own instead of drawing vertices.
bool write_record(std::vector<std::byte>& out, const ImDrawData& d, int fb_width, int fb_height,
                  std::uint64_t texture_writes) {
    record_writer w(out);
    w.value(fb_width);
    w.value(fb_height);
    w.value(texture_writes);
    for (const ImVec2& v : {d.DisplayPos, d.DisplaySize, d.FramebufferScale}) {
        w.value(v.x);
        w.value(v.y);
    }
    w.value(d.CmdListsCount);
    for (int i = 0; i < d.CmdListsCount; ++i) {
        const ImDrawList& list = *d.CmdLists[i];
        w.value(list.CmdBuffer.Size);
        w.value(list.VtxBuffer.Size);
        w.value(list.IdxBuffer.Size);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback)
                return false;
            w.value(cmd.ClipRect.x);
            w.value(cmd.ClipRect.y);
            w.value(cmd.ClipRect.z);
            w.value(cmd.ClipRect.w);
            w.value(cmd.TextureId);
            w.value(cmd.VtxOffset);
            w.value(cmd.IdxOffset);
            w.value(cmd.ElemCount);
        }
        w.bytes(list.VtxBuffer.Data, sizeof(ImDrawVert) * static_cast<std::size_t>(list.VtxBuffer.Size));
        w.bytes(list.IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<std::size_t>(list.IdxBuffer.Size));
    }
    return true;
}

} // namespace

bool presented_frame::record_and_compare(const ImDrawData& draw_data, int fb_width, int fb_height,
                                         std::uint64_t texture_writes) {
    m_taken_valid = write_record(m_taken, draw_data, fb_width, fb_height, texture_writes);
    m_recorded = m_taken_valid;
    return m_taken_valid && m_shown_valid && m_taken == m_shown;
}

void presented_frame::presented() {
    std::swap(m_shown, m_taken);
    m_shown_valid = m_taken_valid;
    m_taken_valid = false;
}

} // namespace orvo::shell

/*
 * Each ImGui frame is flattened into a byte record, so comparing two frames is a comparison of two
 * vectors. record_and_compare fills m_taken, and presented swaps it into m_shown once the frame is
 * on screen. Between those two calls, changed_area can decode both records into triangles and
 * bound the ones that differ. The writer and the reader must agree on field order and sizes, as
 * the record carries no tags.
 */
#include "orvo/app/presented_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include <imgui.h>

namespace orvo::shell {
namespace {

// Appends values field by field: struct padding never takes part in a comparison.
class record_writer {
public:
    // Clearing keeps the vector's capacity, so a buffer reused from frame to frame seldom has to
    // allocate.
    explicit record_writer(std::vector<std::byte>& out) : m_out(out) { m_out.clear(); }

    template <typename T>
    void value(const T& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&v, sizeof v);
    }
    void bytes(const void* p, std::size_t n) {
        // An empty ImGui buffer may have a null data pointer, which must not reach memcpy.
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
    // These six floats close the header. A field added before the list count must also be added to
    // header_bytes and to the header reads in changed_area.
    for (const ImVec2& v : {d.DisplayPos, d.DisplaySize, d.FramebufferScale}) {
        w.value(v.x);
        w.value(v.y);
    }
    // The header ends here; the lists follow.
    w.value(d.CmdListsCount);
    for (int i = 0; i < d.CmdListsCount; ++i) {
        const ImDrawList& list = *d.CmdLists[i];
        w.value(list.CmdBuffer.Size);
        w.value(list.VtxBuffer.Size);
        w.value(list.IdxBuffer.Size);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // The record is left half written here; record_and_compare marks it invalid, so it is
            // never decoded.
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

// With 4-byte int and float this is 8 + 8 + 24 = 40 bytes, the offset at which the list count
// begins.
constexpr std::size_t header_bytes = 2 * sizeof(int) + sizeof(std::uint64_t) + 6 * sizeof(float);

// Reads a record back, field by field in the order write_record wrote them.
class record_reader {
public:
    explicit record_reader(const std::vector<std::byte>& in) : m_in(in) {}

    template <typename T>
    T value() {
        T v{};
        // Values sit at whatever offset the previous ones ended, so they are copied out rather
        // than read through a cast pointer, which could be misaligned.
        std::memcpy(&v, m_in.data() + m_at, sizeof v);
        m_at += sizeof v;
        return v;
    }
    // The returned pointer points into the record itself and holds only while that vector is
    // neither resized nor destroyed.
    const std::byte* skip(std::size_t n) {
        const std::byte* p = m_in.data() + m_at;
        m_at += n;
        return p;
    }

private:
    const std::vector<std::byte>& m_in;
    std::size_t m_at = 0;
};

// One vertex of a triangle as the renderer draws it, with the clip rectangle and texture of its
// command.
struct element {
    ImDrawVert vertex;
    ImVec4 clip;
    ImTextureID texture;

    // Floats are compared by their bits: 0.0 and -0.0 count as different, which at worst enlarges
    // the changed area.
    bool operator==(const element& o) const {
        return std::memcmp(&vertex, &o.vertex, sizeof vertex) == 0 && std::memcmp(&clip, &o.clip, sizeof clip) == 0 &&
               texture == o.texture;
    }
};

// A record's triangles in drawing order, three elements each, read in place.
class record_triangles {
public:
    // Walks the record once, keeping the commands and pointers to the vertex and index bytes;
    // elements are decoded later, on request. The record must come from a write_record that
    // returned true and must outlive this object.
    explicit record_triangles(const std::vector<std::byte>& record) {
        record_reader r(record);
        r.skip(header_bytes);
        const int lists = r.value<int>();
        for (int i = 0; i < lists; ++i) {
            const int cmd_count = r.value<int>();
            const int vtx_count = r.value<int>();
            const int idx_count = r.value<int>();
            const std::size_t first = m_commands.size();
            for (int c = 0; c < cmd_count; ++c) {
                command cmd{};
                cmd.clip.x = r.value<float>();
                cmd.clip.y = r.value<float>();
                cmd.clip.z = r.value<float>();
                cmd.clip.w = r.value<float>();
                cmd.texture = r.value<ImTextureID>();
                cmd.vtx_offset = r.value<unsigned>();
                cmd.idx_offset = r.value<unsigned>();
                cmd.count = r.value<unsigned>();
                cmd.vtx_count = static_cast<unsigned>(vtx_count);
                // Indices the list does not hold are not drawn.
                const unsigned held = static_cast<unsigned>(idx_count);
                // With 6 indices held, an offset of 3 and a count of 6, the count becomes 3. The
                // offset is tested first because the unsigned subtraction would wrap if it were
                // past the end.
                cmd.count = cmd.idx_offset < held ? std::min(cmd.count, held - cmd.idx_offset) : 0;
                m_commands.push_back(cmd);
            }
            const std::byte* vtx = r.skip(sizeof(ImDrawVert) * static_cast<std::size_t>(vtx_count));
            const std::byte* idx = r.skip(sizeof(ImDrawIdx) * static_cast<std::size_t>(idx_count));
            // The vertex and index bytes follow the list's commands in the record, so their
            // addresses are known only now and are filled in afterwards. The running total in
            // m_size gives each command its first element.
            for (std::size_t c = first; c < m_commands.size(); ++c) {
                m_commands[c].vtx = vtx;
                m_commands[c].idx = idx;
                m_commands[c].first = m_size;
                m_size += m_commands[c].count;
            }
        }
    }

    std::size_t size() const { return m_size; }
    element operator[](std::size_t k) const {
        // Finds the first command that starts after k and steps back one. With starts 0, 6, 6 and
        // counts 6, 0, 3, element 7 lands in the third command at position 1; the empty second one
        // is passed over. k must be below size().
        const auto it = std::upper_bound(m_commands.begin(), m_commands.end(), k,
                                         [](std::size_t at, const command& c) { return at < c.first; });
        const command& cmd = *(it - 1);
        ImDrawIdx index = 0;
        std::memcpy(&index, cmd.idx + sizeof(ImDrawIdx) * (cmd.idx_offset + (k - cmd.first)), sizeof index);
        element el{};
        // An index beyond the list's vertices leaves the vertex all zero instead of reading
        // outside the record.
        if (const unsigned v = cmd.vtx_offset + index; v < cmd.vtx_count)
            std::memcpy(&el.vertex, cmd.vtx + sizeof(ImDrawVert) * v, sizeof el.vertex);
        el.clip = cmd.clip;
        el.texture = cmd.texture;
        return el;
    }

private:
    struct command {
        ImVec4 clip;
        ImTextureID texture;
        unsigned vtx_offset, idx_offset, count, vtx_count;
        const std::byte* vtx;
        const std::byte* idx;
        std::size_t first; // its first element among the record's
    };
    std::vector<command> m_commands; // those that draw
    std::size_t m_size = 0;
};

// Grows `box` (min x, min y, max x, max y) by the triangles of elements[from, to), each within its
// clip rectangle.
void add_triangles(const record_triangles& elements, std::size_t from, std::size_t to, ImVec4& box) {
    for (std::size_t t = from; t + 3 <= to; t += 3) {
        const element first = elements[t];
        // The box starts as the first corner, with x and y as the minimum and z and w as the
        // maximum, and the other two corners widen it.
        ImVec4 tri(first.vertex.pos.x, first.vertex.pos.y, first.vertex.pos.x, first.vertex.pos.y);
        for (std::size_t k = t + 1; k < t + 3; ++k) {
            const ImVec2 pos = elements[k].vertex.pos;
            tri.x = std::min(tri.x, pos.x);
            tri.y = std::min(tri.y, pos.y);
            tri.z = std::max(tri.z, pos.x);
            tri.w = std::max(tri.w, pos.y);
        }
        const ImVec4& clip = first.clip;
        tri =
            ImVec4(std::max(tri.x, clip.x), std::max(tri.y, clip.y), std::min(tri.z, clip.z), std::min(tri.w, clip.w));
        // A triangle with no area left inside its clip rectangle must not widen the box.
        if (tri.z <= tri.x || tri.w <= tri.y)
            continue;
        box = ImVec4(std::min(box.x, tri.x), std::min(box.y, tri.y), std::max(box.z, tri.z), std::max(box.w, tri.w));
    }
}

} // namespace

// Works on the frame taken but not yet presented: presented() invalidates m_taken, so a call after
// it yields nullopt.
std::optional<screen_area> presented_frame::changed_area() const {
    if (!m_taken_valid || !m_shown_valid || m_taken.size() < header_bytes || m_shown.size() < header_bytes ||
        std::memcmp(m_taken.data(), m_shown.data(), header_bytes) != 0)
        return std::nullopt;
    const record_triangles shown(m_shown), taken(m_taken);
    // The triangles both frames start and end with.
    const std::size_t shorter = std::min(shown.size(), taken.size());
    std::size_t head = 0;
    while (head < shorter && shown[head] == taken[head])
        ++head;
    // Rounds down to whole triangles: if 7 elements match, head becomes 6, and the triangle that
    // shares just its first corner counts as changed.
    head -= head % 3;
    std::size_t tail = 0;
    // The bound of shorter - head keeps the tail from reusing elements already counted in the
    // head, for instance when one frame merely repeats a triangle.
    while (tail < shorter - head && shown[shown.size() - 1 - tail] == taken[taken.size() - 1 - tail])
        ++tail;
    tail -= tail % 3;
    // An inside-out box: the first triangle added replaces all four sides. If none is added, the
    // test below fails and the area is empty.
    ImVec4 box(INFINITY, INFINITY, -INFINITY, -INFINITY);
    // Both frames contribute: the old triangles cover pixels that may have to be uncovered, the
    // new ones pixels that are drawn over.
    add_triangles(shown, head, shown.size() - tail, box);
    add_triangles(taken, head, taken.size() - tail, box);
    if (!(box.z > box.x && box.w > box.y))
        return screen_area{};

    // Rereads the header in write order; the texture count and the display size are read just to
    // move past them.
    record_reader r(m_taken);
    const int fb_width = r.value<int>(), fb_height = r.value<int>();
    r.value<std::uint64_t>();
    const float pos_x = r.value<float>(), pos_y = r.value<float>();
    r.value<float>();
    r.value<float>();
    const float scale_x = r.value<float>(), scale_y = r.value<float>();
    // Rounds outward and adds the extra pixel. With position 0 and scale 2, a box from 10.5 to
    // 20.25 maps to 21 and 40.5, giving x0 = 20 and x1 = 42, a width of 22 if the framebuffer is
    // that wide.
    const int x0 = std::max(0, static_cast<int>(std::floor((box.x - pos_x) * scale_x)) - 1);
    const int y0 = std::max(0, static_cast<int>(std::floor((box.y - pos_y) * scale_y)) - 1);
    const int x1 = std::min(fb_width, static_cast<int>(std::ceil((box.z - pos_x) * scale_x)) + 1);
    const int y1 = std::min(fb_height, static_cast<int>(std::ceil((box.w - pos_y) * scale_y)) + 1);
    if (x1 <= x0 || y1 <= y0)
        return screen_area{};
    return screen_area{x0, y0, x1 - x0, y1 - y0};
}

bool presented_frame::record_and_compare(const ImDrawData& draw_data, int fb_width, int fb_height,
                                         std::uint64_t texture_writes) {
    // m_taken is overwritten on each call, so a frame that was recorded but never presented is
    // simply dropped.
    m_taken_valid = write_record(m_taken, draw_data, fb_width, fb_height, texture_writes);
    m_recorded = m_taken_valid;
    return m_taken_valid && m_shown_valid && m_taken == m_shown;
}

void presented_frame::presented() {
    // Swapping avoids a copy and leaves the old record's storage for the next frame to fill.
    std::swap(m_shown, m_taken);
    // After a frame with a callback this becomes false, so the next frame cannot match and is
    // drawn.
    m_shown_valid = m_taken_valid;
    m_taken_valid = false;
}

} // namespace orvo::shell

/*
 * Keeps a tree of dock nodes per ImGui context and forces the windows docked on them to the nodes'
 * rectangles. DockSpaceOverViewport creates a root and fits it to the viewport's work area,
 * DockBuilderSplitNode divides nodes, and DockBuilderDockWindow records which window belongs to
 * which node. Windows move only when a whole tree is laid out, by DockBuilderFinish or the next
 * DockSpaceOverViewport call.
 */
#include "orvo/app/imgui/compat_dock.h"

#include <cmath>
#include <cstdint>

#include <imgui_internal.h>

#include "orvo/app/imgui/compat_context.h"
#include "orvo/core/logger.h"

namespace ImGui {

namespace {

ImGuiDockNode* find_node(compat::context_data& data, ImGuiID id) {
    for (auto& node : data.dock_nodes)
        if (node->ID == id)
            return node.get();
    return nullptr;
}

// Nodes are held by unique_ptr, so the parent and child pointers between them stay valid when the
// vector grows.
ImGuiDockNode* new_node(compat::context_data& data, ImGuiID id, ImGuiDockNode* parent) {
    auto node = std::make_unique<ImGuiDockNode>();
    node->ID = id;
    node->ParentNode = parent;
    data.dock_nodes.push_back(std::move(node));
    return data.dock_nodes.back().get();
}

// Works down from the given rectangle; a split node hands each child its share, a leaf just keeps
// its own.
void layout(ImGuiDockNode& node, ImVec2 pos, ImVec2 size) {
    node.Pos = pos;
    node.Size = size;
    if (!node.IsSplitNode())
        return;
    const int axis = node.SplitAxis;
    const float total = axis == 0 ? size.x : size.y;
    // Rounded down to whole units, with the rest going to the second child so no gap opens: 1001
    // at ratio 0.3 splits into 300 and 701.
    const float first = std::floor(total * node.SplitRatio);
    ImVec2 size0 = size;
    ImVec2 size1 = size;
    ImVec2 pos1 = pos;
    if (axis == 0) {
        size0.x = first;
        size1.x = total - first;
        pos1.x += first;
    } else {
        size0.y = first;
        size1.y = total - first;
        pos1.y += first;
    }
    layout(*node.ChildNodes[0], pos, size0);
    layout(*node.ChildNodes[1], pos1, size1);
}

ImGuiDockNode* root_of(ImGuiDockNode* node) {
    while (node && node->ParentNode)
        node = node->ParentNode;
    return node;
}

// A node counts as under itself, so windows docked directly on an unsplit root are placed too.
bool under(const ImGuiDockNode* node, const ImGuiDockNode* root) {
    for (; node; node = node->ParentNode)
        if (node == root)
            return true;
    return false;
}

// Moves and sizes the windows docked under root onto their nodes. A window that does not exist yet
// gets a settings entry, which ImGui applies when it creates the window.
void place_windows(compat::context_data& data, const ImGuiDockNode* root) {
    for (const compat::docked_window& docked : data.docked_windows) {
        const ImGuiDockNode* node = find_node(data, docked.node_id);
        // Skips windows whose node id is unknown and those that belong to another root.
        if (!node || !under(node, root))
            continue;
        if (ImGuiWindow* window = FindWindowByName(docked.name.c_str())) {
            // Applied unconditionally on each layout, so a window the user moved returns to its
            // node.
            SetWindowPos(window, node->Pos, ImGuiCond_Always);
            SetWindowSize(window, node->Size, ImGuiCond_Always);
            SetWindowCollapsed(window, false, ImGuiCond_Always);
            continue;
        }
        ImGuiWindowSettings* settings = FindOrCreateWindowSettings(docked.name.c_str());
        // ImGui's settings store positions and sizes as 16-bit integers, hence the narrowing.
        settings->Pos = ImVec2ih(static_cast<short>(node->Pos.x), static_cast<short>(node->Pos.y));
        settings->Size = ImVec2ih(static_cast<short>(node->Size.x), static_cast<short>(node->Size.y));
        settings->Collapsed = false;
    }
}

void layout_root(compat::context_data& data, ImGuiDockNode& root) {
    layout(root, root.Pos, root.Size);
    place_windows(data, &root);
}

} // namespace

ImGuiID DockSpaceOverViewport(ImGuiID dockspace_id, const ImGuiViewport* viewport, ImGuiDockNodeFlags flags,
                              const ImGuiWindowClass*) {
    compat::context_data* data = compat::get_context_data();
    if (!data)
        return 0;
    if (!viewport)
        viewport = GetMainViewport();
    // Hashing the viewport's address gives the same id in every call for that viewport, so the
    // existing root is found again.
    if (dockspace_id == 0)
        dockspace_id = ImHashStr("DockSpace", 0, static_cast<ImGuiID>(reinterpret_cast<std::uintptr_t>(viewport)));
    ImGuiDockNode* root = find_node(*data, dockspace_id);
    if (!root) {
        root = new_node(*data, dockspace_id, nullptr);
        // Flags are taken only when the root is created; those of later calls have no effect.
        root->LocalFlags = flags;
    }
    // Refreshed in every call so that the whole tree follows a resized viewport.
    root->Pos = viewport->WorkPos;
    root->Size = viewport->WorkSize;
    layout_root(*data, *root);
    return dockspace_id;
}

ImGuiDockNode* DockBuilderGetNode(ImGuiID node_id) {
    compat::context_data* data = compat::get_context_data();
    return data ? find_node(*data, node_id) : nullptr;
}

ImGuiID DockBuilderSplitNode(ImGuiID node_id, ImGuiDir split_dir, float size_ratio_for_node_at_dir,
                             ImGuiID* out_id_at_dir, ImGuiID* out_id_at_opposite_dir) {
    // Cleared first, so a caller that ignores the return value sees 0 after a failed split.
    if (out_id_at_dir)
        *out_id_at_dir = 0;
    if (out_id_at_opposite_dir)
        *out_id_at_opposite_dir = 0;
    compat::context_data* data = compat::get_context_data();
    ImGuiDockNode* node = data ? find_node(*data, node_id) : nullptr;
    // ImGuiDir_None is -1 and fails the lower bound. A node can be split once; further splits must
    // name one of its children.
    if (!node || node->IsSplitNode() || split_dir < ImGuiDir_Left || split_dir > ImGuiDir_Down) {
        orvo::core::log()->warn("DockBuilderSplitNode: cannot split node (id={:#x}, dir={})", node_id,
                                static_cast<int>(split_dir));
        return 0;
    }
    const float ratio = ImClamp(size_ratio_for_node_at_dir, 0.0f, 1.0f);
    const bool dir_is_first = split_dir == ImGuiDir_Left || split_dir == ImGuiDir_Up;
    node->SplitAxis = (split_dir == ImGuiDir_Left || split_dir == ImGuiDir_Right) ? 0 : 1;
    // SplitRatio is the share of the first (left or upper) child: splitting off 0.25 to the right
    // stores 0.75.
    node->SplitRatio = dir_is_first ? ratio : 1.0f - ratio;
    for (int i = 0; i < 2; ++i) {
        // Built from the parent's id and the child index, so the same sequence of splits yields
        // the same ids in another run, barring collisions.
        ImGuiID child_id = ImHashData(&i, sizeof(i), node_id);
        // 0 stands for "no node", and a taken id would make find_node return the older node.
        while (child_id == 0 || find_node(*data, child_id))
            ++child_id;
        node->ChildNodes[i] = new_node(*data, child_id, node);
    }
    // Windows docked on the node move to its first part, as a split of a docked node does.
    for (compat::docked_window& docked : data->docked_windows)
        if (docked.node_id == node_id)
            docked.node_id = node->ChildNodes[0]->ID;
    // Gives the children sizes at once so they can be split further; the windows are not moved
    // yet.
    layout(*node, node->Pos, node->Size);
    const ImGuiID at_dir = node->ChildNodes[dir_is_first ? 0 : 1]->ID;
    const ImGuiID opposite = node->ChildNodes[dir_is_first ? 1 : 0]->ID;
    if (out_id_at_dir)
        *out_id_at_dir = at_dir;
    if (out_id_at_opposite_dir)
        *out_id_at_opposite_dir = opposite;
    return at_dir;
}

void DockBuilderDockWindow(const char* window_name, ImGuiID node_id) {
    compat::context_data* data = compat::get_context_data();
    if (!data || !window_name)
        return;
    // Each name has one entry, so docking a window again moves it instead of adding a second
    // placement. The node id is stored unchecked.
    for (compat::docked_window& docked : data->docked_windows) {
        if (docked.name == window_name) {
            docked.node_id = node_id;
            return;
        }
    }
    data->docked_windows.push_back({window_name, node_id});
}

void DockBuilderFinish(ImGuiID node_id) {
    compat::context_data* data = compat::get_context_data();
    if (!data)
        return;
    // Accepts any node of the tree and lays out from its root; an unknown id gives a null root and
    // nothing happens.
    if (ImGuiDockNode* root = root_of(find_node(*data, node_id)))
        layout_root(*data, *root);
}

} // namespace ImGui

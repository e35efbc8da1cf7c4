// The dock-space calls of ImGui's docking branch, for Dear ImGui 1.86 which has no docking: a fixed
// split layout. DockSpaceOverViewport places the root node on the viewport's work area every frame,
// splits keep the ratios the caller asked for, and each docked window is moved and sized onto its
// node before it is begun (through its settings entry on the frame it is first created). The user
// cannot move, resize, undock or re-dock the windows; the layout lives for the context and is not
// written to the ImGui settings file. Main thread, inside a frame of the current context.
#pragma once

#include <imgui.h>

typedef int ImGuiDockNodeFlags;

enum ImGuiDockNodeFlags_ {
    ImGuiDockNodeFlags_None = 0,
    ImGuiDockNodeFlags_KeepAliveOnly = 1 << 0,
    ImGuiDockNodeFlags_NoDockingOverCentralNode = 1 << 2,
    ImGuiDockNodeFlags_PassthruCentralNode = 1 << 3,
    ImGuiDockNodeFlags_NoDockingSplit = 1 << 4,
    ImGuiDockNodeFlags_NoResize = 1 << 5,
    ImGuiDockNodeFlags_AutoHideTabBar = 1 << 6,
    ImGuiDockNodeFlags_NoUndocking = 1 << 7,
    ImGuiDockNodeFlags_NoTabBar = 1 << 12, // kept on the node; 1.86 windows keep their title bar
};

// Stand-in for the docking branch's window class; carried for the signature only.
struct ImGuiWindowClass;

struct ImGuiDockNode {
    ImGuiID ID = 0;
    ImGuiDockNodeFlags LocalFlags = 0;
    ImGuiDockNode* ParentNode = nullptr;
    ImGuiDockNode* ChildNodes[2] = {nullptr, nullptr}; // left/top, right/bottom
    int SplitAxis = -1;                                // 0 = x, 1 = y, -1 = leaf
    float SplitRatio = 0.5f;                           // share of ChildNodes[0] along SplitAxis
    ImVec2 Pos;                                        // screen position, updated each frame
    ImVec2 Size;

    bool IsSplitNode() const { return ChildNodes[0] != nullptr; }
    bool IsLeafNode() const { return ChildNodes[0] == nullptr; }
    bool IsRootNode() const { return ParentNode == nullptr; }
};

namespace ImGui {

// Creates the root node on first use (id 0 picks the viewport's own id; viewport null = main) and
// lays the whole tree out on the viewport's work area. Returns the root's id.
ImGuiID DockSpaceOverViewport(ImGuiID dockspace_id = 0, const ImGuiViewport* viewport = nullptr,
                              ImGuiDockNodeFlags flags = 0, const ImGuiWindowClass* window_class = nullptr);

// Null for an unknown id.
ImGuiDockNode* DockBuilderGetNode(ImGuiID node_id);

// Splits a leaf in two: the part towards split_dir gets size_ratio_for_node_at_dir of the node's
// extent. Returns the id of the part at split_dir (0 when node_id is unknown or already split); the
// out pointers may be null.
ImGuiID DockBuilderSplitNode(ImGuiID node_id, ImGuiDir split_dir, float size_ratio_for_node_at_dir,
                             ImGuiID* out_id_at_dir, ImGuiID* out_id_at_opposite_dir);

// Places the window named window_name on the node from now on (a later call moves it).
void DockBuilderDockWindow(const char* window_name, ImGuiID node_id);

// Lays out the tree under node_id at once so that windows begun later this frame sit on their nodes.
void DockBuilderFinish(ImGuiID node_id);

} // namespace ImGui

// The 3D plot context each window keeps beside its ImGui context. Nothing draws 3D plots, so the
// context holds no state: create, make current and destroy. Main thread.
#pragma once

namespace ImPlot3D {

struct ImPlot3DContext;

ImPlot3DContext* CreateContext();
// Destroys ctx (the current one when null); the current context becomes null when it was ctx.
void DestroyContext(ImPlot3DContext* ctx = nullptr);
ImPlot3DContext* GetCurrentContext();
void SetCurrentContext(ImPlot3DContext* ctx);

} // namespace ImPlot3D

/*
 * Tracks one current context: a context created while none is current becomes current, a later one
 * leaves that choice alone, and each lives until DestroyContext deletes it.
 */
#include "orvo/app/implot3d_stub.h"

namespace ImPlot3D {

struct ImPlot3DContext {
    int unused = 0;
};

namespace {
ImPlot3DContext* s_current = nullptr;
}

ImPlot3DContext* CreateContext() {
    auto* ctx = new ImPlot3DContext();
    if (!s_current)
        s_current = ctx;
    return ctx;
}

void DestroyContext(ImPlot3DContext* ctx) {
    if (!ctx)
        ctx = s_current;
    if (s_current == ctx)
        s_current = nullptr;
    delete ctx;
}

ImPlot3DContext* GetCurrentContext() { return s_current; }
void SetCurrentContext(ImPlot3DContext* ctx) { s_current = ctx; }

} // namespace ImPlot3D

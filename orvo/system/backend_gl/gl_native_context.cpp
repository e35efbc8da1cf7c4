// Which context is current: GLFW makes GLX contexts on X11 and EGL ones elsewhere. Kept apart so
// that the X11 headers GLX pulls in reach no other file.
#include <epoxy/egl.h>
#include <epoxy/glx.h>

#include "orvo/system/backend_gl/gl_context_state.h"

namespace orvo::system::gl {

void* gl_native_current_context() {
    if (GLXContext c = glXGetCurrentContext())
        return c;
    static const bool has_egl = epoxy_has_egl();
    if (has_egl)
        if (EGLContext c = eglGetCurrentContext(); c != EGL_NO_CONTEXT)
            return c;
    return nullptr;
}

} // namespace orvo::system::gl

#!/usr/bin/env bash
# Holds the layering lines: only the GL back end (and the ImGui renderer glue in orvo/app) includes
# GL headers, only orvo/app includes GLFW or GTK (and the native dialog layer in
# orvo/core/platform includes GTK), and only standalone names the application (hyc).
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
report() { echo "check-layers: $1"; printf '%s\n' "$2"; status=1; }

gl=$(git grep -n -E '#include *[<"](epoxy/|GL/|GLES)' -- 'orvo/**' ':!orvo/system/backend_gl/**' ':!orvo/app/**' || true)
[ -z "$gl" ] || report "GL headers outside orvo/system/backend_gl and orvo/app:" "$gl"

ui=$(git grep -n -E '#include *[<"](GLFW/|gtk/|gdk/)' -- 'orvo/**' ':!orvo/app/**' ':!orvo/core/platform/**' || true)
[ -z "$ui" ] || report "GLFW or GTK headers outside orvo/app and orvo/core/platform:" "$ui"

app=$(git grep -n -E '\bhyc::|namespace hyc\b|#include *"standalone/' -- 'orvo/**' || true)
[ -z "$app" ] || report "the framework names the application:" "$app"

exit $status

// The parts of Dear ImGui's docking branch that this code base uses, built over Debian's 1.86:
// key queries by ImGui key name, sized font pushes, child flags and a fixed dock layout.
#pragma once

#include "orvo/app/imgui/compat_child.h"
#include "orvo/app/imgui/compat_dock.h"
#include "orvo/app/imgui/compat_fonts.h"
#include "orvo/app/imgui/compat_keys.h"

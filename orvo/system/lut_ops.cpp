#include "orvo/system/resource_system.h"

namespace orvo::system {

bool resource_system::lut_ready(lut l) {
    lut_data* slot = l ? luts.lookup(l.id) : nullptr;
    return slot && slot->state.load() == lut_state_ready;
}

texture resource_system::get_lut_texture(lut l) {
    lut_data* slot = l ? luts.lookup(l.id) : nullptr;
    return slot && slot->state.load() == lut_state_ready ? slot->texture : texture{};
}

} // namespace orvo::system

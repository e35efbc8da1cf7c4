#include "orvo/system/resource_system.h"

#include "orvo/core/logger.h"

namespace orvo::system {

bool resource_system::lut_ready(lut l) {
    lut_data* slot = l ? luts.lookup(l.id) : nullptr;
    return slot && slot->state.load() == lut_state_ready;
}

texture resource_system::get_lut_texture(lut l) {
    lut_data* slot = l ? luts.lookup(l.id) : nullptr;
    return slot && slot->state.load() == lut_state_ready ? slot->texture : texture{};
}

void resource_system::release_all_lut() {
    const std::vector<resource_id> live = luts.live_handles();
    for (const resource_id id : live) {
        lut_data* slot = luts.lookup(id);
        if (!slot)
            continue;
        const texture t = slot->texture;
        slot->texture = texture{};
        if (t)
            release(t);
    }
    core::log()->debug("Released {} luts", live.size());
}

} // namespace orvo::system

#include "orvo/color/lut_parallel.h"

namespace orvo::color {

void run_blocks(unsigned count, const std::function<void(unsigned)>& fn) {
    for (unsigned i = 0; i < count; ++i)
        fn(i);
}

} // namespace orvo::color

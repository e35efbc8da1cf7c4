// The colour module's process pool of futures, "orvo::color::frame"; lives from static
// initialisation until exit.
#pragma once

#include "orvo/core/async_pool.h"

namespace orvo::color::frame {

extern core::AsyncPool g_tp;

} // namespace orvo::color::frame

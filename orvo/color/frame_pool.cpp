/*
 * Defines the one pool object that the header declares extern.
 */
#include "orvo/color/frame_pool.h"

namespace orvo::color::frame {

core::AsyncPool g_tp("orvo::color::frame");

} // namespace orvo::color::frame

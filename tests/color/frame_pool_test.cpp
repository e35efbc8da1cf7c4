/*
 * Checks the name of the global colour frame pool and, under its mutex, that it holds no futures.
 */
#include "orvo/color/frame_pool.h"

#include <gtest/gtest.h>

TEST(frame_pool, the_colour_frame_pool_is_named_and_starts_empty) {
    EXPECT_EQ(orvo::color::frame::g_tp.name, "orvo::color::frame");
    std::lock_guard lock(orvo::color::frame::g_tp.futures_mutex);
    EXPECT_TRUE(orvo::color::frame::g_tp.futures.empty());
}

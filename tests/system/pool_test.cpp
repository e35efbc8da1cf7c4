/*
 * Exercises the fixed-capacity slot pool, then the resource system's own pools, through their
 * public calls: emplace hands out a 32-bit handle, lookup turns it into a slot pointer or null,
 * and remove frees the slot. The handle carries both a slot index and a generation, so the tests
 * follow slots through release and reuse and check that older handles stop resolving. Tests that
 * need a pool or a resource system build their own on the heap, so none depends on what another
 * left behind.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "orvo/system/pool.h"
#include "orvo/system/resource_system.h"

namespace orvo::system {
namespace {

struct test_slot {
    std::string owned; // a member the pool must destroy on release
    int value = 0;
    // Odd generations mean free and even ones mean live, so starting at 1 makes the first emplace
    // produce generation 2.
    std::uint8_t generation = 1;
};

using small_pool = pool<test_slot, 4>;

TEST(handles, pack_slot_in_low_24_bits_and_generation_in_high_8) {
    EXPECT_EQ(make_resource_id(0, 2), 0x02000000u);
    // 0x7F shifted up by 24 bits, joined with index 0x00ABCDEF, gives 0x7FABCDEF.
    EXPECT_EQ(make_resource_id(0x00ABCDEF, 0x7F), 0x7FABCDEFu);
    EXPECT_EQ(resource_index(0x7FABCDEFu), 0x00ABCDEFu);
    EXPECT_EQ(resource_generation(0x7FABCDEFu), 0x7F);
    EXPECT_FALSE(texture{});
    EXPECT_TRUE(texture{make_resource_id(0, 2)});
}

TEST(pool, fresh_pool_hands_out_slots_in_order_with_generation_two) {
    auto p = std::make_unique<small_pool>();
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(p->emplace(), make_resource_id(i, 2)) << "slot " << i;
}

TEST(pool, full_pool_returns_handle_zero) {
    auto p = std::make_unique<small_pool>();
    for (int i = 0; i < 4; ++i)
        ASSERT_NE(p->emplace(), 0u);
    EXPECT_EQ(p->emplace(), 0u);
    EXPECT_EQ(p->free_head(), small_pool::no_free_slot);
}

TEST(pool, released_slot_is_reused_first_with_generation_plus_two_and_old_handle_goes_stale) {
    auto p = std::make_unique<small_pool>();
    p->emplace();
    const resource_id b = p->emplace();
    p->emplace();
    // Both members are changed so the checks after reuse can tell a reset slot from one that kept
    // its old contents.
    p->lookup(b)->owned = "payload";
    p->lookup(b)->value = 7;
    p->remove(b);
    EXPECT_EQ(p->lookup(b), nullptr);

    const resource_id again = p->emplace();
    EXPECT_EQ(resource_index(again), resource_index(b));
    // Release moves the generation from 2 to 3 and reuse moves it to 4.
    EXPECT_EQ(resource_generation(again), resource_generation(b) + 2);
    EXPECT_EQ(p->lookup(b), nullptr);
    ASSERT_NE(p->lookup(again), nullptr);
    EXPECT_TRUE(p->lookup(again)->owned.empty()) << "a reused slot starts from its default state";
    EXPECT_EQ(p->lookup(again)->value, 0);
}

TEST(pool, stale_zero_and_out_of_range_handles_are_no_ops) {
    auto p = std::make_unique<small_pool>();
    const resource_id a = p->emplace();
    p->remove(a);
    const resource_id a2 = p->emplace();

    // In order: the null handle, the stale first handle, an index one past the last slot, the
    // largest index, and slot 0 with a free generation.
    const resource_id bad[] = {0u, a, make_resource_id(4, 2), make_resource_id(0x00FFFFFF, 2), make_resource_id(0, 1)};
    for (resource_id h : bad) {
        EXPECT_EQ(p->lookup(h), nullptr) << std::hex << h;
        p->remove(h);
        // a2 lives in slot 0, the slot that a and the last bad handle also name, so a remove that
        // ignored generations would free it.
        EXPECT_NE(p->lookup(a2), nullptr) << "removing " << std::hex << h << " freed a live slot";
    }
}

TEST(pool, releasing_twice_changes_nothing_the_second_time) {
    auto p = std::make_unique<small_pool>();
    const resource_id a = p->emplace();
    const resource_id b = p->emplace();
    p->remove(a);
    // The free list head and the generation are what a repeated release would disturb, so both are
    // saved after the first one.
    const auto head = p->free_head();
    const auto gen = p->generation(0);
    p->remove(a);
    EXPECT_EQ(p->free_head(), head);
    EXPECT_EQ(p->generation(0), gen);
    EXPECT_NE(p->lookup(b), nullptr);
}

TEST(pool, generation_cycles_from_254_to_2_and_is_never_0_or_1_while_live) {
    // With a single slot, every cycle reuses it and steps the same generation.
    auto p = std::make_unique<pool<test_slot, 1>>();
    std::uint8_t last = 0;
    for (int cycle = 0; cycle < 300; ++cycle) {
        const resource_id h = p->emplace();
        const std::uint8_t g = resource_generation(h);
        ASSERT_TRUE(generation_is_live(g)) << "cycle " << cycle;
        ASSERT_GE(g, 2) << "cycle " << cycle;
        ASSERT_LE(g, 254) << "cycle " << cycle;
        // Cycle n gets generation 2 + 2n, so cycle 126 gets 254. Wrapping to 2 skips 0, which with
        // index 0 would equal the null handle.
        if (cycle == 126) {
            EXPECT_EQ(g, 254);
        }
        if (cycle == 127) {
            EXPECT_EQ(last, 254);
            EXPECT_EQ(g, 2) << "254 -> 255 (free) -> 2";
        }
        last = g;
        p->remove(h);
        ASSERT_FALSE(generation_is_live(p->generation(0)));
    }
}

TEST(pool, live_handles_lists_exactly_the_allocated_slots) {
    auto p = std::make_unique<small_pool>();
    const resource_id a = p->emplace();
    const resource_id b = p->emplace();
    const resource_id c = p->emplace();
    p->remove(b);
    EXPECT_EQ(p->live_handles(), (std::vector<resource_id>{a, c}));
}

// Capacities are part of the system's sizing: each pool holds exactly its number of objects.
template <typename Pool>
void expect_capacity(Pool& p, std::uint32_t expected, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Pool::capacity, expected);
    std::uint32_t n = 0;
    // The pool must be empty on entry and is full afterwards; the zero handle from a full pool
    // ends the loop.
    while (p.emplace() != 0)
        ++n;
    EXPECT_EQ(n, expected);
}

TEST(resource_system, pools_have_the_system_capacities) {
    auto rs = std::make_unique<resource_system>();
    EXPECT_EQ(resource_system::max_textures, 16384u);
    expect_capacity(rs->textures, 16384, "textures");
    expect_capacity(rs->fences, 512, "fences");
    expect_capacity(rs->shaders, 512, "shaders");
    expect_capacity(rs->compute_pipelines, 512, "compute pipelines");
    expect_capacity(rs->compute_buffers, 4096, "compute buffers");
    expect_capacity(rs->compute_dispatch_groups, 256, "compute dispatch groups");
    expect_capacity(rs->luts, 512, "luts");
    expect_capacity(rs->gfx_buffers, 4096, "gfx buffers");
}

TEST(resource_system, texture_slot_starts_owning_with_one_reference) {
    auto rs = std::make_unique<resource_system>();
    const resource_id t = rs->textures.emplace();
    texture_data* slot = rs->textures.lookup(t);
    ASSERT_NE(slot, nullptr);
    slot->ref_count = 5;
    slot->desc.width = 64;
    rs->textures.remove(t);
    // The slot just released is the first to be reused, so this reads the slot that was modified
    // above.
    slot = rs->textures.lookup(rs->textures.emplace());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->ref_count.load(), 1);
    EXPECT_TRUE(slot->owns_textures);
    EXPECT_EQ(slot->desc.width, 0);
    EXPECT_EQ(slot->desc.format, texture::pixel_format::rgba8_unorm);
}

} // namespace
} // namespace orvo::system

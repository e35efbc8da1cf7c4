// Whether a frame draws what is on screen: every part of the draw data that reaches the renderer, the
// framebuffer size and the texture writes take part; a callback never matches; only presented frames
// count as shown.
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "orvo/app/presented_frame.h"

namespace {

using orvo::shell::presented_frame;

// Two draw lists of a quad each, with the frame's size and texture writes.
struct frame {
    std::vector<std::unique_ptr<ImDrawList>> lists;
    std::vector<ImDrawList*> pointers;
    ImDrawData data;
    int fb_width = 640, fb_height = 480;
    std::uint64_t writes = 7;

    frame() {
        for (int l = 0; l < 2; ++l) {
            auto list = std::make_unique<ImDrawList>(nullptr);
            for (int v = 0; v < 4; ++v)
                list->VtxBuffer.push_back(
                    ImDrawVert{ImVec2(10.0f * v, 5.0f * l), ImVec2(0.25f * v, 0.5f), 0xff00ff00u});
            for (const ImDrawIdx i : {0, 1, 2, 0, 2, 3})
                list->IdxBuffer.push_back(i);
            ImDrawCmd cmd;
            cmd.ClipRect = ImVec4(0, 0, 640, 480);
            cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(3 + l));
            cmd.ElemCount = 6;
            list->CmdBuffer.push_back(cmd);
            pointers.push_back(list.get());
            lists.push_back(std::move(list));
        }
        data.Valid = true;
        data.CmdListsCount = 2;
        data.CmdLists = pointers.data();
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = ImVec2(640, 480);
        data.FramebufferScale = ImVec2(1, 1);
    }
    bool record_and_compare(presented_frame& p) { return p.record_and_compare(data, fb_width, fb_height, writes); }
};

void no_op(const ImDrawList*, const ImDrawCmd*) {}

TEST(PresentedFrame, AFrameMatchesWhatIsShownOnlyWhenNothingThatReachesTheScreenChanged) {
    const struct {
        const char* what;
        std::function<void(frame&)> change;
        bool same;
    } cases[] = {
        {"nothing", [](frame&) {}, true},
        {"a vertex moved", [](frame& f) { f.lists[1]->VtxBuffer[2].pos.x += 0.5f; }, false},
        {"a vertex colour", [](frame& f) { f.lists[0]->VtxBuffer[0].col = 0xff0000ffu; }, false},
        {"a texture coordinate", [](frame& f) { f.lists[0]->VtxBuffer[3].uv.y = 0.75f; }, false},
        {"an index", [](frame& f) { f.lists[0]->IdxBuffer[5] = 1; }, false},
        {"a clip rectangle", [](frame& f) { f.lists[1]->CmdBuffer[0].ClipRect.w = 200; }, false},
        {"a texture",
         [](frame& f) { f.lists[1]->CmdBuffer[0].TextureId = reinterpret_cast<ImTextureID>(std::uintptr_t{9}); },
         false},
        {"fewer indices drawn", [](frame& f) { f.lists[0]->CmdBuffer[0].ElemCount = 3; }, false},
        {"an index offset", [](frame& f) { f.lists[0]->CmdBuffer[0].IdxOffset = 3; }, false},
        {"a vertex offset", [](frame& f) { f.lists[0]->CmdBuffer[0].VtxOffset = 1; }, false},
        {"a list fewer", [](frame& f) { f.data.CmdListsCount = 1; }, false},
        {"the lists swapped", [](frame& f) { std::swap(f.pointers[0], f.pointers[1]); }, false},
        {"the display size", [](frame& f) { f.data.DisplaySize.x = 641; }, false},
        {"the display position", [](frame& f) { f.data.DisplayPos.y = 1; }, false},
        {"the framebuffer scale", [](frame& f) { f.data.FramebufferScale = ImVec2(2, 2); }, false},
        {"the framebuffer size", [](frame& f) { f.fb_height = 481; }, false},
        {"a texture written", [](frame& f) { ++f.writes; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        presented_frame shown;
        frame f;
        EXPECT_FALSE(f.record_and_compare(shown)) << "nothing is on screen yet";
        shown.presented();
        c.change(f);
        EXPECT_EQ(f.record_and_compare(shown), c.same);
    }
}

TEST(PresentedFrame, OnlyAPresentedFrameIsOnScreenAndForgetLeavesNothingThere) {
    presented_frame shown;
    frame a, b;
    b.lists[0]->VtxBuffer[1].col = 0xffffffffu;
    ASSERT_FALSE(a.record_and_compare(shown));
    shown.presented();
    EXPECT_FALSE(b.record_and_compare(shown));
    // b was taken and not presented: a is still what the screen shows.
    EXPECT_TRUE(a.record_and_compare(shown));
    EXPECT_FALSE(b.record_and_compare(shown));
    shown.presented();
    EXPECT_TRUE(b.record_and_compare(shown));
    EXPECT_FALSE(a.record_and_compare(shown));
    shown.forget();
    EXPECT_FALSE(b.record_and_compare(shown));
}

TEST(PresentedFrame, AFrameWithACallbackNeverMatches) {
    presented_frame shown;
    frame f;
    ImDrawCmd callback;
    callback.UserCallback = no_op;
    f.lists[1]->CmdBuffer.push_back(callback);
    ASSERT_FALSE(f.record_and_compare(shown));
    shown.presented();
    EXPECT_FALSE(f.record_and_compare(shown)) << "a callback's drawing is not in the draw data";
    // The next frame without it is compared with nothing.
    f.lists[1]->CmdBuffer.pop_back();
    EXPECT_FALSE(f.record_and_compare(shown));
}

} // namespace

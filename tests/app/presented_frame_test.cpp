// Whether a frame draws what is on screen: every part of the draw data that reaches the renderer, the
// framebuffer size and the texture writes take part; a callback never matches; only presented frames
// count as shown. Where a frame that differs changes the screen.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "orvo/app/presented_frame.h"

namespace {

using orvo::shell::presented_frame;

// Two draw lists of a quad each, with the frame's size and texture writes.
struct frame {
    // Owns the draw lists. Each sits in its own allocation, so the addresses kept in pointers stay
    // valid while this vector grows.
    std::vector<std::unique_ptr<ImDrawList>> lists;
    // The array that data.CmdLists points into: swapping two entries changes the drawing order
    // without touching the lists.
    std::vector<ImDrawList*> pointers;
    ImDrawData data;
    int fb_width = 640, fb_height = 480;
    // The starting value is arbitrary; what counts is whether it differs between two recorded
    // frames.
    std::uint64_t writes = 7;

    frame() {
        for (int l = 0; l < 2; ++l) {
            // The buffers are filled by hand and no drawing method is called, so the list needs no
            // shared draw data.
            auto list = std::make_unique<ImDrawList>(nullptr);
            // A 40 x 40 square at (10 + 100 l, 20).
            for (int v = 0; v < 4; ++v)
                list->VtxBuffer.push_back(
                    ImDrawVert{ImVec2(10.0f + 100.0f * l + (v == 1 || v == 2 ? 40.0f : 0.0f), v >= 2 ? 60.0f : 20.0f),
                               ImVec2(0.25f * v, 0.5f), 0xff00ff00u});
            // Two triangles, 0-1-2 and 0-2-3, share the diagonal from the top-left to the
            // bottom-right corner. Each one's bounds are therefore the whole square, which the
            // expected areas further down rely on.
            for (const ImDrawIdx i : {0, 1, 2, 0, 2, 3})
                list->IdxBuffer.push_back(i);
            ImDrawCmd cmd;
            cmd.ClipRect = ImVec4(0, 0, 640, 480);
            // The first list gets texture 3 and the second 4, so the lists differ in texture as
            // well as in position.
            cmd.TextureId = reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(3 + l));
            cmd.ElemCount = 6;
            list->CmdBuffer.push_back(cmd);
            // The address is taken before the move, which leaves list null.
            pointers.push_back(list.get());
            lists.push_back(std::move(list));
        }
        data.Valid = true;
        data.CmdListsCount = 2;
        // Set after the loop, because push_back may reallocate the array while it is being filled.
        data.CmdLists = pointers.data();
        data.DisplayPos = ImVec2(0, 0);
        data.DisplaySize = ImVec2(640, 480);
        data.FramebufferScale = ImVec2(1, 1);
    }
    // Reads the members at the time of the call, so a change made to the frame since the last call
    // takes part.
    bool record_and_compare(presented_frame& p) { return p.record_and_compare(data, fb_width, fb_height, writes); }
};

// Its presence as a non-null callback is what matters; the tests do not render, so it has nothing
// to do.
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
        // A new recorder and a new frame for each row, so that no change carries over to the next.
        presented_frame shown;
        frame f;
        EXPECT_FALSE(f.record_and_compare(shown)) << "nothing is on screen yet";
        shown.presented();
        // The change goes into the very buffers that were recorded. A recorder that kept pointers
        // to them would compare the frame with itself and find every row unchanged.
        c.change(f);
        EXPECT_EQ(f.record_and_compare(shown), c.same);
    }
}

TEST(PresentedFrame, OnlyAPresentedFrameIsOnScreenAndForgetLeavesNothingThere) {
    presented_frame shown;
    frame a, b;
    // Until here a and b have equal contents, so this one colour is all that tells them apart.
    b.lists[0]->VtxBuffer[1].col = 0xffffffffu;
    ASSERT_FALSE(a.record_and_compare(shown));
    shown.presented();
    EXPECT_FALSE(b.record_and_compare(shown));
    // b was taken and not presented: a is still what the screen shows.
    EXPECT_TRUE(a.record_and_compare(shown));
    EXPECT_FALSE(b.record_and_compare(shown));
    // Confirms the frame recorded last, which is b; from here on b matches and a does not.
    shown.presented();
    EXPECT_TRUE(b.record_and_compare(shown));
    EXPECT_FALSE(a.record_and_compare(shown));
    // After this even b, which matched two calls earlier, has nothing to match.
    shown.forget();
    EXPECT_FALSE(b.record_and_compare(shown));
}

TEST(PresentedFrame, AFrameWithACallbackNeverMatches) {
    presented_frame shown;
    frame f;
    ImDrawCmd callback;
    callback.UserCallback = no_op;
    // The quads stay as they were, so the added command alone has to prevent the match, even
    // against an identical frame that was presented.
    f.lists[1]->CmdBuffer.push_back(callback);
    ASSERT_FALSE(f.record_and_compare(shown));
    shown.presented();
    EXPECT_FALSE(f.record_and_compare(shown)) << "a callback's drawing is not in the draw data";
    // The next frame without it is compared with nothing.
    f.lists[1]->CmdBuffer.pop_back();
    EXPECT_FALSE(f.record_and_compare(shown));
}

using orvo::shell::screen_area;

TEST(PresentedFrame, AFrameChangesTheScreenWithinTheBoundsOfTheTrianglesThatDiffer) {
    const struct {
        const char* what;
        std::function<void(frame&)> both; // before either frame is recorded
        std::function<void(frame&)> change;
        // An empty area means that nothing on screen changes. No value means that no bounds can be
        // given: nothing is shown yet, or the framebuffer size, the display position or the
        // texture writes differ.
        std::optional<screen_area> area;
    } cases[] = {
        {"nothing", [](frame&) {}, [](frame&) {}, screen_area{}},
        // The second square, x 110..150, y 20..60, and a pixel around.
        {"a vertex colour", [](frame&) {}, [](frame& f) { f.lists[1]->VtxBuffer[0].col = 0xff0000ffu; },
         screen_area{109, 19, 42, 42}},
        {"a texture", [](frame&) {},
         [](frame& f) { f.lists[1]->CmdBuffer[0].TextureId = reinterpret_cast<ImTextureID>(std::uintptr_t{9}); },
         screen_area{109, 19, 42, 42}},
        {"a vertex moved: where it was and where it is", [](frame&) {},
         [](frame& f) { f.lists[0]->VtxBuffer[2].pos.x = 70.0f; }, screen_area{9, 19, 62, 42}},
        {"a triangle left out", [](frame&) {}, [](frame& f) { f.lists[0]->CmdBuffer[0].ElemCount = 3; },
         screen_area{9, 19, 42, 42}},
        {"a triangle added", [](frame&) {},
         [](frame& f) {
             // The new triangle joins the square's top corners (110, 20) and (150, 20) to (300,
             // 200). With a pixel around, its bounds run from 109 to 301 and from 19 to 201, hence
             // 192 by 182.
             f.lists[1]->VtxBuffer.push_back(ImDrawVert{ImVec2(300, 200), ImVec2(0, 0), 0xffffffffu});
             for (const ImDrawIdx i : {0, 1, 4})
                 f.lists[1]->IdxBuffer.push_back(i);
             // Without the higher count the three new indices would lie in the buffer undrawn, and
             // nothing on screen would change.
             f.lists[1]->CmdBuffer[0].ElemCount = 9;
         },
         screen_area{109, 19, 192, 182}},
        {"a clip rectangle narrowed", [](frame&) {}, [](frame& f) { f.lists[1]->CmdBuffer[0].ClipRect.z = 130; },
         screen_area{109, 19, 42, 42}},
        {"a change clipped away", [](frame& f) { f.lists[1]->CmdBuffer[0].ClipRect = ImVec4(400, 0, 640, 480); },
         [](frame& f) { f.lists[1]->VtxBuffer[0].col = 0xff0000ffu; }, screen_area{}},
        {"in a framebuffer of twice the display",
         [](frame& f) {
             // Scale and framebuffer size change together and before the first recording, so the
             // two frames differ in the colour alone. The area is in framebuffer pixels: x
             // 110..150 becomes 220..300, and with a pixel around 219..301, a width of 82.
             f.data.FramebufferScale = ImVec2(2, 2);
             f.fb_width = 1280;
             f.fb_height = 960;
         },
         [](frame& f) { f.lists[1]->VtxBuffer[0].col = 0xff0000ffu; }, screen_area{219, 39, 82, 82}},
        {"within the framebuffer", [](frame& f) { f.fb_width = 120; },
         [](frame& f) { f.lists[1]->VtxBuffer[0].col = 0xff0000ffu; }, screen_area{109, 19, 11, 42}},
        {"the framebuffer size", [](frame&) {}, [](frame& f) { f.fb_height = 481; }, std::nullopt},
        {"the display position", [](frame&) {}, [](frame& f) { f.data.DisplayPos.y = 1; }, std::nullopt},
        {"a texture written", [](frame&) {}, [](frame& f) { ++f.writes; }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        presented_frame shown;
        frame f;
        // Applied before the first recording, so it belongs to both frames and is no difference
        // between them. With a framebuffer 120 wide, for example, the area from 109 to 151 is cut
        // to a width of 11.
        c.both(f);
        f.record_and_compare(shown);
        EXPECT_EQ(shown.changed_area(), std::nullopt) << "nothing is on screen yet";
        shown.presented();
        c.change(f);
        // changed_area() answers for the frame recorded last, so the changed frame has to be
        // recorded before the area is read. The returned match is not needed here.
        f.record_and_compare(shown);
        EXPECT_EQ(shown.changed_area(), c.area);
    }
}

} // namespace

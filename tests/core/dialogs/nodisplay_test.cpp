// The real GTK back end in a process without a display.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "orvo/core/file_dialogs.h"
#include "orvo/core/platform/native_dialogs.h"
#include "worker.h"

namespace {

class NoDisplay : public ::testing::Test {
protected:
    // GTK looks at these variables when it connects to a display, so they are removed before the
    // first test makes a call. Removing them after a connection exists would change nothing.
    static void SetUpTestSuite() {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("GDK_BACKEND");
    }
};

} // namespace

TEST_F(NoDisplay, EveryCallFailsWithAnErrorTextInsteadOfHanging) {
    NFD_ClearError();
    EXPECT_EQ(NFD_Init(), NFD_ERROR);
    ASSERT_NE(NFD_GetError(), nullptr);
    EXPECT_STRNE(NFD_GetError(), "");

    // The three functions take different parameters. Lambdas without captures convert to one plain
    // function pointer type, so a single loop can check them all.
    const struct {
        const char* name;
        nfdresult_t (*call)(nfdu8char_t**);
    } calls[] = {
        {"open", [](nfdu8char_t** p) { return NFD_OpenDialogU8(p, nullptr, 0, nullptr); }},
        {"save", [](nfdu8char_t** p) { return NFD_SaveDialogU8(p, nullptr, 0, nullptr, "x"); }},
        {"pick folder", [](nfdu8char_t** p) { return NFD_PickFolderU8(p, nullptr); }},
    };
    for (const auto& c : calls) {
        NFD_ClearError();
        nfdu8char_t* path = nullptr;
        EXPECT_EQ(c.call(&path), NFD_ERROR) << c.name;
        EXPECT_EQ(path, nullptr);
        EXPECT_NE(NFD_GetError(), nullptr) << c.name;
    }
    const nfdpathset_t* set = nullptr;
    EXPECT_EQ(NFD_OpenDialogMultipleU8(&set, nullptr, 0, nullptr), NFD_ERROR);
    EXPECT_EQ(set, nullptr);

    std::string path = "/unchanged";
    // The same failure seen from a worker: it has to travel back from the main thread, leave the
    // path alone and clear the open flag, without keeping the worker waiting.
    EXPECT_FALSE(orvo::test::run_on_worker([&] { return orvo::core::file_dialogs::save("cube", path); }));
    EXPECT_EQ(path, "/unchanged");
    EXPECT_FALSE(orvo::core::file_dialogs::is_any_dialog_open());
}

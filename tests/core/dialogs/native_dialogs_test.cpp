/*
 * Checks the NFD_* functions against the scripted back end: what they pass on as a request, and
 * how the scripted answer becomes a result code, an allocated path or path set, and an error text.
 * The answer has to be queued before the call. Paths, sets and enumerators handed out belong to
 * the caller, and each kind has its own free function. An error text outlives the call that set
 * it, so it is cleared before a check that depends on it. Calls made on a worker are carried out
 * on the main thread, with log lines before and after.
 */
#include "orvo/core/platform/native_dialogs.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "orvo/core/platform/scripted_responder.h"
#include "orvo/core/utils.h"
#include "worker.h"

using namespace orvo::core::platform;

namespace {

class NativeDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        scripted::reset();
        NFD_ClearError();
    }
    void TearDown() override { scripted::reset(); }

    // Runs a single-path open dialog and returns its result and path.
    std::pair<nfdresult_t, std::string> open_one(const nfdopendialogu8args_t& args) {
        nfdu8char_t* path = nullptr;
        const nfdresult_t result = NFD_OpenDialogU8_With_Impl(NFD_INTERFACE_VERSION, &path, &args);
        // Copied before the path is freed below. After a cancel or an error the pointer is null,
        // and a std::string must not be built from null.
        std::string text = path ? path : "";
        if (result != NFD_OKAY) {
            EXPECT_EQ(path, nullptr) << "nothing is allocated unless the result is NFD_OKAY";
        }
        NFD_FreePathU8(path);
        return {result, text};
    }
};

} // namespace

// The filter's name and its extension list are separate here: {"Presets", "hy4,hyc"} arrives as
// the name Presets with the two patterns hy4 and hyc. The order of the filters is kept.
TEST_F(NativeDialogs, OpenHandsFiltersDefaultFolderAndOwnerToTheBackEnd) {
    const nfdu8filteritem_t filters[] = {{"Presets", "hy4,hyc"}, {"LUT", "cube"}};
    int window = 0;
    scripted::push_ok("/x/a.hy4");
    const auto [result, path] = open_one({filters, 2, "/start/here", {NFD_WINDOW_HANDLE_TYPE_NATIVE, &window}});
    EXPECT_EQ(result, NFD_OKAY);
    EXPECT_EQ(path, "/x/a.hy4");

    const auto seen = scripted::requests();
    ASSERT_EQ(seen.size(), 1u);
    const dialog_request& r = seen[0];
    EXPECT_EQ(r.kind, dialog_kind::open);
    ASSERT_EQ(r.filters.size(), 2u);
    EXPECT_EQ(r.filters[0].name, "Presets");
    EXPECT_EQ(r.filters[0].extensions, (std::vector<std::string>{"hy4", "hyc"}));
    EXPECT_EQ(r.filters[1].extensions, (std::vector<std::string>{"cube"}));
    EXPECT_EQ(r.default_path, "/start/here");
    EXPECT_EQ(r.parent.type, static_cast<uintptr_t>(NFD_WINDOW_HANDLE_TYPE_NATIVE));
    EXPECT_EQ(r.parent.handle, &window);
}

TEST_F(NativeDialogs, ZeroFilterCountAndNullDefaultPathMeanNone) {
    // A valid pointer passed with a count of 0: the count decides, so this filter must not show up
    // in the request.
    const nfdu8filteritem_t ignored{"LUT", "cube"};
    scripted::push_cancel();
    open_one({&ignored, 0, nullptr, {}});
    const auto seen = scripted::requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].filters.empty());
    EXPECT_TRUE(seen[0].default_path.empty());
}

// The third row is the special one: an OK answer without a path is reported as NFD_CANCEL, so
// NFD_OKAY always comes with a path to use. Only the error row leaves an error text behind.
TEST_F(NativeDialogs, ResultCodesAndErrorTextFollowTheAnswer) {
    const struct {
        dialog_response answer;
        nfdresult_t result;
        const char* path;
        const char* error;
    } cases[] = {
        {{NFD_OKAY, {"/a/b c/ü.png"}, nullptr}, NFD_OKAY, "/a/b c/ü.png", nullptr},
        {{NFD_CANCEL, {}, nullptr}, NFD_CANCEL, "", nullptr},
        {{NFD_OKAY, {}, nullptr}, NFD_CANCEL, "", nullptr},
        {{NFD_ERROR, {}, "The chosen item is not a local file."},
         NFD_ERROR,
         "",
         "The chosen item is not a local file."},
    };
    for (const auto& c : cases) {
        // Keeps the rows independent of their order, since a text left by an error row would fail
        // the null check of a later one.
        NFD_ClearError();
        scripted::push(c.answer);
        const auto [result, path] = open_one({nullptr, 0, nullptr, {}});
        EXPECT_EQ(result, c.result) << c.path;
        EXPECT_EQ(path, c.path);
        if (c.error) {
            EXPECT_STREQ(NFD_GetError(), c.error);
        } else {
            EXPECT_EQ(NFD_GetError(), nullptr);
        }
    }
}

TEST_F(NativeDialogs, SaveAppendsTheFilterExtensionAndPassesTheDefaultName) {
    const nfdu8filteritem_t cube{"cube", "cube"};
    scripted::push_ok("/out/grade");
    nfdu8char_t* path = nullptr;
    ASSERT_EQ(NFD_SaveDialogU8(&path, &cube, 1, "/out", "look"), NFD_OKAY);
    EXPECT_STREQ(path, "/out/grade.cube");
    NFD_FreePathU8(path);
    const auto seen = scripted::requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, dialog_kind::save);
    EXPECT_EQ(seen[0].default_name, "look");
    // This call has no parameter for an owner window, so the request has to say that none was set
    // instead of carrying a stray handle.
    EXPECT_EQ(seen[0].parent.type, static_cast<uintptr_t>(NFD_WINDOW_HANDLE_TYPE_UNSET));
}

TEST_F(NativeDialogs, PickFolderHasNoFilterAndReturnsTheFolder) {
    scripted::push_ok("/home/u/looks");
    nfdu8char_t* path = nullptr;
    ASSERT_EQ(NFD_PickFolderU8(&path, "/home/u"), NFD_OKAY);
    EXPECT_STREQ(path, "/home/u/looks");
    NFD_FreePathU8(path);
    const auto seen = scripted::requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, dialog_kind::pick_folder);
    EXPECT_TRUE(seen[0].filters.empty());
    EXPECT_EQ(seen[0].default_path, "/home/u");
}

TEST_F(NativeDialogs, MultipleSelectionHandsOutEveryPathByIndexAndByEnumerator) {
    scripted::push(dialog_response{NFD_OKAY, {"/p/1.png", "/p/2.png", "/p/3.png"}, nullptr});
    const nfdpathset_t* set = nullptr;
    ASSERT_EQ(NFD_OpenDialogMultipleU8(&set, nullptr, 0, nullptr), NFD_OKAY);
    ASSERT_NE(set, nullptr);

    nfdpathsetsize_t count = 0;
    ASSERT_EQ(NFD_PathSet_GetCount(set, &count), NFD_OKAY);
    EXPECT_EQ(count, 3u);
    nfdu8char_t* path = nullptr;
    ASSERT_EQ(NFD_PathSet_GetPathU8(set, 1, &path), NFD_OKAY);
    EXPECT_STREQ(path, "/p/2.png");
    NFD_PathSet_FreePathU8(path);
    // Valid indexes run from 0 to count - 1, so with three paths 3 is the first one past the end.
    // The variable still holds the pointer freed above, and the null check shows that the failing
    // call overwrites it.
    EXPECT_EQ(NFD_PathSet_GetPathU8(set, 3, &path), NFD_ERROR);
    EXPECT_EQ(path, nullptr);

    nfdpathsetenum_t cursor{};
    ASSERT_EQ(NFD_PathSet_GetEnum(set, &cursor), NFD_OKAY);
    std::vector<std::string> seen;
    for (;;) {
        // The end is reported as NFD_OKAY with a null path, not as an error code, so the loop has
        // to test the path. With three paths the fourth call ends it.
        ASSERT_EQ(NFD_PathSet_EnumNextU8(&cursor, &path), NFD_OKAY);
        if (!path)
            break;
        seen.emplace_back(path);
        NFD_PathSet_FreePathU8(path);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"/p/1.png", "/p/2.png", "/p/3.png"}));
    // The enumerator was made from the set, so it is released before the set.
    NFD_PathSet_FreeEnum(&cursor);
    NFD_PathSet_Free(set);
}

TEST_F(NativeDialogs, MultipleSelectionWithNothingChosenIsACancel) {
    // Has to exist before the call, as it collects only what is logged after it is installed.
    orvo::test::log_capture log;
    scripted::push(dialog_response{NFD_OKAY, {}, nullptr});
    const nfdpathset_t* set = nullptr;
    EXPECT_EQ(NFD_PickFolderMultipleU8(&set, nullptr), NFD_CANCEL);
    EXPECT_EQ(set, nullptr);
    EXPECT_NE(log.text().find("[NFD][cocoa] pick-folder-multiple returned OK with zero URLs"), std::string::npos);
}

TEST_F(NativeDialogs, FailedStartUpFailsInitAndEveryDialogWithTheErrorText) {
    scripted::set_init_result(false, "Cannot open a display: the dialog cannot be shown.");
    EXPECT_EQ(NFD_Init(), NFD_ERROR);
    EXPECT_STREQ(NFD_GetError(), "Cannot open a display: the dialog cannot be shown.");

    // Cleared so that the text checked below must come from the dialog call itself and not from
    // NFD_Init above.
    NFD_ClearError();
    // Queued so that a call which went on despite the failed start-up would return this path and
    // be noticed.
    scripted::push_ok("/never");
    nfdu8char_t* path = nullptr;
    EXPECT_EQ(NFD_OpenDialogU8(&path, nullptr, 0, nullptr), NFD_ERROR);
    EXPECT_EQ(path, nullptr);
    EXPECT_STREQ(NFD_GetError(), "Cannot open a display: the dialog cannot be shown.");
    EXPECT_TRUE(scripted::requests().empty()) << "no dialog is shown without a display";
}

TEST_F(NativeDialogs, CallFromAnotherThreadRunsOnTheMainThreadAndLogsAroundIt) {
    orvo::test::log_capture log;
    bool answered_on_main = false;
    scripted::push([&](const dialog_request&) {
        answered_on_main = orvo::core::utils::is_main_thread();
        // This runs while the dialog is being answered, when the worker's call is under way but
        // must not yet be reported as finished.
        EXPECT_EQ(log.text().find("finished on main thread"), std::string::npos) << "finished before the dialog ran";
        return dialog_response{NFD_OKAY, {"/from/worker.png"}, nullptr};
    });
    const auto [result, path] = orvo::test::run_on_worker([&] { return open_one({nullptr, 0, nullptr, {}}); });
    EXPECT_EQ(result, NFD_OKAY);
    EXPECT_EQ(path, "/from/worker.png");
    EXPECT_TRUE(answered_on_main);

    const std::string text = log.text();
    // find() gives offsets into the collected text, so the smaller offset belongs to the line
    // logged first. The 1 in the second line is the number of NFD_OKAY, the result the worker
    // received.
    const auto dispatch = text.find("[NFD][cocoa] dispatching operation to main thread");
    const auto finished = text.find("[NFD][cocoa] operation finished on main thread with result=1");
    ASSERT_NE(dispatch, std::string::npos) << text;
    ASSERT_NE(finished, std::string::npos) << text;
    EXPECT_LT(dispatch, finished);

    // A call without a result takes its own route to the main thread and logs a different closing
    // line.
    orvo::test::run_on_worker([] { NFD_Quit(); });
    EXPECT_NE(log.text().find("[NFD][cocoa] void operation finished on main thread"), std::string::npos);
}

// A chosen path can reveal names of people or clients, so at info level it must stay out of the
// log.
TEST_F(NativeDialogs, ChosenPathsReachTheLogAtDebugLevelOnly) {
    for (const auto level : {spdlog::level::info, spdlog::level::debug}) {
        // Lives for one pass of the loop, so the first logger is shut down before the second
        // registers under the same name, which spdlog would refuse as a duplicate.
        orvo::test::log_capture log(level);
        scripted::push_ok("/private/client-name/shot.exr");
        open_one({nullptr, 0, nullptr, {}});
        const bool logged =
            log.text().find("[NFD][cocoa] open result=OK path=/private/client-name/shot.exr") != std::string::npos;
        EXPECT_EQ(logged, level == spdlog::level::debug) << spdlog::level::to_string_view(level).data();
    }
}

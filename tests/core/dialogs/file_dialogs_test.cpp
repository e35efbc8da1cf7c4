/*
 * Drives the file_dialogs functions against a scripted back end: a test queues an answer, makes
 * the call, then checks the returned path and the request that the back end recorded. The answer
 * has to be queued before the call that consumes it. Queue and record are shared by the whole
 * process, so the fixture resets them around each test, and table loops reset them again for each
 * row. The later tests are about threads: a call made on a worker is shown on the main thread, so
 * it makes progress only when that thread drains the main queue.
 */
#include "orvo/core/file_dialogs.h"

#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "orvo/core/main_queue.h"
#include "orvo/core/platform/scripted_responder.h"
#include "orvo/core/utils.h"
#include "worker.h"

namespace dialogs = orvo::core::file_dialogs;
namespace scripted = orvo::core::platform::scripted;
using orvo::core::platform::dialog_request;
using orvo::core::platform::dialog_response;

namespace {

class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override { scripted::reset(); }
    void TearDown() override {
        // Tests set this to the address of a local int, which is gone once the test body returns,
        // so the pointer must not survive into the next test.
        dialogs::set_default_parent_handle(nullptr);
        scripted::reset();
    }

    // Expects exactly one recorded request and returns a copy of it. With none recorded it returns
    // an empty request, so the caller's checks fail in the normal way instead of reading front()
    // of an empty container.
    static dialog_request only_request() {
        const auto seen = scripted::requests();
        EXPECT_EQ(seen.size(), 1u);
        return seen.empty() ? dialog_request{} : seen.front();
    }
};

} // namespace

// The whole text becomes the name of a single filter and its comma-separated parts become the
// patterns: "hy4,hyc" gives one filter named "hy4,hyc" with the patterns hy4 and hyc. Empty text
// gives no filter at all, not a filter with an empty pattern.
TEST_F(FileDialogs, OpenBuildsOneFilterFromTheWholeExtensionText) {
    const struct {
        const char* extensions;
        std::size_t filters;
        std::vector<std::string> patterns;
    } cases[] = {
        {"", 0, {}},
        {"cube", 1, {"cube"}},
        {"hy4,hyc", 1, {"hy4", "hyc"}},
    };
    for (const auto& c : cases) {
        scripted::reset();
        scripted::push_ok("/img/a.png");
        std::string path;
        EXPECT_TRUE(dialogs::open(c.extensions, path, "/img"));
        EXPECT_EQ(path, "/img/a.png");
        const dialog_request r = only_request();
        // Has to be an ASSERT: the checks below index filters[0], which must not happen when the
        // list is shorter than expected.
        ASSERT_EQ(r.filters.size(), c.filters) << c.extensions;
        if (c.filters) {
            EXPECT_EQ(r.filters[0].name, c.extensions);
            EXPECT_EQ(r.filters[0].extensions, c.patterns);
        }
        EXPECT_EQ(r.default_path, "/img");
    }
}

// The caller's window wins even when a default parent is set, as the third row shows. Only when
// both are null does the request carry the UNSET type.
TEST_F(FileDialogs, OwnerIsTheCallersWindowElseTheDefaultParentElseNone) {
    int main_window = 0;
    int other_window = 0;
    const struct {
        void* default_parent;
        void* parent;
        uintptr_t type;
        void* handle;
    } cases[] = {
        {nullptr, nullptr, NFD_WINDOW_HANDLE_TYPE_UNSET, nullptr},
        {&main_window, nullptr, NFD_WINDOW_HANDLE_TYPE_NATIVE, &main_window},
        {&main_window, &other_window, NFD_WINDOW_HANDLE_TYPE_NATIVE, &other_window},
        {nullptr, &other_window, NFD_WINDOW_HANDLE_TYPE_NATIVE, &other_window},
    };
    for (const auto& c : cases) {
        scripted::reset();
        dialogs::set_default_parent_handle(c.default_parent);
        // A cancel is enough here, because the request is recorded whatever the answer is.
        scripted::push_cancel();
        std::string path;
        dialogs::open("", path, "", c.parent);
        const dialog_request r = only_request();
        EXPECT_EQ(r.parent.type, c.type);
        EXPECT_EQ(r.parent.handle, c.handle);
    }
}

// The end of the typed name is compared without regard to case, and the typed spelling is kept:
// "grade.CUBE" stays as it is. A partial match does not count, so "grade.cub" becomes
// "grade.cub.cube", and a different extension is kept rather than replaced, so "grade.cube" saved
// as vlt becomes "grade.cube.vlt".
TEST_F(FileDialogs, SaveAppendsTheExtensionUnlessTheNameEndsWithItInAnyLetterCase) {
    const struct {
        const char* extension;
        const char* typed;
        const char* written;
    } cases[] = {
        {"cube", "/luts/grade", "/luts/grade.cube"},
        {"cube", "/luts/grade.cube", "/luts/grade.cube"},
        {"cube", "/luts/grade.CUBE", "/luts/grade.CUBE"},
        {"vlt", "/luts/Grade.Vlt", "/luts/Grade.Vlt"},
        {"cube", "/luts/grade.cub", "/luts/grade.cub.cube"},
        {"vlt", "/luts/grade.cube", "/luts/grade.cube.vlt"},
        {"", "/notes/plain", "/notes/plain"},
    };
    for (const auto& c : cases) {
        scripted::reset();
        scripted::push_ok(c.typed);
        std::string path = "old";
        ASSERT_TRUE(dialogs::save(c.extension, path));
        EXPECT_EQ(path, c.written) << c.extension << " " << c.typed;
        // The dialog knows the extension, so it confirms replacing the file really written.
        EXPECT_EQ(only_request().filters.size(), *c.extension ? 1u : 0u);
    }
}

// Runs nine combinations, three ways to end without a choice times three calls. The path is an
// in-out argument, so a caller can pass its current setting and still have it after a cancel or a
// failure.
TEST_F(FileDialogs, CancelErrorAndFailedStartUpReturnFalseAndKeepThePath) {
    enum class outcome { cancel, error, no_display };
    for (const auto how : {outcome::cancel, outcome::error, outcome::no_display}) {
        for (int call = 0; call < 3; ++call) {
            scripted::reset();
            if (how == outcome::cancel)
                scripted::push_cancel();
            else if (how == outcome::error)
                scripted::push(dialog_response{NFD_ERROR, {}, "broken"});
            else
                scripted::set_init_result(false);
            std::string path = "/kept/as/it/was";
            bool chosen = true;
            if (call == 0)
                chosen = dialogs::open("cube", path);
            else if (call == 1)
                chosen = dialogs::save("cube", path);
            else
                chosen = dialogs::open_folder(path);
            EXPECT_FALSE(chosen) << "outcome " << static_cast<int>(how) << " call " << call;
            EXPECT_EQ(path, "/kept/as/it/was");
            // The open flag has to be cleared on the failure paths too, or the program would go on
            // believing that a dialog is showing.
            EXPECT_FALSE(dialogs::is_any_dialog_open());
        }
    }
}

TEST_F(FileDialogs, OpenFolderStartsInTheGivenFolderOwnedByTheDefaultParent) {
    int main_window = 0;
    dialogs::set_default_parent_handle(&main_window);
    scripted::push_ok("/shots/day2");
    // The same variable carries the start folder in and the chosen folder out.
    std::string path = "/shots";
    ASSERT_TRUE(dialogs::open_folder(path));
    EXPECT_EQ(path, "/shots/day2");
    const dialog_request r = only_request();
    EXPECT_EQ(r.kind, orvo::core::platform::dialog_kind::pick_folder);
    EXPECT_EQ(r.default_path, "/shots");
    EXPECT_EQ(r.parent.handle, &main_window);
}

TEST_F(FileDialogs, AnyDialogOpenIsSeenFromAnotherThreadOnlyWhileTheDialogRuns) {
    EXPECT_FALSE(dialogs::is_any_dialog_open());
    // Stays empty if the scripted function never ran, which keeps that case apart from a thread
    // that looked and saw false.
    std::optional<bool> seen_during;
    scripted::push([&](const dialog_request&) {
        // get() blocks the thread that is showing the dialog until the other thread has its
        // answer. The query must therefore never wait for the main thread, or both would hang
        // here.
        seen_during = std::async(std::launch::async, [] { return dialogs::is_any_dialog_open(); }).get();
        return dialog_response{NFD_OKAY, {"/a.png"}, nullptr};
    });
    std::string path;
    ASSERT_TRUE(dialogs::open("", path));
    ASSERT_TRUE(seen_during.has_value());
    EXPECT_TRUE(*seen_during);
    EXPECT_FALSE(dialogs::is_any_dialog_open());
}

TEST_F(FileDialogs, ModalCallFromAWorkerThreadShowsTheDialogOnTheMainThread) {
    bool on_main = false;
    scripted::push([&](const dialog_request&) {
        on_main = orvo::core::utils::is_main_thread();
        return dialog_response{NFD_OKAY, {"/w/grade"}, nullptr};
    });
    std::string path;
    // save() keeps the worker waiting until the dialog is answered on this thread, so this thread
    // has to drain the main queue meanwhile, which run_on_worker does. Simply joining the worker
    // would wait forever.
    const bool chosen = orvo::test::run_on_worker([&] { return dialogs::save("cube", path); });
    EXPECT_TRUE(chosen);
    EXPECT_EQ(path, "/w/grade.cube");
    EXPECT_TRUE(on_main);
}

TEST_F(FileDialogs, SaveAsyncOnTheMainThreadHasCalledBackBeforeItReturns) {
    scripted::push_ok("/luts/grade");
    std::optional<std::pair<bool, std::string>> got;
    dialogs::save_async("cube", "/luts", [&](bool chosen, const std::string& path) { got.emplace(chosen, path); });
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(got->first);
    EXPECT_EQ(got->second, "/luts/grade.cube");
    EXPECT_EQ(only_request().default_path, "/luts");

    scripted::push_ok("/luts/other");
    dialogs::save_async("cube", "", {}); // an empty callback is skipped
    // The dialog is still shown when there is no callback: its queued answer has been used up.
    EXPECT_EQ(scripted::pending_answers(), 0u);
}

TEST_F(FileDialogs, OpenAsyncFromAWorkerReturnsAtOnceAndCallsBackOnTheMainThread) {
    scripted::push_cancel();
    std::optional<std::pair<bool, std::string>> got;
    bool called_on_main = false;
    // Nothing drains the main queue during this get(), so it returns only because open_async
    // queues the dialog and does not wait for it.
    std::async(std::launch::async, [&] {
        dialogs::open_async("hy4,hyc", "", [&](bool chosen, const std::string& path) {
            called_on_main = orvo::core::utils::is_main_thread();
            got.emplace(chosen, path);
        });
    }).get();
    EXPECT_FALSE(got.has_value()) << "the dialog waits for the main thread";
    EXPECT_EQ(scripted::pending_answers(), 1u);

    // Runs the queued dialog and then its callback on this thread. The locals captured by
    // reference are still alive at this point.
    orvo::core::main_queue::drain();
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->first);
    EXPECT_EQ(got->second, "");
    EXPECT_TRUE(called_on_main);
}

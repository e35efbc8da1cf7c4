/*
 * Checks that save_file either replaces a target completely or leaves the old contents in place,
 * without leaving a temporary file behind. The tests save, read back with load_file and list the
 * folder, and they provoke failures with a file size limit, unsuitable targets, a read-only folder
 * and a full file system. Where a failed save must preserve the old file, that file has to be
 * saved before the failing condition starts, or there would be nothing to compare with.
 */
#include "orvo/core/atomic_file.h"

#include <climits>
#include <csignal>
#include <functional>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orvo/core/string_utils.h"
#include "test_folder.h"
#include "tests/support/hostile_files.h"

using namespace orvo;
using core::string_utils::load_file;
using core::string_utils::save_file;

namespace {

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    fs::enum_dir(
        dir, [&](const std::string& p) { names.push_back(fs::filename(p)); }, true);
    return names;
}

// Lowers the largest file size this process may write, so that writes fail part-way.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // The default action of SIGXFSZ ends the process. With the signal ignored, write() fails
        // with EFBIG instead, which is the error the test needs.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered: an unprivileged process may raise it again up to the
        // hard limit, and the destructor relies on that.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // Restored after the limit, so that no write meets the low limit with the default action
        // in place.
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

} // namespace

TEST(AtomicFile, ReplacesContentsAndKeepsPermissions) {
    test::temp_folder dir;
    const std::string target = dir / "preset.hy4";
    ASSERT_TRUE(save_file("first", target));
    ::chmod(target.c_str(), 0640);
    // This save has to carry 0640 over from the existing file; a newly created file would take its
    // mode from the creation flags and the umask.
    ASSERT_TRUE(save_file("second, longer", target));
    EXPECT_EQ(load_file(target), "second, longer");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"preset.hy4"});
    ASSERT_TRUE(save_file("", target));
    EXPECT_EQ(load_file(target), "");
}

TEST(AtomicFile, AFailingWriteLeavesThePreviousFileByteIdentical) {
    test::temp_folder dir;
    const std::string target = dir / "grade.cube";
    const std::string old_content = "LUT_3D_SIZE 2\n0 0 0\n";
    ASSERT_TRUE(save_file(old_content, target));
    {
        // The block lifts the limit before the checks below, because it applies to every regular
        // file this process writes, including a test log.
        file_size_limit limit(64);
        EXPECT_FALSE(save_file(std::string(100000, 'x'), target));
    }
    EXPECT_EQ(load_file(target), old_content);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"grade.cube"}); // no temporary left behind
}

TEST(AtomicFile, RefusesTargetsItCannotReplace) {
    test::temp_folder dir;
    ASSERT_TRUE(fs::create_directories(dir / "folder"));
    EXPECT_FALSE(save_file("x", dir / "folder"));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_FALSE(save_file("x", ""));
    EXPECT_FALSE(save_file("x", dir / "missing/f.txt"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
}

namespace {

bool is_link(const std::string& p) {
    // lstat looks at the link itself; stat would follow it and S_ISLNK could never be true.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

TEST(AtomicFile, HostileTargets) {
    test::temp_folder dir;
    test::temp_folder shared; // another folder, as a shared LUT folder reached through a link
    struct row {
        const char* what;
        // Runs just before its row is saved, so files of later rows do not exist yet. The rows
        // share both folders, and their order matters to the checks.
        std::function<std::string()> make; // returns the path to write
        bool written;
        std::function<void(const std::string&)> check;
    };
    // Held outside the table because the FIFO has to outlive make() and still exist in check().
    // Declared after dir, it is destroyed before the folder object.
    std::unique_ptr<test::fifo_file> fifo;
    const auto old_file = [](const std::string& p) { ASSERT_TRUE(save_file("old", p)); };
    const std::vector<row> rows = {
        {"relative link",
         [&] {
             old_file(dir / "real.cube");
             // A relative link is resolved against the folder it lies in, not the working
             // directory, so the save has to reach real.cube in dir.
             fs::create_symlink("real.cube", dir / "link.cube");
             return dir / "link.cube";
         },
         true,
         [&](const std::string& p) {
             EXPECT_TRUE(is_link(p));
             EXPECT_EQ(load_file(dir / "real.cube"), "new");
         }},
        {"absolute link into another folder",
         [&] {
             old_file(shared / "grade.cube");
             ::chmod((shared / "grade.cube").c_str(), 0604);
             fs::create_symlink(shared / "grade.cube", dir / "grade.cube");
             return dir / "grade.cube";
         },
         true,
         [&](const std::string& p) {
             EXPECT_TRUE(is_link(p));
             EXPECT_EQ(load_file(shared / "grade.cube"), "new");
             struct stat st {};
             ::stat((shared / "grade.cube").c_str(), &st);
             EXPECT_EQ(st.st_mode & 0777, 0604u);
             // Holds only while this row runs before the chain row, which adds end.hy4 and
             // middle.hy4 to shared. It also shows that no temporary file stays beside the real
             // target.
             EXPECT_EQ(names_in(shared.path()), std::vector<std::string>{"grade.cube"});
         }},
        {"chain of links",
         [&] {
             old_file(shared / "end.hy4");
             fs::create_symlink(shared / "end.hy4", shared / "middle.hy4");
             fs::create_symlink(shared / "middle.hy4", dir / "start.hy4");
             return dir / "start.hy4";
         },
         true,
         [&](const std::string& p) {
             EXPECT_TRUE(is_link(p));
             EXPECT_TRUE(is_link(shared / "middle.hy4"));
             EXPECT_EQ(load_file(shared / "end.hy4"), "new");
         }},
        {"dangling link",
         [&] {
             // The target does not exist yet: the save has to create made.vlt and keep the link,
             // not put a file in the link's place.
             fs::create_symlink("made.vlt", dir / "dangling.vlt");
             return dir / "dangling.vlt";
         },
         true,
         [&](const std::string& p) {
             EXPECT_TRUE(is_link(p));
             EXPECT_EQ(load_file(dir / "made.vlt"), "new");
         }},
        {"link loop",
         [&] {
             fs::create_symlink("loop-b", dir / "loop-a");
             fs::create_symlink("loop-a", dir / "loop-b");
             return dir / "loop-a";
         },
         false, [&](const std::string& p) { EXPECT_TRUE(is_link(p)); }},
        {"link to /dev/zero",
         [&] {
             fs::create_symlink("/dev/zero", dir / "zero.hy4");
             return dir / "zero.hy4";
         },
         false, [&](const std::string& p) { EXPECT_TRUE(is_link(p)); }},
        {"FIFO",
         [&] {
             fifo = std::make_unique<test::fifo_file>(dir / "fifo.hy4");
             return fifo->path();
         },
         false,
         [&](const std::string& p) {
             struct stat st {};
             EXPECT_TRUE(::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
             // Opening a FIFO for writing normally blocks until a reader appears, so the save has
             // to refuse it without opening it.
             EXPECT_FALSE(fifo->opened());
         }},
        {"name of NAME_MAX - 5 bytes", [&] { return dir / test::name_of_length(test::long_name_length, ".cube"); },
         true, [](const std::string& p) { EXPECT_EQ(load_file(p), "new"); }},
        {"name of NAME_MAX bytes", [&] { return dir / test::name_of_length(NAME_MAX, ".hy4"); }, true,
         [](const std::string& p) { EXPECT_EQ(load_file(p), "new"); }},
    };
    // The last two rows have names at or near NAME_MAX. A temporary name made by appending a
    // suffix to a name of full length would be too long for the file system, so it cannot be built
    // that way.
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = r.make();
        EXPECT_EQ(save_file("new", path), r.written);
        r.check(path);
    }
    // The rows leave their own files here, so only names starting with a dot count as leftovers.
    for (const std::string& name : names_in(dir.path()))
        EXPECT_FALSE(core::string_utils::starts_with(name, ".")) << "temporary file left: " << name;
}

TEST(AtomicFile, AReadOnlyFolderKeepsTheOldFile) {
    test::temp_folder dir;
    const std::string target = dir / "p.hy4";
    ASSERT_TRUE(save_file("old", target));
    test::read_only_folder read_only(dir.path());
    if (!read_only.effective())
        GTEST_SKIP() << "this process can write into read-only folders";
    // Creating and renaming files needs write permission on the folder, so the replacement fails
    // although p.hy4 itself keeps its mode.
    EXPECT_FALSE(save_file("new", target));
    EXPECT_EQ(load_file(target), "old");
}

TEST(AtomicFile, AFullFileSystemKeepsTheOldFile) {
    test::temp_folder dir;
    ASSERT_TRUE(fs::create_directories(dir / "mnt"));
    test::small_tmpfs tmpfs(dir / "mnt", 64 * 1024);
    if (!tmpfs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string target = dir / "mnt/grade.cube";
    ASSERT_TRUE(save_file("old", target));
    // The filler uses up the space only after the old file is stored, so the 16 KiB save below is
    // the one that runs out of room.
    ASSERT_TRUE(tmpfs.fill("filler"));
    EXPECT_FALSE(save_file(std::string(16 * 1024, 'x'), target));
    EXPECT_EQ(load_file(target), "old");
    EXPECT_EQ(names_in(dir / "mnt"), (std::vector<std::string>{"filler", "grade.cube"}));
}

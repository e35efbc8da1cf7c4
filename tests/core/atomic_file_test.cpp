#include "orvo/core/atomic_file.h"

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "orvo/core/string_utils.h"
#include "test_folder.h"

using namespace orvo;
using core::string_utils::load_file;
using core::string_utils::save_file;

namespace {

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    fs::enum_dir(dir, [&](const std::string& p) { names.push_back(fs::filename(p)); }, true);
    return names;
}

// Lowers the largest file size this process may write, so that writes fail part-way.
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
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

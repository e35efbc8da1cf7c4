/*
 * Checks the fs helpers for paths and files. The PathRules tests compare text only and need
 * nothing on disk, while the FileSystemTest ones work in a temporary folder that is new for each
 * test, where dir / "name" gives a path inside it. They also fix how a failure is reported: calls
 * such as create_directories and rename return false, whereas exists and last_write_time throw for
 * certain errors. Callers rely on that difference, so a helper must not move from one group to the
 * other.
 */
#include "orvo/core/fs.h"

#include <boost/filesystem/exception.hpp>
#include <gtest/gtest.h>

#include "orvo/core/string_utils.h"
#include "test_folder.h"

using namespace orvo;

// Parts are joined with exactly one slash, and an empty part adds nothing. A leading slash in the
// second part does not restart the path: "a" and "/b" give "a/b", where std::filesystem would give
// "/b".
TEST(PathRules, JoinFollowsVersionThreeRules) {
    struct row {
        const char *a, *b, *joined;
    };
    for (const row r : {row{"a", "b", "a/b"}, row{"a/", "b", "a/b"}, row{"a", "/b", "a/b"}, row{"a", "", "a"},
                        row{"", "b", "b"}, row{"/", "x", "/x"}, row{"a/b", "c.d", "a/b/c.d"}})
        EXPECT_EQ(fs::combine(r.a, r.b), r.joined) << r.a << " + " << r.b;
    EXPECT_EQ(fs::combine("a", "b", "c", "d", "e", "f"), "a/b/c/d/e/f");
    // The string holds five characters with a NUL in second place. The text ends at the NUL, so
    // only "a" is joined.
    EXPECT_EQ(fs::combine(std::string("a\0zzz", 5), "b"), "a/b");
}

// A trailing slash counts as a last element named ".", so "/x/y/" has the filename "." and the
// parent "/x/y". The extension starts at the last dot, even when that is the first character:
// ".profile" is all extension with an empty stem, unlike in std::filesystem. The names "." and
// ".." have no extension.
TEST(PathRules, NamePartsFollowVersionThreeRules) {
    struct row {
        const char *path, *filename, *stem, *extension, *parent;
    };
    for (const row r : {
             row{"/x/y/", ".", ".", "", "/x/y"},
             row{".profile", ".profile", "", ".profile", ""},
             row{"a.tar.gz", "a.tar.gz", "a.tar", ".gz", ""},
             row{"/a/b/", ".", ".", "", "/a/b"},
             row{"/a", "a", "a", "", "/"},
             row{"a", "a", "a", "", ""},
             row{"/", "/", "/", "", ""},
             row{"", "", "", "", ""},
             row{"dir/..", "..", "..", "", "dir"},
         }) {
        EXPECT_EQ(fs::filename(r.path), r.filename) << r.path;
        EXPECT_EQ(fs::stem(r.path), r.stem) << r.path;
        EXPECT_EQ(fs::extension(r.path), r.extension) << r.path;
        EXPECT_EQ(fs::parent_path(r.path), r.parent) << r.path;
    }
}

// The new extension may come with or without its dot, an empty one removes the old, and a name
// without an extension gains one.
TEST(PathRules, ChangeExtension) {
    EXPECT_EQ(fs::change_extension("a/b.txt", "cube"), "a/b.cube");
    EXPECT_EQ(fs::change_extension("a/b.txt", ".cube"), "a/b.cube");
    EXPECT_EQ(fs::change_extension("a/b.txt", ""), "a/b");
    EXPECT_EQ(fs::change_extension("a/b", "vlt"), "a/b.vlt");
}

// Characters that Windows forbids in names and control characters become "_", and dots and spaces
// at the end are dropped: "a:b?." gives "a_b_", while "..." leaves nothing. Windows device names
// get a "_" in any letter case, but only as the whole name, so "con.txt" stays. Letters outside
// ASCII are kept.
TEST(PathRules, SanitizeSegment) {
    struct row {
        const char *in, *out;
    };
    for (const row r : {row{"a:b?.", "a_b_"}, row{"...", ""}, row{"Aux", "Aux_"}, row{"COM1", "COM1_"},
                        row{"con.txt", "con.txt"}, row{"..", ""}, row{"tab\there ", "tab_here"},
                        row{"zażółć", "zażółć"}, row{"a|b*c\"d<e>f\\g", "a_b_c_d_e_f_g"}})
        EXPECT_EQ(fs::sanitize_path_segment(r.in), r.out) << r.in;
}

// A template that starts at a root, a drive or "~" is rejected as a whole and the fallback is
// used, cleaned like a segment ("fb:1" gives "fb_1"), or "output" when that is empty too. A ".."
// is dropped, not resolved: "{name}/../img" gives "shot/img", not "img".
TEST(PathRules, RelativeTemplateNeverLeavesItsFolder) {
    const std::vector<fs::path_template_replacement> shot = {{"name", "shot"}};
    struct row {
        const char *templ, *fallback, *result;
    };
    for (const row r : {
             row{"/etc/x", "", "output"},
             row{"{name}/../img", "", "shot/img"},
             row{"%name%\\frames", "", "shot/frames"},
             row{"///", "fb:1", "fb_1"},
             row{"C:/Windows", "safe", "safe"},
             row{"~/x", "", "output"},
             row{"../..", "", "output"},
             row{"", "clip", "clip"},
         })
        EXPECT_EQ(fs::resolve_relative_path_template(r.templ, r.fallback, shot), r.result) << r.templ;
}

class FileSystemTest : public ::testing::Test {
protected:
    test::temp_folder dir;
};

TEST_F(FileSystemTest, QueriesReportWhatIsThere) {
    ASSERT_TRUE(core::string_utils::save_file("x", dir / "f"));
    EXPECT_TRUE(fs::exists(dir / "f"));
    EXPECT_TRUE(fs::is_regular_file(dir / "f"));
    EXPECT_FALSE(fs::is_directory(dir / "f"));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_FALSE(fs::exists(dir / "f/below-a-file")); // ENOTDIR is "missing"
    EXPECT_FALSE(fs::exists(""));
    EXPECT_GT(fs::last_write_time(dir / "f"), 0);
    EXPECT_THROW(fs::last_write_time(dir / "missing"), boost::filesystem::filesystem_error);
    ASSERT_TRUE(fs::create_symlink(dir / "f", dir / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    // This query follows the link to its target, while is_symlink looks at the link itself.
    EXPECT_TRUE(fs::is_regular_file(dir / "link"));
    // Compared with the canonical form of the file and not with dir / "f", because the temporary
    // folder may itself be reached through a link.
    EXPECT_EQ(fs::canonical_if_exists(dir / "link"), fs::canonical_if_exists(dir / "f"));
    EXPECT_EQ(fs::canonical_if_exists(dir / "missing"), "");
    EXPECT_EQ(fs::canonical_if_exists(""), "");
}

TEST_F(FileSystemTest, FailingStatusQueriesThrowOnlyWhereTheContractSays) {
    // A name of 300 bytes is over the usual limit of 255. That error does not mean "missing", so
    // exists() cannot answer false and throws, while the last three calls below turn it into
    // false.
    const std::string bad = dir / (std::string(300, 'n') + "/x"); // ENAMETOOLONG
    EXPECT_THROW(fs::exists(bad), boost::filesystem::filesystem_error);
    EXPECT_THROW(fs::canonical_if_exists(bad), boost::filesystem::filesystem_error);
    EXPECT_FALSE(fs::is_directory(bad));
    EXPECT_FALSE(fs::is_regular_file(bad));
    EXPECT_FALSE(fs::create_directories(bad));
}

TEST_F(FileSystemTest, CreateRenameCopyRemove) {
    // A bare name has no parent, so there is nothing to create and that counts as success.
    EXPECT_TRUE(fs::create_parent_directories("bare-name"));
    EXPECT_FALSE(fs::exists("bare-name"));
    EXPECT_TRUE(fs::create_directories(dir / "a/b/c"));
    // Repeated on purpose: a folder that is already there is a success.
    EXPECT_TRUE(fs::create_directories(dir / "a/b/c"));
    EXPECT_FALSE(fs::create_directories(""));
    EXPECT_TRUE(fs::create_directory(dir / "a"));
    // Makes one level only, and the parent x does not exist.
    EXPECT_FALSE(fs::create_directory(dir / "x/y"));
    EXPECT_TRUE(fs::create_parent_directories(dir / "p/q/file.txt"));
    EXPECT_TRUE(fs::is_directory(dir / "p/q"));

    ASSERT_TRUE(core::string_utils::save_file("one", dir / "1"));
    ASSERT_TRUE(core::string_utils::save_file("two", dir / "2"));
    EXPECT_TRUE(fs::copy(dir / "1", dir / "3", true));
    EXPECT_FALSE(fs::copy(dir / "2", dir / "3", true)); // never over an existing file
    EXPECT_EQ(core::string_utils::load_file(dir / "3"), "one");
    // Unlike copy, rename replaces an existing target.
    EXPECT_TRUE(fs::rename(dir / "2", dir / "1"));
    EXPECT_EQ(core::string_utils::load_file(dir / "1"), "two");
    EXPECT_FALSE(fs::rename(dir / "missing", dir / "1"));

    EXPECT_TRUE(fs::remove_all(dir / "a"));
    EXPECT_FALSE(fs::exists(dir / "a"));
    EXPECT_TRUE(fs::remove_all(dir / "never-was"));
}

TEST_F(FileSystemTest, EnumDirListsOneLevelInByteOrder) {
    for (const char* name : {"a", "B", "c.txt"})
        ASSERT_TRUE(core::string_utils::save_file("x", dir / name));
    ASSERT_TRUE(fs::create_directories(dir / "sub/inner"));
    std::vector<std::string> seen;
    fs::enum_dir(
        dir.path(), [&](const std::string& p) { seen.push_back(p); }, true);
    // Byte order puts "B" (66) before "a" (97). Folders are sorted in among the files, "sub/inner"
    // is one level too deep to appear, and the entries carry the folder's path in front.
    EXPECT_EQ(seen, (std::vector<std::string>{dir / "B", dir / "a", dir / "c.txt", dir / "sub"}));

    // A missing folder, a path that is a file and a null callback are all accepted quietly,
    // without a call or an exception.
    int calls = 0;
    fs::enum_dir(
        dir / "missing", [&](const std::string&) { ++calls; }, true);
    fs::enum_dir(
        dir / "a", [&](const std::string&) { ++calls; }, false);
    fs::enum_dir(dir.path(), nullptr, false);
    EXPECT_EQ(calls, 0);
}

TEST_F(FileSystemTest, HasSubfoldersSkipsTheExcludedName) {
    EXPECT_FALSE(fs::has_subfolders(dir.path(), "skip"));
    ASSERT_TRUE(fs::create_directories(dir / "skip"));
    ASSERT_TRUE(core::string_utils::save_file("x", dir / "file"));
    // The only folder here is the excluded one, and a plain file does not count.
    EXPECT_FALSE(fs::has_subfolders(dir.path(), "skip"));
    ASSERT_TRUE(fs::create_directories(dir / "other"));
    EXPECT_TRUE(fs::has_subfolders(dir.path(), "skip"));
    EXPECT_FALSE(fs::has_subfolders(dir / "missing", ""));
    EXPECT_TRUE(fs::has_subfolders(dir.path(), nullptr)) << "no name excludes nothing";
}

TEST(TempDir, IsAnExistingFolder) { EXPECT_TRUE(fs::is_directory(fs::get_temp_dir())); }

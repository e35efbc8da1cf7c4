/*
 * Runs one table of paths through the functions that read or check a file, and compares the
 * refusal and the data they give back. A row's make function creates its file just before the
 * checks, so the loop sees the file system as that row left it. The whole read is limited by
 * k_limit, while the type check, the two-ends read and the offset reader take no limit and share
 * one expected result derived from it. FIFO and socket objects are held outside the table so that
 * they outlive the rows, and the FIFO is asked after the loop whether it was ever opened. A second
 * test covers files whose reported size says nothing about their contents.
 */
#include "orvo/core/regular_file.h"

#include <algorithm>
#include <functional>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include "orvo/core/string_utils.h"
#include "test_folder.h"
#include "tests/support/hostile_files.h"

using namespace orvo;
using fs::file_refusal;

namespace {

// Small enough that files of exactly 64 and of 65 bytes can be written in full to test both sides
// of the boundary.
constexpr std::uint64_t k_limit = 64;

// A Unix socket bound at `path` while the object lives.
class bound_socket {
public:
    explicit bound_socket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // std::string::copy adds no terminator. Copying at most one byte less than the array
        // leaves a zero from the cleared addr at the end.
        path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        // A failure is only recorded, since a constructor has no result; the row that makes the
        // socket checks bound().
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~bound_socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would hold the same descriptor and close it a second time.
    bound_socket(const bound_socket&) = delete;
    bound_socket& operator=(const bound_socket&) = delete;
    bool bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

} // namespace

TEST(RegularFile, OnlyRegularFilesWithinTheLimitAreRead) {
    test::temp_folder dir;
    ASSERT_TRUE(core::string_utils::save_file("contents", dir / "good.txt"));
    struct row {
        const char* what;
        // Called inside the loop, not while the table is built, so the captured references must
        // stay valid until the last row has run.
        std::function<std::string()> make; // returns the path to read
        file_refusal refusal;
        std::string contents;
    };
    // Declared outside the lambdas because the FIFO and the socket must still exist when the row's
    // path is checked, after make has returned.
    std::unique_ptr<test::fifo_file> fifo;
    std::unique_ptr<bound_socket> socket;
    const std::vector<row> rows = {
        {"regular file", [&] { return dir / "good.txt"; }, file_refusal::none, "contents"},
        {"empty file",
         [&] {
             core::string_utils::save_file("", dir / "empty");
             return dir / "empty";
         },
         file_refusal::none, ""},
        {"exactly the limit",
         [&] {
             core::string_utils::save_file(std::string(k_limit, 'x'), dir / "full");
             return dir / "full";
         },
         file_refusal::none, std::string(k_limit, 'x')},
        {"one byte over the limit",
         [&] {
             core::string_utils::save_file(std::string(k_limit + 1, 'x'), dir / "over");
             return dir / "over";
         },
         file_refusal::too_large, ""},
        {"1.5 GB sparse file",
         [&] {
             // 1536 << 20 is 1610612736 bytes. The file is sparse, so it has that size without the
             // disk space being written.
             EXPECT_TRUE(test::make_sparse_file(dir / "huge", off_t(1536) << 20));
             return dir / "huge";
         },
         file_refusal::too_large, ""},
        {"link to a regular file",
         [&] {
             fs::create_symlink("good.txt", dir / "link.txt");
             return dir / "link.txt";
         },
         file_refusal::none, "contents"},
        {"long name",
         [&] {
             const std::string p = dir / test::name_of_length(test::long_name_length, ".txt");
             core::string_utils::save_file("long", p);
             return p;
         },
         file_refusal::none, "long"},
        {"FIFO",
         [&] {
             fifo = std::make_unique<test::fifo_file>(dir / "x.png");
             EXPECT_TRUE(fifo->made());
             return fifo->path();
         },
         file_refusal::not_regular, ""},
        {"folder",
         [&] {
             fs::create_directories(dir / "x.hy4");
             return dir / "x.hy4";
         },
         file_refusal::directory, ""},
        {"link to /dev/zero",
         [&] {
             fs::create_symlink("/dev/zero", dir / "zero.hy4");
             return dir / "zero.hy4";
         },
         file_refusal::not_regular, ""},
        {"socket",
         [&] {
             socket = std::make_unique<bound_socket>(dir / "sock");
             EXPECT_TRUE(socket->bound());
             return dir / "sock";
         },
         file_refusal::not_regular, ""},
        {"missing file", [&] { return dir / "missing"; }, file_refusal::missing, ""},
        {"dangling link",
         [&] {
             fs::create_symlink("nowhere", dir / "dangling");
             return dir / "dangling";
         },
         file_refusal::missing, ""},
        {"below a file", [&] { return dir / "good.txt/x"; }, file_refusal::missing, ""},
        {"empty path", [] { return std::string(); }, file_refusal::missing, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = r.make();
        // The old text shows that a refused read clears the output instead of leaving it
        // untouched.
        std::string out = "stale";
        EXPECT_EQ(fs::read_regular_file(path, k_limit, out), r.refusal);
        EXPECT_EQ(out, r.contents);
        // Only the limited read can answer too_large. For the calls without a limit, the 65-byte
        // and the 1.5 GB files are ordinary regular files, so none is expected.
        const file_refusal type_only = r.refusal == file_refusal::too_large ? file_refusal::none : r.refusal;
        EXPECT_EQ(fs::check_regular_file(path), type_only);
        EXPECT_EQ(fs::describe(r.refusal)[0] == '\0', r.refusal == file_refusal::none);
        // The two ends come from any regular file, whatever its size.
        fs::file_ends ends;
        ends.head = "stale";
        // Asks for four bytes from the start and three from the end: "contents" gives "cont" and
        // "nts".
        EXPECT_EQ(fs::read_regular_file_ends(path, 4, 3, ends), type_only);
        if (r.refusal == file_refusal::none) {
            const std::size_t n = r.contents.size();
            EXPECT_EQ(ends.size, n);
            EXPECT_EQ(ends.head, r.contents.substr(0, 4));
            // The min keeps the unsigned subtraction from going below zero: an empty file gives
            // substr(0), the empty string. In files shorter than seven bytes, such as "long", head
            // and tail overlap.
            EXPECT_EQ(ends.tail, r.contents.substr(n - std::min<std::size_t>(n, 3)));
        } else if (type_only != file_refusal::none) {
            EXPECT_TRUE(ends.head.empty() && ends.tail.empty() && ends.size == 0);
        }
        // Read at offsets: the same refusals; past the end, even at offsets no off_t holds, is end of file.
        fs::regular_file_reader reader;
        EXPECT_EQ(reader.open(path), type_only);
        EXPECT_EQ(reader.is_open(), type_only == file_refusal::none);
        if (reader.is_open()) {
            std::string four(4, '\0');
            // A byte view of the string's own storage, so read_at writes straight into four.
            const auto span = std::span(reinterpret_cast<std::uint8_t*>(four.data()), four.size());
            const std::int64_t n = reader.read_at(0, span);
            // Compares only the bytes reported as read: four for "contents", zero for the empty
            // file. This also covers the files over the limit, whose head has no expected text in
            // the table.
            EXPECT_EQ(four.substr(0, static_cast<std::size_t>(n)), ends.head);
            EXPECT_EQ(reader.read_at(reader.size(), span), 0);
            EXPECT_EQ(reader.read_at(std::uint64_t(1) << 63, span), 0);
        }
        // A missing file may be created by a writer; what is there must be a regular file.
        const bool creatable = type_only == file_refusal::missing && !path.empty();
        EXPECT_EQ(fs::check_regular_file_for_append(path), creatable ? file_refusal::none : type_only);
    }
    // Stops before the dereference below if the FIFO row never ran.
    ASSERT_TRUE(fifo);
    EXPECT_FALSE(fifo->opened()) << "the FIFO was opened for reading";
}

TEST(RegularFile, FilesWhoseSizeIsUnknownAreReadToTheirEnd) {
    // Files in /proc report size 0 but have contents.
    std::string out;
    ASSERT_EQ(fs::read_regular_file("/proc/self/status", 1 << 20, out), file_refusal::none);
    EXPECT_TRUE(core::string_utils::starts_with(out, "Name:")) << out;
    // With a reported size of 0 the limit can't be applied up front, so it has to act on the bytes
    // actually read; those already read must not remain in out.
    EXPECT_EQ(fs::read_regular_file("/proc/self/status", 8, out), file_refusal::too_large);
    EXPECT_TRUE(out.empty());
}

// Writes seed pictures for the image targets that the image tools do not write: run-length BMPs of
// every information header (sound, ending without an end of line, ending early, running past the
// edge), run-length SGI headers whose tables are far larger than their pictures, and PNM headers
// beyond the pixel budget or without a size.
// Usage: fuzz_make_picture_seeds <folder>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using bytes_t = std::vector<std::uint8_t>;

bool write(const std::string& path, const bytes_t& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

void put_le(bytes_t& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}
void put_be(bytes_t& b, std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * (n - 1 - i)));
}

// A 16 x 8 BMP of `runs` of `bits`-bit indices after an information header of `info` bytes and a
// full colour table.
bytes_t rle_bmp(std::uint32_t info, unsigned bits, const bytes_t& runs) {
    const std::uint32_t colours = 1u << bits, table = 14 + info;
    bytes_t b(table + colours * 4, 0);
    b[0] = 'B', b[1] = 'M';
    put_le(b, 2, std::uint32_t(b.size() + runs.size()), 4);
    put_le(b, 10, std::uint32_t(b.size()), 4);
    put_le(b, 14, info, 4);
    put_le(b, 18, 16, 4);
    put_le(b, 22, 8, 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, bits, 2);
    put_le(b, 30, bits == 8 ? 1 : 2, 4);
    put_le(b, 34, std::uint32_t(runs.size()), 4);
    for (std::uint32_t i = 0; i < colours; ++i)
        put_le(b, table + 4 * i, i * 0x010305u, 4);
    b.insert(b.end(), runs.begin(), runs.end());
    return b;
}

// `rows` rows of a run of eight and an absolute run of eight indices, each followed by `after`.
bytes_t rows_of_runs(unsigned bits, int rows, const bytes_t& after) {
    bytes_t b;
    for (int r = 0; r < rows; ++r) {
        b.insert(b.end(), {8, std::uint8_t(r + 1), 0, 8});
        for (int k = 0; k < (bits == 8 ? 8 : 4); ++k)
            b.push_back(std::uint8_t(r * 8 + k));
        b.insert(b.end(), after.begin(), after.end());
    }
    return b;
}

bytes_t joined(bytes_t a, const bytes_t& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A run-length SGI header of `w` x `h` x `channels` 8-bit samples, then `table_bytes` bytes of
// tables that all name one row of one run.
bytes_t sgi_tables(std::uint32_t w, std::uint32_t h, std::uint32_t channels, std::size_t table_bytes) {
    bytes_t b(512 + table_bytes + 4, 0);
    put_be(b, 0, 474, 2);
    b[2] = 1;
    b[3] = 1;
    put_be(b, 4, 3, 2);
    put_be(b, 6, w, 2);
    put_be(b, 8, h, 2);
    put_be(b, 10, channels, 2);
    put_be(b, 16, 255, 4);
    const std::size_t row = b.size() - 4;
    b[row] = 0x81, b[row + 1] = 7;
    for (std::size_t at = 512; at + 8 <= 512 + table_bytes; at += 8) {
        put_be(b, at, std::uint32_t(row), 4);
        put_be(b, at + 4, 3, 4);
    }
    return b;
}

bytes_t text(const std::string& s) { return bytes_t(s.begin(), s.end()); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string out = argv[1];
    bool ok = true;
    const bytes_t eol{0, 0}, end{0, 1};
    for (const std::uint32_t info : {40u, 56u, 64u, 108u, 124u})
        for (const unsigned bits : {8u, 4u})
            ok = write(out + "/runs_" + std::to_string(info) + "_" + std::to_string(bits) + ".bmp",
                       rle_bmp(info, bits, joined(rows_of_runs(bits, 8, eol), end))) &&
                 ok;
    ok = write(out + "/runs_last_row_end.bmp",
               rle_bmp(40, 8, joined(rows_of_runs(8, 7, eol), rows_of_runs(8, 1, end)))) &&
         ok;
    ok = write(out + "/runs_no_line_ends.bmp", rle_bmp(124, 8, joined(rows_of_runs(8, 8, {}), end))) && ok;
    ok = write(out + "/runs_end_early.bmp", rle_bmp(108, 8, joined(rows_of_runs(8, 3, eol), end))) && ok;
    ok = write(out + "/runs_past_edge.bmp",
               rle_bmp(40, 4, joined(rows_of_runs(4, 2, eol), {17, 0x12, 0, 2, 9, 9, 0, 1}))) &&
         ok;
    // Tables cut short of what the header states; the fuzzer may grow them.
    ok = write(out + "/tables_2047.sgi", sgi_tables(1, 65535, 2047, 32768)) && ok;
    ok = write(out + "/tables_shared.sgi", sgi_tables(1, 1024, 4, 32768)) && ok;
    ok = write(out + "/budget.ppm", text("P6\n16000 16000\n255\n" + std::string(64, '\x7f'))) && ok;
    ok = write(out + "/budget.pam", text("P7\nWIDTH 20000\nHEIGHT 20000\nDEPTH 3\nMAXVAL 255\nENDHDR\n")) && ok;
    ok = write(out + "/comments.pgm", text("P2 # a\n3#b\n1 255 1 2 3\n")) && ok;
    ok = write(out + "/zeros.ppm", joined(text("P6\n"), bytes_t(64, 0))) && ok;
    return ok ? 0 : 1;
}

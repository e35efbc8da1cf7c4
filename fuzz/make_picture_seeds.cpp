// Writes seed pictures for the image targets that the image tools do not write: run-length BMPs of
// every information header (sound, ending without an end of line, ending early, running past the
// edge), of odd widths whose rows code their padding, and indexing past a short colour table;
// run-length SGI headers whose tables are far larger than their pictures; PNM headers beyond the
// pixel budget, without a size, past 4 KiB or with a raster shorter than they state; PNG chunks
// and PSD sections longer than their files; colour-mapped TGAs whose indices lie outside their
// maps, or whose maps start past entry 0.
// Usage: fuzz_make_picture_seeds <folder>
#include <algorithm>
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

// A `w` x 8 BMP of `runs` of `bits`-bit indices after an information header of `info` bytes and a
// colour table of `stated` entries (0: all the indices reach).
bytes_t rle_bmp(std::uint32_t info, unsigned bits, const bytes_t& runs, std::uint32_t w = 16,
                std::uint32_t stated = 0) {
    const std::uint32_t colours = stated ? stated : 1u << bits, table = 14 + info;
    bytes_t b(table + colours * 4, 0);
    b[0] = 'B', b[1] = 'M';
    put_le(b, 2, std::uint32_t(b.size() + runs.size()), 4);
    put_le(b, 10, std::uint32_t(b.size()), 4);
    put_le(b, 14, info, 4);
    put_le(b, 18, w, 4);
    put_le(b, 22, 8, 4);
    put_le(b, 26, 1, 2);
    put_le(b, 28, bits, 2);
    put_le(b, 30, bits == 8 ? 1 : 2, 4);
    put_le(b, 34, std::uint32_t(runs.size()), 4);
    put_le(b, 46, stated, 4);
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

// Eight rows of a `w`-pixel picture coded over their padding to 32 bits, as ImageMagick codes
// them: a run over half the padded row, then runs of one index, each row ended by an end of line.
bytes_t padded_rows(unsigned bits, std::uint32_t w) {
    const std::uint32_t per_word = 32 / bits, stride = (w + per_word - 1) / per_word * per_word;
    bytes_t b;
    for (std::uint8_t r = 0; r < 8; ++r) {
        b.insert(b.end(), {std::uint8_t(stride / 2), std::uint8_t(r + 1)});
        for (std::uint32_t x = stride / 2; x < stride; ++x)
            b.insert(b.end(), {1, std::uint8_t(x % 16)});
        b.insert(b.end(), {0, 0});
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
    for (const std::uint32_t w : {1u, 3u, 5u, 7u, 13u, 37u, 38u, 39u, 101u})
        for (const unsigned bits : {8u, 4u})
            ok = write(out + "/runs_padded_" + std::to_string(w) + "_" + std::to_string(bits) + ".bmp",
                       rle_bmp(124, bits, joined(padded_rows(bits, w), end), w)) &&
                 ok;
    ok = write(out + "/runs_short_table.bmp", rle_bmp(40, 8, joined(rows_of_runs(8, 8, eol), end), 16, 4)) && ok;
    // Tables cut short of what the header states; the fuzzer may grow them.
    ok = write(out + "/tables_2047.sgi", sgi_tables(1, 65535, 2047, 32768)) && ok;
    ok = write(out + "/tables_shared.sgi", sgi_tables(1, 1024, 4, 32768)) && ok;
    ok = write(out + "/budget.ppm", text("P6\n16000 16000\n255\n" + std::string(64, '\x7f'))) && ok;
    ok = write(out + "/budget.pam", text("P7\nWIDTH 20000\nHEIGHT 20000\nDEPTH 3\nMAXVAL 255\nENDHDR\n")) && ok;
    ok = write(out + "/comments.pgm", text("P2 # a\n3#b\n1 255 1 2 3\n")) && ok;
    ok = write(out + "/zeros.ppm", joined(text("P6\n"), bytes_t(64, 0))) && ok;
    ok =
        write(out + "/long_header.ppm", text("P6" + std::string(4100, ' ') + "2 2 255\n" + std::string(12, 'x'))) && ok;
    ok = write(out + "/deep.pam", text("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 65535\nMAXVAL 255\nENDHDR\n")) && ok;
    ok = write(out + "/short.pfm", text("PF\n16 16\n-1.0\n" + std::string(64, '\0'))) && ok;
    ok = write(out + "/zeros.pgm", joined(text("P2\n4 4\n255\n"), bytes_t(64, 0))) && ok;
    bytes_t png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    png.resize(png.size() + 17 + 8 + 16, 0);
    put_be(png, 16, 16, 4);
    put_be(png, 20, 16, 4);
    png[24] = 8, png[25] = 2;
    put_be(png, 33, 0x7FFFFFF0u, 4);
    std::copy_n("tEXt", 4, png.begin() + 37);
    ok = write(out + "/long_text.png", png) && ok;
    bytes_t psd(26 + 4 + 16, 0);
    std::copy_n("8BPS", 4, psd.begin());
    put_be(psd, 4, 1, 2);
    put_be(psd, 12, 3, 2);
    put_be(psd, 14, 16, 4);
    put_be(psd, 18, 16, 4);
    put_be(psd, 22, 8, 2);
    put_be(psd, 24, 3, 2);
    put_be(psd, 26, 0x7FFFFFFFu, 4);
    ok = write(out + "/long_mode.psd", psd) && ok;
    // 32-bit indices of spaces into a map of three entries from entry 218.
    bytes_t tga(18, 0);
    tga[0] = 1, tga[1] = 1, tga[2] = 1;
    put_le(tga, 3, 218, 2);
    put_le(tga, 5, 3, 2);
    tga[7] = 32;
    put_le(tga, 12, 1, 2);
    put_le(tga, 14, 1792, 2);
    tga[16] = 32, tga[17] = 0x20;
    tga.resize(520, ' ');
    ok = write(out + "/map_from_218.tga", tga) && ok;
    // 8-bit indices, raw and in runs, one past a map of three entries from entry 0.
    for (const std::uint8_t type : {1, 9}) {
        bytes_t mapped(18 + 9, 0x40);
        std::fill_n(mapped.begin(), 18, 0);
        mapped[1] = 1, mapped[2] = type;
        put_le(mapped, 5, 3, 2);
        mapped[7] = 24;
        put_le(mapped, 12, 4, 2);
        put_le(mapped, 14, 4, 2);
        mapped[16] = 8;
        const bytes_t pixels =
            type == 1 ? bytes_t{0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 1, 2, 0, 1, 2, 0} : bytes_t{0x02, 0, 1, 2, 0x8C, 3};
        ok = write(out + "/map_past_" + std::to_string(type) + ".tga", joined(mapped, pixels)) && ok;
    }
    return ok ? 0 : 1;
}

#!/usr/bin/python3
# Writes TIFF seeds for the image targets: files whose rows the image library would not write or
# would read past (tiled 64-bit floats, a bilevel file without its bits per sample), a damaged tile
# of unassociated alpha, a tile stated far larger than its bytes, strips padded past their rows (whole,
# and with a byte that only the stream's checksum shows), deflate palette tiles with such a byte; CMYK
# tiles, which are converted here, tiles in codings without a bound (ZSTD, LZMA), and palette and
# scaled grey tiles, which are looked up here.
# Usage: make_tiff_seeds.py <folder holding ref.ppm>
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

out = sys.argv[1]
ref = os.path.join(out, "ref.ppm")


def path(name):
    return os.path.join(out, name)


def run(*args):
    subprocess.run(args, check=True)


def one_block_tiff(name, entries, data):
    """A little-endian classic TIFF of one block; `entries` are (tag, type, value), inline."""
    tiled = any(tag == 322 for tag, _, _ in entries)
    entries = sorted(entries + [(324 if tiled else 273, 4, None), (325 if tiled else 279, 4, len(data))])
    data_at = 8 + 2 + 12 * len(entries) + 4
    b = b"II*\0" + struct.pack("<IH", 8, len(entries))
    for tag, kind, value in entries:
        value = data_at if value is None else value
        b += struct.pack("<HHIHH" if kind == 3 else "<HHII", tag, kind, 1, *((value, 0) if kind == 3 else (value,)))
    with open(path(name), "wb") as f:
        f.write(b + b"\0\0\0\0" + data)


# Tiled 64-bit floats: ImageMagick's RGBA with unassociated alpha, oiiotool's one channel in planes.
run("convert", ref, "-alpha", "set", "-channel", "A", "-evaluate", "set", "40%", "+channel", "-type", "TrueColorAlpha",
    "-depth", "64", "-define", "quantum:format=floating-point", "-define", "tiff:tile-geometry=16x16", "-compress",
    "zip", path("tiled_double_rgba.tif"))
run("oiiotool", ref, "--ch", "R", "-d", "double", "--tile", "16", "16", "--planarconfig", "separate", "-o",
    path("tiled_double_planes.tif"))

# PIL's uncompressed bilevel strip, which leaves out its bits per sample.
Image.open(ref).convert("1").save(path("bilevel.tif"), compression="raw")


def tiles_of(name):
    """The bytes of a little-endian TIFF, and its tile offsets (324) and byte counts (325)."""
    with open(name, "rb") as f:
        b = bytearray(f.read())
    ifd = struct.unpack_from("<I", b, 4)[0]
    blocks = {}
    for i in range(struct.unpack_from("<H", b, ifd)[0]):
        tag, kind, count, value = struct.unpack_from("<HHII", b, ifd + 2 + 12 * i)
        if tag in (324, 325):
            size = 2 if kind == 3 else 4
            at = ifd + 2 + 12 * i + 8 if count * size <= 4 else value
            blocks[tag] = [struct.unpack_from("<H" if size == 2 else "<I", b, at + size * k)[0] for k in range(count)]
    return b, blocks


# ImageMagick's 16-bit RGBA tiles, unassociated alpha, predictor 2, the middle tile zeroed.
damaged = path("damaged_tile.tif")
run("convert", ref, "-alpha", "set", "-depth", "16", "-define", "tiff:predictor=2", "-define",
    "tiff:tile-geometry=16x16", "-compress", "zip", "-resize", "48x32!", damaged)
b, blocks = tiles_of(damaged)
middle = len(blocks[324]) // 2
b[blocks[324][middle]:blocks[324][middle] + blocks[325][middle]] = bytes(blocks[325][middle])
with open(damaged, "wb") as f:
    f.write(b)

# 16 x 16 64-bit floats stating one 8192 x 8192 tile.
one_block_tiff("stated_tile.tif",
               [(256, 3, 16), (257, 3, 16), (258, 3, 64), (259, 3, 8), (262, 3, 1), (277, 3, 1), (322, 4, 8192),
                (323, 4, 8192), (339, 3, 3)], zlib.compress(bytes(16 * 16 * 8)))

# 13 rows of RGB bytes in one deflate strip padded to its 16 rows.
one_block_tiff("padded_strip.tif",
               [(256, 3, 9), (257, 3, 13), (258, 3, 8), (259, 3, 8), (262, 3, 2), (277, 3, 3), (278, 3, 16)],
               zlib.compress(bytes((x * 7) & 255 for x in range(9 * 3 * 16))))

# CMYK tiles: 8-bit deflate, 16-bit LZW, 8-bit in separate planes, with alpha, and 4-bit ones,
# which are refused.
cmyk = ["convert", ref, "-resize", "40x24!", "-colorspace", "CMYK"]
tile = ["-define", "tiff:tile-geometry=16x16"]
run(*cmyk, "-depth", "8", "-compress", "zip", *tile, path("cmyk_tiles.tif"))
run(*cmyk, "-depth", "16", "-compress", "lzw", *tile, path("cmyk_tiles16.tif"))
run("tiffcp", "-p", "separate", "-t", "-w", "16", "-l", "16", path("cmyk_tiles.tif"), path("cmyk_planes.tif"))
run("convert", ref, "-resize", "40x24!", "-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel",
    "-colorspace", "CMYK", "-depth", "8", "-compress", "zip", *tile, path("cmyka_tiles.tif"))
run(*cmyk, "-depth", "4", "-compress", "zip", *tile, path("cmyk_tiles4.tif"))

# Tiles in codings without a bound: flat ZSTD and LZMA, and LZMA over the picture.
run("convert", "-size", "64x64", "xc:#336699", "-depth", "8", "-compress", "Zstd", "-define",
    "tiff:tile-geometry=32x32", path("zstd_tiles.tif"))
run("convert", "-size", "64x64", "xc:#336699", "-depth", "16", "-compress", "LZMA", "-define",
    "tiff:tile-geometry=32x32", path("lzma_tiles.tif"))
run("convert", ref, "-resize", "40x24!", "-depth", "8", "-compress", "LZMA", *tile, path("lzma_picture_tiles.tif"))

# 13 rows of 16-bit grey, predictor 2, in one strip padded to its 64 rows, whole and with one byte of
# the stream's checksum changed.
rows = b"".join(struct.pack("<" + "H" * 9, *((x * 4099 + y * 977) & 0xFFFF for x in range(9))) for y in range(64))
padded16 = zlib.compress(rows)
one_block_tiff("padded_strip_16.tif",
               [(256, 3, 9), (257, 3, 13), (258, 3, 16), (259, 3, 8), (262, 3, 1), (277, 3, 1), (278, 3, 64),
                (317, 3, 2)], padded16)
one_block_tiff("padded_strip_16_bad_check.tif",
               [(256, 3, 9), (257, 3, 13), (258, 3, 16), (259, 3, 8), (262, 3, 1), (277, 3, 1), (278, 3, 64),
                (317, 3, 2)], padded16[:-1] + bytes([padded16[-1] ^ 1]))

# ImageMagick's deflate palette tiles, which the library reads, one bit flipped in the middle tile.
palette = path("palette_tiles_flipped.tif")
run("convert", ref, "-type", "Palette", "-compress", "zip", "-define", "tiff:tile-geometry=16x16", palette)
b, blocks = tiles_of(palette)
middle = len(blocks[324]) // 2
b[blocks[324][middle] + blocks[325][middle] * 2 // 3] ^= 0x10
with open(palette, "wb") as f:
    f.write(b)

# Palette and scaled grey tiles, looked up here: 2-bit indices in LZW tiles, and one 16x16 tile of
# 4-bit grey with white at 0 for a 13x11 picture, its rows ending inside a byte.
palette_strips = path("palette2_strips.tif")
run("convert", ref, "-resize", "40x24!", "-type", "Palette", "-colors", "4", "-compress", "none", palette_strips)
run("tiffcp", "-c", "lzw", "-t", "-w", "16", "-l", "16", palette_strips, path("palette2_tiles.tif"))
os.remove(palette_strips)
one_block_tiff("grey4_white_tile.tif",
               [(256, 3, 13), (257, 3, 11), (258, 3, 4), (259, 3, 1), (262, 3, 0), (277, 3, 1), (322, 3, 16),
                (323, 3, 16)], bytes((y * 16 + x) & 0xFF for y in range(16) for x in range(8)))

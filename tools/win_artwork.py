#!/usr/bin/env python3
"""Turns the installer's PNG artwork (res/*.png) into the pictures of the
Windows resource script: 256-colour BMP files for the background and the three
button looks, and a 16-colour icon with a 32 x 32 and a 16 x 16 image.

Usage: tools/win_artwork.py SOURCE_DIR OUT_DIR

Plain Python 3, no extra packages: a small PNG reader (8-bit RGB or RGBA,
not interlaced, as tools/make_artwork.py writes them), median-cut colour
reduction, and writers for BMP and ICO. The output depends only on the
input: the same PNGs always give the same bytes.
"""
import os
import struct
import sys
import zlib

BITMAPS = {  # output name -> PNG
    "background.bmp": "background.png",
    "button_normal.bmp": "button_normal.png",
    "button_pressed.bmp": "button_pressed.png",
    "button_hover.bmp": "button_hover.png",
}
ICON_IMAGES = ("icon_32.png", "icon_16.png")  # largest first, as icons list them
ICON_NAME = "vantrel.ico"


def read_png(path):
    """Returns (width, height, rows) with rows of (r, g, b, a) tuples."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("win_artwork: %s is not a PNG file" % path)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        sys.exit("win_artwork: %s: only 8-bit RGB/RGBA, not interlaced, is supported" % path)
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind = raw[at]
        line = bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        previous = line
        if channels == 3:
            rows.append([(line[i], line[i + 1], line[i + 2], 255) for i in range(0, stride, 3)])
        else:
            rows.append([tuple(line[i:i + 4]) for i in range(0, stride, 4)])
    return width, height, rows


def median_cut(counts, size):
    """Reduces {colour: count} to at most `size` colours. Returns (palette,
    {colour: index})."""
    boxes = [sorted(counts)]
    while len(boxes) < size:
        best, best_range, best_channel = None, 0, 0
        for n, box in enumerate(boxes):
            if len(box) < 2:
                continue
            for c in range(3):
                lo = min(col[c] for col in box)
                hi = max(col[c] for col in box)
                if hi - lo > best_range:
                    best, best_range, best_channel = n, hi - lo, c
        if best is None:
            break
        box = sorted(boxes[best], key=lambda col: (col[best_channel], col))
        total = sum(counts[col] for col in box)
        half, run, cut = total / 2, 0, 1
        for i, col in enumerate(box):
            run += counts[col]
            if run >= half:
                cut = min(max(i, 1), len(box) - 1)
                break
        boxes[best:best + 1] = [box[:cut], box[cut:]]
    palette, index = [], {}
    for n, box in enumerate(boxes):
        weight = sum(counts[col] for col in box)
        palette.append(tuple((sum(col[c] * counts[col] for col in box) + weight // 2) // weight
                             for c in range(3)))
        for col in box:
            index[col] = n
    return palette, index


def quantise(rows, size):
    counts = {}
    for row in rows:
        for r, g, b, a in row:
            if a >= 128:
                counts[(r, g, b)] = counts.get((r, g, b), 0) + 1
    if not counts:
        counts[(0, 0, 0)] = 1
    palette, index = median_cut(counts, size)
    palette += [(0, 0, 0)] * (size - len(palette))
    pixels = [[index.get((r, g, b), 0) if a >= 128 else 0 for r, g, b, a in row] for row in rows]
    return palette, pixels


def dib_palette(palette):
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)


def packed_rows(pixels, bits):
    """Bottom-up rows of `bits`-per-pixel indices, each padded to 4 bytes."""
    out = b""
    for row in reversed(pixels):
        if bits == 8:
            line = bytes(row)
        elif bits == 4:
            padded = row + [0] * (len(row) % 2)
            line = bytes((padded[i] << 4) | padded[i + 1] for i in range(0, len(padded), 2))
        else:  # 1
            padded = row + [0] * (-len(row) % 8)
            line = bytes(sum(bit << (7 - j) for j, bit in enumerate(padded[i:i + 8]))
                         for i in range(0, len(padded), 8))
        out += line + b"\0" * (-len(line) % 4)
    return out


def info_header(width, height, bits, image_size, colours):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 2835, 2835, colours, 0)


def write_bmp(png, out):
    width, height, rows = read_png(png)
    palette, pixels = quantise(rows, 256)
    bits = packed_rows(pixels, 8)
    offset = 14 + 40 + 256 * 4
    with open(out, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset))
        f.write(info_header(width, height, 8, len(bits), 256))
        f.write(dib_palette(palette))
        f.write(bits)


def icon_image(png):
    width, height, rows = read_png(png)
    # Windows draws an icon by AND-ing the mask onto the screen and XOR-ing
    # the colour image over it, so a pixel under the mask must be black in
    # the colour image or it tints the screen (a coloured box around the
    # icon). Colour 0 is kept black for them; the picture gets the other 15.
    palette, pixels = quantise(rows, 15)
    palette = [(0, 0, 0)] + palette
    pixels = [[index + 1 if a >= 128 else 0 for index, (_, _, _, a) in zip(line, row)]
              for line, row in zip(pixels, rows)]
    xor = packed_rows(pixels, 4)
    mask = packed_rows([[0 if a >= 128 else 1 for _, _, _, a in row] for row in rows], 1)
    # An icon's header gives twice the height: the colour image, then the mask.
    dib = info_header(width, height * 2, 4, len(xor) + len(mask), 16) + dib_palette(palette) + xor + mask
    return width, height, dib


def write_ico(pngs, out):
    images = [icon_image(p) for p in pngs]
    offset = 6 + 16 * len(images)
    directory, bodies = b"", b""
    for width, height, dib in images:
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 16, 0, 1, 4, len(dib), offset + len(bodies))
        bodies += dib
    with open(out, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + directory + bodies)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name, png in BITMAPS.items():
        write_bmp(os.path.join(source, png), os.path.join(out, name))
    write_ico([os.path.join(source, p) for p in ICON_IMAGES], os.path.join(out, ICON_NAME))


if __name__ == "__main__":
    main()

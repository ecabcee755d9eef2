#!/usr/bin/env python3
"""Makes the program's icons: the window icon compiled into the program
(a Windows .ico with 128, 64, 48, 32 and 16 pixel images at 32 bits per
pixel) and the PNG icons installed for the desktop.

The picture is a stylised motion map: a dark grey frame around a dimmed grey
scene with blobs of motion tinted from blue to red. It is drawn here at
512 x 512 pixels into the source picture, from which every size is scaled.

    scripts/make-icons.py                  draw the source, then make all sizes
    scripts/make-icons.py --source X.png   make all sizes from another picture

Needs python3 and ImageMagick's `convert` (for scaling). The results are
committed; the build does not run this script.
"""

import argparse
import math
import os
import struct
import subprocess
import sys
import zlib

ICON_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "resources", "icons")
SOURCE_SIZE = 512
ICO_SIZES = [128, 64, 48, 32, 16]
PNG_SIZES = [16, 24, 32, 48, 64, 128, 256]

# The picture, in units of the icon's side (0..1).
FRAME_INSET = 0.03          # transparent margin around the frame
FRAME_RADIUS = 0.14         # corner radius of the frame
FRAME_COLOUR = (0x2b, 0x2e, 0x33)
FRAME_EDGE_COLOUR = (0x4a, 0x4f, 0x57)
SCREEN_INSET = 0.13         # where the scene starts inside the frame
SCREEN_RADIUS = 0.05
# Blobs of motion: centre x, centre y, radius x, radius y, heat (0 blue .. 1 red).
BLOBS = [
    (0.64, 0.42, 0.17, 0.15, 1.00),
    (0.38, 0.62, 0.13, 0.12, 0.55),
    (0.27, 0.34, 0.09, 0.08, 0.15),
    (0.72, 0.70, 0.07, 0.07, 0.35),
]


def clamp(value, low=0.0, high=1.0):
    return max(low, min(high, value))


def smoothstep(edge0, edge1, x):
    t = clamp((x - edge0) / (edge1 - edge0))
    return t * t * (3 - 2 * t)


def rounded_box_distance(x, y, inset, radius):
    """Signed distance (in icon units) from a rounded square inset from the
    icon's edges; negative inside."""
    half = 0.5 - inset
    qx = abs(x - 0.5) - (half - radius)
    qy = abs(y - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def heat_colour(heat):
    """Blue through cyan, green and yellow to red."""
    stops = [
        (0.00, (0x20, 0x40, 0xff)),
        (0.25, (0x00, 0xc8, 0xff)),
        (0.50, (0x30, 0xe0, 0x40)),
        (0.75, (0xff, 0xe0, 0x00)),
        (1.00, (0xff, 0x20, 0x10)),
    ]
    heat = clamp(heat)
    for (p0, c0), (p1, c1) in zip(stops, stops[1:]):
        if heat <= p1:
            t = (heat - p0) / (p1 - p0)
            return tuple(a + (b - a) * t for a, b in zip(c0, c1))
    return stops[-1][1]


def scene_colour(x, y):
    """The dimmed background: a grey room with a darker floor."""
    grey = 0x70 - 0x18 * y
    if y > 0.68:
        grey -= 0x14
    return (grey, grey, grey + 4)


def pixel(x, y, unit):
    """Straight RGBA (0..255 floats) at icon coordinates x, y; unit is the
    size of one pixel in icon units, for edge smoothing."""
    frame = rounded_box_distance(x, y, FRAME_INSET, FRAME_RADIUS)
    alpha = clamp(0.5 - frame / unit)
    if alpha <= 0:
        return (0, 0, 0, 0)
    # A lighter rim along the frame's edge.
    rim = smoothstep(-0.035, -0.01, frame)
    colour = tuple(f + (e - f) * rim for f, e in zip(FRAME_COLOUR, FRAME_EDGE_COLOUR))

    screen = rounded_box_distance(x, y, SCREEN_INSET, SCREEN_RADIUS)
    inside = clamp(0.5 - screen / unit)
    if inside > 0:
        scene = scene_colour(x, y)
        # The hottest blob that covers the point decides its tint.
        best = 0.0
        best_heat = 0.0
        for cx, cy, rx, ry, heat in BLOBS:
            d = math.hypot((x - cx) / rx, (y - cy) / ry)
            weight = 1.0 - smoothstep(0.55, 1.0, d)
            if weight > 0:
                # Hotter towards the blob's centre, as repeated motion is.
                local = heat * (0.55 + 0.45 * (1.0 - smoothstep(0.0, 0.8, d)))
                if weight * (0.3 + local) > best * (0.3 + best_heat):
                    best, best_heat = weight, local
        tint = heat_colour(best_heat)
        scene = tuple(s + (t - s) * best * 0.92 for s, t in zip(scene, tint))
        colour = tuple(c + (s - c) * inside for c, s in zip(colour, scene))
    return colour + (255.0 * alpha,)


def draw_source(size):
    rows = []
    unit = 1.0 / size
    for py in range(size):
        row = bytearray()
        y = (py + 0.5) / size
        for px in range(size):
            r, g, b, a = pixel((px + 0.5) / size, y, unit)
            row += bytes((int(round(r)), int(round(g)), int(round(b)), int(round(a))))
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", header))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def run_convert(args, capture=False):
    try:
        result = subprocess.run(["convert"] + args, check=True, stdout=subprocess.PIPE if capture else None)
    except FileNotFoundError:
        sys.exit("make-icons: ImageMagick's 'convert' is needed")
    return result.stdout


def scaled_png(source, size, path):
    # Straight-alpha PNG, 8 bits per channel, without time stamps so that
    # running the script again changes nothing.
    run_convert([source, "-filter", "Lanczos", "-resize", "%dx%d!" % (size, size),
                 "-define", "png:exclude-chunks=date,time", "-depth", "8",
                 "PNG32:" + path])


def rgba_pixels(path, size):
    data = run_convert([path, "-depth", "8", "rgba:-"], capture=True)
    if len(data) != size * size * 4:
        sys.exit("make-icons: unexpected pixel data from %s" % path)
    return data


def ico_image(size, rgba):
    """One icon image: a 32-bit BMP without file header, rows bottom-up in
    BGRA, then the 1-bit AND mask (all zero: the alpha channel decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in reversed(range(size)):
        row = rgba[y * size * 4:(y + 1) * size * 4]
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)
    return header + bytes(pixels) + mask


def write_ico(path, images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    blobs = b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    with open(path, "wb") as out:
        out.write(directory + entries + blobs)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source", help="square picture to scale instead of drawing the built-in one")
    options = parser.parse_args()

    os.makedirs(ICON_DIR, exist_ok=True)
    source = options.source
    if not source:
        source = os.path.join(ICON_DIR, "stirgram-source.png")
        write_png(source, SOURCE_SIZE, draw_source(SOURCE_SIZE))

    for size in PNG_SIZES:
        scaled_png(source, size, os.path.join(ICON_DIR, "stirgram-%d.png" % size))

    images = []
    for size in ICO_SIZES:
        png = os.path.join(ICON_DIR, "stirgram-%d.png" % size)
        images.append((size, ico_image(size, rgba_pixels(png, size))))
    write_ico(os.path.join(ICON_DIR, "stirgram.ico"), images)


if __name__ == "__main__":
    main()

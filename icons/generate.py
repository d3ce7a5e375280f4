#!/usr/bin/env python3
"""Draws the application icon (a teal "V" on the page's background colour) and
writes every size the build and the packaging use. Needs ImageMagick and the
DejaVu fonts. The results are committed; run this again only to change the icon."""

import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
CONVERT = "/usr/bin/convert"  # ImageMagick itself
BACKGROUND = "#12172b"
TEAL = "#2ec4b6"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
# Keep the files byte-stable: no time stamps or other metadata.
PNG_OPTIONS = ["-strip", "-define", "png:exclude-chunks=date,time,tIME"]


def run(*args):
    subprocess.run([CONVERT, *map(str, args)], check=True)


def draw_master(path):
    size = 1024
    run("-size", f"{size}x{size}", "xc:none",
        "-fill", BACKGROUND, "-draw", f"roundrectangle 32,32 {size - 33},{size - 33} 200,200",
        "-font", FONT, "-pointsize", 760, "-fill", TEAL, "-gravity", "center",
        "-annotate", "+0+40", "V", *PNG_OPTIONS, f"PNG32:{path}")


def scaled(master, size, path):
    run(master, "-filter", "Lanczos", "-resize", f"{size}x{size}", *PNG_OPTIONS, f"PNG32:{path}")
    return path.read_bytes()


def write_ico(path, images):
    # Every image stored as PNG, which the icon format allows for all sizes.
    header = struct.pack("<HHH", 0, 1, len(images))
    directory = b""
    offset = 6 + 16 * len(images)
    data = b""
    for size, png in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        data += png
    path.write_bytes(header + directory + data)


def write_icns(path, images):
    types = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(types[size] + struct.pack(">I", len(png) + 8) + png for size, png in images)
    path.write_bytes(b"icns" + struct.pack(">I", len(body) + 8) + body)


def main():
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        master = work / "master.png"
        draw_master(master)
        pngs = {size: scaled(master, size, work / f"{size}.png") for size in (16, 24, 32, 48, 64, 128, 256, 512)}
    (HERE / "32x32.png").write_bytes(pngs[32])
    (HERE / "128x128.png").write_bytes(pngs[128])
    (HERE / "128x128@2x.png").write_bytes(pngs[256])
    (HERE / "toast.png").write_bytes(pngs[256])  # the same bytes as the largest image of icon.ico
    write_ico(HERE / "icon.ico", [(size, pngs[size]) for size in (16, 24, 32, 48, 64, 256)])
    write_icns(HERE / "icon.icns", [(size, pngs[size]) for size in (16, 32, 64, 128, 256, 512)])


if __name__ == "__main__":
    main()

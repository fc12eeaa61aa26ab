#!/usr/bin/env python3
"""Draws the Pensly icon (a white pen nib on an indigo rounded square) and
writes the icon files of the bundle. Run by hand when the design changes;
the results are committed under icons/."""
import math, struct, sys, zlib, os

def draw(size):
    px = bytearray(size * size * 4)
    r = size * 0.22
    for y in range(size):
        for x in range(size):
            cx, cy = x + 0.5, y + 0.5
            # rounded square coverage (simple distance test, 4x supersampled)
            cover = 0
            for sy in (0.25, 0.75):
                for sx in (0.25, 0.75):
                    px_, py_ = x + sx, y + sy
                    dx = max(r - px_, 0, px_ - (size - r))
                    dy = max(r - py_, 0, py_ - (size - r))
                    if dx * dx + dy * dy <= r * r:
                        cover += 1
            a = cover / 4
            t = cy / size
            red, green, blue = int(79 - 30 * t), int(70 - 30 * t), int(229 - 40 * t)
            # nib: a diamond along the diagonal, with a slit
            u = (cx - cy) / size          # across the diagonal
            v = (cx + cy) / size - 1.0    # along it
            nib = abs(u) * 2.2 + abs(v + 0.05) * 1.1 < 0.55 and v < 0.42
            slit = abs(u) < 0.02 and -0.1 < v < 0.42
            if nib and not slit:
                red, green, blue = 255, 255, 255
            i = (y * size + x) * 4
            px[i:i + 4] = bytes((red, green, blue, int(255 * a)))
    return bytes(px)

def png(size, rgba):
    raw = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

def main(out):
    os.makedirs(out, exist_ok=True)
    images = {s: png(s, draw(s)) for s in (32, 128, 256)}
    open(os.path.join(out, "32x32.png"), "wb").write(images[32])
    open(os.path.join(out, "128x128.png"), "wb").write(images[128])
    open(os.path.join(out, "128x128@2x.png"), "wb").write(images[256])
    # .icns with PNG payloads: ic07 (128) and ic08 (256)
    body = b"".join(tag + struct.pack(">I", len(d) + 8) + d for tag, d in ((b"ic07", images[128]), (b"ic08", images[256])))
    open(os.path.join(out, "icon.icns"), "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
    # .ico with PNG payloads
    entries, data, offset = b"", b"", 6 + 16 * 3
    for s in (32, 128, 256):
        d = images[s]
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(d), offset)
        data += d
        offset += len(d)
    open(os.path.join(out, "icon.ico"), "wb").write(struct.pack("<HHH", 0, 1, 3) + entries + data)

if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "icons")

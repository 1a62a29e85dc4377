#!/usr/bin/env python3
"""Draws the program's pictures and icons: the six device tiles (KNX and web tunnel,
each off / requested / open) and the application icon in every size the platforms use.

Run it after changing the artwork; the build uses the files it writes, not this script.
Needs Pillow (Debian: python3-pil)."""

import math
import os
import struct
from io import BytesIO

from PIL import Image, ImageChops, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
TILE = 165
SUPER = 4  # drawn at four times the size, then scaled down for smooth edges
FRAMES = 91

GREY_TILE = (196, 198, 201, 255)
GREY_PLATE = (232, 233, 235, 255)
GREY_INK = (128, 131, 136, 255)
GREY_DISC = (150, 153, 158, 255)
GREEN_TILE = (63, 163, 84, 255)
WHITE = (255, 255, 255, 255)
INK_DARK = (27, 63, 115, 255)
INK_ACCENT = (63, 163, 84, 255)
BLUE_DISC = (38, 110, 214, 255)
STROKE_TAIL = (30, 90, 220)
STROKE_HEAD = (225, 40, 40)


def canvas(size, fill=(0, 0, 0, 0)):
    return Image.new("RGBA", (size * SUPER, size * SUPER), fill)


def finish(image, size):
    return image.resize((size, size), Image.LANCZOS)


def rounded_tile(image, colour, inset=0, radius=22):
    s = SUPER
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle(
        [inset * s, inset * s, image.width - 1 - inset * s, image.height - 1 - inset * s],
        radius=radius * s, fill=colour)


def letter_masks(height, stroke):
    """Our own block letters K, N and X as masks (white on black), each clipped to its box."""
    s = SUPER
    h, t = height * s, stroke * s
    widths = {"K": int(h * 0.74), "N": int(h * 0.80), "X": int(h * 0.84)}
    masks = {}
    for letter, w in widths.items():
        mask = Image.new("L", (w, h), 0)
        d = ImageDraw.Draw(mask)
        if letter == "K":
            d.rectangle([0, 0, t, h], fill=255)
            d.line([(t * 0.8, h * 0.64), (w + t * 0.3, -t * 0.5)], fill=255, width=int(t * 1.05))
            d.line([(t + w * 0.12, h * 0.40), (w + t * 0.3, h + t * 0.5)], fill=255, width=int(t * 1.1))
        elif letter == "N":
            d.rectangle([0, 0, t, h], fill=255)
            d.rectangle([w - t, 0, w, h], fill=255)
            d.line([(t * 0.5, -t * 0.2), (w - t * 0.5, h + t * 0.2)], fill=255, width=int(t * 1.15))
        else:
            d.line([(t * 0.45, -t * 0.3), (w - t * 0.45, h + t * 0.3)], fill=255, width=int(t * 1.1))
            d.line([(w - t * 0.45, -t * 0.3), (t * 0.45, h + t * 0.3)], fill=255, width=int(t * 1.1))
        masks[letter] = mask
    return masks


def draw_lettering(image, k_and_n, x_colour, centre_y=82, height=46, stroke=12, gap=7):
    masks = letter_masks(height, stroke)
    s = SUPER
    total = sum(m.width for m in masks.values()) + 2 * gap * s
    x = (image.width - total) // 2
    y = centre_y * s - masks["K"].height // 2
    for letter in "KNX":
        mask = masks[letter]
        colour = x_colour if letter == "X" else k_and_n
        image.paste(Image.new("RGBA", mask.size, colour), (x, y), mask)
        x += mask.width + gap * s
    # A thin rule under the lettering, so the tile reads as a badge rather than plain text.
    draw = ImageDraw.Draw(image)
    rule_y = (centre_y + height // 2 + 12) * s
    draw.rounded_rectangle([(image.width - total) // 2, rule_y, (image.width + total) // 2, rule_y + 5 * s],
                           radius=2 * s, fill=x_colour)


def draw_globe(image, disc, lines, centre=(82.5, 82.5), radius=46, width=5):
    s = SUPER
    cx, cy, r, w = centre[0] * s, centre[1] * s, radius * s, width * s
    draw = ImageDraw.Draw(image)
    if disc is not None:
        draw.ellipse([cx - r - 9 * s, cy - r - 9 * s, cx + r + 9 * s, cy + r + 9 * s], fill=disc)
    globe = Image.new("L", image.size, 0)
    g = ImageDraw.Draw(globe)
    g.ellipse([cx - r, cy - r, cx + r, cy + r], outline=255, width=w)
    for half in (r * 0.52, r * 0.05):
        g.ellipse([cx - half, cy - r, cx + half, cy + r], outline=255, width=w)
    g.line([(cx - r, cy), (cx + r, cy)], fill=255, width=w)
    for dy in (-r * 0.52, r * 0.52):
        half = math.sqrt(r * r - dy * dy)
        g.line([(cx - half + w, cy + dy), (cx + half - w, cy + dy)], fill=255, width=w)
    image.paste(Image.new("RGBA", image.size, lines), (0, 0), globe)


def border_point(distance, inset, size):
    """The point at distance along the square path inset pixels inside a size x size tile."""
    side = size - 2 * inset
    distance %= 4 * side
    edge, along = divmod(distance, side)
    if edge == 0:
        return inset + along, inset
    if edge == 1:
        return size - inset, inset + along
    if edge == 2:
        return size - inset - along, size - inset
    return inset, size - inset - along


def draw_running_stroke(image, phase):
    s = SUPER
    inset, width = 6 * s, 8 * s
    size = image.width
    perimeter = 4 * (size - 2 * inset)
    length = perimeter * 0.42
    head = phase * perimeter
    draw = ImageDraw.Draw(image)
    steps = 160
    for i in range(steps):
        a = head - length + length * i / steps
        b = head - length + length * (i + 1) / steps
        f = i / (steps - 1)
        colour = tuple(int(STROKE_TAIL[c] + (STROKE_HEAD[c] - STROKE_TAIL[c]) * f) for c in range(3)) + (255,)
        p, q = border_point(a, inset, size), border_point(b, inset, size)
        draw.line([p, q], fill=colour, width=width)
        draw.ellipse([q[0] - width / 2, q[1] - width / 2, q[0] + width / 2, q[1] + width / 2], fill=colour)


def tile(background, draw_motif, plate=None):
    """A rounded tile, with an inner plate if given, and its motif."""
    image = canvas(TILE)
    rounded_tile(image, background)
    if plate:
        rounded_tile(image, plate, inset=22, radius=12)
    draw_motif(image)
    return finish(image, TILE)


def knx_motif(ink, accent):
    return lambda image: draw_lettering(image, ink, accent)


def globe_motif(disc, lines):
    return lambda image: draw_globe(image, disc, lines)


def animated(draw_motif):
    frames = []
    for n in range(FRAMES):
        image = canvas(TILE, WHITE)
        draw_motif(image)
        draw_running_stroke(image, n / FRAMES)
        frames.append(finish(image, TILE).convert("RGB"))
    # One palette for every frame, taken from two opposite phases of the stroke, so that
    # the motif keeps its colours and each frame differs from the last only along the border.
    sample = Image.new("RGB", (2 * TILE, TILE))
    sample.paste(frames[0], (0, 0))
    sample.paste(frames[FRAMES // 2], (TILE, 0))
    palette = sample.quantize(colors=128, method=Image.MEDIANCUT, dither=Image.NONE)
    return [frame.quantize(palette=palette, dither=Image.NONE) for frame in frames]


def save_gif(frames, path):
    # Alternating 30 and 40 ms: GIF counts in hundredths of a second, about 35 ms a frame.
    durations = [30 if n % 2 == 0 else 40 for n in range(len(frames))]
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=durations, loop=0,
                   disposal=1, optimize=True)


def icon(size):
    scale = SUPER if size >= 64 else SUPER * 2
    big = size * scale
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    top, bottom = (52, 132, 235), (22, 72, 160)
    gradient = Image.new("RGBA", (1, big))
    for y in range(big):
        f = y / (big - 1)
        gradient.putpixel((0, y), tuple(int(top[c] + (bottom[c] - top[c]) * f) for c in range(3)) + (255,))
    gradient = gradient.resize((big, big))
    mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, big - 1, big - 1], radius=int(big * 0.2), fill=255)
    image.paste(gradient, (0, 0), mask)
    # A globe, thicker at small sizes so its lines stay visible.
    r = big * 0.30
    cx, cy = big * 0.46, big * 0.48
    w = max(int(big * (0.045 if size >= 48 else 0.075)), 1)
    g = Image.new("L", (big, big), 0)
    d = ImageDraw.Draw(g)
    d.ellipse([cx - r, cy - r, cx + r, cy + r], outline=255, width=w)
    d.line([(cx - r, cy), (cx + r, cy)], fill=255, width=w)
    if size >= 24:
        d.ellipse([cx - r * 0.5, cy - r, cx + r * 0.5, cy + r], outline=255, width=w)
    image.paste(Image.new("RGBA", (big, big), WHITE), (0, 0), g)
    # The vane: a green link node at the lower right, joined to the globe.
    nr = big * 0.13
    nx, ny = big * 0.76, big * 0.76
    draw = ImageDraw.Draw(image)
    draw.line([(cx + r * 0.7, cy + r * 0.7), (nx, ny)], fill=WHITE, width=w)
    draw.ellipse([nx - nr - w, ny - nr - w, nx + nr + w, ny + nr + w], fill=WHITE)
    draw.ellipse([nx - nr, ny - nr, nx + nr, ny + nr], fill=(72, 190, 98, 255))
    return image.resize((size, size), Image.LANCZOS)


def bmp_entry(image):
    """A 32-bit DIB as an icon directory entry holds it: BGRA rows bottom-up, then the AND mask."""
    w, h = image.size
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b, a = image.getpixel((x, y))
            pixels += bytes((b, g, r, a))
    mask_row = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(mask_row)
        for x in range(w):
            if image.getpixel((x, y))[3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(pixels) + bytes(mask)


def save_ico(images, path):
    entries = []
    for image in images:
        if image.width > 256:
            buffer = BytesIO()
            image.save(buffer, "PNG")
            entries.append((image.width, buffer.getvalue()))
        else:
            entries.append((image.width, bmp_entry(image)))
    offset = 6 + 16 * len(entries)
    directory, data = b"", b""
    for size, blob in entries:
        side = size if size < 256 else 0
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    with open(path, "wb") as out:
        out.write(struct.pack("<HHH", 0, 1, len(entries)) + directory + data)


def main():
    pictures = os.path.join(HERE, "pictures")
    os.makedirs(pictures, exist_ok=True)
    tile(GREY_TILE, knx_motif(GREY_INK, GREY_INK), GREY_PLATE).save(os.path.join(pictures, "knx_grijs.png"))
    tile(GREEN_TILE, knx_motif(INK_DARK, INK_ACCENT), WHITE).save(os.path.join(pictures, "knx_kleur.png"))
    tile(GREY_TILE, globe_motif(GREY_DISC, GREY_PLATE)).save(os.path.join(pictures, "www_grijs.png"))
    tile(GREEN_TILE, globe_motif(BLUE_DISC, WHITE)).save(os.path.join(pictures, "www_kleur.png"))
    save_gif(animated(knx_motif(INK_DARK, INK_ACCENT)), os.path.join(pictures, "knx_ani.gif"))
    save_gif(animated(globe_motif(BLUE_DISC, WHITE)), os.path.join(pictures, "www_ani.gif"))

    sizes = [16, 24, 32, 48, 64, 96, 128, 256, 512, 1024]
    icons = {size: icon(size) for size in sizes}
    save_ico([icons[size] for size in sizes], os.path.join(HERE, "linkvane.ico"))
    for size in sizes:
        hicolor = os.path.join(HERE, "hicolor", "%dx%d" % (size, size), "apps")
        os.makedirs(hicolor, exist_ok=True)
        icons[size].save(os.path.join(hicolor, "linkvane.png"))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the installer's pictures into res/: the main window's background,
the three looks of the "Upload HEX File" button and the window icon.

Usage: tools/make_artwork.py [OUT_DIR]      (default: res/ beside tools/)

Needs Pillow and the Liberation fonts (Debian: python3-pil, fonts-liberation).
The PNGs are committed; the build never runs this script. Output is the same
byte for byte on every run: nothing random, no time stamps.

Everything is drawn at SS times the final size and scaled down with a
Lanczos filter, so edges and text come out smooth.
"""
import math
import os
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

SS = 4  # supersampling factor

FONT_DIRS = (
    "/usr/share/fonts/truetype/liberation",
    "/usr/share/fonts/truetype/liberation2",
)

# Palette. The body is pure white because the window draws its controls
# (version field, status line) on a white brush.
WHITE = (255, 255, 255)
BAND_TOP = (20, 30, 42)
BAND_BOTTOM = (33, 47, 63)
ACCENT = (232, 120, 30)           # brand orange
ACCENT_LIGHT = (246, 158, 64)
ACCENT_DARK = (196, 92, 18)
BAND_TEXT = (255, 255, 255)
BAND_MUTED = (160, 178, 196)
BODY_MUTED = (120, 132, 146)
HAIRLINE = (222, 227, 233)
FOOTER_FILL = (244, 246, 248)
FOOTER_TEXT = (128, 138, 150)

# Main window geometry, in pixels of the 600 x 345 picture.
BG_SIZE = (600, 345)
BAND_HEIGHT = 104                  # dark brand band
STRIPE_HEIGHT = 3                  # orange rule under the band
VERSION_BOX = (415, 48, 154, 23)   # where the window puts its version field
FOOTER_TOP = 270

BUTTON_SIZE = (250, 60)


def font(name, size_px):
    for folder in FONT_DIRS:
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return ImageFont.truetype(path, int(round(size_px * SS)))
    sys.exit("make_artwork: font %s not found (install fonts-liberation)" % name)


def s(v):
    """Final-size pixels to supersampled pixels."""
    return int(round(v * SS))


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def vertical_gradient(draw, box, top, bottom):
    x0, y0, x1, y1 = box
    span = max(1, y1 - y0 - 1)
    for y in range(y0, y1):
        draw.line([(x0, y), (x1 - 1, y)], fill=lerp(top, bottom, (y - y0) / span))


def spaced_text(draw, xy, text, fnt, fill, spacing_px, anchor_right=False):
    """Draws text with extra letter spacing; returns the width drawn."""
    gap = s(spacing_px)
    widths = [draw.textlength(ch, font=fnt) for ch in text]
    total = sum(widths) + gap * (len(text) - 1)
    x, y = xy
    if anchor_right:
        x -= total
    for ch, w in zip(text, widths):
        draw.text((x, y), ch, font=fnt, fill=fill, anchor="ls")
        x += w + gap
    return total


def finish(big, size):
    return big.resize(size, Image.LANCZOS)


# ---------------------------------------------------------------- logo mark

def hexagon(cx, cy, r):
    """Pointy-top hexagon around cx, cy with circumradius r."""
    return [(cx + r * math.cos(math.radians(90 + 60 * i)),
             cy - r * math.sin(math.radians(90 + 60 * i))) for i in range(6)]


def thick_segment(p0, p1, width):
    """Polygon of a straight stroke of the given width from p0 to p1."""
    (x0, y0), (x1, y1) = p0, p1
    length = math.hypot(x1 - x0, y1 - y0)
    nx, ny = -(y1 - y0) / length * width / 2, (x1 - x0) / length * width / 2
    return [(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)]


def draw_mark(img, cx, cy, r, bold=False):
    """The Kessmark mark: an orange hexagon holding a geometric K.
    cx, cy, r are in the coordinates of img (already supersampled)."""
    layer = Image.new("RGBA", img.size, (0, 0, 0, 0))

    # Hexagon with a light-to-dark fill, clipped by a mask.
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).polygon(hexagon(cx, cy, r), fill=255)
    fill = Image.new("RGBA", img.size, (0, 0, 0, 0))
    fd = ImageDraw.Draw(fill)
    vertical_gradient(fd, (int(cx - r), int(cy - r), int(cx + r) + 1, int(cy + r) + 1),
                      ACCENT_LIGHT + (255,), ACCENT_DARK + (255,))
    if not bold:
        # a fine inner contour, only where the mark is drawn large enough
        inner = hexagon(cx, cy, r * 0.86)
        fd.line(inner + [inner[0], inner[1]], fill=(255, 214, 170, 150), width=max(1, int(r * 0.035)))
    layer.paste(fill, (0, 0), mask)

    # The K: a stem and two arms of equal weight, cut flat at cap height
    # and baseline like a sans-serif letter.
    k = Image.new("L", img.size, 0)
    kd = ImageDraw.Draw(k)
    stroke = r * (0.27 if bold else 0.21)
    top = cy - r * 0.46
    bottom = cy + r * 0.46
    stem_x = cx - r * 0.36
    kd.rectangle([stem_x, top, stem_x + stroke, bottom], fill=255)
    join = (stem_x + stroke * 0.6, cy + r * 0.14)
    upper_end = (cx + r * 0.42, top - stroke)
    kd.polygon(thick_segment(join, upper_end, stroke * 1.02), fill=255)
    t = 0.30
    branch = (join[0] + (upper_end[0] - join[0]) * t, join[1] + (upper_end[1] - join[1]) * t)
    lower_end = (cx + r * 0.50, bottom + stroke)
    kd.polygon(thick_segment(branch, lower_end, stroke * 1.08), fill=255)
    band = Image.new("L", img.size, 0)
    ImageDraw.Draw(band).rectangle([stem_x, top, cx + r, bottom], fill=255)
    k = ImageChops.multiply(k, band)
    layer.paste(Image.new("RGBA", img.size, WHITE + (255,)), (0, 0), k)
    img.alpha_composite(layer)


# ---------------------------------------------------------------- background

def hex_grid(size, origin, radius, alpha, fade_from_x, fade_to_x, band_height):
    """Faint outline hexagons over the right part of the band, fading out to
    the left so the word mark stays clean."""
    w, h = size
    grid = Image.new("L", size, 0)
    d = ImageDraw.Draw(grid)
    dx = radius * math.sqrt(3)
    dy = radius * 1.5
    row = 0
    y = origin[1]
    while y < band_height + radius:
        x = origin[0] + (dx / 2 if row % 2 else 0)
        while x < w + radius:
            pts = hexagon(x, y, radius * 0.92)
            d.line(pts + [pts[0]], fill=255, width=s(1))
            x += dx
        y += dy
        row += 1
    ramp = Image.new("L", size, 0)
    rd = ImageDraw.Draw(ramp)
    for x in range(w):
        t = 0.0 if x < fade_from_x else min(1.0, (x - fade_from_x) / max(1, fade_to_x - fade_from_x))
        rd.line([(x, 0), (x, band_height - 1)], fill=int(alpha * t * t))
    return ImageChops.multiply(grid, ramp)


def make_background():
    W, H = s(BG_SIZE[0]), s(BG_SIZE[1])
    img = Image.new("RGBA", (W, H), WHITE + (255,))
    d = ImageDraw.Draw(img)

    # Brand band.
    band_h = s(BAND_HEIGHT)
    vertical_gradient(d, (0, 0, W, band_h), BAND_TOP, BAND_BOTTOM)
    grid = hex_grid((W, band_h + 1), (s(300), s(8)), s(22), 26, s(250), s(560), band_h)
    tint = Image.new("RGBA", (W, band_h + 1), (120, 160, 200, 255))
    band_overlay = Image.new("RGBA", (W, band_h + 1), (0, 0, 0, 0))
    band_overlay.paste(tint, (0, 0), grid)
    img.alpha_composite(band_overlay, (0, 0))
    d = ImageDraw.Draw(img)
    d.rectangle([0, band_h, W, band_h + s(STRIPE_HEIGHT) - 1], fill=ACCENT)
    # a faint grey line under the stripe softens its edge on the white body
    d.rectangle([0, band_h + s(STRIPE_HEIGHT), W, band_h + s(STRIPE_HEIGHT) + s(1) - 1],
                fill=(236, 239, 242))

    # Logo mark and word mark.
    draw_mark(img, s(50), s(50), s(28))
    d = ImageDraw.Draw(img)
    d.text((s(92), s(58)), "Kessmark", font=font("LiberationSans-Bold.ttf", 36), fill=BAND_TEXT, anchor="ls")
    spaced_text(d, (s(94), s(80)), "CONTROLLER FIRMWARE INSTALLER",
                font("LiberationSans-Regular.ttf", 10.5), BAND_MUTED, 0.9)

    # "Version" label beside the window's version field, on the band.
    bx, by, bw, bh = VERSION_BOX
    label_font = font("LiberationSans-Bold.ttf", 11.5)
    spaced_text(d, (s(bx - 10), s(by + bh / 2 + 4)), "VERSION", label_font, BAND_MUTED, 1.2,
                anchor_right=True)
    # A soft shadow frame around the field so the white box looks seated.
    frame = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    fd = ImageDraw.Draw(frame)
    fd.rounded_rectangle([s(bx - 3), s(by - 3), s(bx + bw + 3) - 1, s(by + bh + 3) - 1],
                         radius=s(3), fill=(10, 16, 24, 110))
    img.alpha_composite(frame.filter(ImageFilter.GaussianBlur(s(1.5))))
    d = ImageDraw.Draw(img)
    d.rectangle([s(bx), s(by), s(bx + bw) - 1, s(by + bh) - 1], fill=WHITE)

    # Section heading in the body, above the button and the description.
    head_y = 142
    heading_font = font("LiberationSans-Bold.ttf", 11)
    width = spaced_text(d, (s(14), s(head_y)), "FIRMWARE UPDATE", heading_font, BODY_MUTED, 1.4)
    line_x = s(14) + width + s(10)
    d.rectangle([line_x, s(head_y - 4), s(574) - 1, s(head_y - 3) - 1], fill=HAIRLINE)
    d.rectangle([s(14), s(head_y + 5), s(14 + 28) - 1, s(head_y + 7) - 1], fill=ACCENT)

    # Footer.
    fy = s(FOOTER_TOP)
    d.rectangle([0, fy, W, H], fill=FOOTER_FILL)
    d.rectangle([0, fy, W, fy + s(1) - 1], fill=HAIRLINE)
    small = font("LiberationSans-Regular.ttf", 11)
    text_y = s(FOOTER_TOP + 20)
    draw_mark(img, s(20), s(FOOTER_TOP + 16), s(6.5), bold=True)
    d = ImageDraw.Draw(img)
    d.text((s(32), text_y), "\u00a9 Kessmark. Controller Firmware Installer.", font=small,
           fill=FOOTER_TEXT, anchor="ls")
    d.text((s(574), text_y), "Service use only", font=small, fill=FOOTER_TEXT, anchor="rs")

    return finish(img, BG_SIZE).convert("RGB")


# ---------------------------------------------------------------- button

def upload_glyph(d, cx, cy, size, colour):
    """Arrow pointing up out of a tray."""
    stem_w = size * 0.20
    head_w = size * 0.62
    head_h = size * 0.36
    top = cy - size * 0.50
    d.polygon([(cx, top), (cx + head_w / 2, top + head_h), (cx - head_w / 2, top + head_h)], fill=colour)
    d.rectangle([cx - stem_w / 2, top + head_h - 1, cx + stem_w / 2, cy + size * 0.18], fill=colour)
    tray_w = size * 0.92
    t = size * 0.13
    tray_top = cy + size * 0.08
    tray_bottom = cy + size * 0.48
    d.rectangle([cx - tray_w / 2, tray_bottom - t, cx + tray_w / 2, tray_bottom], fill=colour)
    d.rectangle([cx - tray_w / 2, tray_top, cx - tray_w / 2 + t, tray_bottom], fill=colour)
    d.rectangle([cx + tray_w / 2 - t, tray_top, cx + tray_w / 2, tray_bottom], fill=colour)


def make_button(look):
    """look: 'normal', 'pressed' or 'hover'."""
    W, H = s(BUTTON_SIZE[0]), s(BUTTON_SIZE[1])
    img = Image.new("RGBA", (W, H), WHITE + (255,))

    inset = 5.0
    shift = 1.5 if look == "pressed" else 0.0
    body = [s(inset) + s(shift), s(inset) - s(1) + s(shift),
            W - s(inset) + s(shift) - 1, H - s(inset) - s(1) + s(shift) - 1]
    radius = s(7)

    # Drop shadow (flattened when pressed), glow when hovered.
    shadow = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    sd = ImageDraw.Draw(shadow)
    if look == "pressed":
        sd.rounded_rectangle([body[0], body[1] + s(0.5), body[2], body[3] + s(0.5)], radius,
                             fill=(20, 30, 42, 60))
        shadow = shadow.filter(ImageFilter.GaussianBlur(s(0.8)))
    elif look == "hover":
        sd.rounded_rectangle([body[0] - s(0.5), body[1] + s(1), body[2] + s(0.5), body[3] + s(2)],
                             radius + s(1), fill=(232, 120, 30, 130))
        shadow = shadow.filter(ImageFilter.GaussianBlur(s(1.5)))
    else:
        sd.rounded_rectangle([body[0], body[1] + s(1.5), body[2], body[3] + s(1.5)], radius,
                             fill=(20, 30, 42, 90))
        shadow = shadow.filter(ImageFilter.GaussianBlur(s(1.6)))
    img.alpha_composite(shadow)

    if look == "pressed":
        top, bottom, edge = (196, 92, 18), (214, 104, 24), (150, 68, 12)
    elif look == "hover":
        top, bottom, edge = (252, 168, 74), (236, 122, 30), (196, 92, 18)
    else:
        top, bottom, edge = (244, 146, 52), (222, 108, 24), (182, 84, 16)

    # Body: border, then gradient fill inside it.
    mask = Image.new("L", (W, H), 0)
    ImageDraw.Draw(mask).rounded_rectangle(body, radius, fill=255)
    inner = [body[0] + s(1), body[1] + s(1), body[2] - s(1), body[3] - s(1)]
    inner_mask = Image.new("L", (W, H), 0)
    ImageDraw.Draw(inner_mask).rounded_rectangle(inner, radius - s(1), fill=255)
    edge_layer = Image.new("RGBA", (W, H), edge + (255,))
    img.paste(edge_layer, (0, 0), mask)
    fill = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    vertical_gradient(ImageDraw.Draw(fill), (0, inner[1], W, inner[3] + 1), top, bottom)
    img.paste(fill, (0, 0), inner_mask)

    d = ImageDraw.Draw(img)
    if look == "pressed":
        # inner shadow along the top edge: the face sits lower than its frame
        shade = Image.new("RGBA", (W, H), (0, 0, 0, 0))
        ImageDraw.Draw(shade).rectangle([0, inner[1], W, inner[1] + s(3)], fill=(90, 40, 5, 90))
        shade = shade.filter(ImageFilter.GaussianBlur(s(1.2)))
        clipped = Image.new("RGBA", (W, H), (0, 0, 0, 0))
        clipped.paste(shade, (0, 0), inner_mask)
        img.alpha_composite(clipped)
    else:
        # glossy highlight on the upper edge
        hl = Image.new("RGBA", (W, H), (0, 0, 0, 0))
        ImageDraw.Draw(hl).rectangle([0, inner[1], W, inner[1] + s(1) - 1],
                                     fill=(255, 255, 255, 110 if look == "hover" else 80))
        clipped = Image.new("RGBA", (W, H), (0, 0, 0, 0))
        clipped.paste(hl, (0, 0), inner_mask)
        img.alpha_composite(clipped)
    d = ImageDraw.Draw(img)

    # Icon well on the left, separated by a faint divider.
    cy = (body[1] + body[3]) / 2
    well_cx = body[0] + s(30)
    d.ellipse([well_cx - s(17), cy - s(17), well_cx + s(17), cy + s(17)],
              fill=(255, 255, 255, 255) if look != "pressed" else (250, 236, 222, 255))
    upload_glyph(d, well_cx, cy, s(18), bottom if look != "pressed" else (180, 82, 14))
    div_x = body[0] + s(57)
    d.rectangle([div_x, body[1] + s(10), div_x + s(1) - 1, body[3] - s(10)], fill=lerp(edge, top, 0.4))
    d.rectangle([div_x + s(1), body[1] + s(10), div_x + s(2) - 1, body[3] - s(10)],
                fill=lerp(top, (255, 255, 255), 0.35))

    # Caption, with a slight dark shadow for contrast on orange.
    caption_font = font("LiberationSans-Bold.ttf", 20)
    tx = (div_x + s(2) + body[2]) / 2
    ty = cy + s(7)
    d.text((tx, ty + s(1)), "Upload HEX File", font=caption_font, fill=lerp(bottom, (60, 25, 0), 0.55),
           anchor="ms")
    d.text((tx, ty), "Upload HEX File", font=caption_font, fill=WHITE, anchor="ms")

    return white_rim(finish(img, BUTTON_SIZE).convert("RGB"))


def white_rim(picture):
    """Fades the outermost two pixel rings to pure white, so the button's
    rectangle meets the white body of the background without a seam."""
    w, h = picture.size
    keep = Image.new("L", (w, h), 0)
    kd = ImageDraw.Draw(keep)
    kd.rectangle([1, 1, w - 2, h - 2], fill=140)
    kd.rectangle([2, 2, w - 3, h - 3], fill=255)
    return Image.composite(picture, Image.new("RGB", (w, h), WHITE), keep)


# ---------------------------------------------------------------- icon

def make_icon(size):
    big = size * 8
    img = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    # Pointy-top hexagon: its height is 2r, so r is half the tile; the small
    # icon gets a heavier K so the letter survives at 16 px.
    draw_mark(img, big / 2, big / 2, big * 0.5, bold=size <= 16)
    return img.resize((size, size), Image.LANCZOS)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "res")
    os.makedirs(out_dir, exist_ok=True)

    pictures = {
        "background.png": make_background(),
        "button_normal.png": make_button("normal"),
        "button_pressed.png": make_button("pressed"),
        "button_hover.png": make_button("hover"),
        "icon_32.png": make_icon(32),
        "icon_16.png": make_icon(16),
    }
    for name, picture in pictures.items():
        picture.save(os.path.join(out_dir, name), optimize=True)
        print("wrote %s (%d x %d)" % (name, picture.width, picture.height))


if __name__ == "__main__":
    main()

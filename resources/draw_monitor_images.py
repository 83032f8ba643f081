#!/usr/bin/env python3
"""Draws the pictures of the key and certificate monitor (TIRVOMonitor).

The pictures are committed; run this again only to change them:
    /usr/bin/python3 resources/draw_monitor_images.py
"""
import os
from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "monitor", "Image")
BLUE = (70, 105, 235, 255)
DEEP = (40, 62, 140, 255)
LIGHT = (245, 245, 245, 255)
WHITE = (255, 255, 255, 255)
GREEN = (60, 160, 60, 255)
CLEAR = (0, 0, 0, 0)
FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"


def save(img, name):
    os.makedirs(OUT, exist_ok=True)
    path = os.path.join(OUT, name)
    if name.endswith(".ico"):
        img.save(path, sizes=[(32, 32), (48, 48)])
    else:
        img.save(path, optimize=True)


def font(size):
    try:
        return ImageFont.truetype(FONT, size)
    except OSError:
        return ImageFont.load_default()


def key_mark(size, colour, ring=WHITE):
    """A round badge with a key in it: the monitor's mark."""
    img = Image.new("RGBA", (size, size), CLEAR)
    d = ImageDraw.Draw(img)
    d.ellipse((1, 1, size - 2, size - 2), fill=colour)
    s = size / 32.0
    d.ellipse((7 * s, 9 * s, 17 * s, 19 * s), outline=ring, width=max(2, int(2.5 * s)))
    d.line((16 * s, 14 * s, 26 * s, 14 * s), fill=ring, width=max(2, int(2.5 * s)))
    d.line((22 * s, 14 * s, 22 * s, 19 * s), fill=ring, width=max(2, int(2 * s)))
    d.line((25 * s, 14 * s, 25 * s, 18 * s), fill=ring, width=max(2, int(2 * s)))
    return img


def gradient(w, h, top, bottom):
    img = Image.new("RGBA", (w, h), top)
    d = ImageDraw.Draw(img)
    for y in range(h):
        t = y / max(1, h - 1)
        c = tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,)
        d.line((0, y, w, y), fill=c)
    return img


def menu_button(name, pressed, icon):
    """Background of a 130 x 45 feature button: a rounded face and an icon at the left."""
    img = Image.new("RGBA", (130, 45), CLEAR)
    d = ImageDraw.Draw(img)
    if pressed:
        d.rounded_rectangle((0, 2, 129, 42), 6, fill=(255, 255, 255, 60), outline=(255, 255, 255, 120))
    x, y, c = 6, 12, WHITE
    if icon == "cert":
        d.rectangle((x, y, x + 20, y + 15), outline=c, width=2)
        d.line((x + 4, y + 5, x + 16, y + 5), fill=c, width=2)
        d.line((x + 4, y + 10, x + 12, y + 10), fill=c, width=2)
    elif icon == "check":
        d.ellipse((x, y - 2, x + 18, y + 16), outline=c, width=2)
        d.line((x + 4, y + 7, x + 8, y + 11, x + 14, y + 3), fill=c, width=2)
    elif icon == "link":
        d.ellipse((x, y, x + 12, y + 12), outline=c, width=2)
        d.ellipse((x + 8, y + 6, x + 20, y + 18), outline=c, width=2)
    elif icon == "file":
        d.polygon([(x + 2, y - 2), (x + 13, y - 2), (x + 18, y + 3), (x + 18, y + 18), (x + 2, y + 18)], outline=c)
        d.line((x + 5, y + 8, x + 15, y + 8), fill=c, width=2)
        d.line((x + 5, y + 13, x + 15, y + 13), fill=c, width=2)
    elif icon == "service":
        d.arc((x, y - 2, x + 20, y + 16), 180, 360, fill=c, width=2)
        d.rectangle((x - 1, y + 6, x + 4, y + 14), fill=c)
        d.rectangle((x + 16, y + 6, x + 21, y + 14), fill=c)
    save(img, name + ("_Pressed.png" if pressed else ".png"))


def window_button(name, kind, pressed):
    img = Image.new("RGBA", (20, 20), CLEAR)
    d = ImageDraw.Draw(img)
    colour = (220, 60, 60, 255) if pressed and kind == "close" else (BLUE if pressed else (120, 120, 120, 255))
    if pressed:
        d.rounded_rectangle((0, 0, 19, 19), 3, fill=(230, 230, 230, 255))
    if kind == "close":
        d.line((5, 5, 14, 14), fill=colour, width=2)
        d.line((5, 14, 14, 5), fill=colour, width=2)
    else:
        d.line((5, 12, 14, 12), fill=colour, width=2)
    save(img, name + ("_Pressed.png" if pressed else ".png"))


def eye(pressed):
    img = Image.new("RGBA", (18, 18), CLEAR)
    d = ImageDraw.Draw(img)
    c = BLUE if pressed else (130, 130, 130, 255)
    d.ellipse((1, 5, 16, 13), outline=c, width=2)
    d.ellipse((6, 6, 11, 11), fill=c)
    if not pressed:
        d.line((2, 15, 15, 2), fill=c, width=2)
    save(img, "btnEchoMode_Pressed.png" if pressed else "btnEchoMode.png")


def qr_like():
    """A square code-like pattern standing for the operator's QR code."""
    img = Image.new("RGBA", (130, 130), WHITE)
    d = ImageDraw.Draw(img)
    cell = 5
    seed = 0x5EED
    for gy in range(2, 24):
        for gx in range(2, 24):
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            if (seed >> 16) & 1:
                d.rectangle((gx * cell, gy * cell, gx * cell + cell - 1, gy * cell + cell - 1), fill=(20, 20, 20, 255))
    for ox, oy in ((2, 2), (17, 2), (2, 17)):
        d.rectangle((ox * cell, oy * cell, (ox + 7) * cell - 1, (oy + 7) * cell - 1), fill=WHITE)
        d.rectangle((ox * cell, oy * cell, (ox + 7) * cell - 1, (oy + 7) * cell - 1), outline=(20, 20, 20, 255), width=cell)
        d.rectangle(((ox + 2) * cell, (oy + 2) * cell, (ox + 5) * cell - 1, (oy + 5) * cell - 1), fill=(20, 20, 20, 255))
    save(img, "QRCode.png")


def main():
    save(key_mark(48, BLUE), "TIRVOMonitor.ico")
    save(key_mark(32, BLUE), "TrayLogo.png")

    logo = Image.new("RGBA", (71, 20), CLEAR)
    logo.alpha_composite(key_mark(20, WHITE, BLUE), (0, 0))
    ImageDraw.Draw(logo).text((24, 0), "TIRVO", font=font(14), fill=WHITE)
    save(logo, "TIRVOLogo.png")

    save(gradient(150, 600, (52, 82, 190), (30, 48, 120)), "MainMenuFrameBg.png")
    for name, icon in (("btnMainCertInfo", "cert"), ("btnMainSystemCheck", "check"),
                       ("btnMainBusiness", "link"), ("btnMainFileEnvelop", "file"),
                       ("btnMainCustomerService", "service")):
        menu_button(name, False, icon)
        menu_button(name, True, icon)
    for pressed in (False, True):
        window_button("MainMin", "min", pressed)
        window_button("MainClose", "close", pressed)
        eye(pressed)

    child = gradient(300, 300, (84, 120, 235), (245, 245, 245))
    ImageDraw.Draw(child).rectangle((0, 40, 300, 300), fill=(245, 245, 245, 255))
    save(child, "FormChildBg.png")
    panel = Image.new("RGBA", (750, 500), (245, 245, 245, 255))
    d = ImageDraw.Draw(panel)
    for r in range(0, 180, 12):
        d.arc((600 - r, 380 - r, 800 + r, 580 + r), 180, 270, fill=(232, 236, 246, 255), width=2)
    save(panel, "FormCertBg.png")

    skip = Image.new("RGBA", (60, 20), CLEAR)
    d = ImageDraw.Draw(skip)
    d.rounded_rectangle((0, 0, 59, 19), 4, fill=BLUE)
    d.polygon([(26, 5), (26, 15), (34, 10)], fill=WHITE)
    save(skip, "btnSealSkip.png")
    qr_like()


if __name__ == "__main__":
    main()

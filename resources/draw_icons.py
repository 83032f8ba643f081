#!/usr/bin/env python3
"""Draws the small icons of the desktop programs.

The pictures are committed; run this again only to change them:
    python3 resources/draw_icons.py
"""
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
BLUE = (41, 136, 235, 255)
DARK = (56, 100, 135, 255)
GREEN = (0, 150, 0, 255)
RED = (220, 50, 50, 255)
ORANGE = (240, 150, 20, 255)
CLEAR = (0, 0, 0, 0)


def canvas(size=32):
    return Image.new("RGBA", (size, size), CLEAR)


def save(img, name):
    path = os.path.join(HERE, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if name.endswith(".bmp"):
        flat = Image.new("RGB", img.size, (255, 255, 255))
        flat.paste(img, mask=img.split()[3])
        flat.save(path)
    elif name.endswith(".ico"):
        img.save(path, sizes=[(32, 32)])
    else:
        img.save(path, optimize=True)


def cross(colour, size=20):
    img = canvas(size)
    d = ImageDraw.Draw(img)
    d.line((4, 4, size - 5, size - 5), fill=colour, width=2)
    d.line((4, size - 5, size - 5, 4), fill=colour, width=2)
    return img


def round_badge(colour, mark, size=48):
    img = canvas(size)
    d = ImageDraw.Draw(img)
    d.ellipse((2, 2, size - 3, size - 3), fill=colour)
    w = (255, 255, 255, 255)
    c = size // 2
    if mark == "?":
        d.arc((c - 9, c - 14, c + 9, c + 2), 180, 90, fill=w, width=4)
        d.line((c, c + 1, c, c + 6), fill=w, width=4)
        d.ellipse((c - 3, c + 10, c + 3, c + 16), fill=w)
    elif mark == "i":
        d.ellipse((c - 3, c - 15, c + 3, c - 9), fill=w)
        d.line((c, c - 4, c, c + 14), fill=w, width=5)
    elif mark == "!":
        d.line((c, c - 15, c, c + 4), fill=w, width=5)
        d.ellipse((c - 3, c + 9, c + 3, c + 15), fill=w)
    elif mark == "x":
        d.line((c - 10, c - 10, c + 10, c + 10), fill=w, width=5)
        d.line((c - 10, c + 10, c + 10, c - 10), fill=w, width=5)
    elif mark == "v":
        d.line((c - 13, c, c - 4, c + 10, c + 14, c - 10), fill=w, width=6, joint="curve")
    return img


def page(fold_colour=DARK, size=32):
    img = canvas(size)
    d = ImageDraw.Draw(img)
    d.polygon([(6, 2), (20, 2), (26, 8), (26, 29), (6, 29)], fill=(255, 255, 255, 255), outline=fold_colour)
    d.line((20, 2, 20, 8, 26, 8), fill=fold_colour)
    return img, d


def arrow(direction, bar=False):
    img = canvas()
    d = ImageDraw.Draw(img)
    if direction == "left":
        d.polygon([(22, 6), (22, 26), (8, 16)], fill=BLUE)
        if bar:
            d.rectangle((5, 6, 7, 26), fill=BLUE)
    else:
        d.polygon([(10, 6), (10, 26), (24, 16)], fill=BLUE)
        if bar:
            d.rectangle((25, 6, 27, 26), fill=BLUE)
    return img


def magnifier(plus):
    img = canvas()
    d = ImageDraw.Draw(img)
    d.ellipse((4, 4, 22, 22), outline=DARK, width=3)
    d.line((20, 20, 28, 28), fill=DARK, width=4)
    d.line((9, 13, 17, 13), fill=BLUE, width=3)
    if plus:
        d.line((13, 9, 13, 17), fill=BLUE, width=3)
    return img


def main():
    save(cross((120, 120, 120, 255)), "images/msgbox/close_n.png")
    save(cross((255, 80, 80, 255)), "images/msgbox/close_h.png")
    save(cross((200, 30, 30, 255)), "images/msgbox/close_p.png")
    save(round_badge(BLUE, "?"), "images/msgbox/ic_ask.png")
    save(round_badge(BLUE, "i"), "images/msgbox/ic_prompt.png")
    save(round_badge(ORANGE, "!"), "images/msgbox/ic_alarm.png")
    save(round_badge(RED, "x"), "images/msgbox/ic_error.png")

    save(round_badge(GREEN, "v", 72), "images/verify/verify_pass.bmp")
    save(round_badge(RED, "x", 72), "images/verify/verify_error.bmp")
    save(round_badge(ORANGE, "!", 72), "images/verify/verify_unverified.bmp")
    img = canvas(20)
    d = ImageDraw.Draw(img)
    d.ellipse((6, 2, 13, 9), fill=BLUE)
    d.pieslice((3, 10, 16, 24), 180, 360, fill=BLUE)
    save(img, "images/verify/signer_info.bmp")
    img = canvas(20)
    d = ImageDraw.Draw(img)
    d.ellipse((2, 2, 17, 17), outline=BLUE, width=2)
    d.line((10, 5, 10, 10, 14, 12), fill=BLUE, width=2)
    save(img, "images/verify/time_info.bmp")

    img, d = page()
    d.rectangle((9, 15, 23, 22), fill=RED)
    save(img, "images/pdf.ico")
    img, d = page()
    d.rectangle((9, 15, 23, 22), fill=BLUE)
    save(img, "images/ofd.ico")

    img = canvas()
    d = ImageDraw.Draw(img)
    d.polygon([(2, 9), (12, 9), (14, 12), (29, 12), (29, 27), (2, 27)], fill=(240, 190, 60, 255), outline=DARK)
    save(img, "images/open_file.png")
    img = canvas()
    d = ImageDraw.Draw(img)
    d.rectangle((4, 4, 27, 27), fill=BLUE)
    d.rectangle((9, 4, 22, 12), fill=(255, 255, 255, 255))
    d.rectangle((8, 17, 23, 27), fill=(230, 240, 250, 255))
    save(img, "images/save.png")
    save(arrow("left", True), "images/firstpage.png")
    save(arrow("left"), "images/previous.png")
    save(arrow("right"), "images/next.png")
    save(arrow("right", True), "images/lastpage.png")
    save(magnifier(True), "images/zoom-in-o.png")
    save(magnifier(False), "images/zoom-out-o.png")
    img = canvas()
    d = ImageDraw.Draw(img)
    d.ellipse((4, 4, 27, 27), outline=RED, width=3)
    d.polygon([(16, 9), (18, 14), (23, 14), (19, 17), (21, 22), (16, 19), (11, 22), (13, 17), (9, 14), (14, 14)], fill=RED)
    save(img, "images/sign.png")


if __name__ == "__main__":
    main()

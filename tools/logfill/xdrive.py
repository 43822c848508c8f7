#!/usr/bin/env python3
"""Sends mouse and keys to an X display (through the XTEST extension) and takes pictures of
the screen, for trying the log out as a user would under Xvfb. Only Python's standard library
and the system's libX11 and libXtst are used.

As a library: from xdrive import X; x = X(); x.click(100, 200); x.shot("a.png").
As a program: xdrive.py shot FILE | click X Y [BUTTON] | type TEXT | key NAME [MODIFIER...]
"""
import ctypes
import ctypes.util
import struct
import sys
import zlib


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, as its manual gives them.
    _fields_ = [
        ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
        ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
        ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
        ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
        ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
    ]


_ZPIXMAP = 2
_ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)


class X:
    def __init__(self):
        self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x11.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("xdrive: cannot open the display")
        self.root = self.x11.XDefaultRootWindow(self.dpy)

    def sync(self):
        self.x11.XSync(self.dpy, 0)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, int(x), int(y), 0)
        self.sync()

    def button(self, number, down):
        self.xtst.XTestFakeButtonEvent(self.dpy, number, 1 if down else 0, 0)
        self.sync()

    def click(self, x, y, number=1):
        self.move(x, y)
        self.button(number, True)
        self.button(number, False)

    def drag(self, x0, y0, x1, y1, steps=10):
        self.move(x0, y0)
        self.button(1, True)
        for i in range(1, steps + 1):
            self.move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps)
        self.button(1, False)

    def _code(self, name):
        code = self.x11.XKeysymToKeycode(self.dpy, self.x11.XStringToKeysym(name.encode()))
        if not code:
            raise SystemExit("xdrive: no key for " + name)
        return code

    def key(self, name, *modifiers):
        mods = [self._code(m) for m in modifiers]
        for m in mods:
            self.xtst.XTestFakeKeyEvent(self.dpy, m, 1, 0)
        code = self._code(name)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        for m in reversed(mods):
            self.xtst.XTestFakeKeyEvent(self.dpy, m, 0, 0)
        self.sync()

    _NAMES = {"/": "slash", ".": "period", "_": "underscore", "-": "minus", " ": "space"}

    def type(self, text):
        for ch in text:
            if ch.isalnum() and ch.isascii():
                if ch.isupper():
                    self.key(ch, "Shift_L")
                else:
                    self.key(ch)
            elif ch == "_":
                self.key("minus", "Shift_L")
            else:
                self.key(self._NAMES[ch])

    def pixel(self, x, y):
        img = self.x11.XGetImage(self.dpy, self.root, int(x), int(y), 1, 1, _ALL_PLANES, _ZPIXMAP)
        d = img.contents.data
        rgb = (d[2], d[1], d[0])
        self.x11.XFree(img)
        return rgb

    def shot(self, path):
        w = self.x11.XDisplayWidth(self.dpy, 0)
        h = self.x11.XDisplayHeight(self.dpy, 0)
        img = self.x11.XGetImage(self.dpy, self.root, 0, 0, w, h, _ALL_PLANES, _ZPIXMAP)
        im = img.contents
        if im.bits_per_pixel != 32:
            raise SystemExit("xdrive: only 32-bit pixels are handled")
        raw = ctypes.string_at(im.data, im.bytes_per_line * h)
        rows = bytearray()
        for y in range(h):
            line = raw[y * im.bytes_per_line:y * im.bytes_per_line + 4 * w]
            rows.append(0)
            px = bytearray(3 * w)
            px[0::3] = line[2::4]
            px[1::3] = line[1::4]
            px[2::3] = line[0::4]
            rows += px
        self.x11.XFree(img)

        def chunk(kind, data):
            c = struct.pack(">I", len(data)) + kind + data
            return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)


if __name__ == "__main__":
    x = X()
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "shot":
        x.shot(args[0])
    elif cmd == "click":
        x.click(int(args[0]), int(args[1]), int(args[2]) if len(args) > 2 else 1)
    elif cmd == "type":
        x.type(args[0])
    elif cmd == "key":
        x.key(args[0], *args[1:])
    else:
        raise SystemExit(__doc__)

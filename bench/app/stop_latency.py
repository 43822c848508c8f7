#!/usr/bin/env python3
"""How long "Zatrzymaj" takes to end a run of back-to-back exchanges in the real window: the
time from the click (real X input through XTEST) to the progress window's going away, which
happens once the run has ended and its verdict is in the log.

Run it under Xvfb, on a build:  xvfb-run -a -s "-screen 0 1280x800x24" bench/app/stop_latency.py [BUILD] [ROUNDS]

It starts the simulated module as COM1 and the tester with settings of its own (a first run),
then, ROUNDS times: opens "Sekwencja testowa..." from the top strip's menu, runs
repeat 100000 / GetStatus / end, lets it go on for a moment and clicks "Zatrzymaj". It prints
every latency, then the median and the maximum. Only Python's standard library and the
system's libX11 and libXtst are used.
"""
import ctypes
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "logfill"))
from xdrive import X  # noqa: E402


class _Attributes(ctypes.Structure):
    # XWindowAttributes as Xlib's manual gives it.
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
        ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
        ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
        ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
        ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


_VIEWABLE = 2
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class Screen(X):
    def __init__(self):
        super().__init__()
        x11 = self.x11
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        self._name = x11.XInternAtom(self.dpy, b"_NET_WM_NAME", 0)
        x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Attributes)]
        # A window can go between listing it and asking about it; that is no reason to exit.
        self._ignore = _ERROR_HANDLER(lambda d, e: 0)
        x11.XSetErrorHandler(self._ignore)

    def windows(self):
        """The viewable top-level windows: (id, name, x, y, width, height)."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x11.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return []
        ids = [children[i] for i in range(count.value)]
        if children:
            self.x11.XFree(children)
        found = []
        for w in ids:
            a = _Attributes()
            if not self.x11.XGetWindowAttributes(self.dpy, w, ctypes.byref(a)) or a.map_state != _VIEWABLE:
                continue
            found.append((w, self.title(w), a.x, a.y, a.width, a.height))
        return found

    def title(self, wid):
        """The window's title (_NET_WM_NAME, UTF-8), or ""."""
        kind, size, items, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        if self.x11.XGetWindowProperty(self.dpy, wid, self._name, 0, 1024, 0, 0, ctypes.byref(kind),
                                       ctypes.byref(size), ctypes.byref(items), ctypes.byref(left),
                                       ctypes.byref(data)) != 0 or not data:
            return ""
        text = ctypes.string_at(data, items.value).decode("utf-8", "replace") if size.value == 8 else ""
        self.x11.XFree(data)
        return text

    def wait_for(self, match, seconds=20.0):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            for w in self.windows():
                if match(w):
                    return w
            time.sleep(0.01)
        raise SystemExit("stop_latency: a window did not come: " + repr([w[1:] for w in self.windows()]))

    def viewable(self, wid):
        a = _Attributes()
        return bool(self.x11.XGetWindowAttributes(self.dpy, wid, ctypes.byref(a))) and a.map_state == _VIEWABLE


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    work = tempfile.mkdtemp(prefix="sdt-stop-")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
    sequence = os.path.join(work, "long.seq")
    with open(sequence, "w") as f:
        f.write("repeat 100000\n  GetStatus\nend\n")
    ready = os.path.join(work, "ready")
    sim = subprocess.Popen([os.path.join(build, "tools/sdsim/sdsim"), "--com", "1", "--ready-file", ready], env=env,
                           stdout=subprocess.DEVNULL)
    tester = None
    try:
        for _ in range(100):
            if os.path.exists(ready) and os.path.getsize(ready) > 0:
                break
            time.sleep(0.05)
        # Started in the sequence's folder, where the file dialog opens, so only the file's name
        # is typed (a long path typed fast loses keys to the name field's completion).
        tester = subprocess.Popen([os.path.abspath(os.path.join(build, "app/sdtester"))], env=env, cwd=work,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        x = Screen()
        main_window = x.wait_for(lambda w: w[1].startswith("Tester"))
        time.sleep(1.0)  # the port opens once the window has been painted
        latencies = []
        for n in range(rounds):
            # The top strip's menu, its second item, then the file.
            mx, my = main_window[2] + 500, main_window[3] + 37
            x.click(mx, my, 3)
            x.wait_for(lambda w: abs(w[2] - mx) < 8 and abs(w[3] - my) < 8, 5)
            x.click(mx + 60, my + 33)
            dialog = x.wait_for(lambda w: w[1] == "Sekwencja testowa" and w[4] > 400)
            time.sleep(0.5)  # until its name field has the keyboard
            x.key("a", "Control_L")  # the name field may offer the last file; it is replaced
            x.type(os.path.basename(sequence))
            x.key("Return")
            # The progress window bears the file dialog's title: it is the one that comes once
            # the dialog has gone.
            end = time.monotonic() + 10
            while any(w[0] == dialog[0] for w in x.windows()):
                if time.monotonic() > end:
                    raise SystemExit("stop_latency: the file dialog did not take " + sequence)
                time.sleep(0.01)
            progress = x.wait_for(lambda w: w[1] == "Sekwencja testowa")
            wid, _, px, py, pw, ph = progress
            time.sleep(random.uniform(0.3, 0.8))  # exchanges go on meanwhile
            x.move(px + pw // 2, py + ph - 20)  # "Zatrzymaj", the window's last row
            start = time.monotonic()
            x.button(1, True)
            x.button(1, False)
            while x.viewable(wid):
                if time.monotonic() - start > 30:
                    raise SystemExit("stop_latency: the run did not stop")
                time.sleep(0.0005)
            ms = (time.monotonic() - start) * 1000.0
            latencies.append(ms)
            print(f"round {n + 1}: {ms:.1f} ms", flush=True)
            time.sleep(0.3)  # the main window paints where the progress window was
            if len(sys.argv) > 3:
                x.shot(os.path.join(sys.argv[3], f"stop-{n + 1}.png"))
        print(f"stop latency over {rounds} rounds: median {statistics.median(latencies):.1f} ms, "
              f"max {max(latencies):.1f} ms")
    finally:
        for p in (tester, sim):
            if p:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


if __name__ == "__main__":
    main()

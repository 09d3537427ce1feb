#!/usr/bin/env python3
"""Releases mouse button 1 on the X display and prints the time of the release (nanoseconds since
the epoch, as `date +%s%N`).

The benchmarks press the button with xdotool beforehand and time a window's click from here: a
button acts on its release, and xdotool's own start and waits (tens of milliseconds on a loaded
machine, more than some runs take) would otherwise count as the window's time. The display is
opened before the time is taken; the release is flushed and acknowledged by the X server before
this returns.

Usage: bench/soltar.py   (DISPLAY names the X server)
"""
import ctypes
import ctypes.util
import os
import sys
import time


def carregar(nome):
    caminho = ctypes.util.find_library(nome)
    if not caminho:
        sys.exit(f"soltar.py: lib{nome} not found")
    return ctypes.CDLL(caminho)


def main():
    x11 = carregar("X11")
    xtst = carregar("Xtst")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                          ctypes.c_ulong]
    tela = x11.XOpenDisplay(None)
    if not tela:
        sys.exit("soltar.py: cannot open the display")
    t0 = time.time_ns()
    xtst.XTestFakeButtonEvent(tela, 1, 0, 0)
    x11.XSync(tela, 0)
    print(t0, flush=True)
    # The window's run starts with the release: what is left of this process must cost it next to
    # nothing. The interpreter's own shutdown took about 10 ms of a 2-core machine's time in the
    # run's first milliseconds; the system closes the display and the rest.
    os._exit(0)


if __name__ == "__main__":
    main()

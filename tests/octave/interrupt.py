"""Ctrl-C ends a long call of the Octave package: an interactive Octave on a
terminal of its own starts a time-domain curve at 2,000 distances (half a
minute and more), gets Ctrl-C a second into it, and must be back at its prompt within
two seconds, able to compute again.

Usage: interrupt.py OCTAVE INSTALL-DIR
"""

import os
import pty
import select
import sys
import time

octave, install = sys.argv[1], sys.argv[2]
pid, fd = pty.fork()
if pid == 0:
    os.execvp(octave, [octave, "--no-gui", "--norc", "--quiet", "--no-line-editing", "--no-window-system"])


def read_until(token, seconds):
    out, end = b"", time.time() + seconds
    while time.time() < end and token not in out:
        if select.select([fd], [], [], 0.05)[0]:
            try:
                out += os.read(fd, 4096)
            except OSError:
                break
    return out


def command(text):
    os.write(fd, text.encode() + b"\n")


try:
    read_until(b">", 30)
    command(f"addpath('{install}'); L = [1.0 0.01 1.4 5.0; 1.2 0.02 1.4 20.0]; "
            "R = nlayered.reflectance_td(L, linspace(1, 40, 2000)', linspace(0.1, 3, 60)); disp('not interrupted')")
    read_until(b"\n", 5)
    time.sleep(1.0)
    os.write(fd, b"\x03")
    start = time.time()
    out = read_until(b"octave:", 30)
    waited = time.time() - start
    if b"not interrupted" in out or b"octave:" not in out:
        sys.exit(f"Ctrl-C did not end the call: {out!r}")
    if waited > 2.0:
        sys.exit(f"the prompt came back {waited:.2f} s after Ctrl-C")
    command("printf('again %d\\n', numel(nlayered.reflectance(L, [5 10])))")
    out = read_until(b"again 2", 30)
    if b"again 2" not in out:
        sys.exit(f"no computation after the interrupt: {out!r}")
    print(f"back at the prompt {waited:.2f} s after Ctrl-C")
finally:
    os.kill(pid, 9)
    os.waitpid(pid, 0)

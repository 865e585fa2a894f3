#!/usr/bin/env python3
"""The copy on a pseudo-terminal that stops reading, against one read as fast as the
program writes: a download of a file of MIB MiB from a tmpfs to a new file on it, the
program's screen on a fresh 80 x 25 pseudo-terminal (its controlling terminal too).

  reading  the terminal is read all the time
  stalled  from the first "Bytes transferred" on, nothing is read: the terminal is
           filled at once (resizes make the program draw its whole screen, until a
           byte written to the terminal without waiting is refused) and read again
           only after the copy

The copy's time is from the first count on the screen to the moment the program closes
the source (polled in /proc/PID/fd every millisecond); the terminal's filling is inside
it. Prints, per mode, the median over ROUNDS rounds (the modes interleaved) and every
round's time ("inf": not finished 60 s after its first count, and killed), and how
many stalled rounds had the terminal full while the copy ran.

Usage: bench/stalled_pty.py BRAVEL [MIB [ROUNDS]]   (default 512 MiB, 7 rounds)
"""
import fcntl
import os
import select
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time

from pty_run import start_on_pty


def set_size(fd, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 80, 0, 0))


def terminal_full(slave_path):
    fd = os.open(slave_path, os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        os.write(fd, b"\0")
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def source_open(pid, tail):
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}").endswith(tail):
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


# A copy that has not finished this long after its first count is held up for good.
GIVE_UP_S = 60


def run(bravel, base, stalled):
    out = os.path.join(base, "c", "OUT.BIN")
    if os.path.exists(out):
        os.remove(out)
    env = dict(os.environ, TERM="xterm-256color", LC_ALL="C.UTF-8",
               BRAVEL_DRIVE_F=os.path.join(base, "f"), BRAVEL_DRIVE_C=os.path.join(base, "c"))
    child, master, slave_path = start_on_pty([bravel, "d", "F:\\IN.BIN"], b"C:\\OUT.BIN\n", env)

    seen = b""
    first_count = None
    was_open = False
    closed_at = None
    full_while_copying = False
    reading = True
    while True:
        if first_count is not None and closed_at is None and time.monotonic() - first_count > GIVE_UP_S:
            # Held up by the terminal for good: the copy does not finish while it is not read.
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
            os.close(master)
            return float("inf"), full_while_copying
        if closed_at is None:
            opened = source_open(child.pid, "/f/IN.BIN")
            was_open = was_open or opened
            if was_open and not opened:
                closed_at = time.monotonic()
                reading = True
            elif first_count is not None and stalled and not full_while_copying:
                if terminal_full(slave_path):
                    full_while_copying = True
                else:
                    set_size(master, 24)
                    set_size(master, 25)
        if not reading:
            time.sleep(0.001)
            continue
        ready, _, _ = select.select([master], [], [], 0.001)
        if not ready:
            continue
        try:
            data = os.read(master, 1 << 16)
        except OSError:  # EIO: every writer of the terminal has gone
            break
        if not data:
            break
        if first_count is None:
            seen = seen[-64:] + data
            if b"Bytes transferred" in seen:
                first_count = time.monotonic()
                reading = not stalled
    status = child.wait()
    os.close(master)
    if status != 0 or first_count is None or closed_at is None:
        sys.exit(f"a run failed: status {status}, count seen {first_count is not None}, source seen {was_open}, closed {closed_at}")
    return (closed_at - first_count) * 1000, full_while_copying


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bravel = os.path.abspath(sys.argv[1])
    mib = int(sys.argv[2]) if len(sys.argv) > 2 else 512
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    base = tempfile.mkdtemp(prefix="bravel-stall-", dir="/dev/shm")
    try:
        os.makedirs(os.path.join(base, "f"))
        os.makedirs(os.path.join(base, "c"))
        with open(os.path.join(base, "f", "IN.BIN"), "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(1 << 20))
        times = {"reading": [], "stalled": []}
        full = 0
        for r in range(rounds):
            modes = ["reading", "stalled"] if r % 2 == 0 else ["stalled", "reading"]
            for mode in modes:
                ms, was_full = run(bravel, base, mode == "stalled")
                times[mode].append(ms)
                full += was_full
        for mode, ms in times.items():
            rounds_text = " ".join(f"{m:.0f}" for m in ms)
            median = statistics.median(ms)
            rate = f"{mib / (median / 1000):.0f} MiB/s" if median != float("inf") else "never finished"
            print(f"{mode}: median {median:.0f} ms, {rate} (rounds: {rounds_text})")
        print(f"terminal full while copying: {full} of {rounds} stalled rounds")
    finally:
        shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()

#!/usr/bin/env python3
"""Runs a command with its standard output on a fresh 80 x 25 pseudo-terminal (its
controlling terminal too) and standard input fed from a pipe, reads the terminal side
as fast as the program writes, and prints what the program sent, as key=value pairs:

  status     exit status of the command
  wall_ms    from start to exit
  bytes      bytes read from the terminal
  chunks     reads that returned data (one per frame while frames are small and apart)
  copy_ms    from the chunk that first shows "Bytes transferred" to the last chunk before
             the first pause of 0.5 s or more (the closing sequence), 0 when none shows it
  copy_frames chunks within that span
  copy_fps   frames per second within that span

Usage: pty_run.py INPUT_TEXT CMD [ARG...]   (INPUT_TEXT may hold \\n escapes)
"""
import fcntl
import os
import pty
import struct
import subprocess
import sys
import termios
import time


def start_on_pty(cmd, text, env=None):
    """Starts cmd on a fresh 80 x 25 pseudo-terminal, its controlling terminal too, with
    text as its standard input; returns the child, the terminal's master side and the
    name of its slave side."""
    master, slave = pty.openpty()
    slave_name = os.ttyname(slave)
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def make_controlling():
        fcntl.ioctl(1, termios.TIOCSCTTY, 0)

    child = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=slave, stderr=slave, env=env,
                             start_new_session=True, preexec_fn=make_controlling)
    os.close(slave)
    child.stdin.write(text)
    child.stdin.close()
    return child, master, slave_name


def main():
    text = sys.argv[1].encode().decode("unicode_escape").encode("latin-1")
    cmd = sys.argv[2:]
    start = time.monotonic()
    child, master, _ = start_on_pty(cmd, text)

    chunks = []  # (time, data)
    while True:
        try:
            data = os.read(master, 1 << 16)
        except OSError:  # EIO: every writer of the terminal has gone
            break
        if not data:
            break
        chunks.append((time.monotonic(), data))
    status = child.wait()
    end = time.monotonic()
    os.close(master)

    total = sum(len(d) for _, d in chunks)
    first = next((i for i, (_, d) in enumerate(chunks) if b"Bytes transferred" in d), None)
    copy_ms, copy_frames, copy_fps = 0.0, 0, 0.0
    if first is not None:
        last = first
        while last + 1 < len(chunks) and chunks[last + 1][0] - chunks[last][0] < 0.5:
            last += 1
        span = chunks[last][0] - chunks[first][0]
        copy_ms = span * 1000
        copy_frames = last - first + 1
        copy_fps = (copy_frames - 1) / span if span > 0 else 0.0

    print(f"status={status} wall_ms={(end - start) * 1000:.1f} bytes={total} chunks={len(chunks)} "
          f"copy_ms={copy_ms:.1f} copy_frames={copy_frames} copy_fps={copy_fps:.1f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Replays a blocklog log (blocklog.cpp) onto the disk image it started from and checks
every state a crash could have left: each prefix of the log, write by write, and random
reorderings of the writes after each flush (any subset of the writes since the last flush
may have reached the disk, in any order). Each state is mounted (which replays the file
system's journal), the destination is classified against the old and the new content,
the file system is unmounted and checked (e2fsck -fn, xfs_repair -n).

    replay.py FSTYPE BASE_IMAGE LOG WORK_DIR DEST_RELATIVE OLD_FILE NEW_FILE [REORDERINGS] [SEED] [PIECE]

PIECE (bytes, 0 for none) cuts every logged write into pieces of that size first, as a
disk that tears a long write at its sectors would: finer states, many more of them.

Prints one JSON object: the counts of each class by phase (before the run's start mark,
during the run, after its exit mark), the states fsck found damaged, and the states
after the exit in which the file reported copied is not the whole new file.
"""
import json
import os
import random
import struct
import subprocess
import sys

WRITE, FLUSH, MARK, ZERO = 1, 2, 3, 4


def parse(path, piece=0):
    records = []
    with open(path, "rb") as f:
        data = f.read()
    at = 0
    while at + 16 <= len(data):
        kind, length, offset = struct.unpack_from("<IIQ", data, at)
        at += 16
        payload = None
        if kind in (WRITE, MARK):
            payload = data[at:at + length]
            at += length
        if kind == WRITE and piece > 0 and length > piece:
            for cut in range(0, length, piece):
                part = payload[cut:cut + piece]
                records.append((WRITE, offset + cut, len(part), part))
            continue
        records.append((kind, offset, length, payload))
    return records


def apply(fd, record):
    kind, offset, length, payload = record
    if kind == WRITE:
        os.pwrite(fd, payload, offset)
    elif kind == ZERO:
        os.pwrite(fd, b"\0" * length, offset)


def run(*cmd, check=True):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=check)


def classify(path, old, new):
    try:
        with open(path, "rb") as f:
            got = f.read()
    except FileNotFoundError:
        return "absent"
    except OSError:
        return "unreadable"
    if got == new:
        return "new"
    if old is not None and got == old:
        return "old"
    if len(got) == 0:
        return "empty"
    if len(got) < len(new) and new.startswith(got):
        return "short"
    return "mixed"


class Checker:
    def __init__(self, fstype, work, dest, old, new):
        self.fstype, self.work, self.dest, self.old, self.new = fstype, work, dest, old, new
        self.mnt = os.path.join(work, "mnt")
        os.makedirs(self.mnt, exist_ok=True)

    def check(self, image):
        loop = run("losetup", "-f", "--show", image).stdout.decode().strip()
        try:
            opts = "nouuid" if self.fstype == "xfs" else "errors=remount-ro"
            mounted = run("mount", "-t", self.fstype, "-o", opts, loop, self.mnt, check=False).returncode == 0
            if not mounted:
                return "unmountable", False
            try:
                what = classify(os.path.join(self.mnt, self.dest), self.old, self.new)
            finally:
                run("umount", self.mnt)
            if self.fstype == "xfs":
                clean = run("xfs_repair", "-n", loop, check=False).returncode == 0
            else:
                clean = run("e2fsck", "-fn", loop, check=False).returncode == 0
            return what, clean
        finally:
            run("losetup", "-d", loop, check=False)


def reflink(src, dst):
    run("cp", "--reflink=always", src, dst)


def main():
    fstype, base, log, work, dest, old_path, new_path = sys.argv[1:8]
    reorderings = int(sys.argv[8]) if len(sys.argv) > 8 else 4
    rng = random.Random(int(sys.argv[9]) if len(sys.argv) > 9 else 1)
    piece = int(sys.argv[10]) if len(sys.argv) > 10 else 0
    old = open(old_path, "rb").read() if old_path != "-" else None
    new = open(new_path, "rb").read()
    records = parse(log, piece)
    checker = Checker(fstype, work, dest, old, new)
    state = os.path.join(work, "state.img")
    probe = os.path.join(work, "check.img")
    reflink(base, state)
    fd = os.open(state, os.O_RDWR)

    phase = "before"
    status = None
    counts = {}
    damaged = 0
    not_copied_after_exit = 0
    states = 0
    epoch = []        # the writes since the last flush, as (index, record)
    flushed = None    # the state image at the last flush

    def note(what, clean, when):
        nonlocal damaged, not_copied_after_exit, states
        states += 1
        counts.setdefault(when, {}).setdefault(what, 0)
        counts[when][what] += 1
        if not clean:
            damaged += 1
        if when == "after" and status == 0 and what != "new":
            not_copied_after_exit += 1

    def check_state(when):
        os.fsync(fd)
        reflink(state, probe)
        what, clean = checker.check(probe)
        os.unlink(probe)
        note(what, clean, when)

    def reorder(when):
        # Random subsets of the epoch's writes, in random order, on the state at its flush.
        writes = [r for _, r in epoch if r[0] in (WRITE, ZERO)]
        if len(writes) < 2 or flushed is None:
            return
        for _ in range(reorderings):
            order = writes[:]
            rng.shuffle(order)
            keep = order[:rng.randint(1, len(order) - 1)]
            reflink(flushed, probe)
            pfd = os.open(probe, os.O_RDWR)
            for r in keep:
                apply(pfd, r)
            os.fsync(pfd)
            os.close(pfd)
            what, clean = checker.check(probe)
            os.unlink(probe)
            note(what, clean, when)

    check_state(phase)  # the disk as the log found it
    for i, record in enumerate(records):
        kind = record[0]
        if kind == MARK:
            text = record[3].decode(errors="replace").strip()
            if text == "start":
                phase = "during"
            elif text.startswith("exit"):
                phase = "after"
                status = int(text.split()[1])
            continue
        if kind == FLUSH:
            reorder(phase)
            epoch = []
            if flushed is not None:
                os.unlink(flushed)
            flushed = os.path.join(work, "flushed.img")
            os.fsync(fd)
            reflink(state, flushed)
            continue
        apply(fd, record)
        epoch.append((i, record))
        check_state(phase)
    reorder(phase)
    os.close(fd)
    for f in (state, flushed):
        if f is not None and os.path.exists(f):
            os.unlink(f)
    print(json.dumps({"states": states, "counts": counts, "fsck_damaged": damaged, "status": status,
                      "not_the_new_file_after_exit": not_copied_after_exit,
                      "writes": sum(1 for r in records if r[0] in (WRITE, ZERO)),
                      "flushes": sum(1 for r in records if r[0] == FLUSH)}))


if __name__ == "__main__":
    main()

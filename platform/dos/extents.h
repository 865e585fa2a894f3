// Where a file's bytes lie, for the copy: whole-file clones, the runs of data between
// holes, holes made in a file, positions and lengths. Failures give -1, as on DOS.
#pragma once

namespace dos {

// Makes the file open on dst share every byte of the file open on src (a clone on file
// systems that copy on write). 0 when done; -1 when the file system refuses it (another
// file system, no such feature, the same file), and then dst is unchanged.
int clone_file(int src, int dst);

// Copies up to n bytes at offset at of the file open on src to the same offset of the
// file open on dst inside the kernel, no byte passing through the program; neither
// handle's position moves. The count copied (fewer than n only at the end of the
// source), or -1 when it cannot be done that way (a file of another drive, a file system
// or kernel without it, or any failure: read and write then tell what failed).
long copy_range(int src, int dst, long at, unsigned n);

// The first run of data at or after offset from: 1 with [*start, *end) set, the run
// reaching at most to the end of the file; 0 when only a hole is left up to the end of
// the file; -1 when the file cannot tell its holes (then read it all as data). The
// handle's position is left anywhere by 0 and 1; -1 leaves it at from.
int next_data(int handle, long from, long* start, long* end);

// Moves the handle's position to offset from the start; the new position, or -1.
long seek_to(int handle, long offset);

// Turns [offset, offset + length) of the file into a hole that reads as zeros, the
// file's length unchanged; -1 when the file system cannot make holes.
int punch_hole(int handle, long offset, long length);

// Sets the file's length: cut, or extended with a hole that reads as zeros.
int chsize(int handle, long size);

// The size of the pieces in which the file open on handle takes writes best, each
// piece ending at a multiple of it in the file, when its file system has one: a FUSE
// file system such as sshfs is sent requests of at most 128 KiB, and a write that
// crosses such a boundary costs one request more. 0 when any write will do.
unsigned write_piece(int handle);

// True for a regular file (not a device, pipe or socket).
bool regular_file(int handle);

}  // namespace dos

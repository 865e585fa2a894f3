// DOS file and directory services, through DOS paths (see drives.h). Each one is done
// by the path's drive (drive.h); a handle of a file on a drive other than a host folder
// is one of the handle table's (handles.h). On host files each walks its path on folder
// descriptors (walk.h) and acts on what it found, so a path on a drive never reaches
// outside the drive's folder. Nothing here opens a FIFO or a socket, which could make it
// wait. Failures give -1 or a null pointer, as on DOS.
#pragma once

#include <cstdio>

namespace dos {

// Lengths, offsets and counts of files are long here and in the copy: files of 2 GiB
// and more need it to have 64 bits, so the program is built for 64-bit systems only.
static_assert(sizeof(long) >= 8, "file offsets and counts are long: a 64-bit long is needed");

// Access and mode bits of open(). <fcntl.h> defines O_RDONLY, O_WRONLY and O_RDWR as
// macros with other values: a file that needs both includes <fcntl.h> first and
// #undefs those three before this header (files.cpp shows how).
constexpr int O_RDONLY = 0x0001;
constexpr int O_WRONLY = 0x0002;
constexpr int O_RDWR = 0x0004;
constexpr int O_BINARY = 0x8000;  // untranslated: bytes pass unchanged

// The host's access mode (open(2)) for a DOS access: O_RDONLY reads, O_WRONLY writes,
// O_RDWR or both low bits do both; -1 for an access that asks for neither.
int host_access_mode(int access);
// Opens an existing file (never a directory, FIFO or socket). Returns a handle or -1. access & 3 of
// O_RDONLY reads, O_WRONLY writes, O_RDWR (or both low bits) does both; open never
// creates. The handle is not inherited by other programs.
int open(const char* path, int access);
// Creates a file, or cuts an existing one to 0 bytes, open for reading and writing.
// An existing file without any write permission bit is read-only and refused, even
// for root; so are a directory, a FIFO, a socket and a block device (a disk is never
// written over; errno ENOTBLK); a character device is written as it is. attrib 0 is a
// normal file; its bit 0x01 makes the new file read-only.
int _creat(const char* path, int attrib);
// Up to len bytes; 0 at the end of the file; -1 on error.
int read(int handle, void* buf, unsigned len);
// Writes len bytes; fewer when the disk fills (without error); -1 on error.
int write(int handle, const void* buf, unsigned len);
int close(int handle);
// Size in bytes, -1 on error; the position is unchanged.
long filelength(int handle);
// 0 when the path names an existing file or directory (mode 0), -1 otherwise.
int access(const char* path, int mode);
// 0, or -1 (also when it exists).
int mkdir(const char* path);
// A stream on an existing regular file (never a directory, FIFO, socket or device:
// none has a length to take), or null.
std::FILE* fopen(const char* path, const char* mode);
int fclose(std::FILE* stream);

// True when path names a character or block device (/dev/null, a disk): a device has
// no length of its own, and nothing here opens one to ask.
bool is_device(const char* path);

// True when path names the very file open on handle (same device and inode).
bool same_file(int handle, const char* path);

}  // namespace dos

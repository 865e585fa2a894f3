// The environment variables through which a test asks the fault library
// (libbravel_faults.so, loaded with LD_PRELOAD) to make a call of the program fail.
// Shared by the library, which reads them, and the tests, which set them.
//
// While the library is loaded the system has no copy_file_range (ENOSYS), so that a
// copy moves every byte through read and write, where the faults below reach it.
//
// Counted calls are the program's own ones: reads and writes of regular files the
// program opened, whatever their descriptor (so the terminal and a standard output
// redirected to a file before the start never count, and a file that takes number 2
// because standard error was closed does),
// and malloc / calloc called from the program's executable (never from the C++ or C
// runtime, whose failures the program cannot see). Counts start at 1.
#pragma once

namespace faults {

// "N" or "N:ERRNO": the Nth read of a regular file and every later one fail with ERRNO
// (default EIO).
inline constexpr char kRead[] = "FAULT_READ";
// "N" or "N:ERRNO": the same for writes (default ENOSPC: a disk that is full stays full).
inline constexpr char kWrite[] = "FAULT_WRITE";
// "1": the first failing write does not fail outright but writes the first half of its
// bytes and returns that short count, as a disk filling up in the middle of a block does.
inline constexpr char kWriteHalf[] = "FAULT_WRITE_HALF";
// "KIND:GLOB" or "KIND:GLOB:ERRNO": opening a path (for openat, the folder's path, "/"
// and the name; for /proc/self/fd/N, the file that descriptor holds) that matches the
// fnmatch() pattern GLOB (any character, '/' included, matches '*') fails with ERRNO
// (default EACCES). KIND is
//   open   open() / openat() without O_CREAT, of a file (not O_PATH, not a folder),
//   creat  open() / openat() with O_CREAT or O_TMPFILE (whose name is the folder's,
//          then "/."),
//   fopen  fopen(),
//   any    all three.
inline constexpr char kOpen[] = "FAULT_OPEN";
// "N": the Nth allocation fails; "N+": the Nth and every later one.
inline constexpr char kAlloc[] = "FAULT_ALLOC";
// "BYTES": only allocations of exactly BYTES bytes count for FAULT_ALLOC.
inline constexpr char kAllocSize[] = "FAULT_ALLOC_SIZE";
// "MS": every read of a regular file first sleeps MS milliseconds: a slow source.
inline constexpr char kReadDelay[] = "FAULT_READ_DELAY_MS";
// "PATH": the first read of a regular file waits until PATH exists, after it has logged
// "gate 1" (see kLog): the test changes what it likes while the copy is under way, at a
// moment it knows, then makes PATH to let the copy go on.
inline constexpr char kReadGate[] = "FAULT_READ_GATE";
// "N": the gate of FAULT_READ_GATE is at the Nth read of a regular file, not the first.
inline constexpr char kReadGateAt[] = "FAULT_READ_GATE_AT";
// "N" or "N:ERRNO": the Nth close of a regular file open for writing, and every later
// one, fails with ERRNO (default EIO) after releasing the descriptor.
inline constexpr char kClose[] = "FAULT_CLOSE";
// "ERRNO": every fdatasync and fsync fails with ERRNO.
inline constexpr char kFdatasync[] = "FAULT_FDATASYNC";
// "ERRNO": every linkat fails with ERRNO.
inline constexpr char kLinkat[] = "FAULT_LINKAT";
// "ERRNO": every rename, renameat and renameat2 fails with ERRNO.
inline constexpr char kRename[] = "FAULT_RENAME";
// "N": with kRename, the renames before the Nth go through (counted in each process).
inline constexpr char kRenameFrom[] = "FAULT_RENAME_FROM";
// "GLOB:ERRNO": unlink and unlinkat of a path (as the call gives it) that matches the
// fnmatch() pattern GLOB fail with ERRNO.
inline constexpr char kUnlink[] = "FAULT_UNLINK";
// "ERRNO": every open of an unnamed file (O_TMPFILE) fails with ERRNO, as on a file
// system that cannot make one (EOPNOTSUPP is 95).
inline constexpr char kTmpfile[] = "FAULT_TMPFILE";
// "N": the Nth counted read does not fail but faults, as a bug in the program would: a
// store through a null pointer, which the processor answers with SIGSEGV.
inline constexpr char kCrashRead[] = "FAULT_CRASH_READ";
// "N": the Nth tcsetattr (the first sets raw mode, the last gives the terminal back)
// waits, before it changes anything, until a signal is pending or has come; "N:after":
// the same once it has set the mode.
inline constexpr char kStallTcsetattr[] = "FAULT_STALL_TCSETATTR";
// A file to which every counted call is appended as one line, "alloc BYTES",
// "read N", "write N", "close N", with " FAIL" after the ones that were made to fail;
// "crash N" before the Nth read faults, "stall N" when the Nth tcsetattr starts to wait.
inline constexpr char kLog[] = "FAULT_LOG";

}  // namespace faults

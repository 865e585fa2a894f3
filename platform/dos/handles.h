// The handle table: files open on a drive other than a host folder, known by int handles
// as host files are by their descriptors, as DOS kept a table of open files whose
// entries could belong to its redirector.
//
// Each such handle is a descriptor of its own (O_PATH, on "/"), so it can never be taken
// for a host file's, and a stream made on it (fopen) has it as its fileno. Reading or
// writing through that descriptor fails (EBADF): only the file's own operations move
// bytes. The services that take a handle (read, write, close, filelength, the extents of
// extents.h, finish_destination, abandon_destination, fclose) ask the table first and
// give every handle it does not hold to the host.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <memory>

namespace dos {

class drive_file {
 public:
  virtual ~drive_file() = default;
  // Up to n bytes at the position: the count, 0 at the end, -1 with errno.
  virtual long read(void* buf, std::size_t n) = 0;
  // n bytes at the position; fewer when the disk fills; -1 with errno.
  virtual long write(const void* buf, std::size_t n) = 0;
  // Moves the position; the new position, or -1.
  virtual long seek(long offset) = 0;
  virtual long length() = 0;
  // What is known of the file: its type and permission bits, length, owner and group and
  // modification time; the rest zero. 0, or -1 with errno.
  virtual int stat(struct stat* st) = 0;
  // Cuts or extends the file to size (the new part reads as zeros).
  virtual int truncate(long size) = 0;
  virtual bool regular() const = 0;
  // The size of the pieces writes are best cut in (extents.h write_piece); 0: any.
  virtual unsigned write_piece() const { return 0; }
  // Ends a file opened for reading or writing. The table forgets it either way.
  virtual int close() = 0;
  // The destination of a copy (replace.h): finish_destination and abandon_destination.
  // A file that is no destination fails finish with EBADF and only closes on abandon.
  virtual int finish(long long length) = 0;
  virtual void abandon() = 0;
};

// Puts f in the table; its handle, or -1 with errno set (f is then dropped).
int add_drive_file(std::unique_ptr<drive_file> f);
// The file of a handle in the table; null for any other handle.
drive_file* drive_file_of(int handle);
// fstat of any handle: a file of the table answers for itself.
int stat_handle(int handle, struct stat* st);
// Takes the handle out of the table, its file destroyed and its descriptor closed (unless
// a stream owns the descriptor: then only the file goes).
void remove_drive_file(int handle, bool close_descriptor = true);

}  // namespace dos

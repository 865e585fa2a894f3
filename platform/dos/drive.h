// A drive letter, whatever stands behind it. As DOS put network drives behind its
// redirector, every DOS service on a path asks the path's drive to do the work and never
// asks what kind of drive it is: a host folder (host_drive.h) or a folder on a server,
// reached over a connection of its own.
//
// BRAVEL_DRIVE_X names what is behind X:. Each kind of drive other than a host folder
// claims the values it understands (a URL of its scheme); any other value is a host
// folder. A value that a kind claims but cannot read is a drive that does not exist,
// and the drive's reason() says what is wrong with it.
//
// Paths reach a drive whole, as the caller gave them (leading blanks and drive included).
// Handles that a drive other than the host's hands out live in the handle table
// (handles.h); the services that take a handle look there first.
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/dos/disk.h"
#include "platform/dos/replace.h"

namespace dos {

class drive {
 public:
  virtual ~drive() = default;

  // The DOS services of files.h, disk.h and replace.h on a path of this drive, with
  // their meanings and failures.
  virtual int open(const char* path, int access) = 0;
  virtual int creat(const char* path, int attrib) = 0;
  virtual int access(const char* path, int mode) = 0;
  virtual int mkdir(const char* path) = 0;
  virtual std::FILE* fopen(const char* path, const char* mode) = 0;
  virtual bool is_device(const char* path) = 0;
  // handle may be any drive's; a file of another drive is never the same.
  virtual bool same_file(int handle, const char* path) = 0;
  virtual void getdfree_path(const char* path, dfree* df) = 0;
  // The whole drive, by its letter (getdfree).
  virtual void getdfree_drive(char letter, dfree* df) = 0;
  // The destination of a copy. A drive other than the host's returns a handle of the
  // table whose file finishes or abandons itself (handles.h); d.in_place says whether
  // the copy writes over the old file.
  virtual int open_destination(destination& d, const char* path, int source) = 0;

  // False for a value that a kind claims but cannot read: the letter has no drive.
  virtual bool readable() const { return true; }
  // Why the last failure on this drive happened, when the system's errno does not say
  // it (a value that cannot be read, a connection that failed: ssh's own words); null
  // otherwise.
  virtual const char* reason() const { return nullptr; }
  // Before the program ends, on every ending but a signal's: connections are closed and
  // the processes that carried them waited for.
  virtual void end() {}
};

// A kind of drive other than a host folder: whether it claims a value of BRAVEL_DRIVE_X,
// and the drive it makes of one (for the letter, upper case). Kinds are listed in
// drive.cpp.
struct drive_kind {
  bool (*claims)(std::string_view value);
  std::unique_ptr<drive> (*make)(char letter, std::string_view value);
};

// The drive of a DOS path: its letter's drive, or the host drive for a host path (no
// drive letter) and for a drive named by a character that is no letter (which the host
// drive reports as no drive).
drive& drive_of(const char* dospath);
// The drive of a letter (either case), made from its variable at the first question.
drive& drive_of_letter(char letter);
// Whether a value of BRAVEL_DRIVE_X names a host folder: no other kind claims it.
bool is_host_value(std::string_view value);
// The reason the drive of dospath gives for its last failure (drive::reason), or null.
const char* drive_reason(const char* dospath);
// Ends every drive made so far (drive::end). Safe to call more than once.
void end_drives();

}  // namespace dos

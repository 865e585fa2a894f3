// Files on an SMB drive, as the handle table holds them (handles.h): a file opened for
// reading or writing, and the destination of a copy, written under a hidden name and put
// in place only when it is whole.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/dos/handles.h"
#include "platform/dos/replace.h"
#include "platform/dos/smb_overlap.h"
#include "platform/dos/smb_share.h"

namespace dos {

// An open file of a share.
class smb_open_file : public drive_file {
 public:
  smb_open_file(smb_share& share, smb_file* f, std::string path, ino_t ino);
  ~smb_open_file() override;

  long read(void* buf, std::size_t n) override;
  long write(const void* buf, std::size_t n) override;
  long seek(long offset) override;
  long length() override;
  int stat(struct stat* st) override;
  int truncate(long size) override;
  bool regular() const override { return true; }
  int close() override;
  int finish(long long length) override;
  void abandon() override;

  // A file opened for reading only has the blocks ahead of its reads fetched by helpers
  // over connections of their own (smb_overlap.h).
  void read_ahead() { reads_ahead_ = true; }

  // Which file it is: for the same-file check.
  const smb_share& share() const { return share_; }
  const std::string& path() const { return path_; }
  ino_t ino() const { return ino_; }

 protected:
  smb_share& share_;
  smb_file* f_;
  std::string path_;
  ino_t ino_;
  long long pos_ = 0;  // the handle's position
  smb_helper_target helper_target() const { return {share_.location(), share_.login(), path_}; }
  // How write sends n bytes at pos_: all of them, or -1 with errno.
  virtual long send(const void* buf, std::size_t n) { return smb_write(f_, buf, n); }

 private:
  bool reads_ahead_ = false;
  smb_read_ahead ahead_;
};

// Whether two places on shares are one file: the same server, port and share, and the
// same file number the server gives, or where it gives none the same path (servers
// fold case: so does the comparison).
bool same_smb_file(const smb_location& a, const std::string& a_path, ino_t a_ino, const smb_location& b,
                   const std::string& b_path, ino_t b_ino);

// The destination of a copy onto `found` (smb_share.h), which the caller has checked may
// be written: a new file under a hidden name in its folder, made exclusively. Returns its
// handle (also in d.fd), or -1 with errno and nothing on the share changed.
int open_smb_destination(smb_share& share, const smb_found& found, destination& d);

// Calls made on a share while an interruption may cut its connection (smb_cut_connections):
// the cut is what wakes a call waiting for a server that does not answer. False (errno
// EINTR) when an interruption has already come: the call is not to be made.
bool smb_call_may_start();
void smb_call_done();

}  // namespace dos

// What a replaced file is besides its bytes, carried over to the new file that takes its
// place: owner and group, permission bits, access ACL and the extended attributes the
// user can list. Hashes of the old content (security.ima, security.evm) and file
// capabilities (security.capability, which the kernel drops on every write anyway) are
// never carried; attributes the user cannot list (trusted.* for a user other than root)
// are not seen and so not carried either.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace dos {

struct extended_attribute {
  std::string name;
  std::string value;
};

struct file_attributes {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;       // permission bits, set-user-ID, set-group-ID and sticky
  bool has_acl = false;  // an access ACL beyond the permission bits
  std::string acl;       // its value as the kernel gives it (system.posix_acl_access)
  std::vector<extended_attribute> others;
};

// Reads what the file open on fd has (any access mode but O_PATH). 0, or -1 with errno
// when they cannot all be read: then they cannot be known to be carried.
int read_attributes(int fd, file_attributes& out);

// Gives the file open on fd the old file's owner and group, where the file system shows
// them otherwise on it (a share may show other numbers than the host has). 0 or -1.
int carry_owner(int fd, const file_attributes& a);
// Gives it the old file's access ACL, or takes away the one it has (a folder's default
// ACL gives every new file one) when the old file had none; then every other attribute,
// each only where its value differs. 0, or -1 with errno at the first one refused.
int carry_acl_and_others(int fd, const file_attributes& a);
// After the last write: the owner and group, the permission bits (after the owner, whose
// change clears set-user-ID and set-group-ID), the ACL, the rest. 0 or -1.
int carry_attributes(int fd, const file_attributes& a);

// The permission bits a file made with `mode` in the folder open on dirfd (O_PATH will
// do) gets: the folder's default ACL limited by mode where it has one, else mode under
// the umask.
mode_t new_file_mode(int dirfd, mode_t mode);

}  // namespace dos

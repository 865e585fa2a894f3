// Which drive a path is on, and the DOS services that take a path, each handed to the
// path's drive (drive.h).
#include "platform/dos/drive.h"

#include <cstdlib>

#include "platform/dos/dospath.h"
#include "platform/dos/files.h"
#include "platform/dos/host_drive.h"
#include "platform/dos/smb_drive.h"
#include "platform/dos/sftp_drive.h"

namespace dos {

namespace {

// The kinds of drive other than host folders.
constexpr drive_kind kinds[] = {
    {claims_smb_value, make_smb_drive},
    {claims_sftp, make_sftp_drive},
};

// The kinds are tried in table order and the first claim wins. The pointer returned is into the
// constant table, so it stays valid; null means that the value names a host folder.
const drive_kind* kind_claiming(std::string_view value) {
  for (const drive_kind& k : kinds) {
    if (k.claims != nullptr && k.claims(value)) return &k;
  }
  return nullptr;
}

// Each letter's drive once made; null for the host drive.
std::unique_ptr<drive> made[26];
// Kept apart from made, where null also stands for a letter already found to be the host's. A
// letter's variable is read once; changing it later has no effect.
bool asked[26];

}  // namespace

drive& drive_of_letter(char letter) {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'Z') return host_drive();
  const int i = letter - 'A';
  if (!asked[i]) {
    asked[i] = true;
    char name[] = "BRAVEL_DRIVE_X";
    // sizeof counts the closing NUL: 15 bytes, so index 13 is the X.
    name[sizeof name - 2] = letter;
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      if (const drive_kind* k = kind_claiming(value)) made[i] = k->make(letter, value);
    }
  }
  return made[i] ? *made[i] : host_drive();
}

drive& drive_of(const char* dospath) {
  if (dospath == nullptr) return host_drive();
  const char* p = dospath::skip_blanks(dospath);
  // A length of 2 is a one-byte character and its colon. "c:" goes to drive C and "1:" falls
  // through to the host drive there; an accented letter of two bytes gives 3 and goes to the host
  // drive here.
  return dospath::drive_length(p) == 2 ? drive_of_letter(p[0]) : host_drive();
}

bool is_host_value(std::string_view value) { return kind_claiming(value) == nullptr; }

const char* drive_reason(const char* dospath) { return drive_of(dospath).reason(); }

// The drives stay in made after end(), so references to them remain valid and a second call
// reaches end() again.
void end_drives() {
  for (std::unique_ptr<drive>& d : made) {
    if (d) d->end();
  }
}

// ---- the services -----------------------------------------------------------------------

int open(const char* path, int access) { return drive_of(path).open(path, access); }
int _creat(const char* path, int attrib) { return drive_of(path).creat(path, attrib); }
int access(const char* path, int mode) { return drive_of(path).access(path, mode); }
int mkdir(const char* path) { return drive_of(path).mkdir(path); }
std::FILE* fopen(const char* path, const char* mode) { return drive_of(path).fopen(path, mode); }
bool is_device(const char* path) { return drive_of(path).is_device(path); }
// The path picks the drive, not the handle, which may belong to another one.
bool same_file(int handle, const char* path) { return drive_of(path).same_file(handle, path); }
void getdfree_path(const char* path, dfree* df) {
  // Checked here because the host drive writes through df unchecked.
  if (df != nullptr) drive_of(path).getdfree_path(path, df);
}
int open_destination(destination& d, const char* path, int source) {
  return drive_of(path).open_destination(d, path, source);
}

}  // namespace dos

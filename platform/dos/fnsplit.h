// Splitting a DOS path into drive, directory, name and extension.
#pragma once

namespace dos {

// Buffer sizes, terminator included. A name holds 8 characters and an extension a dot
// and 3, each character up to 4 bytes of UTF-8.
constexpr int MAXDRIVE = 6;  // "X:" and the terminator, X up to 4 bytes
constexpr int MAXDIR = 66;
constexpr int MAXFILE = 33;
constexpr int MAXEXT = 17;

// Flags of the components that were present.
constexpr int WILDCARDS = 0x01;
constexpr int EXTENSION = 0x02;
constexpr int FILENAME = 0x04;
constexpr int DIRECTORY = 0x08;
constexpr int DRIVE = 0x10;

// Fills each non-null buffer (sized as above) with its component; absent components are
// empty. Leading blanks are skipped and at most 80 bytes count. Longer components are cut
// to 8 characters for the name, 4 for the extension (dot included), 65 bytes for the
// directory, always between two characters: a character is a valid UTF-8 sequence, or
// one byte that starts none, so a name valid as UTF-8 stays valid when cut.
int fnsplit(const char* path, char* drive, char* dir, char* name, char* ext);

}  // namespace dos

// Splitting a DOS path into drive, directory, name and extension.
#pragma once

namespace dos {

constexpr int MAXDRIVE = 3;  // "X:" and the terminator
constexpr int MAXDIR = 66;
constexpr int MAXFILE = 9;
constexpr int MAXEXT = 5;  // the dot and three characters

// Flags of the components that were present.
constexpr int WILDCARDS = 0x01;
constexpr int EXTENSION = 0x02;
constexpr int FILENAME = 0x04;
constexpr int DIRECTORY = 0x08;
constexpr int DRIVE = 0x10;

// Fills each non-null buffer (sized as above) with its component, cut to fit; absent
// components are empty. Leading blanks are skipped and at most 80 characters count.
int fnsplit(const char* path, char* drive, char* dir, char* name, char* ext);

}  // namespace dos

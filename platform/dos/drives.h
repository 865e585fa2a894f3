// DOS drive letters and paths on the host.
//
// Drive X: is the host directory named by the environment variable BRAVEL_DRIVE_X
// (X the upper-case letter). C: defaults to ${XDG_DATA_HOME:-$HOME/.local/share}/bravel/drive_c,
// made with its parents on first use (an empty BRAVEL_DRIVE_C counts as unset, and an empty
// or relative XDG_DATA_HOME as unset). Any other
// unset or empty letter has no drive.
#pragma once

#include <string>

namespace dos {

// Host directory that is the root of the drive with this letter (either case), or an
// empty string when no host folder is behind it (no value, or one that another kind of
// drive claims: drive.h).
std::string drive_root(char letter);

// The host path a DOS path names, for messages and tests (walk.h does the work: every
// operation on a file acts on the folder descriptor the walk finds, not on this text).
// After an optional drive, "\" and "/" both separate; each component matches a directory
// entry without regard to letter case (an exact match first, else the first such entry in
// byte order); a component that does not exist keeps its case, and so do those after it.
// On a drive, "." and ".." stay within the drive's root, the blanks that end a component
// are not part of its name, and a symlink is followed only while it stays inside the
// drive. A path without a drive is a host path relative to the working directory
// (absolute when it starts with a separator), matched the same way, its ".." and links
// left to the host. Leading blanks are skipped. Returns false when the path names a drive
// that does not exist.
bool resolve_path(const char* dospath, std::string& host);

}  // namespace dos

// How a copy takes its destination's place, decided once, before the first byte is
// copied, from what is known of the old file and its folder. Everything the replacement
// does afterwards follows from the answer; no rule is tested a second time.
#pragma once

namespace dos {

enum class replace_way {
  rename,  // a whole new file, linked to a new name or renamed onto the old file
  staged,  // the source copied whole into a staging file, then the old file written over
           // from it: a source that fails leaves the old file as it was
  direct,  // the old file written over straight from the source (no room to stage)
  device,  // a character device, written as it is
};

// What is known of the destination. The defaults are those of a file a rename may
// replace; a fact not yet looked at is assumed to allow it (see open_destination).
struct replace_facts {
  bool exists = false;                // an entry is there to be replaced
  bool device = false;                // that entry is a character device
  bool on_drive = false;              // the path is on a drive letter, not a host path
  unsigned long links = 1;            // the old file's hard links
  bool folder_allows_rename = true;   // the folder may be written (its sticky bit allows it)
  bool folder_append_only = false;    // nothing in it may be removed or renamed
  bool mount_root = false;            // the old file is mounted on its name (a bind mount)
  bool fits_beside = true;            // the copy fits on the disk beside the old file
  bool temporary_made = true;         // a new file could be made in the folder
  bool owner_kept = true;             // the new file can show the old owner and group
  bool attributes_carried = true;     // every attribute to carry could be set on it
  bool staging_room = true;           // a staging copy of the whole source fits somewhere
};

// Whether the old file can be replaced by a rename without changing what it is: the new
// file can be made beside it with everything it has, and the name can be swapped. More
// than one link keeps a host file in place (its other names must see the copy); on a
// drive a rename keeps the other names, which may lie outside the drive, as they were.
inline bool rename_keeps_the_file(const replace_facts& f) {
  return f.folder_allows_rename && !f.folder_append_only && !f.mount_root && f.fits_beside && f.temporary_made &&
         f.owner_kept && f.attributes_carried && (f.links <= 1 || f.on_drive);
}

inline replace_way choose_replacement(const replace_facts& f) {
  if (!f.exists) return replace_way::rename;
  if (f.device) return replace_way::device;
  if (rename_keeps_the_file(f)) return replace_way::rename;
  return f.staging_room ? replace_way::staged : replace_way::direct;
}

}  // namespace dos

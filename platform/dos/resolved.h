// Each path walked once per run.
//
// The steps of a run (the overwrite question, the free-space check, the same-file check,
// the copy) ask about the same two paths again and again. The first question walks the
// path (walk.h); every later one gets the same record, whose entry is looked at again on
// the folder's descriptor (one fstatat), never by walking the text again: what may have
// changed between the steps is whether the entry is there and what it is, not where the
// path leads. The folder held is the one the path led to when it was walked; just
// before the copy takes its name, folder_chain_holds makes sure the path still leads
// there.
#pragma once

#include <string>

#include "platform/dos/walk.h"

namespace dos {

struct resolved_path {
  std::string path;           // the DOS or host path as it was given: the record's key
  bool drive_exists = false;  // false: the path names a drive letter with no drive behind it
  walked_path at;             // what the walk found; exists and st as last looked at
  bool found_absent = false;  // the run's first look found no such entry
};

// The run's record of dospath (null counts as ""): walked on the first call, looked at
// again on later ones.
const resolved_path& resolve(const char* dospath);
// dospath, as the screen shows it upper-cased, was typed as typed: the record of dospath
// is walked with the names as typed first (walk.h), and so is its last check. Given
// before dospath's record is first asked for; a typed text that is not dospath in other
// letters is ignored.
void typed_as(const char* dospath, const char* typed);
// Forgets every record and listing of the run: the next question about any path walks
// it afresh. A run is one process; a test that plays several runs in one process calls
// this between them.
void forget_run();

// Whether dospath, walked afresh now, still leads to the folder open on folder (the same
// st_dev and st_ino): a folder moved, or swapped for a link, since the path was walked
// fails it. Listings are taken from the run's store, so no folder is listed again.
// False sets errno: ENOENT (or the walk's ENOTDIR, ELOOP, EXDEV) when the path leads
// elsewhere or nowhere, another reason (EMFILE) when the walk could not look.
bool folder_chain_holds(const char* dospath, int folder);

}  // namespace dos

// Files to remove should the program be ended by a signal: a temporary file that
// would otherwise stay behind in the user's folder. The console's handler for the
// ending signals runs the list before it gives the terminal back; it knows nothing
// of what the entries are.
#pragma once

#include <signal.h>

#include <cstddef>

namespace dos {

// Adds the entry name of the folder open on dirfd (both must stay valid until the
// entry is dropped). Returns a slot for undo_drop, or -1 when the list is full or the
// name too long. Call with the ending signals blocked (block_ending_signals), so that
// the file and its entry appear together.
int undo_add(int dirfd, const char* name);
// Adds what a kind of drive must do should the program end at once while it holds what
// only its own loop could undo (a temporary file on a server, the process that carries
// a connection): action(arg), which must be async-signal-safe, after the files have gone.
// A slot for undo_drop_action, or -1 when the list is full.
int undo_add_action(void (*action)(const void* arg), const void* arg);
void undo_drop_action(int slot);
// Forgets the slot's entry without touching the file (it was renamed or removed).
void undo_drop(int slot);
// Removes every entry's file, then runs every action, and empties the list.
// Async-signal-safe: only unlinkat and the actions.
void undo_run();

// A file that no handler can remove (a server's temporary file: only its drive's loop can
// take it away, over the connection), named by a line that whatever ends the program on a
// signal writes to standard error once the terminal is back. One at a time: a new line
// replaces the one before, null drops it. A line longer than the room kept for it is cut.
void undo_note(const char* line);
// The line of undo_note and its length (0 when there is none). Async-signal-safe.
const char* undo_note_line(std::size_t* length);

// The ending signals that can be held back (all but the faults, ending_signals.h) held
// back while a file appears or disappears together with its undo entry; the
// destructor puts the mask back as it was.
struct ending_signals_blocked {
  ending_signals_blocked();
  ~ending_signals_blocked();
  ending_signals_blocked(const ending_signals_blocked&) = delete;
  ending_signals_blocked& operator=(const ending_signals_blocked&) = delete;

 private:
  sigset_t before_;
};

}  // namespace dos

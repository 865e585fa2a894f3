// A second connection to a share, in a process of its own, that reads or writes one file
// beside the drive's own connection. libsmbclient waits for the answer to every request,
// so one connection has one request on the wire at a time, and this build of the library
// cannot be called from a second thread (it has no thread support: two threads corrupt
// its shared state). With a helper two requests are on the wire at once, and the server
// works on one while the next travels.
//
// The helper is a child of this process, in a process group of its own (the terminal's
// signals are this process's business), with every signal blocked, its standard
// descriptors on /dev/null and no other descriptor of this process. It ends when this
// process ends (PR_SET_PDEATHSIG), when its control socket closes, or when it is killed.
// It shares smb_helper_buffers buffers of smb_helper_block bytes each with this process,
// and takes its requests in order, one at a time, so that the next one is there the
// moment the last is answered.
#pragma once

#include <cstddef>
#include <string>

#include "platform/dos/smb_login.h"
#include "platform/dos/smb_url.h"

namespace dos {

constexpr std::size_t smb_helper_block = std::size_t{1} << 20;
constexpr int smb_helper_buffers = 2;

struct smb_helper;

// A helper that logs in as `who` to `at` and opens `path` (under the drive's root) with
// flags (O_RDONLY or O_WRONLY, nothing else). It connects on its own, while this process
// goes on; whether it could is told by its first answer. Null when no process can be
// made.
smb_helper* smb_start_helper(const smb_location& at, const smb_login& who, const std::string& path, int flags);

// Buffer i (0 <= i < smb_helper_buffers) of those this process and the helper share.
char* smb_helper_buffer(smb_helper* h, int i);

// Asks the helper to read up to n bytes (n <= smb_helper_block) at offset into buffer i,
// or to write the first n bytes of buffer i at offset. Returns at once; false when the
// helper is gone or already has a request for every buffer. Buffer i is the helper's
// until that request is answered.
bool smb_helper_ask(smb_helper* h, int i, bool write, long long offset, std::size_t n);

// The answer to the oldest request not yet answered, once it is there.
struct smb_helper_answer {
  long result = -1;     // bytes read (all asked for but at the end of the file) or written
  int error = 0;        // errno of a failure
  bool opened = false;  // false: the helper could not connect or open the file, and did
                        // nothing (error says why)
};
smb_helper_answer smb_helper_wait(smb_helper* h);

// Closes the helper's file and gives the close's result, 0 or -1 with errno (a server may
// report a failed write only there); the helper then ends and is reaped.
int smb_close_helper(smb_helper* h);

// Ends the helper at once (SIGKILL) and reaps it: its connection, and the server's handle
// of the file, go with it.
void smb_kill_helper(smb_helper* h);

// Kills every helper and shuts its control socket, so that a wait for an answer returns
// at once. Async-signal-safe: the cut of the connections (smb_client.h) calls it.
void smb_stop_helpers();

}  // namespace dos

// Ending signals while a temporary file is on a server: the signal handler cannot remove
// it (that takes the connection), so it only marks the signal and wakes every wait on a
// connection (wake.h); the drive's loop then removes the file over the connection within
// two seconds, ends the connections and ends the program as the signal would have
// (ending_signals.h). A second signal ends the program at once; the file's entry in the
// undo list then names it on standard error.
#pragma once

#include <cerrno>

namespace dos {

// Something that holds what only the connection can undo, tidied on an interruption.
class server_tidy {
 public:
  virtual void tidy() = 0;

 protected:
  ~server_tidy() = default;
};

// From now until release_interruptions, an ending signal is marked, not acted on; t is
// tidied when one comes. When the last holder lets go and a signal was marked since the
// last wait, the program ends at once as the signal would have.
void hold_interruptions(server_tidy* t);
void release_interruptions(server_tidy* t);
// Called after every wait on a connection: when a signal has been marked, tidies up,
// ends every connection and ends the program. Returns otherwise.
void end_if_interrupted();

// The result of a call that waited on a connection, once end_if_interrupted has had its
// turn; errno is the call's.
template <typename T>
T after_wait(T result) {
  const int error = errno;
  end_if_interrupted();
  errno = error;
  return result;
}

// How long the tidying may wait for a server.
constexpr int tidy_ms = 2000;

}  // namespace dos

// The wake-up of every wait on a server connection: a pipe whose read end each wait polls
// beside the connection, and into which a signal handler writes, so that an interruption
// is seen at once, whatever the server is doing.
#pragma once

namespace dos {

// The read end, made at the first call (before the first connection opens, so that any
// later handler finds it); -1 when no pipe could be made, and then waits are woken only
// by the connection itself.
int wake_fd();
// Makes every present and later wait see the wake-up until wake_clear. Async-signal-safe.
void wake_waits();
// Empties the pipe.
void wake_clear();
// Whether the pipe holds a wake-up, without emptying it.
bool wake_pending();

// What runs when a wait on a connection has lasted a moment and goes on: the console
// brings the screen up to date (the count drawn since the last frame), since nothing
// else will while the program waits for a server.
void set_long_wait_hook(void (*hook)());
void long_wait();

}  // namespace dos

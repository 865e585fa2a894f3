// Ending the process. The console layer gives the terminal back from its own exit
// handler, so nothing here touches the screen.
#include "platform/dos/process.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dos/drive.h"
#include "platform/dos/undo.h"

namespace dos {

void exit(int status) {
  // Connections to servers end before the program does, and so do the processes that
  // carried them; a temporary file still on a server goes over its connection first.
  end_drives();
  // A temporary file still listed is one that no copy will finish.
  undo_run();
  // std::exit flushes the streams too, but only after the exit handlers have run:
  // what the program printed must be out before the console's handler draws its
  // last frame and gives the terminal back.
  std::fflush(nullptr);
  std::exit(status);
}

}  // namespace dos

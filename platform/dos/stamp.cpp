// File stamps (stamp.h).
#include "platform/dos/stamp.h"

#include <sys/stat.h>

#include "platform/dos/handles.h"

namespace dos {

int stamp_of(int handle, file_stamp& out) {
  struct stat st;
  if (stat_handle(handle, &st) != 0) return -1;
  out.size = st.st_size;
  out.mtime = st.st_mtim;
  return 0;
}

}  // namespace dos

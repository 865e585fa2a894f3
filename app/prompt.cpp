// The local filename prompt, and the shared path buffers.
#include <algorithm>
#include <cstring>

#include "app/bravel.h"
#include "app/text.h"
#include "platform/console/conio.h"
#include "platform/dos/dos.h"

char fname[80];
char fname_as_given[80];
char drive[dos::MAXDRIVE];
char dir[dos::MAXDIR];
char filename[dos::MAXFILE];
char ext[dos::MAXEXT];

namespace {
const char default_dir[] = "C:\\TEMP";
const char drive_list[] = "A:B:C:D:";

// Standard output's tabs run from its own column count, which is still 0 here: each filler
// ends at screen column 76 whether it starts after the download or the upload prompt.
const char download_filler[] = " \t\t\t       ";
const char upload_filler[] = " \t\t\t\t    ";

// fnsplit reads no more than the first 80 bytes of a path, which in a long remote path
// end before its name does. Its own rules are kept by splitting a short path made of
// the last component alone: a separator, then enough of the name and of the extension
// for fnsplit's cuts (8 and 4 characters, at most 32 and 16 bytes) to fall where they
// would in the whole name, however the prefixes end.
constexpr std::size_t name_part_kept = 48;
constexpr std::size_t ext_part_kept = 28;

void split_remote_name(const char* remotefile, char (&name)[dos::MAXFILE], char (&extension)[dos::MAXEXT]) {
  const char* start = remotefile + std::strspn(remotefile, " ");
  const char* last = nullptr;  // the last separator
  for (const char* p = start; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') last = p;
  }
  const char* component = last != nullptr ? last + 1 : start;  // a drive prefix stays in it
  const char* dot = std::strrchr(component, '.');
  const std::size_t name_length = dot != nullptr ? static_cast<std::size_t>(dot - component) : std::strlen(component);

  char piece[1 + name_part_kept + ext_part_kept + 1];
  std::size_t n = 0;
  if (last != nullptr) piece[n++] = '\\';
  const std::size_t from_name = std::min(name_length, name_part_kept);
  std::memcpy(piece + n, component, from_name);
  n += from_name;
  if (dot != nullptr) {
    const std::size_t from_ext = std::min(std::strlen(dot), ext_part_kept);
    std::memcpy(piece + n, dot, from_ext);
    n += from_ext;
  }
  piece[n] = '\0';
  dos::fnsplit(piece, nullptr, nullptr, name, extension);
}

}  // namespace

char* GetFilename(const char* remotefile, direction way) {
  // The remote path and the typed path are split into buffers of this call's own: the
  // shared ones hold the filler until it is written.
  char split_drive[dos::MAXDRIVE];
  char split_name[dos::MAXFILE];
  char split_ext[dos::MAXEXT];
  char filetype[12];
  char reason[12];

  if (way == direction::download) {
    set_text(filetype, "destination");
    set_text(reason, "downloading");
    set_text(dir, download_filler);
  } else {
    set_text(filetype, "source");
    set_text(reason, "uploading");
    set_text(dir, upload_filler);
  }

  // The default path shows the remote's name upper-cased; the default itself keeps its case.
  split_remote_name(remotefile, split_name, split_ext);
  char shown_name[sizeof split_name + sizeof split_ext];
  set_text(shown_name, split_name);
  append_text(shown_name, split_ext);
  make_upper_case(shown_name);

  window_no[1] = makewindow(2, 10, 78, 13, 0x79, 2, " Enter Filename ");
  con::textattr(0x7F);
  con::cprintf(" Please enter the %s drive:\\path\\filename.ext for %s.\n\r", filetype, reason);
  con::cprintf(" Just hit <ENTER> to default to: ");
  con::textattr(0x70);
  con::cprintf("< %s\\", default_dir);
  con::cputs_shown(shown_name);
  con::cputs(" >\n\r\n\r");
  con::textattr(0x7F);
  con::cprintf(" Your %s drive:\\path\\filename.ext: ", filetype);

  con::textattr(0x71);
  int xpos = con::wherex();
  int ypos = con::wherey();
  con::printf("%s", dir);
  con::gotoxy(xpos, ypos);
  con::textattr(0x0F);

  bool too_long = false;
  bool failed = false;
  bool nul = false;
  fname[0] = '\0';
  con::gets(fname, sizeof fname, &too_long, &failed, &nul);
  // A line that could not be read is no empty line: the default path would copy to a
  // place nobody chose.
  if (failed) input_gone("local path");
  if (too_long) {
    // Cutting the line would copy to a name other than the one given.
    fatal_window(" ERROR Filename ", " Local path longer than 79 characters. ");
  }
  // The name would end at the NUL: a shorter name than the one given, maybe an existing
  // file's.
  if (nul) fatal_window(" ERROR Filename ", " Local path holds a NUL byte. ");

  if (fname[0] == '\0') {
    dos::mkdir(default_dir);  // fails harmlessly when it exists
    set_text(fname, default_dir);
    append_text(fname, "\\");
    append_text(fname, split_name);
    append_text(fname, split_ext);
    set_text(fname_as_given, fname);
  } else {
    set_text(fname_as_given, fname);
    dos::fnsplit(fname, split_drive, nullptr, nullptr, nullptr);
    dos::strupr(split_drive);
    // An empty drive is found in any text, so a path without a drive passes. A drive
    // whose variable cannot be read is no drive either.
    if (dos::strstr(drive_list, split_drive) == nullptr || !dos::drive_of(fname).readable()) {
      set_text(dir, " Invalid drive assignment ");
      append_text(dir, split_drive);
      append_text(dir, " for ");
      append_text(dir, filetype);
      append_text(dir, " file. ");
      fatal_window(" ERROR Drive Assignment ", dir, {fname, 0});
    }
  }
  return fname;
}

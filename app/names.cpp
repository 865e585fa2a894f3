// Upper-casing a name and testing whether a path exists.
#include "app/bravel.h"
#include "platform/dos/files.h"
#include "platform/dos/strings.h"

char make_upper_case(char* string) {
  // Only up to the first blank: what follows a blank is left as it was typed.
  for (char* p = string; *p != '\0' && *p != ' '; ++p) {
    *p = static_cast<char>(dos::toupper(static_cast<unsigned char>(*p)));
  }
  return string[0];
}

int Exists(const char* path) { return dos::access(path, 0) == 0 ? 1 : 0; }

// The locale's character set, asked once.
#include "platform/console/locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <strings.h>

namespace con {

namespace {

bool names_utf8(const char* locale_name) {
  const char* dot = std::strchr(locale_name, '.');
  if (dot == nullptr) return false;
  const char* codeset = dot + 1;
  // The length is checked too, since strncasecmp alone would accept a longer name:
  // "de_DE.utf8@euro" gives n = 4 and matches, "utf-80" gives 6 and does not.
  const std::size_t n = std::strcspn(codeset, "@");
  return (n == 5 && strncasecmp(codeset, "utf-8", 5) == 0) || (n == 4 && strncasecmp(codeset, "utf8", 4) == 0);
}

bool ask() {
  // The program's own locale stays "C": only the answer is kept.
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    // Compared before LC_CTYPE goes back to "C", which changes what nl_langinfo reports and may
    // overwrite its string.
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    std::setlocale(LC_CTYPE, "C");
    return utf8;
  }
  static const char* const vars[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* var : vars) {
    const char* value = std::getenv(var);
    // The first non-empty variable decides even when it says no: LC_ALL=C hides LANG=en_US.UTF-8.
    if (value != nullptr && *value != '\0') return names_utf8(value);
  }
  return false;
}

}  // namespace

bool locale_is_utf8() {
  static const bool utf8 = ask();
  return utf8;
}

}  // namespace con

// What the user's locale says about the terminal's characters.
#pragma once

namespace con {

// The locale's character set is UTF-8, so the keys typed come as UTF-8. Decided once,
// from setlocale(LC_CTYPE, ""); a locale that is named but not installed (common over
// ssh) counts as UTF-8 when the first of LC_ALL, LC_CTYPE and LANG that is set names it.
// The program's own locale is left as it was.
bool locale_is_utf8();

}  // namespace con

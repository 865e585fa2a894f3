// Opening the program's windows from geometry computed in ordinary integers.
#include "app/bravel.h"
#include "platform/console/conio.h"

windowtype* makewindow_on_screen(int left, int top, int right, int bottom, std::uint8_t attr,
                                 std::uint8_t the_style, const char* title) {
  // Names of a few hundred characters give columns far outside the screen, which as 8-bit
  // values would wrap round into a window in the middle of it.
  if (left < 1 || top < 1 || right > con::screen_cols || bottom > con::screen_rows) return nullptr;
  return makewindow(static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(top),
                    static_cast<std::uint8_t>(right), static_cast<std::uint8_t>(bottom), attr, the_style, title);
}

// The window stack: opening a window on top and deleting the top window.
#include <cstring>

#include "platform/console/conio.h"
#include "platform/dos/memory.h"
#include "win/frame.h"
#include "win/window.h"

windowtype* windowchain = nullptr;
windowerrtype windowerr = WE_OK;

// The application's cursor, taken when the first window opens and given back when the
// last one goes, relative to the text window of that time.
static std::uint16_t xpos, ypos;

// A cached background image. Nothing ever fills it; the hook stays so that every change
// to the stack drops a cache first, should one be added.
static con::cell* backimage = nullptr;

void invalidate_backimage() {
  if (backimage != nullptr) {
    dos::free(backimage);
    backimage = nullptr;
  }
}

static bool interior_fits_screen(std::uint8_t left, std::uint8_t top, std::uint8_t right,
                                 std::uint8_t bottom) {
  return top >= 2 && bottom <= con::screen_rows - 1 && left >= 2 &&
         right <= con::screen_cols - 1 && top <= bottom && left <= right;
}

static void draw_title(const windowtype* w, const char* title) {
  const std::size_t len = std::strlen(title);
  // A title longer than the top line is left out rather than cut; one that fits ends
  // before the top-right corner, so the output never wraps.
  if (len == 0 || len > static_cast<std::size_t>(w->right - w->left)) return;
  con::gotoxy(static_cast<int>((w->left + w->right - len + 1) / 2), w->top);
  con::cputs(title);
}

windowtype* makewindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                       std::uint8_t attr, std::uint8_t the_style, const char* title) {
  windowerr = WE_OK;
  invalidate_backimage();
  if (!interior_fits_screen(left, top, right, bottom)) {
    windowerr = WE_BADC;
    return nullptr;
  }

  auto* w = static_cast<windowtype*>(dos::malloc(sizeof(windowtype)));
  if (w == nullptr) {
    windowerr = WE_OMEM;
    return nullptr;
  }
  w->top = top - 1;
  w->left = left - 1;
  w->bottom = bottom + 1;
  w->right = right + 1;
  w->size = static_cast<std::uint16_t>((w->bottom - w->top + 1) * (w->right - w->left + 1) * 2);
  w->backbuffer = static_cast<con::cell*>(dos::malloc(w->size));
  if (w->backbuffer == nullptr) {
    dos::free(w);
    windowerr = WE_OMEM;
    return nullptr;
  }
  // Filled for real when the window is first covered.
  w->xpos = 1;
  w->ypos = 1;

  if (windowchain != nullptr) {
    windowchain->xpos = static_cast<std::uint8_t>(con::wherex());
    windowchain->ypos = static_cast<std::uint8_t>(con::wherey());
  } else {
    xpos = static_cast<std::uint16_t>(con::wherex());
    ypos = static_cast<std::uint16_t>(con::wherey());
  }
  con::gettext(w->left, w->top, w->right, w->bottom, w->backbuffer);

  con::window(1, 1, con::screen_cols, con::screen_rows);
  // Styles above 3 mean nothing; wrapping keeps them inside the table.
  box(w->left, w->top, w->right, w->bottom, attr, style[the_style & 3]);
  con::textattr(attr);
  w->attr = attr;
  if (title != nullptr) draw_title(w, title);
  con::window(left, top, right, bottom);

  w->previous = nullptr;
  w->next = windowchain;
  if (windowchain != nullptr) windowchain->previous = w;
  windowchain = w;
  return w;
}

int deletewindow(windowtype* current) {
  if (current == nullptr || current != windowchain) return -1;
  invalidate_backimage();
  con::puttext(current->left, current->top, current->right, current->bottom, current->backbuffer);

  windowchain = current->next;
  dos::free(current->backbuffer);
  dos::free(current);

  if (windowchain != nullptr) {
    windowchain->previous = nullptr;
    con::window(windowchain->left + 1, windowchain->top + 1, windowchain->right - 1,
                windowchain->bottom - 1);
    con::gotoxy(windowchain->xpos, windowchain->ypos);
  } else {
    con::window(1, 1, con::screen_cols, con::screen_rows);
    con::gotoxy(xpos, ypos);
  }
  return 0;
}

// Raising a window: rebuilding its look from the screen and the saved images above it,
// and handing what lies beneath it to the windows that now rest on it.
//
// In the work images a zero cell means "no data": images start zeroed, gathering fills
// only zero cells and distributing passes on only non-zero ones.
#include <algorithm>
#include <cstring>

#include "platform/console/conio.h"
#include "platform/dos/memory.h"
#include "win/window.h"
#include "win/zmov.h"

// The screen cells of a window's working rectangle, read by getwinimage and used by the
// putwinimage that follows it, so a raise reads the screen once. Null outside a raise.
static con::cell* forimage = nullptr;
// Whose working rectangle forimage holds: a putwinimage for any other window or offset
// reads the screen itself rather than use a snapshot of another size and place.
static const windowtype* forimage_window = nullptr;
static std::uint16_t forimage_off = 0;

namespace {

// A window's frame rectangle shrunk by an offset on every side; empty when the offset
// eats it up.
struct working_rect {
  int left, top, right, bottom;

  working_rect(const windowtype* w, std::uint16_t off)
      : left(w->left + off), top(w->top + off), right(w->right - off), bottom(w->bottom - off) {}

  bool empty() const { return left > right || top > bottom; }
  int cells() const { return empty() ? 0 : (right - left + 1) * (bottom - top + 1); }
};

}  // namespace

// Reads the working rectangle into forimage. Past the working cells the buffer has no
// meaning; it is cleared so that no uninitialised cell is ever moved on.
static void read_snapshot(const windowtype* w, std::uint16_t off) {
  const working_rect r(w, off);
  const int cells = r.cells();
  if (cells > 0) con::gettext(r.left, r.top, r.right, r.bottom, forimage);
  std::memset(forimage + cells, 0, w->size - cells * sizeof(con::cell));
  forimage_window = w;
  forimage_off = off;
}

static void drop_snapshot() {
  dos::free(forimage);
  forimage = nullptr;
  forimage_window = nullptr;
}

void processimage(windowtype* window, con::cell* image, std::uint16_t inset, int put) {
  const working_rect w(window, inset);
  // Row lengths and offsets are in bytes, as the cell moves take them.
  const unsigned off1 = static_cast<unsigned>(w.right - w.left + 1) * 2;

  for (windowtype* current = window->previous; current != nullptr; current = current->previous) {
    const int top = std::max<int>(w.top, current->top);
    const int bottom = std::min<int>(w.bottom, current->bottom);
    if (top > bottom) continue;
    const int left = std::max<int>(w.left, current->left);
    const int right = std::min<int>(w.right, current->right);
    if (left > right) continue;

    const unsigned off2 = (current->right - current->left + 1u) * 2;
    const auto len = static_cast<std::uint16_t>((right - left + 1) * 2);
    unsigned t1 = (left - w.left) * 2 + (top - w.top) * off1;
    unsigned t2 = (left - current->left) * 2 + (top - current->top) * off2;

    for (int row = top; row <= bottom; ++row, t1 += off1, t2 += off2) {
      con::cell* in_image = image + t1 / 2;
      con::cell* in_saved = current->backbuffer + t2 / 2;
      if (put == 0) {
        if0move(in_image, in_saved, len);
      } else {
        // Cleared once placed, so the windows higher up find nothing left to take.
        ifn0move(in_saved, in_image, len);
        std::memset(in_image, 0, len);
      }
    }
  }
}

con::cell* getwinimage(windowtype* window, std::uint16_t off) {
  drop_snapshot();

  auto* image = static_cast<con::cell*>(dos::calloc(window->size, 1));
  if (image == nullptr) return nullptr;
  forimage = static_cast<con::cell*>(dos::malloc(window->size));
  if (forimage == nullptr) {
    dos::free(image);
    return nullptr;
  }

  processimage(window, image, off, 0);
  read_snapshot(window, off);
  // Cells that no window above covers are shown on the screen as they are.
  if0move(image, forimage, window->size);
  return image;
}

int putwinimage(windowtype* window, con::cell* image, std::uint16_t off, int update) {
  if (forimage != nullptr && (forimage_window != window || forimage_off != off)) drop_snapshot();
  if (forimage == nullptr) {
    forimage = static_cast<con::cell*>(dos::malloc(window->size));
    if (forimage == nullptr) return -1;
    read_snapshot(window, off);
  }

  processimage(window, image, off, 1);
  // What is left of the image is what no window above covers: it goes on the screen.
  ifn0move(forimage, image, window->size);
  if (update != 0) {
    const working_rect r(window, off);
    if (!r.empty()) con::puttext(r.left, r.top, r.right, r.bottom, forimage);
  } else {
    std::memcpy(image, forimage, window->size);
  }

  drop_snapshot();
  return 0;
}

static bool on_stack(const windowtype* w) {
  for (const windowtype* current = windowchain; current != nullptr; current = current->next) {
    if (current == w) return true;
  }
  return false;
}

int shiftwindow(windowtype* awindow) {
  // Null, deleted or never made: nothing of it may be read.
  if (!on_stack(awindow)) {
    windowerr = WE_BADC;
    return WE_BADC;
  }
  if (awindow == windowchain) {
    windowerr = WE_OK;
    return 0;
  }

  windowchain->xpos = static_cast<std::uint8_t>(con::wherex());
  windowchain->ypos = static_cast<std::uint8_t>(con::wherey());

  con::cell* forscreen = getwinimage(awindow, 0);
  if (forscreen == nullptr) {
    windowerr = WE_OMEM;
    return 1;
  }
  // The windows above now rest on what lay beneath the raised window, and its own saved
  // image takes over what they showed where they covered it.
  if (putwinimage(awindow, awindow->backbuffer, 0, 0) != 0) {
    dos::free(forscreen);
    windowerr = WE_OMEM;
    return 1;
  }

  if (awindow->next != nullptr) awindow->next->previous = awindow->previous;
  awindow->previous->next = awindow->next;
  windowchain->previous = awindow;
  awindow->previous = nullptr;
  awindow->next = windowchain;
  windowchain = awindow;

  con::puttext(awindow->left, awindow->top, awindow->right, awindow->bottom, forscreen);
  con::window(awindow->left + 1, awindow->top + 1, awindow->right - 1, awindow->bottom - 1);
  con::gotoxy(awindow->xpos, awindow->ypos);
  con::textattr(awindow->attr);

  dos::free(forscreen);
  windowerr = WE_OK;
  return 0;
}

// Overlapping, framed, titled text windows in a stack.
//
// Each window saves the screen cells it covers, so deleting the top window restores
// the screen; any window of the stack can be raised to the top.
#pragma once

#include <cstdint>

#include "platform/console/conio.h"

// A window of the stack. Callers hold it as a handle and never write its fields.
struct _windowtype {
  std::uint8_t top;     // frame rectangle, absolute screen coordinates, inclusive
  std::uint8_t left;
  std::uint8_t bottom;
  std::uint8_t right;
  con::cell* backbuffer;  // what the screen would show on the frame rectangle without this window
  std::uint8_t xpos;      // cursor saved while the window is covered, relative to its interior
  std::uint8_t ypos;
  std::uint16_t size;            // bytes of backbuffer
  _windowtype* next;             // the window beneath; null for the bottom one
  _windowtype* previous;         // the window above; null for the top one
  std::uint8_t attr;             // frame, blank interior and title; current again when raised
};
typedef _windowtype windowtype;

enum windowerrtype { WE_OK = 0, WE_OMEM = 1, WE_BADC = 2 };

// Positions in a frame style's eight characters. RightLine is drawn down the left edge
// and LeftLine down the right edge.
enum { TopLine = 0, BottomLine, TopLeft, TopRight, BotLeft, BotRight, RightLine, LeftLine };

extern windowtype* windowchain;  // the top window, null while none is open
extern windowerrtype windowerr;  // the last error of makewindow or shiftwindow

// Opens a window around the interior (absolute screen coordinates; 2 <= left <= right <= 79,
// 2 <= top <= bottom <= 24) in frame style the_style (0..3) with title centred in the top
// frame row. The interior becomes the text window, cursor at its top-left, attribute attr.
// Null with windowerr WE_BADC or WE_OMEM when it cannot open; then nothing has changed.
windowtype* makewindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                       std::uint8_t attr, std::uint8_t the_style, const char* title);

// Removes the top window and restores what it covered: 0, or -1 when current is not the
// top window (then nothing changes).
int deletewindow(windowtype* current);

// Drops the cached background image. None is ever cached, so today it does nothing; it
// is kept as part of the library's interface, called first by makewindow and
// deletewindow, so that a cache of the background added later can never outlive a
// change of the stack.
void invalidate_backimage();

// Raises a window of the stack to the top, rebuilding its look from the screen and the
// saved images of the windows above it: 0; 1 with windowerr WE_OMEM when memory runs out
// (nothing changed but the top window's saved cursor); 2 with windowerr WE_BADC when
// awindow is not on the stack (null, deleted, never made), and nothing changed.
int shiftwindow(windowtype* awindow);

// The current look of a window's frame rectangle shrunk by off cells on every side,
// in a new image of the window's size that the caller releases with dos::free; null when
// memory runs out. Leaves a screen snapshot pending for putwinimage.
con::cell* getwinimage(windowtype* window, std::uint16_t off);

// Places image into the window's layer beneath the windows above it: 0, or -1 when memory
// runs out. The snapshot getwinimage left is used only for the same window and offset;
// for any other the screen is read again. With update non-zero the result shows on the screen; with update zero the screen
// is not touched and image receives what the screen would show.
int putwinimage(windowtype* window, con::cell* image, std::uint16_t off, int update);

// Walks the windows above window over the working rectangle shrunk by inset: gathers into
// image (put zero) or distributes image into their saved images (put non-zero).
void processimage(windowtype* window, con::cell* image, std::uint16_t inset, int put);

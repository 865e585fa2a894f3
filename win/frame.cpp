// Frame styles and drawing a frame.
#include "win/frame.h"

#include "platform/console/conio.h"
#include "platform/dos/memory.h"
#include "win/window.h"
#include "win/zmov.h"

// RightLine (position 6) goes down the left edge and LeftLine (7) down the right edge;
// style 3 shows it: a single line on the left to meet its single-line top-left corner,
// a double line on the right to meet its double-line bottom-right corner.
const std::uint8_t style[4][8] = {
    {0x2D, 0x2D, 0x2B, 0x2B, 0x2B, 0x2B, 0x7C, 0x7C},
    {0xC4, 0xC4, 0xDA, 0xBF, 0xC0, 0xD9, 0xB3, 0xB3},
    {0xCD, 0xCD, 0xC9, 0xBB, 0xC8, 0xBC, 0xBA, 0xBA},
    {0xC4, 0xCD, 0xDA, 0xB7, 0xD4, 0xBC, 0xB3, 0xBA},
};

// The frame and its blank interior are composed in memory so the screen is written once.
void box(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
         std::uint8_t pattr, const std::uint8_t* boxchars) {
  const unsigned width = right - left + 1u;
  const unsigned height = bottom - top + 1u;
  const unsigned cells = width * height;
  auto* image = static_cast<con::cell*>(dos::malloc(cells * sizeof(con::cell)));
  if (image == nullptr) return;

  chartoscrn(image, ' ', pattr, static_cast<std::uint16_t>(cells));

  const auto put = [&](unsigned at, int position) {
    image[at] = static_cast<con::cell>(pattr << 8 | boxchars[position]);
  };
  const auto line = [&](unsigned row, int first, int between, int last) {
    const unsigned start = row * width;
    put(start, first);
    chartoscrn(image + start + 1, boxchars[between], pattr, static_cast<std::uint16_t>(width - 2));
    put(start + width - 1, last);
  };
  line(0, TopLeft, TopLine, TopRight);
  for (unsigned row = 1; row + 1 < height; ++row) {
    put(row * width, RightLine);
    put(row * width + width - 1, LeftLine);
  }
  line(height - 1, BotLeft, BottomLine, BotRight);

  con::puttext(left, top, right, bottom, image);
  dos::free(image);
}

// WCAG 2 contrast, and the two themes' colours.
#include "platform/console/contrast.h"

#include "platform/console/linear_light.h"

namespace con {

// The bright form of colour i sits at i + 8: blue is entry 4, 0x0000EE, and bright blue entry 12,
// 0x5C5CFF.
const long xterm_theme[16] = {
    0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
    0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

const long tango_theme[16] = {
    0x2E3436, 0xCC0000, 0x4E9A06, 0xC4A000, 0x3465A4, 0x75507B, 0x06989A, 0xD3D7CF,
    0x555753, 0xEF2929, 0x8AE234, 0xFCE94F, 0x729FCF, 0xAD7FA8, 0x34E2E2, 0xEEEEEC,
};

namespace {

// One sRGB channel (0..255) in linear light.
double linear(long channel) { return linear_light[channel]; }

}  // namespace

double relative_luminance(long rgb) {
  // Shifts bind tighter than &, so each mask leaves a table index of 0..255, whatever lies above
  // bit 23. The weights add up to 1.
  return 0.2126 * linear(rgb >> 16 & 0xFF) + 0.7152 * linear(rgb >> 8 & 0xFF) + 0.0722 * linear(rgb & 0xFF);
}

double contrast_ratio(long a, long b) {
  const double la = relative_luminance(a), lb = relative_luminance(b);
  // The lighter colour goes on top, so the order of the arguments does not matter; 0.05 keeps the
  // divisor above zero for black.
  return la > lb ? (la + 0.05) / (lb + 0.05) : (lb + 0.05) / (la + 0.05);
}

}  // namespace con

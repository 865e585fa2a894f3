// Window frames, private to the window library.
#pragma once

#include <cstdint>

// Four frame styles of eight code page 437 characters each, indexed by TopLine .. LeftLine.
// 0 plain characters, 1 single line, 2 double line, 3 single top and left with double
// bottom and right.
extern const std::uint8_t style[4][8];

// Draws a frame whose outer ring is the absolute rectangle, with a blank interior, all in
// attribute pattr. The rectangle is at least 3 x 3. Draws nothing when memory runs out.
void box(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
         std::uint8_t pattr, const std::uint8_t* boxchars);

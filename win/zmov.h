// Moves and fills of screen-cell arrays. A cell whose 16 bits are all zero is empty.
#pragma once

#include <cstdint>

// For each of len / 2 cells: an empty destination cell takes the source cell.
void if0move(std::uint16_t* dest, const std::uint16_t* src, std::uint16_t len);
// For each of len / 2 cells: a non-empty source cell replaces the destination cell.
void ifn0move(std::uint16_t* dest, const std::uint16_t* src, std::uint16_t len);
// One cell per character of s in attribute attr, up to count cells; the terminator is not written.
void strtoscrn(std::uint16_t* dest, const char* s, std::uint8_t attr, std::uint16_t count);
// count cells of character ch in attribute attr.
void chartoscrn(std::uint16_t* dest, std::uint8_t ch, std::uint8_t attr, std::uint16_t count);

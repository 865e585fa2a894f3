// Character and string helpers of the DOS C library: ASCII letters only.
#pragma once

namespace dos {

int toupper(int c);
int tolower(int c);
// Upper-cases every ASCII letter in place; returns s.
char* strupr(char* s);
// First place of t in s, or null; an empty t matches at the start of s.
const char* strstr(const char* s, const char* t);

}  // namespace dos

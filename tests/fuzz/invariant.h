// How a fuzz target reports a broken invariant: what broke and the input, with every byte
// that is not plain ASCII escaped, and then an abort for libFuzzer to keep the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzing {

inline void check(bool ok, const char* target, const std::string& input, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s invariant broken: %s\ninput (%zu bytes): \"", target, what, input.size());
  for (unsigned char c : input) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      std::fputc(c, stderr);
    } else {
      std::fprintf(stderr, "\\x%02x", c);
    }
  }
  std::fprintf(stderr, "\"\n");
  std::abort();
}

}  // namespace fuzzing

// Reading the bytes the program sent to its terminal (Term::raw()) as a terminal would:
// its control sequences, and any control byte that is not part of one. The program draws
// with CSI sequences and UTF-8 glyphs only; a byte of a file name or of typed text that
// reached the terminal as a control would move the cursor, recolour or clear the screen.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// One control sequence: ESC '[' params intermediates final, ESC ']' text BEL / ST, or a
// character set designation ESC '(' or ')' and '0' or 'B'.
struct Sequence {
  std::size_t offset = 0;  // of the ESC in the stream
  char kind = '[';         // '[' CSI, ']' OSC, '(' G0 or ')' G1 designation (final: the set)
  std::string params;      // CSI: parameter and intermediate bytes; OSC: the text
  char final = 0;          // CSI: the final byte
};

// What a terminal would make of the stream: its sequences, and a line for every byte
// that is a control outside a well-formed sequence (C0, DEL, a C1 control written in
// UTF-8, a lone or unfinished ESC) or that is not valid UTF-8, and for every sequence
// that is not one of the few the program draws with: cursor position (CUP), colours
// (SGR), clearing the screen (ED 2) and hiding or showing the cursor. A file name's
// "ESC [ 1 K" or OSC title that got through whole would be well-formed, so being
// well-formed is not enough.
struct OutputScan {
  std::vector<Sequence> sequences;
  std::vector<std::string> strays;
};

// What a run may send besides. In a locale that is not UTF-8 the program draws lines
// through the terminal's alternate character set, with the terminfo entry's own switches:
// ESC ( 0 and ESC ( B (xterm), or SO and SI after ESC ( B ESC ) 0 (screen, tmux, the
// Linux console). Nowhere else is any of them sent.
struct ScanOptions {
  bool charset_switches = false;
};

namespace terminal_output_detail {

inline std::string context(std::string_view raw, std::size_t at) {
  std::size_t from = at < 12 ? 0 : at - 12;
  std::string out;
  for (std::size_t i = from; i < raw.size() && i < at + 12; ++i) {
    auto b = static_cast<unsigned char>(raw[i]);
    char buf[8];
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else {
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    }
  }
  return out;
}

inline std::string stray(std::string_view raw, std::size_t at, const char* what) {
  char head[160];
  std::snprintf(head, sizeof head, "offset %zu: %s 0x%02X near \"", at, what,
                static_cast<unsigned char>(raw[at]));
  return head + context(raw, at) + "\"";
}

// Length of a well-formed UTF-8 sequence at i and its code point, or 0.
inline std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  cp = b & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (c & 0x3F);
  }
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;  // overlong, surrogate
  return len;
}

// CUP and SGR with numeric parameters, ED 2, DECTCEM, and what the entries' civis and
// cnorm add to it: xterm's steady cursor (?12l), screen's (34h) and the Linux console's
// cursor shape (?0c, ?1c).
inline bool drawing_sequence(const Sequence& s) {
  bool numeric = s.params.find_first_not_of("0123456789;") == std::string::npos;
  switch (s.final) {
    case 'H':
    case 'm':
      return numeric;
    case 'J':
      return s.params == "2";
    case 'h':
      return s.params == "?25" || s.params == "34";
    case 'l':
      return s.params == "?25" || s.params == "?12";
    case 'c':
      return s.params == "?0" || s.params == "?1";
    default:
      return false;
  }
}

}  // namespace terminal_output_detail

inline OutputScan scan_output(std::string_view raw, ScanOptions options = {}) {
  using namespace terminal_output_detail;
  OutputScan scan;
  std::size_t i = 0;
  while (i < raw.size()) {
    auto b = static_cast<unsigned char>(raw[i]);
    if (b == 0x1B) {
      std::size_t start = i;
      if (i + 2 < raw.size() && (raw[i + 1] == '(' || raw[i + 1] == ')') && (raw[i + 2] == '0' || raw[i + 2] == 'B')) {
        if (!options.charset_switches) scan.strays.push_back(stray(raw, start, "a character set switch at"));
        scan.sequences.push_back({start, raw[i + 1], std::string(), raw[i + 2]});
        i += 3;
        continue;
      }
      if (i + 1 < raw.size() && raw[i + 1] == '[') {
        std::size_t j = i + 2;
        while (j < raw.size() && raw[j] >= 0x30 && raw[j] <= 0x3F) ++j;
        while (j < raw.size() && raw[j] >= 0x20 && raw[j] <= 0x2F) ++j;
        if (j < raw.size() && raw[j] >= 0x40 && raw[j] <= 0x7E) {
          Sequence seq{start, '[', std::string(raw.substr(i + 2, j - i - 2)), raw[j]};
          if (!drawing_sequence(seq)) scan.strays.push_back(stray(raw, start, "a sequence the program does not draw with, at"));
          scan.sequences.push_back(seq);
          i = j + 1;
          continue;
        }
        scan.strays.push_back(stray(raw, start, "unfinished CSI sequence at"));
        i += 2;
        continue;
      }
      if (i + 1 < raw.size() && raw[i + 1] == ']') {
        std::size_t j = i + 2;
        while (j < raw.size() && raw[j] != '\x07' && !(raw[j] == '\x1b' && j + 1 < raw.size() && raw[j + 1] == '\\'))
          ++j;
        if (j < raw.size()) {
          scan.strays.push_back(stray(raw, start, "an OSC sequence (the program sends none) at"));
          scan.sequences.push_back({start, ']', std::string(raw.substr(i + 2, j - i - 2)), 0});
          i = j + (raw[j] == '\x07' ? 1 : 2);
          continue;
        }
        scan.strays.push_back(stray(raw, start, "unfinished OSC sequence at"));
        i += 2;
        continue;
      }
      scan.strays.push_back(stray(raw, start, "ESC outside a CSI or OSC sequence,"));
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      if (options.charset_switches && (b == 0x0E || b == 0x0F)) {
        ++i;
        continue;
      }
      scan.strays.push_back(stray(raw, i, "control byte"));
      ++i;
      continue;
    }
    if (b < 0x80) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t len = utf8_at(raw, i, cp);
    if (len == 0) {
      scan.strays.push_back(stray(raw, i, "byte that is not UTF-8,"));
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9F) scan.strays.push_back(stray(raw, i, "C1 control in UTF-8, lead byte"));
    i += len;
  }
  return scan;
}

// All stray bytes as one text for a failure message; empty when there are none.
inline std::string stray_report(const OutputScan& scan) {
  std::string out;
  for (const auto& s : scan.strays) out += s + "\n";
  return out;
}

// The numbers of a CSI parameter string ("12;40" -> {12, 40}); an empty field reads as 0.
inline std::vector<int> csi_numbers(const std::string& params) {
  std::vector<int> out;
  int n = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      out.push_back(n);
      n = 0;
      any = true;
    }
  }
  if (any) out.push_back(n);
  return out;
}

// Cursor positions (CUP, "ESC [ row ; col H") that fall outside a rows x cols terminal,
// each as a line for a failure message; empty when all are inside.
inline std::string positions_outside(const OutputScan& scan, int rows, int cols, std::size_t from_offset = 0) {
  std::string out;
  for (const Sequence& s : scan.sequences) {
    if (s.kind != '[' || s.final != 'H' || s.offset < from_offset) continue;
    std::vector<int> n = csi_numbers(s.params);
    int row = n.size() > 0 && n[0] > 0 ? n[0] : 1;
    int col = n.size() > 1 && n[1] > 0 ? n[1] : 1;
    if (row > rows || col > cols) {
      out += "offset " + std::to_string(s.offset) + ": cursor to row " + std::to_string(row) + " column " +
             std::to_string(col) + "\n";
    }
  }
  return out;
}

// The last SGR (colour) sequence the program sent, as its parameter string ("0" for
// ESC [ 0 m); "none" when it sent none.
inline std::string last_colours(const OutputScan& scan) {
  for (auto it = scan.sequences.rbegin(); it != scan.sequences.rend(); ++it) {
    if (it->kind == '[' && it->final == 'm') return it->params.empty() ? "0" : it->params;
  }
  return "none";
}

// Whether the cursor is shown at the end: the last ESC [ ? 25 h / l is an h.
inline bool cursor_shown_at_end(const OutputScan& scan) {
  for (auto it = scan.sequences.rbegin(); it != scan.sequences.rend(); ++it) {
    if (it->kind == '[' && it->params == "?25" && (it->final == 'h' || it->final == 'l')) return it->final == 'h';
  }
  return true;
}

}  // namespace e2e

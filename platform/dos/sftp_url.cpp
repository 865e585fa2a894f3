// Reading sftp://[user@]host[:port]/path.
#include "platform/dos/sftp_url.h"

#include "platform/dos/hex.h"

namespace dos {

namespace {

// Recognises an sftp value, splits it into user, host, port and path, and makes a copy fit to
// quote in a message. is_sftp_value has to accept a value before parse_sftp_value may have it,
// since the parser drops the scheme by length without looking at it. The parser cuts at the first
// slash, hands the left part to read_authority and decodes the rest as the path. Delimiters are
// looked for in the raw text and escapes decoded afterwards, so an escaped delimiter does not
// split anything. The first step that fails sets why and ends the parse.
constexpr std::string_view scheme = "sftp://";

// %XX becomes the byte XX; a NUL or a lone '%' is refused.
bool decode(std::string_view in, std::string& out, std::string& why, const char* part) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    // An escape cut short by the end of the text gets -1 here, the same as a character that is no
    // hex digit.
    int hi = i + 1 < in.size() ? hex_digit(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? hex_digit(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      why = std::string("a '%' in the ") + part + " is not followed by two hex digits";
      return false;
    }
    if (hi == 0 && lo == 0) {
      why = std::string("the ") + part + " holds %00";
      return false;
    }
    // For %41 this is 4 * 16 + 1 = 65, the letter A. Output is not scanned again, so %2541 yields
    // the text %41.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// A user or host goes to ssh as one argument: it must not read as an option, nor hold
// what a shell or ssh's config would split or hide.
bool plain_word(const std::string& s, std::string& why, const char* part) {
  if (s.empty()) {
    why = std::string("the ") + part + " is empty";
    return false;
  }
  if (s[0] == '-') {
    why = std::string("the ") + part + " begins with '-'";
    return false;
  }
  // Unsigned, because bytes from 0x80 up, as in UTF-8 names, could otherwise be negative and count
  // as control bytes.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) {
      why = std::string("the ") + part + " holds a blank or a control byte";
      return false;
    }
  }
  return true;
}

bool read_port(std::string_view digits, int& port, std::string& why) {
  long value = 0;
  for (char c : digits) {
    // Testing value before it grows keeps it at 655359 or less, so a long run of digits cannot
    // overflow.
    if (c < '0' || c > '9' || value > 65535) {
      why = "the port is not a number from 1 to 65535";
      return false;
    }
    value = value * 10 + (c - '0');
  }
  // 65536 gets through the loop and is refused here. Port 0 is refused too, as 0 in the result
  // means that none was given.
  if (digits.empty() || value < 1 || value > 65535) {
    why = "the port is not a number from 1 to 65535";
    return false;
  }
  port = static_cast<int>(value);
  return true;
}

// [address] with an optional %25zone: hex digits, colons and dots, at least one colon.
bool read_ipv6(std::string_view inside, std::string& host, std::string& why) {
  if (!decode(inside, host, why, "host")) return false;
  // After decoding, fe80::1%25eth0 reads fe80::1%eth0, so the first '%' starts the zone. Without
  // one, substr takes the whole host.
  std::size_t zone = host.find('%');
  std::string_view address = std::string_view(host).substr(0, zone);
  bool valid = address.find(':') != std::string_view::npos;
  for (char c : address) {
    if (hex_digit(c) < 0 && c != ':' && c != '.') valid = false;
  }
  if (!valid || (zone != std::string::npos && zone + 1 == host.size())) {
    why = "the address in brackets is not an IPv6 address";
    return false;
  }
  return plain_word(host, why, "host");
}

bool read_authority(std::string_view auth, sftp_location& out, std::string& why) {
  // The last '@' separates, so a@b@host gives the user a@b.
  std::size_t at = auth.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view user = auth.substr(0, at);
    if (user.find(':') != std::string_view::npos) {
      why = "a password cannot be given here: ssh logs in with a key";
      return false;
    }
    // The check runs on the decoded name, which catches a leading '-' written as %2D.
    if (!decode(user, out.user, why, "user") || !plain_word(out.user, why, "user")) return false;
    auth.remove_prefix(at + 1);
  }
  // Brackets come first because the colons inside them would be taken for the port's. In [::1]:22
  // the address is ::1 and rest is ":22".
  if (!auth.empty() && auth[0] == '[') {
    std::size_t close = auth.find(']');
    if (close == std::string_view::npos) {
      why = "the '[' before an IPv6 address has no ']'";
      return false;
    }
    std::string_view rest = auth.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      why = "only a port may follow the ']' of an IPv6 address";
      return false;
    }
    if (!read_ipv6(auth.substr(1, close - 1), out.host, why)) return false;
    if (!rest.empty() && !read_port(rest.substr(1), out.port, why)) return false;
    return true;
  }
  std::size_t colon = auth.find(':');
  if (colon != std::string_view::npos) {
    if (auth.find(':', colon + 1) != std::string_view::npos) {
      why = "an IPv6 address stands in brackets: sftp://[::1]/path";
      return false;
    }
    // A colon with nothing after it is refused, since read_port takes no empty text.
    if (!read_port(auth.substr(colon + 1), out.port, why)) return false;
    auth = auth.substr(0, colon);
  }
  if (auth.empty()) {
    why = "there is no host";
    return false;
  }
  return decode(auth, out.host, why, "host") && plain_word(out.host, why, "host");
}

}  // namespace

bool is_sftp_value(std::string_view value) {
  if (value.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = value[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

bool parse_sftp_value(std::string_view value, sftp_location& out, std::string& why) {
  // Clears what an earlier parse left. After a failure out may still hold the parts read so far.
  out = sftp_location{};
  value.remove_prefix(scheme.size());
  std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) {
    why = "there is no folder after the host: end the value with /path, or /~ for the login folder";
    return false;
  }
  // With neither character present the search gives npos, which is never below slash. After the
  // slash both are ordinary bytes of the path.
  if (value.find_first_of("?#") < slash) {
    why = "the host part holds '?' or '#'";
    return false;
  }
  if (!read_authority(value.substr(0, slash), out, why)) return false;

  std::string path;
  if (!decode(value.substr(slash), path, why, "path")) return false;
  // "/~" and "/~/..." are below the login folder; "/~user" is an ordinary name.
  if (path == "/~" || path.compare(0, 3, "/~/") == 0) {
    out.from_home = true;
    // "/~" becomes empty and "/~/docs" becomes "docs", relative to the login folder.
    path.erase(0, path == "/~" ? 2 : 3);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // "/~//" leaves a lone "/" that the trimming keeps; it means the login folder, so it is emptied.
  if (out.from_home && path == "/") path.clear();
  out.path = std::move(path);
  return true;
}

std::string sftp_value_shown(std::string_view value) {
  // Capped at the value's length, so that a value shorter than the scheme does not make substr
  // throw.
  const std::size_t start = value.size() < scheme.size() ? value.size() : scheme.size();
  std::size_t end = value.find('/', start);
  if (end == std::string_view::npos) end = value.size();
  const std::string_view authority = value.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  const std::size_t colon = authority.find(':');
  // A colon after the '@' belongs to the port or address, so user@host:22 is returned unchanged.
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return std::string(value);
  std::string shown(value.substr(0, start + colon + 1));
  shown += "***";
  shown += value.substr(start + at);
  return shown;
}

}  // namespace dos

// Reading an SMB drive's URL and writing the URLs of its names (smb_url.h).
#include "platform/dos/smb_url.h"

#include <cstring>
#include <string_view>

#include "platform/dos/hex.h"

namespace dos {

namespace {

// Turns an SMB drive's URL into a server, port, share, folder, domain and user, and builds escaped
// URLs from those parts. Reading cuts the raw text at its separators first and decodes the pieces
// afterwards, so an escaped separator cannot move a boundary. The parsers fill one shared
// smb_location and stop at the first fault, leaving its reason in *why. Writing runs the other way
// and relies on what reading has refused: a colon in the server's name can then only mean an IPv6
// address.
constexpr std::string_view scheme = "smb://";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Decodes the percent-escapes of one part. A part that decodes to a control byte (NUL
// included) is refused: it would end the name early or reach a terminal as a command.
bool decode(std::string_view part, const char* what, std::string& out, std::string* why) {
  out.clear();
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c == '%') {
      // Both digits must lie inside the part: in "%4" the index i + 2 equals the size, so the
      // escape is refused and nothing past the end is read.
      int hi = i + 2 < part.size() ? hex_digit(part[i + 1]) : -1;
      int lo = i + 2 < part.size() ? hex_digit(part[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        *why = std::string("a % in the ") + what + " is not followed by two hexadecimal digits";
        return false;
      }
      c = static_cast<char>(hi * 16 + lo);
      // Skips the two digits, so the result is not decoded again: "%2541" gives "%41", not "A".
      i += 2;
    }
    if (is_control(static_cast<unsigned char>(c))) {
      *why = std::string("the ") + what + " holds a control character";
      return false;
    }
    out += c;
  }
  if (out.empty()) {
    *why = std::string("the ") + what + " is empty";
    return false;
  }
  return true;
}

// Leading zeros count towards the five digits: "00445" gives 445, "000445" is refused.
bool parse_port(std::string_view digits, unsigned& port, std::string* why) {
  unsigned long value = 0;
  bool ok = !digits.empty() && digits.size() <= 5;
  for (char c : digits) {
    if (c < '0' || c > '9') ok = false;
    // The sum may wrap for a long or non-digit text, but ok is already false then; five digits
    // reach 99999 at most.
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!ok || value < 1 || value > 65535) {
    *why = "the port is not a number from 1 to 65535";
    return false;
  }
  port = static_cast<unsigned>(value);
  return true;
}

// server[:port], or [IPv6 address][:port].
bool parse_host(std::string_view hostport, smb_location& out, std::string* why) {
  std::string_view host = hostport, port;
  if (!hostport.empty() && hostport[0] == '[') {
    std::size_t close = hostport.find(']');
    if (close == std::string_view::npos) {
      *why = "the server's address has a [ without its ]";
      return false;
    }
    host = hostport.substr(1, close - 1);
    std::string_view rest = hostport.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') {
      *why = "the server's address is followed by something other than :port";
      return false;
    }
    if (!rest.empty()) port = rest.substr(1);
    // Only the characters are checked, not the address's form; a zone such as "%eth0" is refused,
    // since no escape is decoded inside the brackets.
    if (host.empty() || host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      *why = "the server's address in [ ] is not an IPv6 address";
      return false;
    }
    out.server = host;
  } else {
    // The first colon ends the name, so an IPv6 address without brackets fails: "fe80::1" leaves
    // ":1" as its port.
    std::size_t colon = hostport.find(':');
    if (colon != std::string_view::npos) {
      host = hostport.substr(0, colon);
      port = hostport.substr(colon + 1);
    }
    if (!decode(host, "server's name", out.server, why)) return false;
    // Tested on the decoded name, so "%3A" or "%20" is caught as well as the plain character.
    if (out.server.find_first_of(" []:/\\@;") != std::string::npos) {
      *why = "the server's name holds a blank or one of [ ] : / \\ @ ;";
      return false;
    }
    // Reading the first character is sound because decode has refused an empty name.
    if (out.server[0] == '-') {
      *why = "the server's name begins with -";
      return false;
    }
  }
  // A null data pointer means that no colon was given, and the port stays 0. After "nas:" the view
  // is empty but not null, so parse_port refuses it.
  if (port.data() != nullptr && !parse_port(port, out.port, why)) return false;
  return true;
}

// [domain;]user, the part before the last "@".
bool parse_user(std::string_view userinfo, smb_location& out, std::string* why) {
  // Looks at the raw text: a colon written as "%3A" passes and becomes part of the name.
  if (userinfo.find(':') != std::string_view::npos) {
    *why = "it holds a password (user:password@): put the password in the file BRAVEL_SMB_AUTH names";
    return false;
  }
  std::size_t semicolon = userinfo.find(';');
  if (semicolon != std::string_view::npos) {
    if (!decode(userinfo.substr(0, semicolon), "domain", out.domain, why)) return false;
    userinfo.remove_prefix(semicolon + 1);
  }
  return decode(userinfo, "user name", out.user, why);
}

// share[/folder...]: empty components (a doubled or a last "/") are skipped.
bool parse_path(std::string_view path, smb_location& out, std::string* why) {
  // Stays true until a non-empty component has been taken as the share: "docs//a/b/" gives share
  // "docs" and folder "a/b".
  bool first = true;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty()) continue;
    std::string name;
    if (!decode(part, first ? "share's name" : "path", name, why)) return false;
    // These checks follow the decoding, so that "%2F" cannot add a separator to the folder, nor
    // "%2E%2E" pass as a name.
    if (name.find_first_of("/\\") != std::string::npos) {
      *why = "a name in the path holds / or \\";
      return false;
    }
    if (name == "." || name == "..") {
      *why = "the path holds . or ..";
      return false;
    }
    if (first) {
      out.share = name;
      first = false;
    } else {
      if (!out.folder.empty()) out.folder += '/';
      out.folder += name;
    }
  }
  if (first) {
    *why = "it names no share (smb://server/share)";
    return false;
  }
  return true;
}

void append_escaped(std::string& url, std::string_view name) {
  static const char digits[] = "0123456789ABCDEF";
  for (char c : name) {
    // Through unsigned char, a byte from 0x80 up gives a valid index below: 0xE9 becomes "%E9",
    // where a signed char could index before the table.
    unsigned char b = static_cast<unsigned char>(c);
    bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
                 b == '_' || b == '~';
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += digits[b >> 4];
      url += digits[b & 0xF];
    }
  }
}

// Appends "/" and each component of a "/"-separated path, escaped.
void append_path(std::string& url, std::string_view path) {
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty()) continue;
    url += '/';
    append_escaped(url, part);
  }
}

}  // namespace

bool is_smb_url(const char* text) {
  // The length test keeps the loop below inside the text.
  if (std::strlen(text) < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

bool parse_smb_url(const char* text, smb_location& out, std::string* why) {
  out = smb_location{};
  if (!is_smb_url(text)) {
    *why = "it does not begin with smb://";
    return false;
  }
  std::string_view rest(text + scheme.size());
  if (rest.find_first_of("?#") != std::string_view::npos) {
    *why = "it holds a ? or a # (escape them as %3F and %23)";
    return false;
  }
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  // The last "@" divides, so a user name may hold one itself: "ann@corp@nas" is user "ann@corp" on
  // server "nas".
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    if (!parse_user(authority.substr(0, at), out, why)) return false;
    authority.remove_prefix(at + 1);
  }
  if (authority.empty()) {
    *why = "it names no server";
    return false;
  }
  return parse_host(authority, out, why) && parse_path(path, out, why);
}

std::string smb_url_for(const smb_location& at, const std::string& path, bool with_port) {
  std::string url(scheme);
  // The brackets and colons of an IPv6 address are syntax here and must stay unescaped;
  // append_escaped would write each colon as "%3A".
  if (at.server.find(':') != std::string::npos) {
    url += '[';
    url += at.server;
    url += ']';
  } else {
    append_escaped(url, at.server);
  }
  if (with_port && at.port != 0) {
    url += ':';
    url += std::to_string(at.port);
  }
  url += '/';
  append_escaped(url, at.share);
  append_path(url, at.folder);
  append_path(url, path);
  // The share's root is a folder: libsmbclient wants the URL to say so.
  if (at.folder.empty() && path.find_first_not_of('/') == std::string::npos) url += '/';
  return url;
}

}  // namespace dos

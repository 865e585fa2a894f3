// Choosing an SMB drive's login (smb_login.h).
#include "platform/dos/smb_login.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace dos {

namespace {

// Serves as both the limit checked against the file's size and the size of the stack buffer it is
// read into, so a file that passes the check fits in one buffer.
constexpr long largest_auth_file = 64 * 1024;

// N comes from the array itself: a field of 256 bytes takes at most 255 and its terminating NUL. A
// value that is too long leaves the field as it was.
template <std::size_t N>
bool set_value(char (&field)[N], std::string_view value) {
  if (value.size() >= N) return false;
  std::memcpy(field, value.data(), value.size());
  field[value.size()] = '\0';
  return true;
}

// The key of a line, compared as smbclient compares it: letter case and blanks aside.
bool key_is(std::string_view key, const char* name) {
  std::size_t n = 0;
  for (char c : key) {
    if (c == ' ' || c == '\t') continue;
    // OR with 0x20 folds an ASCII capital ('U', 0x55, gives 'u', 0x75), so name must be given in
    // lower case. The test for NUL comes first, so a key longer than name never reads past its
    // end.
    if (name[n] == '\0' || (c | 0x20) != name[n]) return false;
    ++n;
  }
  // A key that is only the start of name, such as "user" for "username", stops short of the NUL
  // and does not match.
  return name[n] == '\0';
}

// The lines of the file: "key = value". Blanks after "=" are skipped, those at the end
// of the value kept (a password may end in one); a line without "=" is ignored.
bool parse_auth_lines(std::string_view text, smb_login& who, std::string* why) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // In a file with CRLF line ends the '\r' would otherwise become the last byte of the password.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Only the first "=" splits the line, so a password such as "a=b" stays whole.
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!value.empty() && (value[0] == ' ' || value[0] == '\t')) value.remove_prefix(1);
    bool fits = true;
    if (key_is(key, "username")) {
      // "DOM\ann" gives domain "DOM" and user "ann". The domain field is shared with the "domain"
      // key, so whichever line comes later wins.
      std::size_t backslash = value.find('\\');
      if (backslash != std::string_view::npos) {
        fits = set_value(who.domain, value.substr(0, backslash));
        value.remove_prefix(backslash + 1);
      }
      fits = fits && set_value(who.user, value);
    } else if (key_is(key, "password")) {
      fits = set_value(who.password, value);
      // An empty value fits too: "password =" counts as a password given.
      who.has_password = fits;
    } else if (key_is(key, "domain")) {
      fits = set_value(who.domain, value);
    }
    if (!fits) {
      *why = "a value in it is longer than 255 bytes";
      return false;
    }
  }
  return true;
}

bool exists(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0;
}

}  // namespace

// explicit_bzero, because a compiler may drop a plain memset of an object about to end.
smb_login::~smb_login() { explicit_bzero(password, sizeof password); }

// Looks only at whether a cache exists, not at whether a ticket in it is still valid.
bool kerberos_ticket_cache() {
  const char* name = std::getenv("KRB5CCNAME");
  if (name == nullptr || name[0] == '\0') {
    char path[64];
    std::snprintf(path, sizeof path, "/tmp/krb5cc_%u", static_cast<unsigned>(getuid()));
    return exists(path);
  }
  if (std::strncmp(name, "FILE:", 5) == 0) return exists(name + 5);
  if (std::strncmp(name, "DIR:", 4) == 0) return exists(name + 4);
  // TYPE:residual for a cache kept elsewhere; a plain path is a file.
  const char* colon = std::strchr(name, ':');
  const char* slash = std::strchr(name, '/');
  // A colon after a slash belongs to a path: "/tmp/a:b" is looked up as a file, while "KCM:1000"
  // counts as a cache without a look.
  if (colon == nullptr || (slash != nullptr && slash < colon)) return exists(name);
  return true;
}

bool read_smb_auth_file(const char* path, smb_login& who, std::string* why) {
  // Never waits on a FIFO, never takes a terminal.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    *why = std::string("cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = false;
  // fstat asks about the open descriptor, so the checks hold for the very file read below even if
  // the path is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    *why = std::string("cannot be read: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *why = "is not a regular file";
  } else if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *why = std::string("can be read by its group or by others (mode ") + mode +
           "): it holds a password; make it readable by you alone (chmod 600)";
  } else if (st.st_size > largest_auth_file) {
    *why = "is larger than 64 KiB";
  } else {
    char text[largest_auth_file];
    std::size_t got = 0;
    ok = true;
    // A read may return less than asked for, so it repeats until the end of the file or a full
    // buffer; a signal's interruption is no failure.
    while (got < sizeof text) {
      ssize_t n = ::read(fd, text + got, sizeof text - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::string("cannot be read: ") + std::strerror(errno);
        ok = false;
      }
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = ok && parse_auth_lines(std::string_view(text, got), who, why);
    // The parsed values were copied into who, so the raw text, password included, is wiped whether
    // or not parsing succeeded.
    explicit_bzero(text, got);
  }
  ::close(fd);
  return ok;
}

bool choose_smb_login(const smb_location& at, smb_login& who, std::string* why) {
  who.kerberos = kerberos_ticket_cache();
  // An empty variable counts as unset. A file that is named must be usable even when a Kerberos
  // cache was found.
  const char* file = std::getenv("BRAVEL_SMB_AUTH");
  if (file != nullptr && file[0] != '\0') {
    std::string said;
    if (!read_smb_auth_file(file, who, &said)) {
      *why = std::string("BRAVEL_SMB_AUTH: ") + file + ": " + said;
      return false;
    }
    // Must come before the URL's user overwrites the file's below, or one user's password would be
    // paired with another's name. Letter case is ignored: "Ann" and "ann" agree.
    if (!at.user.empty() && who.user[0] != '\0' && strcasecmp(who.user, at.user.c_str()) != 0) {
      *why =
          std::string("BRAVEL_SMB_AUTH: ") + file + ": it is for another user than the drive names (" + at.user + ")";
      return false;
    }
  }
  if (!at.user.empty() && !set_value(who.user, at.user)) {
    *why = "the user name is longer than 255 bytes";
    return false;
  }
  if (!at.domain.empty() && !set_value(who.domain, at.domain)) {
    *why = "the domain is longer than 255 bytes";
    return false;
  }
  // Only the file sets has_password, so for a fresh record file is not null here.
  if (who.has_password && who.user[0] == '\0') {
    *why = std::string("BRAVEL_SMB_AUTH: ") + file + ": it names no user (username = ...), nor does the drive";
    return false;
  }
  return true;
}

}  // namespace dos

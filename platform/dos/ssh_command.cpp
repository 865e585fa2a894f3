// The ssh command line of a server drive.
#include "platform/dos/ssh_command.h"

namespace dos {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The value of "keyword value" in ssh -G's output (keywords in lower case), or empty.
std::string_view value_of(std::string_view text, std::string_view keyword) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.size() > keyword.size() && line.compare(0, keyword.size(), keyword) == 0 &&
        line[keyword.size()] == ' ') {
      return line.substr(keyword.size() + 1);
    }
    at = end + 1;
  }
  return {};
}

bool zero_or_absent(std::string_view value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
  return value.empty() || value == "0" || value == "none";
}

}  // namespace

bool split_words(std::string_view text, std::vector<std::string>& words, std::string& why) {
  words.clear();
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (blank(c)) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
      continue;
    }
    in_word = true;
    if (c == '\\') {
      if (i + 1 == text.size()) break;  // a final backslash stands for nothing
      if (text[++i] != '\n') word += text[i];
      continue;
    }
    if (c == '\'') {
      std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) {
        why = "a ' is not closed";
        return false;
      }
      word.append(text.substr(i + 1, close - i - 1));
      i = close;
      continue;
    }
    if (c == '"') {
      for (++i;; ++i) {
        if (i == text.size()) {
          why = "a \" is not closed";
          return false;
        }
        if (text[i] == '"') break;
        if (text[i] == '\\' && i + 1 < text.size()) {
          char next = text[i + 1];
          if (next == '$' || next == '`' || next == '"' || next == '\\' || next == '\n') {
            ++i;
            if (next != '\n') word += next;
            continue;
          }
        }
        word += text[i];
      }
      continue;
    }
    word += c;
  }
  if (in_word) words.push_back(std::move(word));
  return true;
}

keep_alive read_keep_alive(std::string_view out) {
  keep_alive k;
  k.add_interval = zero_or_absent(value_of(out, "serveraliveinterval"));
  k.add_count = zero_or_absent(value_of(out, "serveralivecountmax"));
  k.add_connect = zero_or_absent(value_of(out, "connecttimeout"));
  return k;
}

std::vector<std::string> ssh_arguments(const sftp_location& where, const keep_alive& alive, bool for_query) {
  std::vector<std::string> a;
  // No X11 or agent forwarding, no terminal, no questions (a prompt would break into the
  // screen, and standard input is the protocol), and none of the forwardings a user's
  // config may ask for by default. The question leaves BatchMode out: Debian's ssh makes
  // it imply ServerAliveInterval 300 (a quarter of an hour before a dead server ends the
  // run), which would hide whether the user's config sets a keep-alive at all; -G connects
  // nowhere and asks nothing either way.
  if (for_query) {
    for (const char* o : {"-G", "-x", "-a", "-T", "-o", "ClearAllForwardings=yes"}) a.push_back(o);
  } else {
    for (const char* o : {"-x", "-a", "-T", "-o", "BatchMode=yes", "-o", "ClearAllForwardings=yes"}) a.push_back(o);
  }
  if (!for_query) {
    if (alive.add_interval) a.insert(a.end(), {"-o", "ServerAliveInterval=15"});
    if (alive.add_count) a.insert(a.end(), {"-o", "ServerAliveCountMax=3"});
    if (alive.add_connect) a.insert(a.end(), {"-o", "ConnectTimeout=30"});
  }
  if (!where.user.empty()) a.insert(a.end(), {"-l", where.user});
  if (where.port != 0) a.insert(a.end(), {"-p", std::to_string(where.port)});
  if (!for_query) a.push_back("-s");
  a.push_back("--");
  a.push_back(where.host);
  if (!for_query) a.push_back("sftp");
  return a;
}

}  // namespace dos

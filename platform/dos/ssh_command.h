// The command that reaches a server drive: the system's ssh, or BRAVEL_SSH in its place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/sftp_url.h"

namespace dos {

// Splits text into words as a POSIX shell would quote them, without running one and
// without expanding anything: blanks separate words; '...' keeps every byte; "..." keeps
// every byte but \ before $ ` " \ and a line end; \ outside quotes keeps the next byte
// (a line end after it joins the lines). False, with why set, for a quote left open.
bool split_words(std::string_view text, std::vector<std::string>& words, std::string& why);

// What ssh -G said of the keep-alive: a 0 (or a value it did not print) asks for ours.
// The keep-alive starts only once ssh has logged in: until then a server that accepts
// the connection and says nothing holds ssh for ever, unless ConnectTimeout ends it
// ("none" asks for ours).
struct keep_alive {
  bool add_interval = true;  // -o ServerAliveInterval=15
  bool add_count = true;     // -o ServerAliveCountMax=3
  bool add_connect = true;   // -o ConnectTimeout=30
};
// Reads the output of ssh -G.
keep_alive read_keep_alive(std::string_view ssh_g_output);

// The options and destination after the program's words:
//   -x -a -T -o BatchMode=yes -o ClearAllForwardings=yes [keep-alive] [connect
//   timeout] [-l USER]
//   [-p PORT] -s -- HOST sftp
// With for_query, the form that asks ssh -G for the same host: "-G" first, and neither
// BatchMode, the keep-alive, "-s" nor "sftp".
std::vector<std::string> ssh_arguments(const sftp_location& where, const keep_alive& alive, bool for_query);

}  // namespace dos

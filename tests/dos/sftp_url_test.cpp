// The value of a server drive, and the ssh command built from it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos/sftp_url.h"
#include "platform/dos/ssh_command.h"

namespace {

struct good_case {
  const char* value;
  const char* user;
  const char* host;
  int port;
  const char* path;
  bool from_home;
};

TEST(SftpValue, WellFormedValuesGiveTheirParts) {
  const good_case cases[] = {
      {"sftp://files.example.org/srv/share", "", "files.example.org", 0, "/srv/share", false},
      {"SFTP://Host/", "", "Host", 0, "/", false},
      {"sftp://alice@host:2222/data/", "alice", "host", 2222, "/data", false},
      {"sftp://host/~", "", "host", 0, "", true},
      {"sftp://host/~/", "", "host", 0, "", true},
      {"sftp://bob@host/~/in/box//", "bob", "host", 0, "in/box", true},
      // "~user" is a name like any other: only "~" alone is the login folder.
      {"sftp://host/~carol/x", "", "host", 0, "/~carol/x", false},
      {"sftp://host/My%20Files/r%C3%A9sum%C3%A9", "", "host", 0, "/My Files/r\xC3\xA9sum\xC3\xA9", false},
      {"sftp://d%2Ev%40x@host/p", "d.v@x", "host", 0, "/p", false},
      {"sftp://host/a%2Fb", "", "host", 0, "/a/b", false},
      {"sftp://[::1]/tmp", "", "::1", 0, "/tmp", false},
      {"sftp://u@[fe80::1%25eth0]:22/tmp", "u", "fe80::1%eth0", 22, "/tmp", false},
      {"sftp://[2001:db8::7]:65535/", "", "2001:db8::7", 65535, "/", false},
      {"sftp://myalias/x", "", "myalias", 0, "/x", false},
  };
  for (const good_case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(dos::is_sftp_value(c.value));
    dos::sftp_location where;
    std::string why;
    ASSERT_TRUE(dos::parse_sftp_value(c.value, where, why)) << why;
    EXPECT_EQ(where.user, c.user);
    EXPECT_EQ(where.host, c.host);
    EXPECT_EQ(where.port, c.port);
    EXPECT_EQ(where.path, c.path);
    EXPECT_EQ(where.from_home, c.from_home);
  }
}

TEST(SftpValue, OnlyTheSchemeMakesAServerDrive) {
  for (const char* host_folder : {"/srv/share", "sftp:/x", "sftp", "./sftp://x", "ssh://host/x", ""}) {
    EXPECT_FALSE(dos::is_sftp_value(host_folder)) << host_folder;
  }
}

TEST(SftpValue, MalformedValuesAreRefusedWithAReason) {
  struct bad_case {
    const char* value;
    const char* reason_holds;
  };
  const bad_case cases[] = {
      {"sftp://", "no folder"},
      {"sftp://host", "no folder"},
      {"sftp:///path", "no host"},
      {"sftp://user@/path", "no host"},
      {"sftp://:22/path", "no host"},
      {"sftp://@host/path", "user is empty"},
      {"sftp://user:secret@host/path", "password"},
      {"sftp://-oProxyCommand=evil/path", "begins with '-'"},
      {"sftp://-l@host/path", "begins with '-'"},
      {"sftp://%2Dx/path", "begins with '-'"},
      {"sftp://a%20b/path", "blank"},
      {"sftp://a%0Ab/path", "control byte"},
      {"sftp://al%09ice@host/path", "control byte"},
      {"sftp://host:/path", "port"},
      {"sftp://host:0/path", "port"},
      {"sftp://host:65536/path", "port"},
      {"sftp://host:22x/path", "port"},
      {"sftp://host:99999999999999999999/path", "port"},
      {"sftp://::1/path", "brackets"},
      {"sftp://[::1/path", "']'"},
      {"sftp://[::1]x/path", "port"},
      {"sftp://[host]/path", "IPv6"},
      {"sftp://[]/path", "IPv6"},
      {"sftp://[fe80::1%25]/path", "IPv6"},
      {"sftp://host/a%2", "hex digits"},
      {"sftp://host/a%zz", "hex digits"},
      {"sftp://host/a%00b", "%00"},
      {"sftp://ho%st/x", "hex digits"},
      {"sftp://host?x=1/path", "'?'"},
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_TRUE(dos::is_sftp_value(c.value));
    dos::sftp_location where;
    std::string why;
    EXPECT_FALSE(dos::parse_sftp_value(c.value, where, why));
    EXPECT_NE(why.find(c.reason_holds), std::string::npos) << why;
  }
}

TEST(SftpValue, AValueQuotedInALineNeverShowsAPassword) {
  const std::pair<const char*, const char*> cases[] = {
      {"sftp://bob:s3cret@host/path", "sftp://bob:***@host/path"},
      {"sftp://bob:@host/path", "sftp://bob:***@host/path"},
      {"sftp://bob:s3:c@r@et@host:22/p@th", "sftp://bob:***@host:22/p@th"},
      {"sftp://bob:s3cret@host", "sftp://bob:***@host"},
      {"sftp://bob@host:22/a:b@c", "sftp://bob@host:22/a:b@c"},
      {"sftp://host:99999/x", "sftp://host:99999/x"},
      {"sftp://[::1]/x", "sftp://[::1]/x"},
      {"sftp://", "sftp://"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(dos::sftp_value_shown(value), shown) << value;
}

TEST(SshWords, SplitLikeAShellWithoutExpanding) {
  struct split_case {
    const char* text;
    std::vector<std::string> words;
  };
  const split_case cases[] = {
      {"ssh", {"ssh"}},
      {"  ssh   -p 2222\t-v\n", {"ssh", "-p", "2222", "-v"}},
      {"ssh -i '/home/a b/key'", {"ssh", "-i", "/home/a b/key"}},
      {"ssh -o \"ProxyCommand=nc %h %p\"", {"ssh", "-o", "ProxyCommand=nc %h %p"}},
      {"a\\ b c", {"a b", "c"}},
      {"'$HOME' \"$HOME\" $HOME ~ *", {"$HOME", "$HOME", "$HOME", "~", "*"}},
      {"\"a\\\"b\\\\c\\d\\$\"", {"a\"b\\c\\d$"}},
      {"x''y \"\" ''", {"xy", "", ""}},
      {"a'b'\"c\"d", {"abcd"}},
      {"one\\\ntwo", {"onetwo"}},
      {"\"line\\\nend\"", {"lineend"}},
      {"", {}},
      {"   ", {}},
  };
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> words;
    std::string why;
    ASSERT_TRUE(dos::split_words(c.text, words, why)) << why;
    EXPECT_EQ(words, c.words);
  }
  for (const char* open : {"ssh 'x", "ssh \"x", "ssh \"x\\\""}) {
    std::vector<std::string> words;
    std::string why;
    EXPECT_FALSE(dos::split_words(open, words, why)) << open;
    EXPECT_NE(why.find("not closed"), std::string::npos) << why;
  }
}

TEST(SshCommand, ArgumentsKeepTheHostOutOfTheOptions) {
  dos::sftp_location where;
  where.user = "alice";
  where.host = "files";
  where.port = 2222;
  where.path = "/srv";
  const std::vector<std::string> full = {"-x", "-a", "-T", "-o", "BatchMode=yes", "-o", "ClearAllForwardings=yes",
                                         "-o", "ServerAliveInterval=15", "-o", "ServerAliveCountMax=3",
                                         "-o", "ConnectTimeout=30", "-l", "alice", "-p", "2222", "-s", "--", "files",
                                         "sftp"};
  EXPECT_EQ(dos::ssh_arguments(where, {true, true, true}, false), full);

  where.user.clear();
  where.port = 0;
  const std::vector<std::string> kept_alive = {"-x", "-a", "-T", "-o", "BatchMode=yes", "-o",
                                               "ClearAllForwardings=yes", "-s", "--", "files", "sftp"};
  EXPECT_EQ(dos::ssh_arguments(where, {false, false, false}, false), kept_alive);

  const std::vector<std::string> query = {"-G", "-x", "-a", "-T", "-o", "ClearAllForwardings=yes", "--", "files"};
  EXPECT_EQ(dos::ssh_arguments(where, {true, true, true}, true), query);
}

TEST(SshCommand, KeepAliveIsAddedOnlyWhereSshSaysZero) {
  struct alive_case {
    const char* output;
    bool interval, count, connect;
  };
  const alive_case cases[] = {
      {"user root\nserveralivecountmax 3\nserveraliveinterval 0\nconnecttimeout none\nport 22\n", true, false,
       true},
      {"serveraliveinterval 30\nserveralivecountmax 0\nconnecttimeout 10\n", false, true, false},
      {"serveraliveinterval 30\r\nserveralivecountmax 5\r\nconnecttimeout none\r\n", false, false, true},
      // Another keyword that merely begins the same is not the value.
      {"serveraliveintervalx 30\nserveralivecountmax 2\nconnecttimeoutx 5\n", true, false, true},
      {"", true, true, true},
  };
  for (const alive_case& c : cases) {
    SCOPED_TRACE(c.output);
    dos::keep_alive k = dos::read_keep_alive(c.output);
    EXPECT_EQ(k.add_interval, c.interval);
    EXPECT_EQ(k.add_count, c.count);
    EXPECT_EQ(k.add_connect, c.connect);
  }
}

}  // namespace

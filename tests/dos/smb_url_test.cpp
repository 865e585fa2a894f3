#include "platform/dos/smb_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct good_case {
  const char* text;
  const char* domain;
  const char* user;
  const char* server;
  unsigned port;
  const char* share;
  const char* folder;
};

const good_case good[] = {
    {"smb://nas/public", "", "", "nas", 0, "public", ""},
    {"SMB://nas/public/", "", "", "nas", 0, "public", ""},
    {"smb://nas:4450/public/a/b", "", "", "nas", 4450, "public", "a/b"},
    {"smb://alice@nas/home", "", "alice", "nas", 0, "home", ""},
    {"smb://CORP;alice@fs.corp.example/dept//reports/", "CORP", "alice", "fs.corp.example", 0, "dept", "reports"},
    {"smb://127.0.0.1:65535/s", "", "", "127.0.0.1", 65535, "s", ""},
    {"smb://[::1]:445/s/x", "", "", "::1", 445, "s", "x"},
    {"smb://[fe80::1]/s", "", "", "fe80::1", 0, "s", ""},
    // Escapes are decoded in every part: a user with an @, a share and folder with blanks,
    // and the bytes of a UTF-8 name.
    {"smb://a%40b@nas/My%20Share/%C3%84rger%3F", "", "a@b", "nas", 0, "My Share", "\xC3\x84rger?"},
    {"smb://d%3Bx;u@h/s", "d;x", "u", "h", 0, "s", ""},
    {"smb://h/s/caf\xC3\xA9", "", "", "h", 0, "s", "caf\xC3\xA9"},
};

TEST(SmbUrl, ReadsEveryPart) {
  for (const good_case& c : good) {
    dos::smb_location at;
    std::string why;
    ASSERT_TRUE(dos::parse_smb_url(c.text, at, &why)) << c.text << ": " << why;
    EXPECT_EQ(at.domain, c.domain) << c.text;
    EXPECT_EQ(at.user, c.user) << c.text;
    EXPECT_EQ(at.server, c.server) << c.text;
    EXPECT_EQ(at.port, c.port) << c.text;
    EXPECT_EQ(at.share, c.share) << c.text;
    EXPECT_EQ(at.folder, c.folder) << c.text;
  }
}

struct bad_case {
  const char* text;
  const char* why;  // a part of the reason given
};

const bad_case bad[] = {
    {"sftp://h/s", "smb://"},
    {"smb://", "no server"},
    {"smb://nas", "no share"},
    {"smb://nas/", "no share"},
    {"smb://nas//", "no share"},
    {"smb://@nas/s", "user name is empty"},
    {"smb://;bob@nas/s", "domain is empty"},
    {"smb://bob:hunter2@nas/s", "password"},
    {"smb://bob:@nas/s", "password"},
    {"smb://D;bob:pw@nas/s", "password"},
    {"smb://nas:0/s", "port"},
    {"smb://nas:65536/s", "port"},
    {"smb://nas:44x/s", "port"},
    {"smb://nas:/s", "port"},
    {"smb://nas:-1/s", "port"},
    {"smb://-oProxy/s", "begins with -"},
    {"smb://na%20s/s", "blank"},
    {"smb://[::1/s", "]"},
    {"smb://[::1]x/s", ":port"},
    {"smb://[nas]/s", "IPv6"},
    {"smb://nas/s%2", "two hexadecimal"},
    {"smb://nas/s%zz", "two hexadecimal"},
    {"smb://nas/s/%00x", "control"},
    {"smb://nas/s/a%0Ab", "control"},
    {"smb://nas/s\x1b[2J", "control"},
    {"smb://nas/s/a%2Fb", "holds / or \\"},
    {"smb://nas/s/a%5Cb", "holds / or \\"},
    {"smb://nas/s/../t", ". or .."},
    {"smb://nas/s/./t", ". or .."},
    {"smb://nas/s?x=1", "?"},
    {"smb://nas/s#f", "#"},
};

TEST(SmbUrl, RefusesWhatIsNotALocationAndSaysWhy) {
  for (const bad_case& c : bad) {
    dos::smb_location at;
    std::string why;
    EXPECT_FALSE(dos::parse_smb_url(c.text, at, &why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.text << " gave: " << why;
  }
}

TEST(SmbUrl, ARefusedPasswordIsNotRepeated) {
  dos::smb_location at;
  std::string why;
  EXPECT_FALSE(dos::parse_smb_url("smb://bob:s3cr%65t@nas/s", at, &why));
  EXPECT_EQ(why.find("s3cr"), std::string::npos) << why;
  EXPECT_EQ(why.find("bob"), std::string::npos) << why;
}

TEST(SmbUrl, KnowsItsSchemeInAnyCase) {
  EXPECT_TRUE(dos::is_smb_url("smb://x"));
  EXPECT_TRUE(dos::is_smb_url("SmB://"));
  EXPECT_FALSE(dos::is_smb_url("smb:/x"));
  EXPECT_FALSE(dos::is_smb_url("/srv/smb://"));
  EXPECT_FALSE(dos::is_smb_url(""));
}

// The library decodes escapes and reads "?" as the start of its options: a name must
// reach it escaped, whatever it holds.
TEST(SmbUrl, NamesReachTheLibraryEscaped) {
  dos::smb_location at;
  std::string why;
  ASSERT_TRUE(dos::parse_smb_url("smb://u@nas:4450/My%20Share/in%25/deep", at, &why)) << why;
  struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"", "smb://nas/My%20Share/in%25/deep"},
      {"REPORT.TXT", "smb://nas/My%20Share/in%25/deep/REPORT.TXT"},
      {"a b/100%?#;@:.txt", "smb://nas/My%20Share/in%25/deep/a%20b/100%25%3F%23%3B%40%3A.txt"},
      {"\xC3\x84-_~", "smb://nas/My%20Share/in%25/deep/%C3%84-_~"},
      {"x//y/", "smb://nas/My%20Share/in%25/deep/x/y"},
  };
  for (const auto& c : cases) EXPECT_EQ(dos::smb_url_for(at, c.path), c.url) << c.path;

  EXPECT_EQ(dos::smb_url_for(at, "A", true), "smb://nas:4450/My%20Share/in%25/deep/A");

  ASSERT_TRUE(dos::parse_smb_url("smb://[::1]/s", at, &why));
  EXPECT_EQ(dos::smb_url_for(at, ""), "smb://[::1]/s/");
  EXPECT_EQ(dos::smb_url_for(at, "F"), "smb://[::1]/s/F");
}

}  // namespace

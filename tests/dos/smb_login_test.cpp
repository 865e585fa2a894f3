#include "platform/dos/smb_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/dos/dos_fixture.h"

namespace {

using dostest::ScopedEnv;
using dostest::TempDir;
using dostest::write_file;

std::string auth_file(const TempDir& dir, const std::string& text, mode_t mode = 0600) {
  std::string path = dir / "auth";
  write_file(path, text);
  ::chmod(path.c_str(), mode);
  return path;
}

struct file_case {
  const char* text;
  const char* user;
  const char* domain;
  const char* password;  // nullptr: none given
};

// smbclient's --authentication-file, line by line as smbclient reads it.
const file_case files[] = {
    {"username = bob\npassword = pw\n", "bob", "", "pw"},
    {"username=bob\npassword=pw", "bob", "", "pw"},
    {"  USERNAME =\tbob\r\nPassword = pw\r\n", "bob", "", "pw"},
    {"user name = bob\npass word = pw\n", "bob", "", "pw"},
    {"username = bob\npassword = two words  \n", "bob", "", "two words  "},
    {"username = bob\npassword = a=b\n", "bob", "", "a=b"},
    {"# a comment\n\nusername = bob\ndomain = CORP\npassword = pw\n", "bob", "CORP", "pw"},
    {"username = CORP\\bob\npassword = pw\n", "bob", "CORP", "pw"},
    {"username = old\nusername = bob\npassword = x\npassword = pw\n", "bob", "", "pw"},
    {"username = bob\nrealm = R\nworkgroup = W\n", "bob", "", nullptr},
    {"password = \n", "", "", ""},
};

TEST(SmbAuthFile, ReadsTheLinesSmbclientReads) {
  for (const file_case& c : files) {
    TempDir dir;
    dos::smb_login who;
    std::string why;
    ASSERT_TRUE(dos::read_smb_auth_file(auth_file(dir, c.text).c_str(), who, &why)) << c.text << ": " << why;
    EXPECT_STREQ(who.user, c.user) << c.text;
    EXPECT_STREQ(who.domain, c.domain) << c.text;
    EXPECT_EQ(who.has_password, c.password != nullptr) << c.text;
    EXPECT_STREQ(who.password, c.password != nullptr ? c.password : "") << c.text;
  }
}

TEST(SmbAuthFile, IsRefusedWhenOthersCanReadIt) {
  for (mode_t mode : {0644, 0640, 0604, 0440, 0777}) {
    TempDir dir;
    dos::smb_login who;
    std::string why;
    EXPECT_FALSE(
        dos::read_smb_auth_file(auth_file(dir, "username = bob\npassword = hunter2\n", mode).c_str(), who, &why))
        << std::oct << mode;
    EXPECT_NE(why.find("read by its group or by others"), std::string::npos) << why;
    EXPECT_NE(why.find("chmod 600"), std::string::npos) << why;
    EXPECT_FALSE(who.has_password);
  }
  for (mode_t mode : {0600, 0400, 0700, 0620}) {
    TempDir dir;
    dos::smb_login who;
    std::string why;
    EXPECT_TRUE(dos::read_smb_auth_file(auth_file(dir, "username = bob\npassword = pw\n", mode).c_str(), who, &why))
        << std::oct << mode << ": " << why;
  }
}

TEST(SmbAuthFile, IsRefusedWhenItIsNoSmallRegularFile) {
  TempDir dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string big(65 * 1024, 'x');
  struct {
    std::string path;
    const char* why;
  } cases[] = {
      {dir / "missing", "cannot be opened"},
      {dir.path(), "not a regular file"},
      {fifo, "not a regular file"},  // opened without waiting for a writer
      {auth_file(dir, big), "larger than 64 KiB"},
  };
  for (const auto& c : cases) {
    dos::smb_login who;
    std::string why;
    EXPECT_FALSE(dos::read_smb_auth_file(c.path.c_str(), who, &why)) << c.path;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
  }
}

TEST(SmbAuthFile, ATooLongValueIsRefusedWithoutRepeatingIt) {
  TempDir dir;
  std::string secret(256, 's');
  dos::smb_login who;
  std::string why;
  EXPECT_FALSE(
      dos::read_smb_auth_file(auth_file(dir, "username = bob\npassword = " + secret + "\n").c_str(), who, &why));
  EXPECT_NE(why.find("longer than 255"), std::string::npos) << why;
  EXPECT_EQ(why.find("sss"), std::string::npos) << why;
  EXPECT_FALSE(who.has_password);

  dos::smb_login longest;
  EXPECT_TRUE(dos::read_smb_auth_file(auth_file(dir, "username = bob\npassword = " + secret.substr(1) + "\n").c_str(),
                                      longest, &why))
      << why;
  EXPECT_EQ(std::string(longest.password), secret.substr(1));
}

class SmbLoginChoice : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv no_ticket_{"KRB5CCNAME", (dir_ / "no-ticket").c_str()};
  ScopedEnv no_file_{"BRAVEL_SMB_AUTH", nullptr};

  dos::smb_location location(const char* url) {
    dos::smb_location at;
    std::string why;
    EXPECT_TRUE(dos::parse_smb_url(url, at, &why)) << why;
    return at;
  }
};

TEST_F(SmbLoginChoice, WithoutTicketOrFileIsAGuest) {
  dos::smb_login who;
  std::string why;
  ASSERT_TRUE(dos::choose_smb_login(location("smb://nas/s"), who, &why)) << why;
  EXPECT_TRUE(who.guest());
  EXPECT_FALSE(who.kerberos);
}

TEST_F(SmbLoginChoice, TheUrlsUserAndDomainComeBeforeTheFiles) {
  ScopedEnv file("BRAVEL_SMB_AUTH", auth_file(dir_, "username = BOB\ndomain = HOME\npassword = pw\n").c_str());
  dos::smb_login who;
  std::string why;
  ASSERT_TRUE(dos::choose_smb_login(location("smb://CORP;bob@nas/s"), who, &why)) << why;
  EXPECT_STREQ(who.user, "bob");
  EXPECT_STREQ(who.domain, "CORP");
  EXPECT_STREQ(who.password, "pw");
  EXPECT_FALSE(who.guest());

  dos::smb_login from_file;
  ASSERT_TRUE(dos::choose_smb_login(location("smb://nas/s"), from_file, &why)) << why;
  EXPECT_STREQ(from_file.user, "BOB");
  EXPECT_STREQ(from_file.domain, "HOME");
}

TEST_F(SmbLoginChoice, RefusesAFileForAnotherUserOrForNobody) {
  dos::smb_login who;
  std::string why;
  {
    ScopedEnv file("BRAVEL_SMB_AUTH", auth_file(dir_, "username = alice\npassword = pw\n").c_str());
    EXPECT_FALSE(dos::choose_smb_login(location("smb://bob@nas/s"), who, &why));
    EXPECT_NE(why.find("another user"), std::string::npos) << why;
    EXPECT_NE(why.find("BRAVEL_SMB_AUTH"), std::string::npos) << why;
  }
  {
    ScopedEnv file("BRAVEL_SMB_AUTH", auth_file(dir_, "password = pw\n").c_str());
    dos::smb_login nobody;
    EXPECT_FALSE(dos::choose_smb_login(location("smb://nas/s"), nobody, &why));
    EXPECT_NE(why.find("names no user"), std::string::npos) << why;
  }
  {
    ScopedEnv file("BRAVEL_SMB_AUTH", auth_file(dir_, "username = bob\npassword = pw\n", 0644).c_str());
    dos::smb_login open_file;
    EXPECT_FALSE(dos::choose_smb_login(location("smb://nas/s"), open_file, &why));
    EXPECT_NE(why.find("BRAVEL_SMB_AUTH: " + dir_ / "auth" + ": can be read"), std::string::npos) << why;
  }
}

TEST_F(SmbLoginChoice, AUserWithoutPasswordIsNoGuest) {
  dos::smb_login who;
  std::string why;
  ASSERT_TRUE(dos::choose_smb_login(location("smb://bob@nas/s"), who, &why)) << why;
  EXPECT_FALSE(who.guest());
  EXPECT_FALSE(who.has_password);
}

TEST_F(SmbLoginChoice, ATicketCacheMeansKerberosFirst) {
  write_file(dir_ / "cc", "ticket");
  ::mkdir((dir_ / "ccdir").c_str(), 0700);
  struct {
    std::string name;
    bool ticket;
  } cases[] = {
      {"FILE:" + dir_ / "cc", true},     {dir_ / "cc", true},      {"DIR:" + dir_ / "ccdir", true},
      {"KEYRING:persistent:1000", true}, {"KCM:", true},           {"FILE:" + dir_ / "none", false},
      {"DIR:" + dir_ / "none", false},   {dir_ / "none:x", false},
  };
  for (const auto& c : cases) {
    ScopedEnv cc("KRB5CCNAME", c.name.c_str());
    EXPECT_EQ(dos::kerberos_ticket_cache(), c.ticket) << c.name;
    dos::smb_login who;
    std::string why;
    ASSERT_TRUE(dos::choose_smb_login(location("smb://nas/s"), who, &why)) << why;
    EXPECT_EQ(who.kerberos, c.ticket) << c.name;
  }
}

}  // namespace

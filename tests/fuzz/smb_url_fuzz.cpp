// Fuzzes dos::parse_smb_url and dos::smb_url_for: each input (up to its first NUL) is the
// value of a BRAVEL_DRIVE_X variable. For every value the parser accepts:
//   - no part holds a control byte, the server and the share are not empty, the share
//     holds no "/" or "\", and the folder neither starts nor ends with "/" nor holds
//     an empty, "." or ".." component;
//   - the URL written for the drive's root reads back as the same server, share and
//     folder (what the library is given is what the user meant);
//   - every name written under it stays a name: a component with "?", "#", "%" or "@"
//     reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dos/smb_url.h"
#include "tests/fuzz/invariant.h"

namespace {

const std::string* current;

void check(bool ok, const char* what) { fuzzing::check(ok, "smb_url", *current, what); }

bool has_control(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool well_formed_folder(const std::string& folder) {
  if (folder.empty()) return true;
  std::size_t start = 0;
  while (start <= folder.size()) {
    std::size_t slash = folder.find('/', start);
    std::string part = folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  input = input.substr(0, input.find('\0'));
  current = &input;
  dos::smb_location at;
  std::string why;
  if (!dos::parse_smb_url(input.c_str(), at, &why)) {
    check(!why.empty(), "a refusal without a reason");
    return 0;
  }
  for (const std::string* part : {&at.domain, &at.user, &at.server, &at.share, &at.folder}) {
    check(!has_control(*part), "a control byte in a part");
  }
  check(!at.server.empty() && !at.share.empty(), "an empty server or share");
  check(at.share.find_first_of("/\\") == std::string::npos, "a separator in the share");
  check(well_formed_folder(at.folder), "a folder with an empty, . or .. component");

  dos::smb_location back;
  check(dos::parse_smb_url(dos::smb_url_for(at, "").c_str(), back, &why), "the root's URL does not read back");
  check(back.server == at.server && back.share == at.share && back.folder == at.folder,
        "the root's URL reads back as another place");

  const std::string name = "a?b#c%41@d;e:f";
  check(dos::parse_smb_url(dos::smb_url_for(at, name).c_str(), back, &why), "a name's URL does not read back");
  check(back.folder == (at.folder.empty() ? name : at.folder + "/" + name), "a name's URL reads back changed");
  return 0;
}

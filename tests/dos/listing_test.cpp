// A folder's listing answers a name typed in any case: the exact entry first, else the
// first case-blind match in byte order, whatever order the folder gave its names in.
#include "platform/dos/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>


namespace {

TEST(FolderListing, ExactFirstElseTheFirstCaseBlindMatchInByteOrder) {
  // "\xc3\xa4" is a small a with diaeresis, "\xc3\x84" its capital: not ASCII letters.
  std::vector<std::string> names = {"report.txt", "Report.txt", "REPORT.TXT", "notes", "NOTES.",
                                    "\xc3\xa4.txt", "b", ".", "..", "a+b", "A+B"};
  struct {
    const char* asked;
    dos::name_match how;
    const char* found;
  } const cases[] = {
      {"REPORT.TXT", dos::name_match::exact, "REPORT.TXT"},
      {"Report.txt", dos::name_match::exact, "Report.txt"},
      {"report.TXT", dos::name_match::case_blind, "REPORT.TXT"},  // 'R' sorts before 'r'
      {"rEPORT.TXT", dos::name_match::case_blind, "REPORT.TXT"},
      {"NOTES", dos::name_match::case_blind, "notes"},
      {"notes.", dos::name_match::case_blind, "NOTES."},
      {"REPORT.TX", dos::name_match::none, ""},   // a prefix is not the name
      {"REPORT.TXTX", dos::name_match::none, ""},
      {"\xc3\xa4.TXT", dos::name_match::case_blind, "\xc3\xa4.txt"},
      {"\xc3\x84.TXT", dos::name_match::none, ""},  // only ASCII letters fold
      {"B", dos::name_match::case_blind, "b"},
      {"a+B", dos::name_match::case_blind, "A+B"},
      {".", dos::name_match::none, ""},
      {"..", dos::name_match::none, ""},
      {"", dos::name_match::none, ""},
  };
  // The answer may not depend on the order the folder lists its entries in.
  for (int order = 0; order < 3; ++order) {
    if (order == 1) std::reverse(names.begin(), names.end());
    if (order == 2) std::rotate(names.begin(), names.begin() + 4, names.end());
    dos::folder_listing listing;
    for (const std::string& n : names) listing.add(n);
    EXPECT_EQ(listing.size(), names.size() - 2) << "\".\" and \"..\" are no entries";
    for (const auto& c : cases) {
      dos::name_lookup got = listing.find(c.asked);
      EXPECT_EQ(got.how, c.how) << c.asked << " (order " << order << ")";
      EXPECT_EQ(got.name, c.found) << c.asked << " (order " << order << ")";
    }
  }
}

TEST(FolderListing, KeptUnderItsKeyForTheRun) {
  dos::folder_listing first;
  first.add("One");
  const dos::folder_listing& kept = dos::keep_listing("folder 1", std::move(first));
  int calls = 0;
  auto list = [&](dos::folder_listing& out) {
    ++calls;
    out.add("Two");
    return true;
  };
  EXPECT_EQ(dos::listing_of("folder 1", list), &kept);
  EXPECT_EQ(calls, 0);
  const dos::folder_listing* other = dos::listing_of("folder 2", list);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->find("TWO").name, "Two");
  EXPECT_EQ(dos::listing_of("folder 2", list), other);
  EXPECT_EQ(calls, 1);
  // A folder that cannot be read is not kept as empty: the next question tries again.
  EXPECT_EQ(dos::listing_of("unreadable", [&](dos::folder_listing&) { return ++calls, false; }), nullptr);
  EXPECT_EQ(dos::listing_of("unreadable", list)->find("two").how, dos::name_match::case_blind);
  dos::forget_listings();
  EXPECT_EQ(dos::known_listing("folder 1"), nullptr);
}

}  // namespace

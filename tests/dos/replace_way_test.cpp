// The replacement's policy seen whole: which way each combination of facts about the old
// file and its folder goes.
#include "platform/dos/replace_way.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using dos::replace_facts;
using dos::replace_way;

// One row of the policy table: the facts given, the way they must lead to, and a label printed
// when the two differ.
struct WayCase {
  const char* what;
  replace_facts facts;
  replace_way want;
};

// The baseline for the cases below: an old file with every other fact at its default, which by
// itself leads to a rename. A case that changes one fact therefore shows what that fact alone
// decides.
replace_facts existing() {
  replace_facts f;
  f.exists = true;
  return f;
}

// Applies change to a fresh baseline and returns it by value, so no case sees another's changes.
template <typename Change>
replace_facts existing_with(Change change) {
  replace_facts f = existing();
  change(f);
  return f;
}

// Turns a way into a word, so that a failed comparison prints names instead of raw enum values.
std::string name_of(replace_way w) {
  switch (w) {
    case replace_way::rename: return "rename";
    case replace_way::staged: return "staged";
    case replace_way::direct: return "direct";
    case replace_way::device: return "device";
  }
  // Reached only by a value outside the four enumerators; it matches none of the expected names,
  // so the case fails.
  return "?";
}

TEST(ReplaceWay, EachFactDecidesAsThePolicySays) {
  const WayCase cases[] = {
      {"a new file", replace_facts{}, replace_way::rename},
      {"a new file, though nothing else would allow a rename",
       [] {
         // exists keeps its default of false here, and that settles the choice: facts that would
         // send an old file to staging don't count when there is none to replace.
         replace_facts f;
         f.folder_append_only = true;
         f.fits_beside = false;
         f.staging_room = false;
         return f;
       }(),
       replace_way::rename},
      {"a plain old file", existing(), replace_way::rename},
      {"a character device", existing_with([](replace_facts& f) { f.device = true; }), replace_way::device},
      {"a device with no room to stage",
       existing_with([](replace_facts& f) {
         // Lack of staging room turns a staged write into a direct one, but a device is decided
         // before that and stays a device.
         f.device = true;
         f.staging_room = false;
       }),
       replace_way::device},
      {"two links on a host path", existing_with([](replace_facts& f) { f.links = 2; }), replace_way::staged},
      {"two links on a drive",
       existing_with([](replace_facts& f) {
         // A second link rules out the rename only off a drive: the same count without on_drive is
         // staged in the case above.
         f.links = 2;
         f.on_drive = true;
       }),
       replace_way::rename},
      {"a folder that forbids the rename", existing_with([](replace_facts& f) { f.folder_allows_rename = false; }),
       replace_way::staged},
      {"an append-only folder", existing_with([](replace_facts& f) { f.folder_append_only = true; }),
       replace_way::staged},
      {"a bind-mounted file", existing_with([](replace_facts& f) { f.mount_root = true; }), replace_way::staged},
      {"a fit only with the old length credited", existing_with([](replace_facts& f) { f.fits_beside = false; }),
       replace_way::staged},
      {"no new file can be made (no free inode)", existing_with([](replace_facts& f) { f.temporary_made = false; }),
       replace_way::staged},
      {"an owner that cannot be kept", existing_with([](replace_facts& f) { f.owner_kept = false; }),
       replace_way::staged},
      {"attributes that cannot be carried", existing_with([](replace_facts& f) { f.attributes_carried = false; }),
       replace_way::staged},
      {"attributes that cannot be carried, on a drive with two links",
       existing_with([](replace_facts& f) {
         // Being on a drive lifts the objection of the second link but not that of the attributes,
         // so one remaining obstacle is enough to prevent the rename.
         f.attributes_carried = false;
         f.links = 2;
         f.on_drive = true;
       }),
       replace_way::staged},
      {"in place with no room anywhere to stage",
       existing_with([](replace_facts& f) {
         // Two steps: three links off a drive rule out the rename, then the missing room rules out
         // staging, which leaves direct.
         f.links = 3;
         f.staging_room = false;
       }),
       replace_way::direct},
      {"no room to stage matters only in place", existing_with([](replace_facts& f) { f.staging_room = false; }),
       replace_way::rename},
  };
  for (const WayCase& c : cases) {
    EXPECT_EQ(name_of(dos::choose_replacement(c.facts)), name_of(c.want)) << c.what;
  }
}

}  // namespace

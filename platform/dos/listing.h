// The names in a folder, listed at most once per run and asked as often as needed.
//
// A name typed in any letter case is found by listing the folder only when no entry has
// exactly that name; a folder of 100,000 entries must not be listed once per step of a
// run. A listing is a flat set of names, filled by whoever can list the folder (host
// folders: host_listing.h; any other kind of drive fills one its own way) and kept for
// the run under the folder's identity: a key that the lister makes, the same every time
// it meets the same folder and never the same for two folders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace dos {

enum class name_match {
  exact,       // an entry has the very bytes asked for
  case_blind,  // none has, but one equals it without regard to ASCII letter case
  none,
};

struct name_lookup {
  name_match how = name_match::none;
  std::string_view name;  // the entry's own name; empty for none. Lives as long as the listing.
};

class folder_listing {
 public:
  // Adds one entry's name, in whatever order the folder gives them; "." and ".." are
  // not entries and are left out. Names longer than 65,535 bytes are left out too (no
  // file system here makes one).
  void add(std::string_view name);
  // An entry with exactly this name; else the one that equals it without regard to ASCII
  // case, the first in byte order when several do, so that the answer never depends on
  // the order the folder lists them in. Allocates nothing.
  name_lookup find(std::string_view name) const;
  std::size_t size() const { return count_; }
  // Calls each(std::string_view name) for every entry, in the order they were added.
  template <typename Each>
  void for_each(Each&& each) const {
    for (std::size_t at = 0; at + 2 <= names_.size();) {
      const std::size_t len = static_cast<unsigned char>(names_[at]) |
                              (static_cast<std::size_t>(static_cast<unsigned char>(names_[at + 1])) << 8);
      each(std::string_view(names_.data() + at + 2, len));
      at += 2 + len;
    }
  }

 private:
  // Each name as two bytes of length (low byte first) and its bytes.
  std::string names_;
  std::size_t count_ = 0;
};

// The listing kept for the folder with this key, or null when there is none yet.
folder_listing* known_listing(std::string_view key);
// Keeps listing for the rest of the run under key (replacing any kept before) and
// returns it; it stays at that address until forget_listings.
folder_listing& keep_listing(std::string key, folder_listing listing);
// The kept listing of the folder with key, or the one list(folder_listing&) fills, which
// is then kept. When list returns false (the folder cannot be read) nothing is kept and
// the result is null: a later call tries again.
template <typename List>
const folder_listing* listing_of(std::string_view key, List&& list) {
  if (const folder_listing* known = known_listing(key)) return known;
  folder_listing fresh;
  if (!list(fresh)) return nullptr;
  return &keep_listing(std::string(key), std::move(fresh));
}
// Forgets every listing: the next question about any folder lists it again.
void forget_listings();

}  // namespace dos

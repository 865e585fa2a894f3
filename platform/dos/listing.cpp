// Folder listings and the run's store of them (listing.h).
#include "platform/dos/listing.h"

#include <cstring>
#include <deque>

namespace dos {

namespace {

constexpr std::size_t longest_name = 0xFFFF;

// ASCII case folding on bytes: the program's upper-casing knows no other letters.
constexpr unsigned char folded(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// Whether two names of the same length n are equal without regard to ASCII case.
bool equal_folded(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (folded(static_cast<unsigned char>(a[i])) != folded(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

struct kept {
  std::string key;
  folder_listing listing;
};

// A deque keeps every listing at its address while more are added.
std::deque<kept>& store() {
  static std::deque<kept> listings;
  return listings;
}

}  // namespace

void folder_listing::add(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > longest_name) return;
  names_.push_back(static_cast<char>(name.size() & 0xFF));
  names_.push_back(static_cast<char>(name.size() >> 8));
  names_.append(name);
  ++count_;
}

name_lookup folder_listing::find(std::string_view name) const {
  const char* best = nullptr;  // the first case-blind match in byte order so far
  const char* p = names_.data();
  const char* end = p + names_.size();
  const std::size_t n = name.size();
  while (p < end) {
    const std::size_t len = static_cast<unsigned char>(p[0]) | (static_cast<std::size_t>(static_cast<unsigned char>(p[1])) << 8);
    const char* entry = p + 2;
    p = entry + len;
    // ASCII folding keeps a name's length: only names of the same length can match.
    if (len != n) continue;
    if (std::memcmp(entry, name.data(), n) == 0) return {name_match::exact, std::string_view(entry, n)};
    if (equal_folded(entry, name.data(), n) && (best == nullptr || std::memcmp(entry, best, n) < 0)) best = entry;
  }
  if (best == nullptr) return {};
  return {name_match::case_blind, std::string_view(best, n)};
}

folder_listing* known_listing(std::string_view key) {
  for (kept& k : store()) {
    if (k.key == key) return &k.listing;
  }
  return nullptr;
}

folder_listing& keep_listing(std::string key, folder_listing listing) {
  if (folder_listing* known = known_listing(key)) {
    *known = std::move(listing);
    return *known;
  }
  store().push_back({std::move(key), std::move(listing)});
  return store().back().listing;
}

void forget_listings() { store().clear(); }

}  // namespace dos

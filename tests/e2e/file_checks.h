// What the end-to-end tests ask of the files a run leaves: a folder's names, and whether a
// file holds exactly the bytes it should (said without printing them: they are large).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/scratch.h"

namespace e2e {

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The file holds exactly `want`; else where it first differs.
inline testing::AssertionResult holds(const std::filesystem::path& file, std::string_view want) {
  std::optional<std::string> got = read_file(file);
  if (!got) return testing::AssertionFailure() << file << " cannot be read";
  auto diff = std::mismatch(got->begin(), got->end(), want.begin(), want.end());
  if (diff.first == got->end() && diff.second == want.end()) return testing::AssertionSuccess();
  return testing::AssertionFailure() << file << " has " << got->size() << " bytes, " << want.size()
                                     << " expected; first difference at byte " << (diff.first - got->begin());
}

}  // namespace e2e

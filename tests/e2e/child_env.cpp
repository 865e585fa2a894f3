/*
 * Builds the environment strings for a child process and gathers or deletes the sanitizer report
 * files it leaves. The builder filters the test process's own variables into a map, lays defaults
 * and then the caller's changes over it, and adds the sanitizer options last. Those point log_path
 * at the folder that sanitizer_folder() picks, and the two report functions must be given that
 * same folder.
 */
#include "tests/e2e/child_env.h"

#include <string_view>

#include "tests/e2e/scratch.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

namespace {

bool machine_setting(std::string_view name) {
  return name.starts_with("BRAVEL_DRIVE_") || name.starts_with("LC_") || name == "BRAVEL_PALETTE" ||
         name == "COLORTERM" || name == "NO_COLOR" || name == "XDG_DATA_HOME" || name == "COLUMNS" ||
         name == "LINES" || name == "LANG" || name == "TERM";
}

bool sanitizer_options(std::string_view name) { return name == "ASAN_OPTIONS" || name == "UBSAN_OPTIONS"; }

}  // namespace

fs::path sanitizer_folder(const ChildEnvironment& c) {
  return c.sanitizer_dir.empty() ? c.scratch : c.sanitizer_dir;
}

std::vector<std::string> child_environment(const ChildEnvironment& c) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    size_t eq = kv.find('=');
    if (eq == std::string_view::npos || machine_setting(kv.substr(0, eq))) continue;
    env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  // Saved before `unset` is applied, so unsetting ASAN_OPTIONS or UBSAN_OPTIONS does not drop the
  // inherited value: both names are written again at the end.
  std::map<std::string, std::string> inherited_sanitizer;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (env.count(name)) inherited_sanitizer[name] = env[name];
  }

  std::error_code ec;
  fs::create_directories(c.scratch / "home", ec);
  env["HOME"] = (c.scratch / "home").string();
  // A staging copy that has no room beside the destination goes to TMPDIR: the run's own.
  fs::create_directories(c.scratch / "tmp", ec);
  env["TMPDIR"] = (c.scratch / "tmp").string();
  env["LC_ALL"] = "C.UTF-8";
  if (c.term) env["TERM"] = *c.term;
  for (const auto& [k, v] : c.set) {
    if (!sanitizer_options(k)) env[k] = v;
  }
  for (const auto& k : c.unset) env.erase(k);

  // The reports go to files where sanitizer_reports_in() finds them; the test's own
  // options come last and win.
  fs::path folder = sanitizer_folder(c);
  fs::create_directories(folder, ec);
  std::string ours = "log_path=" + (folder / "sanitizer").string();
  // Tested after `set` and `unset`, so it is the child's final LD_PRELOAD that counts.
  if (env.count("LD_PRELOAD") && !env["LD_PRELOAD"].empty()) ours += ":verify_asan_link_order=0";
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    auto given = c.set.find(name);
    // An entry in `set` replaces the inherited value even when empty. With scratch /s and `set`
    // giving detect_leaks=0, the result is log_path=/s/sanitizer:detect_leaks=0.
    std::string rest = given != c.set.end() ? given->second : inherited_sanitizer[name];
    env[name] = rest.empty() ? ours : ours + ":" + rest;
  }

  std::vector<std::string> list;
  for (const auto& [k, v] : env) list.push_back(k + "=" + v);
  return list;
}

std::string sanitizer_reports_in(const fs::path& folder) {
  std::string all;
  std::error_code ec;
  // A folder that cannot be opened sets ec, so the loop is skipped and the result is empty, the
  // same as for no reports.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with("sanitizer.")) {
      if (auto text = read_file(it->path())) all += *text;
    }
  }
  return all;
}

void remove_sanitizer_reports(const fs::path& folder) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().starts_with("sanitizer.")) fs::remove(it->path(), ec);
  }
}

}  // namespace e2e

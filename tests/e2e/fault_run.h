// What the fault and robustness tests share: the fault library (tests/faults/) put in
// front of the program and the message window a failure ends with; with them the drives
// and the content of a run (drives.h) and the steps to the prompt and the question
// (steps.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tests/e2e/drives.h"
#include "tests/e2e/scratch.h"
#include "tests/e2e/screen_checks.h"
#include "tests/e2e/steps.h"
#include "tests/e2e/term.h"
#include "tests/faults/fault_env.h"

namespace e2e {

// The fault library (tests/faults): every end-to-end executable is built with its path.
#ifndef BRAVEL_FAULTS_LIB
#error "end-to-end tests are built with BRAVEL_FAULTS_LIB, the fault library's path (tests/e2e/CMakeLists.txt)"
#endif
inline std::string fault_library() { return BRAVEL_FAULTS_LIB; }

// opt with the fault library preloaded and the faults (fault_env.h) set. The harness adds
// what a sanitized program needs to start under LD_PRELOAD.
inline Options with_faults(Options opt, const std::map<std::string, std::string>& faults) {
  opt.env["LD_PRELOAD"] = fault_library();
  for (const auto& [k, v] : faults) opt.env[k] = v;
  return opt;
}

// A test that needs the fault library fails without it: a missing library must not let
// the fault tests pass by doing nothing.
#define ASSERT_FAULT_LIBRARY()                               \
  ASSERT_TRUE(std::filesystem::exists(e2e::fault_library())) \
      << "the fault library " << e2e::fault_library() << " is missing"

// A failure's message window, as the program leaves it on the screen: message_window()
// of screen_checks.h. Empty when it is there, else what is wrong.
inline std::string message_window_problem(const Term& t, std::string_view title, std::string_view message) {
  testing::AssertionResult r = message_window(t, title, message);
  return r ? "" : std::string("the message window: ") + r.message();
}

}  // namespace e2e

// The program's steps run here without a terminal, on a drive C: of their own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/console/conio.h"

int main(int argc, char** argv) {
  con::use_no_terminal();
  char root[] = "/tmp/bravel-app-test-XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("BRAVEL_DRIVE_C", root, 1);
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  std::string cleanup = std::string("rm -rf '") + root + "'";
  if (std::system(cleanup.c_str()) != 0) return status == 0 ? 1 : status;
  return status;
}

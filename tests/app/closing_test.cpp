// The closing sequence and the window registry.
#include <gtest/gtest.h>

#include "app/bravel.h"

// Every registered window goes, from under an unregistered one too, and its slot with it:
// a slot left naming a deleted window would hand released memory to the next user.
TEST(CloseOut, DeletesTheRegisteredWindowsAndEmptiesTheirSlots) {
  window_no[1] = makewindow(2, 10, 78, 13, 0x79, 2, " Enter Filename ");
  window_no[3] = makewindow(20, 16, 60, 18, 0x79, 2, " Transferring file ");
  windowtype* message = makewindow(10, 10, 69, 10, 0x74, 2, " ERROR ");
  ASSERT_NE(window_no[1], nullptr);
  ASSERT_NE(window_no[3], nullptr);
  ASSERT_NE(message, nullptr);

  close_out();

  for (windowtype* w : window_no) EXPECT_EQ(w, nullptr);
  EXPECT_EQ(windowchain, message);
  EXPECT_EQ(message->next, nullptr);
  EXPECT_EQ(deletewindow(message), 0);
}

/*
 * Checks the allocator's size limit and its failure hook: calloc refuses a product over 65535
 * bytes, malloc has no such bound, and both ask an installed hook first. The hook and the tests
 * share the fixture's static size and counter, which SetUp resets before each test; TearDown
 * removes the hook so that it can't refuse allocations in a later one.
 */
#include "platform/dos/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

class MemoryTest : public ::testing::Test {
 protected:
  static std::size_t refused_size;
  static int asked;
  // True makes the allocation fail. Only the exact size matches, so with 4000 refused, 3999 and
  // 4001 still succeed.
  static bool refuse(std::size_t bytes) {
    ++asked;
    return bytes == refused_size;
  }
  void SetUp() override {
    refused_size = 0;
    asked = 0;
  }
  void TearDown() override { dos::set_alloc_fail_hook(nullptr); }
};
std::size_t MemoryTest::refused_size;
int MemoryTest::asked;

TEST_F(MemoryTest, CallocGivesZeroedBlocksUpTo64K) {
  for (std::size_t size : {std::size_t{1}, std::size_t{32001}, std::size_t{65535}}) {
    auto* p = static_cast<unsigned char*>(dos::calloc(size, 1));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[size - 1], 0);
    EXPECT_EQ(std::memchr(p, 1, size), nullptr) << size;
    dos::free(p);
  }
}

TEST_F(MemoryTest, CallocRefusesBlocksOver64K) {
  EXPECT_EQ(dos::calloc(65536, 1), nullptr);
  EXPECT_EQ(dos::calloc(32768, 2), nullptr);
  EXPECT_EQ(dos::calloc(1, 100000), nullptr);
  // Products that wrap around to a small number.
  EXPECT_EQ(dos::calloc(SIZE_MAX / 2 + 1, 2), nullptr);
  // SIZE_MAX squared wraps to 1, so a limit checked on the wrapped product would let this through.
  EXPECT_EQ(dos::calloc(SIZE_MAX, SIZE_MAX), nullptr);
}

TEST_F(MemoryTest, TheHookIsAskedBeforeEveryAllocation) {
  refused_size = 4000;
  dos::set_alloc_fail_hook(refuse);
  // The hook is given the product, 2000 * 2 = 4000, not either factor.
  EXPECT_EQ(dos::calloc(2000, 2), nullptr);
  EXPECT_EQ(dos::malloc(4000), nullptr);
  EXPECT_EQ(asked, 2);
  void* a = dos::calloc(3999, 1);
  void* b = dos::malloc(4001);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(asked, 4);
  dos::free(a);
  dos::free(b);

  dos::set_alloc_fail_hook(nullptr);
  void* c = dos::malloc(4000);
  EXPECT_NE(c, nullptr);
  // Still 4: once removed, the hook is no longer asked, and the size it refused is granted.
  EXPECT_EQ(asked, 4);
  dos::free(c);
}

TEST_F(MemoryTest, MallocIsNotBoundTo64KAndFreeTakesNull) {
  void* p = dos::malloc(1 << 20);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAB, 1 << 20);
  dos::free(p);
  dos::free(nullptr);
}

}  // namespace

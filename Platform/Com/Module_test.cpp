#include "Platform/Com/Module.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(ModuleLocks, CountsAcrossThreadsAndCallsTheIdleCallbackAtZero) {
  const LONG base = ModuleLockCount();
  ASSERT_EQ(base, 0) << "nothing else in this test holds a lock";
  int idleCalls = 0;
  SetModuleIdleCallback([&idleCalls] { ++idleCalls; });

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) ModuleLock();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ModuleLockCount(), 4000);
  threads.clear();
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 999; ++i) ModuleUnlock();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ModuleLockCount(), 4);
  EXPECT_EQ(idleCalls, 0);

  for (int i = 0; i < 3; ++i) ModuleUnlock();
  EXPECT_EQ(idleCalls, 0);
  EXPECT_EQ(ModuleUnlock(), 0);
  EXPECT_EQ(idleCalls, 1);
  // A stray unlock neither goes below zero nor counts as going idle again.
  EXPECT_EQ(ModuleUnlock(), 0);
  EXPECT_EQ(ModuleLockCount(), 0);
  EXPECT_EQ(idleCalls, 1);

  // Each return to zero calls it; another callback replaces it; an empty one removes it.
  EXPECT_EQ(ModuleLock(), 1);
  EXPECT_EQ(ModuleUnlock(), 0);
  EXPECT_EQ(idleCalls, 2);
  int other = 0;
  SetModuleIdleCallback([&other] { ++other; });
  ModuleLock();
  ModuleUnlock();
  EXPECT_EQ(idleCalls, 2);
  EXPECT_EQ(other, 1);
  SetModuleIdleCallback(nullptr);
  ModuleLock();
  ModuleUnlock();
  EXPECT_EQ(other, 1);
}

// The process's module lock count and its idle callback.
#include "Platform/Com/Module.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<LONG> g_lockCount{0};

std::mutex& IdleMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::function<void()>& IdleCallback() {
  static auto* callback = new std::function<void()>;
  return *callback;
}

}  // namespace

LONG ModuleLock() { return g_lockCount.fetch_add(1) + 1; }

LONG ModuleUnlock() {
  // An unbalanced unlock is a caller's bug; the count never goes below zero, so that one stray
  // unlock cannot make every later lock look like the last one.
  LONG current = g_lockCount.load();
  do {
    if (current <= 0) return 0;
  } while (!g_lockCount.compare_exchange_weak(current, current - 1));
  if (current - 1 != 0) return current - 1;

  std::function<void()> onIdle;
  {
    std::lock_guard<std::mutex> lock(IdleMutex());
    onIdle = IdleCallback();
  }
  if (onIdle) onIdle();
  return 0;
}

LONG ModuleLockCount() { return g_lockCount.load(); }

void SetModuleIdleCallback(std::function<void()> onIdle) {
  std::lock_guard<std::mutex> lock(IdleMutex());
  IdleCallback() = std::move(onIdle);
}

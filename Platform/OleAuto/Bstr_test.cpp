// BSTR allocation and _bstr_t: lengths, embedded NULs, null against empty, no leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BstrBlock.h"
#include "OleAuto.h"

namespace {
namespace bstr_test {

TEST(Bstr, KeepsLengthBesideTheTextAndEndsWithNul) {
  const long before = SysAllocatedCount();
  const wchar_t raw[] = {L'a', L'\0', L'b'};
  BSTR s = SysAllocStringLen(raw, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 3u * sizeof(wchar_t));
  EXPECT_EQ(s[1], L'\0');
  EXPECT_EQ(s[3], L'\0');
  EXPECT_EQ(BstrToWstring(s), std::wstring(raw, 3));
  EXPECT_EQ(SysAllocatedCount(), before + 1);
  SysFreeString(s);
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(Bstr, NullAndEmptyStayDistinct) {
  const long before = SysAllocatedCount();
  EXPECT_EQ(SysAllocString(static_cast<LPCOLESTR>(nullptr)), nullptr);
  BSTR empty = SysAllocString(L"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  BSTR fromView = SysAllocString(std::wstring_view());
  ASSERT_NE(fromView, nullptr);  // the view form always allocates
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR zeroed = SysAllocStringLen(nullptr, 2);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[0], L'\0');
  EXPECT_EQ(SysStringLen(zeroed), 2u);
  SysFreeString(empty);
  SysFreeString(fromView);
  SysFreeString(zeroed);
  EXPECT_EQ(SysAllocatedCount(), before);
}

// Freed strings are made again from a cache of their thread: a string made from a block that held
// another text is still zeroed when asked for, and has its own length; strings made on one thread
// and freed on another are counted once each.
TEST(Bstr, StringsMadeAgainFromFreedOnesAreWhole) {
  const long before = SysAllocatedCount();
  for (UINT length = 0; length < 80; ++length) {
    BSTR dirty = SysAllocString(std::wstring_view(std::wstring(length + 7, L'#')));
    SysFreeString(dirty);
    BSTR zeroed = SysAllocStringLen(nullptr, length);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(SysStringLen(zeroed), length);
    EXPECT_EQ(std::wstring(zeroed, length + 1), std::wstring(length + 1, L'\0')) << length;
    BSTR text = SysAllocString(std::wstring_view(std::wstring(length, L'x')));
    EXPECT_EQ(BstrToWstring(text), std::wstring(length, L'x'));
    EXPECT_EQ(text[length], L'\0');
    SysFreeString(zeroed);
    SysFreeString(text);
  }
  std::vector<BSTR> made;
  for (int i = 0; i < 5000; ++i) made.push_back(SysAllocString(std::wstring_view(std::to_wstring(i))));
  std::thread([&made] {
    for (BSTR s : made) SysFreeString(s);  // into the other thread's cache, emptied when it ends
    made.clear();
    for (int i = 0; i < 100; ++i) made.push_back(SysAllocString(std::wstring_view(L"again " + std::to_wstring(i))));
  }).join();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(BstrToWstring(made[static_cast<std::size_t>(i)]), L"again " + std::to_wstring(i));
  for (BSTR s : made) SysFreeString(s);
  EXPECT_EQ(SysAllocatedCount(), before);
}

// A long string's memory is kept for the next long string, and goes back to the system once no
// long string took it for a few seconds: what one large call took does not stay with the process.
TEST(Bstr, AFreedLongStringsMemoryGoesBackWhenNoLongStringTakesIt) {
  const std::wstring text(std::size_t(4) << 20, L'L');  // 16 MiB of characters
  BSTR first = SysAllocString(std::wstring_view(text));
  ASSERT_NE(first, nullptr);
  SysFreeString(first);
  const std::size_t kept = SysKeptLongStringBytes();  // none where strings are not cached
  BSTR again = SysAllocString(std::wstring_view(text));  // takes the kept block
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(BstrToWstring(again), text);
  EXPECT_LT(SysKeptLongStringBytes(), std::max<std::size_t>(kept, 1));
  SysFreeString(again);
  for (int i = 0; i < 200 && SysKeptLongStringBytes() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(SysKeptLongStringBytes(), 0u);
}

// Strings made in one block are whole strings each: their own lengths (null characters within),
// freed one by one on any thread or together, in any order; a string kept after the others went
// stays readable; the room not taken goes back with the block.
TEST(BstrBlock, StringsOfABlockLiveAndGoEachOnTheirOwn) {
  const long before = SysAllocatedCount();
  std::vector<BSTR> made;
  {
    BstrBlock block(6, 12);
    ASSERT_TRUE(block.Ready());
    for (UINT length : {0u, 3u, 5u, 4u}) {
      BSTR s = block.Take(length);
      ASSERT_NE(s, nullptr);
      for (UINT i = 0; i < length; ++i) s[i] = i == 1 ? L'\0' : static_cast<wchar_t>(L'a' + i);
      EXPECT_EQ(s[length], L'\0');
      EXPECT_EQ(SysStringLen(s), length);
      EXPECT_EQ(BstrLengthOf(s), length);
      made.push_back(s);
    }
    EXPECT_EQ(block.Take(1), nullptr);  // twelve characters reserved, twelve taken
    EXPECT_EQ(SysAllocatedCount(), before + 6);  // two strings not handed out yet
  }
  EXPECT_EQ(SysAllocatedCount(), before + 4);
  EXPECT_EQ(BstrToWstring(made[2]), std::wstring(L"a\0cde", 5));
  std::thread([&made] { SysFreeString(made[0]); }).join();
  {
    BstrFreer freer;
    freer.Free(made[1]);
    freer.Free(nullptr);
    BSTR single = SysAllocString(L"by itself");
    freer.Free(single);  // a string of no block goes as SysFreeString has it
    freer.Free(made[3]);
  }
  EXPECT_EQ(SysAllocatedCount(), before + 1);
  EXPECT_EQ(BstrToWstring(made[2]), std::wstring(L"a\0cde", 5));  // the block lives on for it
  BSTR copy = SysAllocStringLen(made[2], SysStringLen(made[2]));
  SysFreeString(made[2]);
  EXPECT_EQ(BstrToWstring(copy), std::wstring(L"a\0cde", 5));
  SysFreeString(copy);
  EXPECT_EQ(SysAllocatedCount(), before);

  BstrBlock none(0, 0);
  EXPECT_FALSE(none.Ready());
  EXPECT_EQ(none.Take(0), nullptr);
  BstrBlock tooMany(1, 2);
  EXPECT_EQ(tooMany.Take(3), nullptr);  // more characters than reserved
  BSTR last = tooMany.Take(2);
  EXPECT_NE(last, nullptr);
  EXPECT_EQ(tooMany.Take(0), nullptr);  // more strings than reserved
  SysFreeString(last);
}

// Blocks are made and given back again and again (their memory is kept for the next ones), from
// threads that free what others made.
TEST(BstrBlock, BlocksComeAndGoAcrossThreads) {
  const long before = SysAllocatedCount();
  for (int round = 0; round < 50; ++round) {
    const std::size_t count = 100 + static_cast<std::size_t>(round) * 37;
    std::vector<BSTR> made;
    {
      BstrBlock block(count, count * 3);
      ASSERT_TRUE(block.Ready());
      for (std::size_t i = 0; i < count; ++i) {
        BSTR s = block.Take(3);
        s[0] = L'x';
        s[1] = static_cast<wchar_t>(L'0' + round % 10);
        s[2] = static_cast<wchar_t>(L'0' + i % 10);
        made.push_back(s);
      }
    }
    std::thread([&made] {
      BstrFreer freer;
      for (std::size_t i = 0; i + 1 < made.size(); ++i) freer.Free(made[i]);
    }).join();
    EXPECT_EQ(made.back()[2], static_cast<wchar_t>(L'0' + (made.size() - 1) % 10));
    SysFreeString(made.back());
  }
  EXPECT_EQ(SysAllocatedCount(), before);
}

// Threads make strings, alone and in blocks, and free at the same time what the others made: the
// strings of one block go on every thread at once, its memory is kept and made into the next
// blocks, and every string reads as it was written until it is freed.
TEST(BstrBlock, StringsOfOneBlockFreedOnSeveralThreadsAtOnce) {
  const long before = SysAllocatedCount();
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  constexpr std::size_t kCount = 400;
  std::atomic<int> wrong{0};
  // Each round every thread makes a block and a few strings of its own and deals them out to all
  // the threads, which check and free them while the others do the same.
  std::vector<std::vector<BSTR>> handed(kThreads);
  std::mutex mu;
  std::condition_variable turn;
  int arrived = 0, generation = 0;
  auto barrier = [&] {
    std::unique_lock lock(mu);
    const int mine = generation;
    if (++arrived == kThreads) {
      arrived = 0;
      ++generation;
      turn.notify_all();
    } else {
      turn.wait(lock, [&] { return generation != mine; });
    }
  };
  auto written = [](BSTR s) {
    const std::size_t length = SysStringLen(s);
    if (length < 2 || s[0] < L'a' || s[0] >= L'a' + kThreads) return false;
    for (std::size_t i = 1; i < length; ++i)
      if (s[i] != static_cast<wchar_t>(L'0' + length % 10)) return false;
    return true;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<BSTR> made;
        {
          BstrBlock block(kCount, kCount * 4);
          for (std::size_t i = 0; i < kCount; ++i) {
            const UINT length = 2 + static_cast<UINT>(i % 3);
            BSTR s = block.Take(length);
            if (!s) break;
            s[0] = static_cast<wchar_t>(L'a' + t);
            for (UINT k = 1; k < length; ++k) s[k] = static_cast<wchar_t>(L'0' + length % 10);
            made.push_back(s);
          }
        }
        for (int i = 2; i < 40; ++i) {
          std::wstring text(static_cast<std::size_t>(i), static_cast<wchar_t>(L'0' + i % 10));
          text[0] = static_cast<wchar_t>(L'a' + t);
          made.push_back(SysAllocString(std::wstring_view(text)));
        }
        {
          std::lock_guard lock(mu);
          for (std::size_t i = 0; i < made.size(); ++i) handed[i % kThreads].push_back(made[i]);
        }
        barrier();
        std::vector<BSTR> mine;
        {
          std::lock_guard lock(mu);
          mine.swap(handed[t]);
        }
        BstrFreer freer;
        for (std::size_t i = 0; i < mine.size(); ++i) {
          if (!written(mine[i])) ++wrong;
          if (i % 2 == 0)
            freer.Free(mine[i]);
          else
            SysFreeString(mine[i]);
        }
        freer.Flush();
        barrier();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(Bstr, ReallocationMayReadFromTheOldText) {
  const long before = SysAllocatedCount();
  BSTR s = SysAllocString(L"hello world");
  ASSERT_TRUE(SysReAllocStringLen(&s, s + 6, 5));
  EXPECT_EQ(BstrToWstring(s), L"world");
  ASSERT_TRUE(SysReAllocString(&s, L"x"));
  EXPECT_EQ(BstrToWstring(s), L"x");
  ASSERT_TRUE(SysReAllocString(&s, nullptr));
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(Bstr, StringForWritingHasItsLengthAndClosingNul) {
  const long before = SysAllocatedCount();
  BSTR s = SysAllocStringForWriting(3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[3], L'\0');
  s[0] = L'a';
  s[1] = L'b';
  s[2] = L'c';
  EXPECT_EQ(BstrToWstring(s), L"abc");
  EXPECT_EQ(SysAllocatedCount(), before + 1);
  SysFreeString(s);
  EXPECT_EQ(SysAllocStringForWriting(0xFFFFFFFFu), nullptr);  // too long
  EXPECT_EQ(SysAllocatedCount(), before);
}

// A string being written grows and shrinks keeping its first characters, whatever sizes it passes
// through (short strings of the cache, long ones the allocator resizes, a long one of megabytes).
TEST(Bstr, StringForWritingResizesKeepingItsText) {
  const long before = SysAllocatedCount();
  const UINT lengths[] = {3, 40, 2, 500, 5000, 3 << 20, 70, 3 << 20, 0, 10};
  BSTR s = nullptr;
  UINT written = 0;
  for (UINT length : lengths) {
    ASSERT_TRUE(SysResizeStringForWriting(&s, length)) << length;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SysStringLen(s), length);
    EXPECT_EQ(s[length], L'\0');
    const UINT kept = std::min(written, length);
    for (UINT i = 0; i < kept; ++i) ASSERT_EQ(s[i], static_cast<wchar_t>(L'a' + i % 26)) << length << " at " << i;
    for (UINT i = kept; i < length; ++i) s[i] = static_cast<wchar_t>(L'a' + i % 26);
    written = length;
    EXPECT_EQ(SysAllocatedCount(), before + 1);
  }
  UINT unchanged = SysStringLen(s);
  EXPECT_FALSE(SysResizeStringForWriting(&s, 0xFFFFFFFFu));  // too long: the string stays
  EXPECT_EQ(SysStringLen(s), unchanged);
  EXPECT_FALSE(SysResizeStringForWriting(nullptr, 1));
  SysFreeString(s);
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(BstrWrapper, NullAndEmptyThroughEveryConstructor) {
  const long before = SysAllocatedCount();
  {
    EXPECT_FALSE(!!_bstr_t());  // default is null
    EXPECT_EQ(_bstr_t().GetBSTR(), nullptr);
    EXPECT_EQ(_bstr_t(static_cast<const wchar_t*>(nullptr)).GetBSTR(), nullptr);
    EXPECT_EQ(_bstr_t(static_cast<const char*>(nullptr)).GetBSTR(), nullptr);
    EXPECT_NE(_bstr_t(L"").GetBSTR(), nullptr);
    EXPECT_NE(_bstr_t("").GetBSTR(), nullptr);
    EXPECT_NE(_bstr_t(std::wstring()).GetBSTR(), nullptr);
    _bstr_t null;
    _bstr_t copyOfNull(null);
    EXPECT_EQ(copyOfNull.GetBSTR(), nullptr);
    _bstr_t empty(L"");
    _bstr_t copyOfEmpty(empty);
    EXPECT_NE(copyOfEmpty.GetBSTR(), nullptr);
    EXPECT_EQ(_bstr_t(nullptr, true).GetBSTR(), nullptr);
    EXPECT_EQ(null.copy(), nullptr);
    // Equality treats null and empty as the same text, as the platform compares.
    EXPECT_TRUE(null == empty);
    EXPECT_TRUE(empty == L"");
    EXPECT_FALSE(empty == L"a");
    // A null variant text stays null, an empty one stays empty.
    EXPECT_EQ(_bstr_t(_variant_t(static_cast<const wchar_t*>(nullptr))).GetBSTR(), nullptr);
    EXPECT_NE(_bstr_t(_variant_t(L"")).GetBSTR(), nullptr);
    // Concatenation of two nulls stays null; anything else is a text.
    EXPECT_EQ((null + null).GetBSTR(), nullptr);
    EXPECT_NE((null + empty).GetBSTR(), nullptr);
  }
  EXPECT_EQ(SysAllocatedCount(), before);
}

TEST(BstrWrapper, OwnsAndTransfersItsText) {
  const long before = SysAllocatedCount();
  {
    _bstr_t a("gr\xC3\xBC\xC3\x9F");  // UTF-8 in
    EXPECT_EQ(a.str(), L"gr\u00FC\u00DF");
    EXPECT_EQ(a.utf8(), "gr\xC3\xBC\xC3\x9F");
    EXPECT_EQ(a.length(), 4u);
    _bstr_t b = a + _bstr_t(L"!");
    EXPECT_EQ(b.str(), L"gr\u00FC\u00DF!");
    b += L" ok";
    EXPECT_EQ(b.str(), L"gr\u00FC\u00DF! ok");
    EXPECT_TRUE(_bstr_t(L"a") < _bstr_t(L"b"));
    BSTR raw = b.Detach();
    EXPECT_EQ(b.GetBSTR(), nullptr);
    _bstr_t owner(raw, false);  // takes it
    EXPECT_EQ(owner.GetBSTR(), raw);
    BSTR* slot = owner.GetAddress();  // frees what is held
    EXPECT_EQ(*slot, nullptr);
    *slot = SysAllocString(L"filled");
    EXPECT_EQ(owner.str(), L"filled");
    _bstr_t moved(std::move(owner));
    EXPECT_EQ(moved.str(), L"filled");
    moved = static_cast<const wchar_t*>(nullptr);
    EXPECT_EQ(moved.GetBSTR(), nullptr);
    moved.Attach(SysAllocString(L"attached"));
    EXPECT_EQ(moved.str(), L"attached");
  }
  EXPECT_EQ(SysAllocatedCount(), before);
}

}  // namespace bstr_test
}  // namespace

// Connection points: advising, firing to every sink, and sinks that change the list while called.
#include "Platform/Com/ConnectionPoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/OleAuto.h"

namespace {
namespace connection_point_test {

// Two outgoing interface ids. The door gets a connection point for each, but only the first has an
// event table. The second fixes the enumeration order and serves as a sink interface the door's
// point does not accept.
constexpr IID DIID_IDoorEvents = MakeGuid("{6C1E2A10-0000-4000-8000-00000000C001}");
constexpr IID DIID_IOtherEvents = MakeGuid("{6C1E2A10-0000-4000-8000-00000000C002}");

// Opened (id 1) takes a LONG and a VARIANT. Closing (id 2) takes one VARIANT_BOOL. The tests treat
// that parameter as written through a reference: a by-value VT_BOOL for it is refused.
constexpr DispMember kDoorEvents[] = {
    DispEvent<void(LONG, VARIANT)>(L"Opened", 1),
    DispEvent<void(VARIANT_BOOL*)>(L"Closing", 2).Bool(0),
};
// The same table goes to sinks, so that handlers can be registered and looked up by name, and to
// Fire, so that arguments are checked and converted before any sink runs.
constexpr DispatchTable kDoorEventsTable(DIID_IDoorEvents, kDoorEvents);

// A non-owning text argument: the _bstr_t lives in the test.
VARIANT Text(const _bstr_t& s) {
  // The returned VARIANT shares the BSTR held by `s`. It must not be passed to VariantClear and
  // must not be used after `s` is gone.
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = s.GetBSTR();
  return x;
}

// A bare interface with its own IID, so that Door has a primary interface for ComObject; it
// declares no methods.
struct IDoor : IUnknown {
  static constexpr IID kIid = MakeGuid("{6C1E2A10-0000-4000-8000-00000000C003}");
};

// The points are added in this order; the enumeration test expects the IDoorEvents point first and
// the IOtherEvents point second.
class Door : public ComObject<IDoor, ConnectionPointContainerImpl> {
 public:
  Door() {
    AddConnectionPoint(DIID_IDoorEvents);
    AddConnectionPoint(DIID_IOtherEvents);
  }
  // FindPoint is dereferenced without a check; the constructor always adds this point.
  ConnectionPoint& Events() { return *FindPoint(DIID_IDoorEvents); }
  int Open(LONG how, const wchar_t* who) {
    // The tests treat the returned count as the number of sinks actually called. That count
    // includes sinks that fail, throw or have no handler, and excludes sinks removed or added
    // while the firing runs.
    return FireEvent(DIID_IDoorEvents, 1, {_variant_t(how), _variant_t(who)});
  }
};

class ConnectionPointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both baselines are taken before the door exists, so TearDown sees only what the test itself
    // left alive.
    bstrBaseline_ = SysAllocatedCount();
    lockBaseline_ = ModuleLockCount();
    door_ = CreateInstance<Door>();
  }
  void TearDown() override {
    // The door must be released before the counts are compared, or its own module lock would show
    // up as a leak.
    door_ = nullptr;
    EXPECT_EQ(ModuleLockCount(), lockBaseline_) << "an object was leaked";
    EXPECT_EQ(SysAllocatedCount(), bstrBaseline_) << "a BSTR was leaked";
  }
  // The door's identity IUnknown is what the free Advise and Unadvise functions take as the
  // source.
  IUnknown* Source() { return door_->Identity(); }

  // A sink that records "<name>:<how>:<who>" for each Opened event.
  ComPtr<EventSink> RecordingSink(const std::wstring& name, std::vector<std::wstring>* log) {
    // The sink is built with the event table. The handler copies `name` and keeps only the `log`
    // pointer, so the vector must outlive the sink. Each handler runs once per Opened event; for
    // example Open(2, L"ann") logs "first:2:ann".
    ComPtr<EventSink> sink = CreateInstance<EventSink>(DIID_IDoorEvents, &kDoorEventsTable);
    sink->On(1, [name, log](std::span<VARIANT> args) {
      log->push_back(name + L":" + VariantDebugText(args[0]) + L":" + VariantDebugText(args[1]));
    });
    return sink;
  }

  long bstrBaseline_ = 0;
  LONG lockBaseline_ = 0;
  ComPtr<Door> door_;
};

TEST_F(ConnectionPointTest, FiringReachesEverySinkInAdviseOrder) {
  std::vector<std::wstring> log;
  EXPECT_EQ(door_->Open(1, L"nobody"), 0) << "no sink, nothing called";
  // The peak count is zero before the first Advise.
  EXPECT_EQ(door_->Events().PeakConnectionCount(), 0u);

  ComPtr<EventSink> first = RecordingSink(L"first", &log);
  DWORD c1 = 0;
  // The free Advise takes the source, the sink and the point's IID, and writes the connection
  // cookie through the last argument.
  ASSERT_EQ(Advise(Source(), first->Identity(), DIID_IDoorEvents, &c1), S_OK);
  EXPECT_EQ(door_->Open(2, L"ann"), 1);
  ComPtr<EventSink> second = RecordingSink(L"second", &log);
  DWORD c2 = 0;
  ASSERT_EQ(Advise(Source(), second->Identity(), DIID_IDoorEvents, &c2), S_OK);
  // Cookies are never zero and are distinct for live connections, so zero can serve as "not
  // connected".
  EXPECT_NE(c1, 0u);
  EXPECT_NE(c2, 0u);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(door_->Open(3, L"bob"), 2);
  // Within one event the sinks are called in the order they were advised; the second sink missed
  // the event fired before it joined.
  EXPECT_EQ(log, (std::vector<std::wstring>{L"first:2:ann", L"first:3:bob", L"second:3:bob"}));

  EXPECT_EQ(Unadvise(Source(), DIID_IDoorEvents, c1), S_OK);
  // A cookie that was already unadvised is refused with CONNECT_E_NOCONNECTION rather than
  // ignored.
  EXPECT_EQ(Unadvise(Source(), DIID_IDoorEvents, c1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(Unadvise(Source(), DIID_IDoorEvents, c2), S_OK);
  EXPECT_EQ(door_->Open(4, L"eve"), 0);
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(door_->Events().ConnectionCount(), 0u);
  // The peak keeps the highest count reached (2) after the current count falls back to 0.
  EXPECT_EQ(door_->Events().PeakConnectionCount(), 2u);
}

TEST_F(ConnectionPointTest, ASinkMayUnadviseItselfWhileCalled) {
  std::vector<std::wstring> log;
  // Created without a table, so its handler can only be registered by DISPID.
  ComPtr<EventSink> once = CreateInstance<EventSink>(DIID_IDoorEvents);
  ComPtr<EventSink> steady = RecordingSink(L"steady", &log);
  EventSink* raw = once.get();
  once->On(1, [raw, &log](std::span<VARIANT>) {
    log.push_back(L"once");
    EXPECT_EQ(raw->Disconnect(), S_OK);
  });
  ASSERT_EQ(once->Connect(Source()), S_OK);
  ASSERT_EQ(steady->Connect(Source()), S_OK);
  once = nullptr;  // only the source holds it now; it must survive its own unadvise

  // Both sinks are called on the first event; afterwards only the steady sink remains.
  EXPECT_EQ(door_->Open(1, L"x"), 2);
  EXPECT_EQ(door_->Open(2, L"y"), 1);
  EXPECT_EQ(log, (std::vector<std::wstring>{L"once", L"steady:1:x", L"steady:2:y"}));
  EXPECT_EQ(steady->Disconnect(), S_OK);
  // Disconnecting a sink that is no longer connected returns S_FALSE, not an error.
  EXPECT_EQ(steady->Disconnect(), S_FALSE);
}

TEST_F(ConnectionPointTest, ASinkUnadvisedDuringTheFiringIsNotCalledAfterwards) {
  std::vector<std::wstring> log;
  ComPtr<EventSink> killer = CreateInstance<EventSink>(DIID_IDoorEvents);
  ComPtr<EventSink> victim = RecordingSink(L"victim", &log);
  ComPtr<EventSink> late = RecordingSink(L"late", &log);
  DWORD victimCookie = 0, lateCookie = 0, killerCookie = 0;
  // The killer is advised first. During the firing it removes the victim, which is later in the
  // list, and advises the late sink.
  killer->On(1, [&](std::span<VARIANT>) {
    log.push_back(L"killer");
    Unadvise(Source(), DIID_IDoorEvents, victimCookie);
    // The cookie guard keeps the second firing from advising the late sink again.
    if (!lateCookie) Advise(Source(), late->Identity(), DIID_IDoorEvents, &lateCookie);
  });
  ASSERT_EQ(Advise(Source(), killer->Identity(), DIID_IDoorEvents, &killerCookie), S_OK);
  ASSERT_EQ(Advise(Source(), victim->Identity(), DIID_IDoorEvents, &victimCookie), S_OK);

  EXPECT_EQ(door_->Open(1, L"a"), 1) << "the victim is gone, the newcomer waits for the next event";
  EXPECT_EQ(door_->Open(2, L"b"), 2);
  // The victim never logs; the late sink hears only the event fired after it joined.
  EXPECT_EQ(log, (std::vector<std::wstring>{L"killer", L"killer", L"late:2:b"}));
  EXPECT_EQ(Unadvise(Source(), DIID_IDoorEvents, killerCookie), S_OK);
  EXPECT_EQ(Unadvise(Source(), DIID_IDoorEvents, lateCookie), S_OK);
}

TEST_F(ConnectionPointTest, AFailingSinkDoesNotStopTheOthers) {
  std::vector<std::wstring> log;
  ComPtr<EventSink> failing = CreateInstance<EventSink>(DIID_IDoorEvents);
  // Handlers may return an HRESULT; this one fails on purpose.
  failing->On(1, [](std::span<VARIANT>) { return E_FAIL; });
  ComPtr<EventSink> deaf = CreateInstance<EventSink>(DIID_IDoorEvents);  // no handler at all
  ComPtr<EventSink> throwing = CreateInstance<EventSink>(DIID_IDoorEvents);
  // The exception must not escape the firing, or the good sink would never run.
  throwing->On(1, [](std::span<VARIANT>) { throw std::runtime_error("boom"); });
  ComPtr<EventSink> good = RecordingSink(L"good", &log);
  for (EventSink* s : {failing.get(), deaf.get(), throwing.get(), good.get()}) ASSERT_EQ(s->Connect(Source()), S_OK);
  // All four sinks count as called, including the failing, deaf and throwing ones.
  EXPECT_EQ(door_->Open(7, L"z"), 4);
  EXPECT_EQ(log, std::vector<std::wstring>{L"good:7:z"});
  for (EventSink* s : {failing.get(), deaf.get(), throwing.get(), good.get()}) EXPECT_EQ(s->Disconnect(), S_OK);
}

TEST_F(ConnectionPointTest, SinksWriteThroughByReferenceArguments) {
  ComPtr<EventSink> veto = CreateInstance<EventSink>(DIID_IDoorEvents, &kDoorEventsTable);
  // Names resolve through the table without regard to case, so "closing" finds Closing. The
  // handler writes through the reference the caller passed.
  ASSERT_TRUE(veto->On(L"closing", [](std::span<VARIANT> args) { *args[0].pboolVal = VARIANT_TRUE; }));
  // A name missing from the table is refused and On returns false.
  EXPECT_FALSE(veto->On(L"Slammed", [](std::span<VARIANT>) {}));
  ASSERT_EQ(veto->Connect(Source()), S_OK);
  VARIANT_BOOL cancel = VARIANT_FALSE;
  // ByRef(SHORT*, VT_BOOL) gives VT_BYREF|VT_BOOL pointing at `cancel`, so the sink's write lands
  // in this local.
  VARIANT arg = ByRef(&cancel, VT_BOOL);
  HRESULT hr = E_FAIL;
  // Firing against the table reports the argument check's result through `hr`, separately from the
  // count of sinks called.
  EXPECT_EQ(door_->Events().Fire(kDoorEventsTable, 2, std::span<const VARIANT>(&arg, 1), &hr), 1);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(cancel, VARIANT_TRUE);
  // A value where the event wants a reference is refused before any sink runs.
  VARIANT byValue;
  VariantInit(&byValue);
  byValue.vt = VT_BOOL;
  byValue.boolVal = VARIANT_FALSE;
  // The count is zero: the check fails before any sink runs. This is the rule CoerceEventArguments
  // applies to out parameters.
  EXPECT_EQ(door_->Events().Fire(kDoorEventsTable, 2, std::span<const VARIANT>(&byValue, 1), &hr), 0);
  EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(veto->Disconnect(), S_OK);
}

TEST_F(ConnectionPointTest, FiringAgainstTheEventTableChecksAndConvertsArguments) {
  std::vector<std::wstring> log;
  // No table on the sink: the conversion comes from the table passed to Fire, not from the sink.
  ComPtr<EventSink> sink = CreateInstance<EventSink>(DIID_IDoorEvents);
  VARTYPE seen = VT_EMPTY;
  sink->On(1, [&](std::span<VARIANT> args) { seen = args[0].vt; });
  ASSERT_EQ(sink->Connect(Source()), S_OK);
  // These _bstr_t objects own the strings that the Text VARIANTs share, so they must live until
  // the last Fire.
  _bstr_t twelve(L"12"), twelveWord(L"twelve"), who(L"who");
  VARIANT args[] = {Text(twelve), Text(who)};
  HRESULT hr = S_OK;
  EXPECT_EQ(door_->Events().Fire(kDoorEventsTable, 1, std::span<const VARIANT>(args, 2), &hr), 1);
  EXPECT_EQ(hr, S_OK);
  // The text "12" reached the sink converted to VT_I4, because Opened declares a LONG first.
  EXPECT_EQ(seen, VT_I4);
  // One argument where Opened needs two: no sink is called.
  EXPECT_EQ(door_->Events().Fire(kDoorEventsTable, 1, std::span<const VARIANT>(args, 1), &hr), 0);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  VARIANT bad[] = {Text(twelveWord), Text(who)};
  // "twelve" cannot become a LONG, so the firing is refused with DISP_E_TYPEMISMATCH.
  EXPECT_EQ(door_->Events().Fire(kDoorEventsTable, 1, std::span<const VARIANT>(bad, 2), &hr), 0);
  EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
  // Id 9 is not in the table, so the firing is refused with DISP_E_MEMBERNOTFOUND.
  EXPECT_EQ(door_->Events().Fire(kDoorEventsTable, 9, std::span<const VARIANT>(args, 2), &hr), 0);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(sink->Disconnect(), S_OK);
}

TEST_F(ConnectionPointTest, FiringWhileOtherThreadsAdviseAndUnadviseIsSafe) {
  std::atomic<int> calls{0};
  ComPtr<EventSink> steady = CreateInstance<EventSink>(DIID_IDoorEvents);
  steady->On(1, [&](std::span<VARIANT>) { ++calls; });
  ASSERT_EQ(steady->Connect(Source()), S_OK);
  constexpr int kFires = 2000;
  std::atomic<bool> firing{true};
  // The churn thread keeps advising and unadvising fresh sinks, so both firing threads see the
  // connection list change under them.
  std::thread churn([&] {
    while (firing) {
      ComPtr<EventSink> passing = CreateInstance<EventSink>(DIID_IDoorEvents);
      passing->On(1, [](std::span<VARIANT>) {});
      DWORD cookie = 0;
      if (SUCCEEDED(Advise(Source(), passing->Identity(), DIID_IDoorEvents, &cookie)))
        Unadvise(Source(), DIID_IDoorEvents, cookie);
    }
  });
  std::thread fireB([&] {
    for (int i = 0; i < kFires; ++i) door_->Open(i, L"b");
  });
  // The steady sink is connected throughout, so every firing reaches at least one sink.
  for (int i = 0; i < kFires; ++i) EXPECT_GE(door_->Open(i, L"a"), 1);
  fireB.join();
  // Churn is stopped only after both firing loops finish, so it overlaps every firing.
  firing = false;
  churn.join();
  // The steady sink was called once for each event from both threads, so none was lost to the
  // concurrent list changes.
  EXPECT_EQ(calls.load(), 2 * kFires) << "the steady sink hears every event";
  EXPECT_EQ(steady->Disconnect(), S_OK);
  EXPECT_EQ(door_->Events().ConnectionCount(), 0u);
}

TEST_F(ConnectionPointTest, AdviseRefusesSinksWithoutTheInterfaceAndUnknownPoints) {
  ComPtr<EventSink> wrong = CreateInstance<EventSink>(DIID_IOtherEvents);
  // The cookie is preset to a nonzero value to show that a refused Advise zeroes it.
  DWORD cookie = 77;
  // This sink answers only IOtherEvents, so the door's IDoorEvents point refuses it.
  EXPECT_EQ(Advise(Source(), wrong->Identity(), DIID_IDoorEvents, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  constexpr IID unknown = MakeGuid("{6C1E2A10-0000-4000-8000-00000000C0FF}");
  // An IID with no point on the source gives CONNECT_E_NOCONNECTION.
  EXPECT_EQ(Advise(Source(), wrong->Identity(), unknown, &cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(Unadvise(Source(), DIID_IDoorEvents, 0), CONNECT_E_NOCONNECTION);
  ComPtr<EventSink> notASource = CreateInstance<EventSink>(DIID_IDoorEvents);
  // A sink is not a connection point container, so using it as a source gives E_NOINTERFACE.
  EXPECT_EQ(Advise(notASource->Identity(), wrong->Identity(), DIID_IDoorEvents, &cookie), E_NOINTERFACE);
  EXPECT_EQ(door_->Events().ConnectionCount(), 0u);
  // Refused Advise calls leave both the current count and the peak count untouched.
  EXPECT_EQ(door_->Events().PeakConnectionCount(), 0u);
}

TEST_F(ConnectionPointTest, PointsAndConnectionsCanBeEnumerated) {
  ComPtr<IConnectionPointContainer> container = door_.As<IConnectionPointContainer>();
  ASSERT_TRUE(container);
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
  IConnectionPoint* got[3] = {};
  ULONG fetched = 0;
  // Three requested with two available: Next returns S_FALSE and reports the real count.
  EXPECT_EQ(points->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  IID iid{};
  EXPECT_EQ(got[1]->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID_IOtherEvents);
  ComPtr<IConnectionPointContainer> back;
  EXPECT_EQ(got[0]->GetConnectionPointContainer(back.put()), S_OK);
  // A point leads back to the same container pointer the test queried.
  EXPECT_EQ(back.get(), container.get());
  // Each fetched point came with a reference, which the test must release or TearDown reports a
  // leak.
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();

  ComPtr<EventSink> a = CreateInstance<EventSink>(DIID_IDoorEvents);
  ComPtr<EventSink> b = CreateInstance<EventSink>(DIID_IDoorEvents);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID_IDoorEvents, point.put()), S_OK);
  DWORD ca = 0, cb = 0;
  ASSERT_EQ(point->Advise(a->Identity(), &ca), S_OK);
  ASSERT_EQ(point->Advise(b->Identity(), &cb), S_OK);
  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
  CONNECTDATA cd[2] = {};
  // Connections are enumerated in advise order.
  ASSERT_EQ(connections->Next(2, cd, &fetched), S_OK);
  EXPECT_EQ(cd[0].dwCookie, ca);
  EXPECT_EQ(cd[1].dwCookie, cb);
  // Each CONNECTDATA carries a sink reference of its own that the caller releases.
  for (CONNECTDATA& d : cd) d.pUnk->Release();
  EXPECT_EQ(point->Unadvise(ca), S_OK);
  EXPECT_EQ(point->Unadvise(cb), S_OK);
}

TEST_F(ConnectionPointTest, AHeldConnectionPointKeepsTheSourceAlive) {
  ComPtr<IConnectionPoint> point;
  {
    ComPtr<IConnectionPointContainer> container = door_.As<IConnectionPointContainer>();
    // The container goes out of scope here; only `point` refers to the source afterwards.
    ASSERT_EQ(container->FindConnectionPoint(DIID_IDoorEvents, point.put()), S_OK);
  }
  LONG live = ModuleLockCount();
  door_ = nullptr;
  // Dropping the door's last ComPtr does not free it, because the held point keeps the source
  // alive.
  EXPECT_EQ(ModuleLockCount(), live) << "the point shares the source's count";
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  point = nullptr;
  // Releasing the point frees the door, and the lock count drops by one.
  EXPECT_EQ(ModuleLockCount(), live - 1);
}

TEST_F(ConnectionPointTest, TheSinkAnswersTheOutgoingInterfaceAndNamesFromItsTable) {
  ComPtr<EventSink> sink = CreateInstance<EventSink>(DIID_IDoorEvents, &kDoorEventsTable);
  void* p = nullptr;
  // The sink answers QueryInterface for the outgoing interface it was built for.
  ASSERT_EQ(sink->QueryInterface(DIID_IDoorEvents, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
  EXPECT_EQ(sink->QueryInterface(DIID_IOtherEvents, &p), E_NOINTERFACE);
  ComPtr<IDispatch> disp = sink.As<IDispatch>();
  // Name lookup goes through the table and ignores case, so "OPENED" gives id 1.
  EXPECT_EQ(DispatchIdOfName(disp.get(), L"OPENED"), 1);
  EXPECT_EQ(DispatchIdOfName(disp.get(), L"Shut"), DISPID_UNKNOWN);
  // Named arguments are not part of events.
  _variant_t v(1);
  DISPID named = 0;
  // One argument that is also named with DISPID 0.
  DISPPARAMS params{&v, &named, 1, 1};
  EXPECT_EQ(disp->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_NONAMEDARGS);
}

}  // namespace connection_point_test
}  // namespace

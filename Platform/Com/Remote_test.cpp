#include "Platform/Com/Remote.h"

#include <fcntl.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Channel.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Endpoint.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Rot.h"
#include "Platform/Com/Wire.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Platform/Com/testsupport/RawPeer.h"
#include "Platform/Com/testsupport/RemoteTestObjects.h"
#include "Platform/Com/testsupport/TempRegistry.h"
#include "Platform/Win/testsupport/EndedProcess.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/ProcessEnd.h"

extern char** environ;

namespace {
namespace remote_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The tests of this program publish class objects and running objects: a folder of endpoints of
// the program's own keeps them from other programs of the user (tests that make a registry of their
// own also get a folder of their own, TempRegistry.h).
class PrivateEndpoints : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "com-endpoints-XXXXXX").string();
    if (::mkdtemp(pattern.data())) folder_ = pattern;
    ::setenv("PLATFORM_COM_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};
[[maybe_unused]] ::testing::Environment* const kPrivateEndpoints =
    ::testing::AddGlobalTestEnvironment(new PrivateEndpoints);

// Runs the thread's messages until `done` holds or the time is up; whether it came to hold.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg{};
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Whether a process has ended (gone, or a zombie nobody reaped yet).
bool Ended(pid_t pid) { return HasProcessEnded(pid); }

using localservertest::EndsWithin;

// ---- Deep comparison of VARIANTs ---------------------------------------------------------------

bool Same(const VARIANT& a, const VARIANT& b);

std::size_t StorageBytes(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return 8;
  }
}

bool SameBstr(BSTR a, BSTR b) {
  if (!a || !b) return a == b;  // null and empty differ
  return SysStringLen(a) == SysStringLen(b) && std::memcmp(a, b, SysStringLen(a) * sizeof(OLECHAR)) == 0;
}

bool SameElement(VARTYPE vt, const void* a, const void* b) {
  switch (vt) {
    case VT_BSTR: return SameBstr(*static_cast<const BSTR*>(a), *static_cast<const BSTR*>(b));
    case VT_VARIANT: return Same(*static_cast<const VARIANT*>(a), *static_cast<const VARIANT*>(b));
    case VT_UNKNOWN: case VT_DISPATCH: return *static_cast<IUnknown* const*>(a) == *static_cast<IUnknown* const*>(b);
    default: return std::memcmp(a, b, StorageBytes(vt)) == 0;
  }
}

bool SameArray(const SAFEARRAY* a, const SAFEARRAY* b) {
  if (!a || !b) return a == b;
  if (a->cDims != b->cDims || a->vt != b->vt) return false;
  std::size_t count = 1;
  for (USHORT d = 0; d < a->cDims; ++d) {
    if (a->rgsabound[d].cElements != b->rgsabound[d].cElements || a->rgsabound[d].lLbound != b->rgsabound[d].lLbound)
      return false;
    count *= a->rgsabound[d].cElements;
  }
  for (std::size_t i = 0; i < count; ++i)
    if (!SameElement(a->vt, static_cast<const char*>(a->pvData) + i * a->cbElements,
                     static_cast<const char*>(b->pvData) + i * b->cbElements))
      return false;
  return true;
}

bool Same(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  if (a.vt & VT_ARRAY) return SameArray(a.parray, b.parray);
  if (a.vt == VT_EMPTY || a.vt == VT_NULL) return true;
  return SameElement(a.vt, &a.llVal, &b.llVal);
}

// An array of the element type with the bounds (count, lower bound) per dimension, the first
// first; each element set by `fill` from its running number.
_variant_t MakeArray(VARTYPE vt, std::vector<std::pair<ULONG, LONG>> dims, const std::function<void(void*, int)>& fill) {
  std::vector<SAFEARRAYBOUND> bounds;
  for (auto [count, lower] : dims) bounds.push_back({count, lower});
  SAFEARRAY* psa = SafeArrayCreate(vt, static_cast<UINT>(bounds.size()), bounds.data());
  std::size_t count = 1;
  for (auto [c, l] : dims) count *= c;
  for (std::size_t i = 0; i < count; ++i) fill(static_cast<char*>(psa->pvData) + i * psa->cbElements, static_cast<int>(i));
  VARIANT v;
  v.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
  v.parray = psa;
  return _variant_t(v, false);
}

// A large table (beyond what goes through the socket), of `rows` rows of two string cells.
_variant_t LargeTable(int rows) {
  return MakeArray(VT_VARIANT, {{2, 0}, {static_cast<ULONG>(rows), 1}}, [](void* p, int i) {
    static_cast<VARIANT*>(p)->vt = VT_BSTR;
    static_cast<VARIANT*>(p)->bstrVal = SysAllocString(std::wstring_view(L"cell " + std::to_wstring(i)));
  });
}

_variant_t NullBstr() {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = nullptr;
  return _variant_t(v, false);
}

_variant_t Typed(VARTYPE vt, LONGLONG bits) {
  VARIANT v;
  std::memset(static_cast<void*>(&v), 0, sizeof v);
  v.vt = vt;
  v.llVal = bits;
  return _variant_t(v, false);
}

// The object's identity (its IUnknown).
ComPtr<IUnknown> IdentityOf(IUnknown* object) {
  ComPtr<IUnknown> identity;
  if (object) object->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(identity.put()));
  return identity;
}

// The references an object holds.
ULONG ReferencesOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// ---- An apartment of this process that serves TestRemote through its endpoint ----------------------

class ServerThread {
 public:
  // Serves `factory`'s objects as the class `clsid` (TestRemote's by default).
  explicit ServerThread(const CLSID& clsid = CLSID_TestRemote, ComPtr<IClassFactory> factory = TestRemoteFactory()) {
    HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready, clsid, factory] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      id_ = GetCurrentThreadId();
      registered_ = CoRegisterClassObject(clsid, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
      SetEvent(ready);
      MSG msg{};
      while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
      CoRevokeClassObject(cookie_);
      CoUninitialize();
    });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }
  ~ServerThread() {
    PostThreadMessage(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  HRESULT Registered() const { return registered_; }
  DWORD Id() const { return id_; }

 private:
  std::thread thread_;
  DWORD id_ = 0;
  DWORD cookie_ = 0;
  HRESULT registered_ = E_FAIL;
};

// A TestRemote served by another apartment of this process, reached through a connection to this
// process's own endpoint, so that every call crosses a socket.
class RemoteCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    server_ = std::make_unique<ServerThread>();
    ASSERT_EQ(server_->Registered(), S_OK) << WideToUtf8(GetLastActivationError());
    ASSERT_EQ(GetComEndpoint(&endpoint_), S_OK);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObjectAt(endpoint_, CLSID_TestRemote, IClassFactory::kIid, reinterpret_cast<void**>(factory.put())),
              S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestRemote, reinterpret_cast<void**>(remote_.put())), S_OK);
  }
  void TearDown() override {
    remote_ = nullptr;
    EXPECT_TRUE(PumpUntil([] { return g_testRemotesAlive == 0; })) << "objects left: " << g_testRemotesAlive;
    server_.reset();
    CoUninitialize();
  }

  TempRegistry registry_;  // with a folder of endpoints of its own
  std::unique_ptr<ServerThread> server_;
  std::string endpoint_;
  ComPtr<ITestRemote> remote_;
};

TEST_F(RemoteCalls, ValuesCrossWhole) {
  DECIMAL dec{0, 4, DECIMAL_NEG, 7, 123456789012345ull};
  const _variant_t table = MakeArray(VT_VARIANT, {{3, 1}, {2, -4}}, [](void* p, int i) {
    auto* v = static_cast<VARIANT*>(p);
    if (i % 2) {
      v->vt = VT_BSTR;
      v->bstrVal = SysAllocString(std::wstring_view(L"cell " + std::to_wstring(i)));
    } else {
      v->vt = VT_I4;
      v->lVal = i;
    }
  });
  struct Case {
    const char* what;
    _variant_t value;
  } cases[] = {
      {"a null BSTR", NullBstr()},
      {"an empty BSTR", _variant_t(L"")},
      {"a BSTR with a NUL and a character beyond 16 bits", _variant_t(std::wstring(L"a\0b\U0001F600", 4))},
      {"nothing", _variant_t()},
      {"null", Typed(VT_NULL, 0)},
      {"VT_I1", Typed(VT_I1, -5)},
      {"VT_UI1", Typed(VT_UI1, 250)},
      {"VT_I2", Typed(VT_I2, -32000)},
      {"VT_UI2", Typed(VT_UI2, 65000)},
      {"VT_I4", Typed(VT_I4, INT32_MIN)},
      {"VT_UI4", Typed(VT_UI4, 4000000000ll)},
      {"VT_I8", Typed(VT_I8, INT64_MIN)},
      {"VT_UI8", Typed(VT_UI8, -1)},
      {"VT_INT", Typed(VT_INT, -7)},
      {"VT_UINT", Typed(VT_UINT, 7)},
      {"VT_R4", _variant_t(1.5f)},
      {"VT_R8", _variant_t(-2.25e300)},
      {"VT_CY", _variant_t(CY{123456789})},
      {"VT_DATE", _variant_t(45000.75, VT_DATE)},
      {"VT_BOOL", _variant_t(true)},
      {"VT_ERROR", Typed(VT_ERROR, E_ACCESSDENIED)},
      {"VT_DECIMAL", _variant_t(dec)},
      {"strings with null and empty ones", MakeArray(VT_BSTR, {{4, 0}}, [](void* p, int i) {
         static const wchar_t* texts[] = {L"one", nullptr, L"", L"four"};
         *static_cast<BSTR*>(p) = texts[i] ? SysAllocString(texts[i]) : nullptr;
       })},
      {"a table with lower bounds 1 and -4", table},
      {"three dimensions of numbers", MakeArray(VT_I4, {{2, 0}, {3, 5}, {4, -1}}, [](void* p, int i) {
         *static_cast<LONG*>(p) = i * 7;
       })},
      {"no elements", MakeArray(VT_R8, {{0, 0}}, [](void*, int) {})},
      {"a table larger than what crosses the socket", LargeTable(5000)},
      {"a table larger than the first segment", LargeTable(40000)},
      {"a table that fits the segments made", LargeTable(4000)},
      {"arrays in arrays", MakeArray(VT_VARIANT, {{2, 0}}, [](void* p, int i) {
         _variant_t inner = MakeArray(VT_VARIANT, {{2, 0}}, [i](void* q, int k) {
           _variant_t leaf = MakeArray(VT_BSTR, {{1, 3}}, [i, k](void* r, int) {
             *static_cast<BSTR*>(r) = SysAllocString(std::wstring_view(std::to_wstring(i * 10 + k)));
           });
           *static_cast<VARIANT*>(q) = leaf.Detach();
         });
         *static_cast<VARIANT*>(p) = inner.Detach();
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(remote_->Echo(c.value, &copy), S_OK);
    EXPECT_TRUE(Same(c.value, copy));
    VariantClear(&copy);
  }

  // A null array keeps its element type; late-bound by name, the same.
  VARIANT none;
  none.vt = VT_ARRAY | VT_VARIANT;
  none.parray = nullptr;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(remote_->Echo(none, &copy), S_OK);
  EXPECT_EQ(copy.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(copy.parray, nullptr);
  _variant_t byName;
  ASSERT_EQ(DispatchInvoke(remote_.get(), L"Echo", DISPATCH_METHOD, {table}, &byName), S_OK);
  EXPECT_TRUE(Same(table, byName));
}

TEST_F(RemoteCalls, CppCallersCallThroughTheInterface) {
  BSTR text = SysAllocString(L"go");
  LONG number = 41;
  ASSERT_EQ(remote_->Bump(&text, &number), S_OK);
  EXPECT_EQ(BstrToWstring(text), L"go!");
  EXPECT_EQ(number, 42);
  SysFreeString(text);

  ASSERT_EQ(remote_->put_Name(_bstr_t(L"renamed")), S_OK);
  _bstr_t name;
  ASSERT_EQ(remote_->get_Name(name.GetAddress()), S_OK);
  EXPECT_EQ(name.str(), L"renamed");

  BSTR head = nullptr;
  VARIANT rest;
  VariantInit(&rest);
  ASSERT_EQ(remote_->Split(_bstr_t(L"first second"), &head, &rest), S_OK);
  EXPECT_EQ(BstrToWstring(head), L"first");
  EXPECT_EQ(rest.vt, VT_BSTR);
  EXPECT_EQ(BstrToWstring(rest.bstrVal), L"second");
  SysFreeString(head);
  VariantClear(&rest);

  // An interface out-parameter arrives as a proxy of the new object, answering the interface.
  ComPtr<ITestRemote> child;
  ASSERT_EQ(remote_->Child(child.put()), S_OK);
  ASSERT_TRUE(child);
  ASSERT_EQ(child->put_Name(_bstr_t(L"child")), S_OK);
  ASSERT_EQ(child->get_Name(name.GetAddress()), S_OK);
  EXPECT_EQ(name.str(), L"child");
  EXPECT_TRUE(PumpUntil([] { return g_testRemotesAlive == 2; }));

  // One identity per object, whatever interface is asked.
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(child->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(a.put())), S_OK);
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(child->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(dispatch.put())), S_OK);
  ASSERT_EQ(dispatch->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(b.put())), S_OK);
  EXPECT_EQ(a.get(), b.get());
  DWORD pid = 0;
  EXPECT_EQ(GetObjectServerProcessId(child.get(), &pid), S_OK);
  EXPECT_EQ(pid, static_cast<DWORD>(::getpid()));  // this process served itself through its endpoint
  EXPECT_EQ(GetObjectServerProcessId(TestRemoteFactory().get(), &pid), E_INVALIDARG);

  // Late-bound with by-reference arguments.
  BSTR late = SysAllocString(L"x");
  LONG count = 1;
  ASSERT_EQ(DispatchInvoke(remote_.get(), L"Bump", DISPATCH_METHOD, {ByRef(&late), ByRef(&count)}, nullptr), S_OK);
  EXPECT_EQ(BstrToWstring(late), L"x!");
  EXPECT_EQ(count, 2);
  SysFreeString(late);

  // A null out-pointer cannot cross; an interface the object lacks is refused.
  EXPECT_EQ(remote_->Bump(nullptr, &count), RPC_X_NULL_REF_POINTER);
  ComPtr<IEnumVARIANT> none;
  EXPECT_EQ(remote_->QueryInterface(IEnumVARIANT::kIid, reinterpret_cast<void**>(none.put())), E_NOINTERFACE);
  child = nullptr;
  a = nullptr;
  b = nullptr;
  dispatch = nullptr;
  EXPECT_TRUE(PumpUntil([] { return g_testRemotesAlive == 1; }));  // released in its apartment
}

// A value passed in and out comes back as the object left it, read over the caller's own: a table
// that keeps its bounds keeps its descriptor, and a string cell of the length that comes back its
// memory; a value of another shape is replaced.
TEST_F(RemoteCalls, ValuesPassedInAndOutComeBackAsTheObjectLeftThem) {
  auto cells = [](std::vector<_variant_t> values) {
    return MakeArray(VT_VARIANT, {{3, 1}, {2, -4}}, [&](void* p, int i) { VariantCopy(static_cast<VARIANT*>(p), &values[i]); });
  };
  const std::vector<_variant_t> sent = {_variant_t(L"abc"), _variant_t(L"de"), NullBstr(), _variant_t(7L), _variant_t(L""), _variant_t(L"xyz")};
  const _variant_t expected = cells({_variant_t(L"cba"), _variant_t(L"de!"), NullBstr(), _variant_t(7L), _variant_t(L""), _variant_t(L"xyz!")});

  _variant_t table = cells(sent);
  SAFEARRAY* const descriptor = table.parray;
  BSTR const firstCell = static_cast<VARIANT*>(table.parray->pvData)[0].bstrVal;
  ASSERT_EQ(remote_->Mark(&table), S_OK);
  EXPECT_TRUE(Same(table, expected));
  EXPECT_EQ(table.parray, descriptor);
  EXPECT_EQ(static_cast<VARIANT*>(table.parray->pvData)[0].bstrVal, firstCell);

  // The same by name, through IDispatch.
  _variant_t byName = cells(sent);
  ASSERT_EQ(DispatchInvoke(remote_.get(), L"Mark", DISPATCH_METHOD, {ByRef(&byName)}, nullptr), S_OK);
  EXPECT_TRUE(Same(byName, expected));

  _variant_t text(L"go");
  ASSERT_EQ(remote_->Mark(&text), S_OK);
  EXPECT_TRUE(Same(text, _variant_t(L"go!")));

  const _variant_t ab = MakeArray(VT_VARIANT, {{2, 1}}, [](void* p, int i) {
    auto* v = static_cast<VARIANT*>(p);
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocString(i == 0 ? L"a" : L"b");
  });
  for (_variant_t other : {MakeArray(VT_I4, {{3, 0}}, [](void* p, int i) { *static_cast<LONG*>(p) = i; }),
                           MakeArray(VT_BSTR, {{5, 0}}, [](void*, int) {}), _variant_t(3L), _variant_t()}) {
    ASSERT_EQ(remote_->Mark(&other), S_OK);
    EXPECT_TRUE(Same(other, ab));
  }
}

TEST_F(RemoteCalls, FailuresCrossWithTheirDescription) {
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(remote_->Fail(E_ACCESSDENIED, _bstr_t(L"no way")), E_ACCESSDENIED);
  ComPtr<IErrorInfo> error;
  ASSERT_EQ(GetErrorInfo(0, error.put()), S_OK);
  _bstr_t description, source;
  error->GetDescription(description.GetAddress());
  error->GetSource(source.GetAddress());
  EXPECT_EQ(description.str(), L"no way");
  EXPECT_EQ(source.str(), L"TestRemote");

  DispatchFailure failure;
  EXPECT_EQ(DispatchInvoke(remote_.get(), L"Fail", DISPATCH_METHOD, {_variant_t(static_cast<LONG>(E_FAIL)), _variant_t(L"bad")},
                           nullptr, &failure),
            E_FAIL);
  EXPECT_EQ(failure.invokeResult, DISP_E_EXCEPTION);
  EXPECT_EQ(failure.description, L"bad");
  EXPECT_EQ(DispatchInvoke(remote_.get(), L"NoSuchMember", DISPATCH_METHOD, {}, nullptr), DISP_E_UNKNOWNNAME);
}

TEST_F(RemoteCalls, ObjectsCrossBothWaysAndComeBackAsThemselves) {
  auto local = CreateInstance<TestRemote>();
  ComPtr<IUnknown> back;
  ASSERT_EQ(remote_->Keep(local->Identity(), back.put()), S_OK);
  EXPECT_EQ(back.get(), local->Identity());  // a proxy over there, itself again here

  ComPtr<ITestRemote> child;
  ASSERT_EQ(remote_->Child(child.put()), S_OK);
  ComPtr<IUnknown> childIdentity, same;
  child->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(childIdentity.put()));
  ASSERT_EQ(remote_->Keep(childIdentity.get(), same.put()), S_OK);
  EXPECT_EQ(same.get(), childIdentity.get());  // the object of over there, the same proxy here
}

TEST_F(RemoteCalls, ACallBackRunsOnTheWaitingThreadDuringTheCall) {
  const DWORD self = GetCurrentThreadId();
  auto sink = CreateInstance<EventSink>(DIID_TestRemoteEvents);
  DWORD ranOn = 0;
  std::wstring got;
  sink->On(1, [&](std::span<VARIANT> args) {
    ranOn = GetCurrentThreadId();
    got = args.size() == 1 && args[0].vt == VT_BSTR ? BstrToWstring(args[0].bstrVal) : L"?";
  });
  VARIANT answer;
  VariantInit(&answer);
  ASSERT_EQ(remote_->CallBack(sink.get(), _variant_t(L"ping"), &answer), S_OK);
  EXPECT_EQ(ranOn, self);
  EXPECT_EQ(got, L"ping");
  EXPECT_NE(server_->Id(), self);
}

// While a call waits for its reply, the calling thread runs what other threads of its process post
// to it: here the server's thread is held until a call posted to the caller's thread has run.
TEST_F(RemoteCalls, TheCallingThreadRunsWhatIsPostedToItWhileItWaits) {
  HANDLE released = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> callDone{false};
  bool ranDuringCall = false;
  ASSERT_TRUE(PostThreadCall(server_->Id(), [released] { WaitForSingleObject(released, 10000); }));
  const DWORD self = GetCurrentThreadId();
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);  // the call below waits by now, most likely
    PostThreadCall(self, [&] {
      ranDuringCall = !callDone;
      SetEvent(released);
    });
  });
  BSTR name = nullptr;
  EXPECT_EQ(remote_->get_Name(&name), S_OK);
  callDone = true;
  poster.join();
  SysFreeString(name);
  EXPECT_TRUE(ranDuringCall);
  CloseHandle(released);
}

// What another caller does on a thread of its own: in an apartment of its own it creates an object of
// `clsid` through `endpoint`, names it and reads the name back into `nameBack`. The result is the
// first call that failed, or the last call's.
HRESULT NameAnObjectOfItsOwn(const std::string& endpoint, REFCLSID clsid, const wchar_t* name,
                             std::wstring* nameBack) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HRESULT hr;
  {
    ComPtr<IClassFactory> factory;
    ComPtr<ITestRemote> own;
    hr = CoGetClassObjectAt(endpoint, clsid, IClassFactory::kIid, reinterpret_cast<void**>(factory.put()));
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_ITestRemote, reinterpret_cast<void**>(own.put()));
    if (SUCCEEDED(hr)) hr = own->put_Name(_bstr_t(name));
    BSTR read = nullptr;
    if (SUCCEEDED(hr)) hr = own->get_Name(&read);
    *nameBack = BstrToWstring(read);
    SysFreeString(read);
  }
  CoUninitialize();
  return hr;
}

TEST_F(RemoteCalls, AnotherCallersCallRunsWhileTheServerWaitsInsideACall) {
  // The server's thread sits in CallBack, waiting for this thread's sink; meanwhile another caller
  // (a thread of its own with objects of its own) calls the server, and the sink answers only once
  // that call came back. A server that served no calls while it waits would hold both until the
  // time-out.
  auto sink = CreateInstance<EventSink>(DIID_TestRemoteEvents);
  HRESULT otherCall = E_UNEXPECTED;  // until the other caller ran
  std::wstring otherName;
  sink->On(1, [&](std::span<VARIANT>) {
    HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread other([&, done] {
      otherCall = NameAnObjectOfItsOwn(endpoint_, CLSID_TestRemote, L"other", &otherName);
      SetEvent(done);
    });
    const bool came = WaitForSingleObject(done, 10000) == WAIT_OBJECT_0;
    if (!came) ADD_FAILURE() << "the other caller's call did not run while the server waited";
    other.join();
    CloseHandle(done);
  });
  VARIANT answer;
  VariantInit(&answer);
  ASSERT_EQ(remote_->CallBack(sink.get(), _variant_t(L"ping"), &answer), S_OK);
  VariantClear(&answer);
  EXPECT_EQ(otherCall, S_OK);
  EXPECT_EQ(otherName, L"other");
}

TEST_F(RemoteCalls, CallsNestedPastTheBoundAreRejectedAndTheThreadsGoOn) {
  // Each callback answers with a new call: the server's thread serves them one inside another
  // until the bound (64 by default), then answers the next at once without making it. An object
  // given up at the deepest level still goes back to its apartment.
  ComPtr<ITestRemote> child;
  ASSERT_EQ(remote_->Child(child.put()), S_OK);
  ASSERT_EQ(g_testRemotesAlive, 2);
  auto sink = CreateInstance<EventSink>(DIID_TestRemoteEvents);
  int depth = 0, deepest = 0;
  HRESULT refused = S_OK;
  bool released = false;
  sink->On(1, [&](std::span<VARIANT>) {
    // A layer without the bound takes the threads' stacks at some thousand levels; this stops first.
    if (++depth > 200) return;
    deepest = std::max(deepest, depth);
    VARIANT answer;
    VariantInit(&answer);
    const HRESULT hr = remote_->CallBack(sink.get(), _variant_t(L"again"), &answer);
    VariantClear(&answer);
    if (FAILED(hr) && refused == S_OK) {
      refused = hr;
      child = nullptr;
      released = PumpUntil([] { return g_testRemotesAlive == 1; });
    }
  });
  VARIANT answer;
  VariantInit(&answer);
  EXPECT_EQ(remote_->CallBack(sink.get(), _variant_t(L"ping"), &answer), S_OK);
  VariantClear(&answer);
  EXPECT_EQ(refused, RPC_E_CALL_REJECTED);
  EXPECT_EQ(deepest, 64);
  EXPECT_TRUE(released);
  // Both threads serve on.
  BSTR text = SysAllocString(L"x");
  LONG number = 1;
  EXPECT_EQ(remote_->Bump(&text, &number), S_OK);
  EXPECT_EQ(number, 2);
  SysFreeString(text);
}

// A table of a million empty cells travels in a few bytes a cell and takes a VARIANT a cell once
// decoded: while the object runs, the layer counts each call's decoded arguments, and no longer its
// frame; once the calls are over, nothing of them is counted.
TEST_F(RemoteCalls, ACallCountsItsDecodedArgumentsInsteadOfItsFrameWhileItRunsAndNothingOnceOver) {
  constexpr ULONG kCells = 1u << 20;
  const _variant_t table = MakeArray(VT_VARIANT, {{kCells, 0}}, [](void*, int) {});
  const std::size_t decoded = std::size_t{kCells} * sizeof(VARIANT);
  const std::size_t before = remote::Held();
  auto sink = CreateInstance<EventSink>(DIID_TestRemoteEvents);
  std::size_t during = 0;
  sink->On(1, [&](std::span<VARIANT>) { during = remote::Held() - before; });
  VARIANT answer;
  VariantInit(&answer);
  ASSERT_EQ(remote_->CallBack(sink.get(), table, &answer), S_OK);
  VariantClear(&answer);
  // Two calls run meanwhile, each holding the table decoded: CallBack in the server's apartment and
  // the event in this one, each counting its VARIANTs and the table's bytes as they came (four a
  // cell), not its frame besides.
  const std::size_t came = std::size_t{kCells} * 4;
  EXPECT_GE(during, 2 * decoded);
  EXPECT_LT(during, 2 * (decoded + came) + came / 2);
  EXPECT_TRUE(PumpUntil([&] { return remote::Held() == before; })) << remote::Held() - before << " bytes still held";
}

// The layer's own operations refuse a class, interface or member name beyond 64 Ki characters before
// they decode it (a peer writes a few bytes of its length and leaves the rest to the server); a name
// at the bound is decoded and looked up as any other. The connection goes on.
TEST_F(RemoteCalls, NamesBeyondTheBoundAreRefusedBeforeTheyAreDecoded) {
  const int fd = rawpeer::Connect(endpoint_);
  ASSERT_GE(fd, 0);
  const std::uint64_t factory = rawpeer::TakeClassObject(fd, CLSID_TestRemote);
  ASSERT_NE(factory, 0u);
  const std::vector<std::uint8_t> create =
      rawpeer::MethodCall(2, factory, IClassFactory::kIid, wire::method::kCreateInstance, GuidToString(IID_ITestRemote));
  ASSERT_TRUE(rawpeer::SendAll(fd, create.data(), create.size()));
  const auto [created, object] = rawpeer::MethodReply(rawpeer::ReadFrame(fd, 10s));
  ASSERT_EQ(created, S_OK);
  ASSERT_NE(object, 0u);
  auto namesCall = [&](std::uint64_t callId, const std::wstring& name) {
    wire::Writer w;
    w.BeginFrame(wire::Kind::Call);
    w.U64(callId);
    w.U64(object);
    w.U8(static_cast<std::uint8_t>(wire::Op::GetIDsOfNames));
    w.Guid(IID_ITestRemote);
    w.U32(0);
    w.U32(1);
    w.Bstr(_bstr_t(name.c_str()));
    return rawpeer::Finished(w);
  };
  const std::wstring tooLong((64u << 10) + 1, L'x'), atBound(64u << 10, L'x');
  struct Case {
    const char* what;
    std::vector<std::uint8_t> call;
    HRESULT answer;
  } cases[] = {
      {"a class name", rawpeer::MethodCall(3, 0, GUID_NULL, wire::method::kGetClassObject, tooLong), E_INVALIDARG},
      {"a running object's name", rawpeer::MethodCall(4, 0, GUID_NULL, wire::method::kGetActiveObject, tooLong), E_INVALIDARG},
      {"an interface name", rawpeer::MethodCall(5, factory, IClassFactory::kIid, wire::method::kCreateInstance, tooLong),
       E_INVALIDARG},
      {"a member name", namesCall(6, tooLong), E_INVALIDARG},
      {"a running object's name at the bound", rawpeer::MethodCall(7, 0, GUID_NULL, wire::method::kGetActiveObject, atBound),
       MK_E_UNAVAILABLE},
      {"a member name at the bound", namesCall(8, atBound), DISP_E_UNKNOWNNAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(rawpeer::SendAll(fd, c.call.data(), c.call.size()));
    const std::vector<std::uint8_t> reply = rawpeer::ReadFrameOf(fd, wire::Kind::Reply, 10s);
    ASSERT_GE(reply.size(), wire::kReplyResults + 4);
    HRESULT hr = S_OK;
    std::memcpy(&hr, reply.data() + wire::kReplyResults, 4);
    EXPECT_EQ(hr, c.answer);
  }
  ::close(fd);
  LONG pid = 0;
  EXPECT_EQ(remote_->ProcessId(&pid), S_OK);
}

TEST_F(RemoteCalls, EventsReachASinkOfTheCallersProcess) {
  auto sink = CreateInstance<EventSink>(DIID_TestRemoteEvents, &kTestRemoteEventsTable);
  LONG fired = 0;
  sink->On(1, [&](std::span<VARIANT> args) { fired = args[0].lVal; });
  DWORD cookie = 0;
  ASSERT_EQ(Advise(remote_.get(), sink.get(), DIID_TestRemoteEvents, &cookie), S_OK);
  EXPECT_EQ(remote_->Fire(7), S_OK);
  EXPECT_EQ(fired, 7);

  // The container and its point, as proxies.
  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(remote_->QueryInterface(IConnectionPointContainer::kIid, reinterpret_cast<void**>(container.put())), S_OK);
  ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.put()), S_OK);
  IConnectionPoint* point = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(points->Next(1, &point, &fetched), S_OK);
  IID iid{};
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID_TestRemoteEvents);
  ComPtr<IEnumConnections> connections;
  ASSERT_EQ(point->EnumConnections(connections.put()), S_OK);
  CONNECTDATA data{};
  ASSERT_EQ(connections->Next(1, &data, &fetched), S_OK);
  EXPECT_EQ(data.dwCookie, cookie);
  EXPECT_EQ(data.pUnk, IdentityOf(sink.get()).get());  // the caller's own sink, itself again
  data.pUnk->Release();
  ComPtr<IConnectionPointContainer> again;
  ASSERT_EQ(point->GetConnectionPointContainer(again.put()), S_OK);
  EXPECT_EQ(IdentityOf(again.get()).get(), IdentityOf(remote_.get()).get());  // the same proxy
  point->Release();

  ASSERT_EQ(Unadvise(remote_.get(), DIID_TestRemoteEvents, cookie), S_OK);
  EXPECT_EQ(remote_->Fire(8), S_FALSE);  // nobody listens
  EXPECT_EQ(fired, 7);
}

// Several apartments of one process call the server over the same connection at once, each with
// objects and call-backs of its own: every reply reaches the caller that waits for it, every
// call-back runs on the thread that passed its sink, and the objects all go once released.
TEST_F(RemoteCalls, ManyCallersShareOneConnectionAndEachGetsItsOwnReplies) {
  constexpr int kCallers = 4;
  constexpr int kRounds = 100;
  std::atomic<int> wrong{0};
  std::vector<std::string> failures(kCallers);
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      {
        const DWORD self = GetCurrentThreadId();
        ComPtr<IClassFactory> factory;
        ComPtr<ITestRemote> own;
        HRESULT hr = CoGetClassObjectAt(endpoint_, CLSID_TestRemote, IClassFactory::kIid,
                                        reinterpret_cast<void**>(factory.put()));
        if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_ITestRemote, reinterpret_cast<void**>(own.put()));
        auto sink = CreateInstance<EventSink>(DIID_TestRemoteEvents);
        DWORD ranOn = 0;
        sink->On(1, [&](std::span<VARIANT>) { ranOn = GetCurrentThreadId(); });
        for (int i = 0; i < kRounds && SUCCEEDED(hr); ++i) {
          const std::wstring text = L"caller " + std::to_wstring(c) + L" round " + std::to_wstring(i);
          BSTR bumped = SysAllocString(std::wstring_view(text));
          LONG number = c * 1000 + i;
          hr = own->Bump(&bumped, &number);
          if (SUCCEEDED(hr) && (BstrToWstring(bumped) != text + L"!" || number != c * 1000 + i + 1)) ++wrong;
          SysFreeString(bumped);
          if (FAILED(hr)) break;
          if (i % 8 == 0) {
            ComPtr<ITestRemote> child;
            hr = own->Child(child.put());  // made and let go again while the others call
            if (FAILED(hr)) break;
            ranOn = 0;
            VARIANT answer;
            VariantInit(&answer);
            hr = own->CallBack(sink.get(), _variant_t(static_cast<LONG>(i)), &answer);
            VariantClear(&answer);
            if (SUCCEEDED(hr) && ranOn != self) ++wrong;
          }
        }
        if (FAILED(hr)) failures[c] = "caller " + std::to_string(c) + " failed with " + std::to_string(hr);
      }
      CoUninitialize();
    });
  }
  for (std::thread& t : callers) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  EXPECT_EQ(wrong.load(), 0);
}

// ---- The frame format ----------------------------------------------------------------------------

TEST(WireFormat, CountsBeyondTheFrameAreRefusedBeforeAnythingIsAllocated) {
  auto read = [](std::vector<std::uint8_t> bytes) {
    wire::Reader r(bytes.data(), bytes.size());
    VARIANT v;
    const bool ok = r.Variant(&v);
    VariantClear(&v);
    wire::Reader skipping(bytes.data(), bytes.size());
    EXPECT_EQ(skipping.SkipVariant(), ok) << "passing over the value disagrees with reading it";
    return ok;
  };
  auto u16 = [](std::vector<std::uint8_t>& b, std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
  auto u32 = [&](std::vector<std::uint8_t>& b, std::uint32_t v) {
    u16(b, static_cast<std::uint16_t>(v));
    u16(b, static_cast<std::uint16_t>(v >> 16));
  };
  std::vector<std::uint8_t> longText;
  u16(longText, VT_BSTR);
  u32(longText, 0x40000000);
  longText.resize(longText.size() + 8);
  EXPECT_FALSE(read(longText));

  std::vector<std::uint8_t> hugeArray;
  u16(hugeArray, VT_ARRAY | VT_VARIANT);
  u16(hugeArray, 2);
  for (int d = 0; d < 2; ++d) {
    u32(hugeArray, 0xFFFFFFFF);
    u32(hugeArray, 0);
  }
  EXPECT_FALSE(read(hugeArray));

  std::vector<std::uint8_t> byRef, unknown, object;
  u16(byRef, VT_BYREF | VT_I4);
  u32(byRef, 1);
  u16(unknown, 0x0FFF);
  u16(object, VT_DISPATCH);
  object.push_back(1);  // an object, but no end of the connection to find it
  object.resize(object.size() + 8);
  EXPECT_FALSE(read(byRef));
  EXPECT_FALSE(read(unknown));
  EXPECT_FALSE(read(object));

  // Nesting beyond the limit is neither written nor read.
  _variant_t deep(L"leaf");
  for (int i = 0; i <= wire::kMaxNesting; ++i) {
    _variant_t outer = MakeArray(VT_VARIANT, {{1, 0}}, [&](void* p, int) { VariantCopy(static_cast<VARIANT*>(p), &deep); });
    deep = outer;
  }
  wire::Writer w;
  w.BeginFrame(wire::Kind::Call);
  EXPECT_FALSE(w.Variant(deep));
  std::vector<std::uint8_t> nested;
  for (int i = 0; i <= wire::kMaxNesting; ++i) {
    u16(nested, VT_ARRAY | VT_VARIANT);
    u16(nested, 1);
    u32(nested, 1);
    u32(nested, 0);
  }
  u16(nested, VT_EMPTY);
  EXPECT_FALSE(read(nested));
}

// The bytes of a value as a reply carries it.
std::vector<std::uint8_t> Encoded(const VARIANT& v) {
  wire::Writer w;
  w.BeginFrame(wire::Kind::Reply);
  EXPECT_TRUE(w.Variant(v));
  const wire::Bytes& frame = w.Finish();
  return std::vector<std::uint8_t>(frame.data() + wire::kFrameHeader, frame.data() + frame.size());
}

TEST(WireFormat, ValuesAreReadOverWhatAReferenceHolds) {
  auto strings = [](std::vector<std::pair<ULONG, LONG>> dims, std::vector<const wchar_t*> texts, VARTYPE vt = VT_VARIANT) {
    return MakeArray(vt, std::move(dims), [&](void* p, int i) {
      BSTR s = texts[static_cast<std::size_t>(i) % texts.size()] ? SysAllocString(texts[static_cast<std::size_t>(i) % texts.size()]) : nullptr;
      if (vt == VT_BSTR) {
        *static_cast<BSTR*>(p) = s;
      } else {
        static_cast<VARIANT*>(p)->vt = VT_BSTR;
        static_cast<VARIANT*>(p)->bstrVal = s;
      }
    });
  };
  const _variant_t nested = MakeArray(VT_VARIANT, {{2, 0}}, [&](void* p, int i) {
    _variant_t inner = i ? strings({{2, 3}}, {L"in", L"ner"}) : _variant_t(L"flat");
    VariantCopy(static_cast<VARIANT*>(p), &inner);
  });
  VARIANT nullTable;
  VariantInit(&nullTable);
  nullTable.vt = VT_ARRAY | VT_VARIANT;
  nullTable.parray = nullptr;
  struct Case {
    const char* what;
    _variant_t held;
    _variant_t sent;
    bool keepsDescriptor;
  };
  const Case cases[] = {
      {"a table of the same bounds, cells of other lengths and kinds", strings({{3, 1}, {2, 0}}, {L"abc", L"de", nullptr}),
       MakeArray(VT_VARIANT, {{3, 1}, {2, 0}}, [](void* p, int i) {
         auto* v = static_cast<VARIANT*>(p);
         if (i == 4) return;  // stays empty
         v->vt = VT_BSTR;
         v->bstrVal = i == 5 ? nullptr : SysAllocString(std::wstring_view(std::wstring(static_cast<std::size_t>(i), L'x')));
       }),
       true},
      {"a table of other bounds", strings({{3, 1}, {2, 0}}, {L"abc"}), strings({{2, 1}, {3, 0}}, {L"abc"}), false},
      {"a table of strings over a table of VARIANTs", strings({{2, 0}}, {L"ab"}), strings({{2, 0}}, {L"cd"}, VT_BSTR), false},
      {"a table over a string", _variant_t(L"text"), strings({{2, 0}}, {L"ab"}), false},
      {"a string over a table", strings({{2, 0}}, {L"ab"}), _variant_t(L"text"), false},
      {"a string of the same length", _variant_t(L"old"), _variant_t(L"new"), false},
      {"a null table over a table", strings({{2, 0}}, {L"ab"}), _variant_t(nullTable, true), false},
      {"tables in the cells", nested, MakeArray(VT_VARIANT, {{2, 0}}, [&](void* p, int i) {
         _variant_t inner = i ? strings({{3, 3}}, {L"other"}) : strings({{1, 0}}, {L"was flat"});
         VariantCopy(static_cast<VARIANT*>(p), &inner);
       }),
       true},
  };
  for (const Case& c : cases) {
    const long before = SysAllocatedCount();
    {
      _variant_t held = c.held;
      const SAFEARRAY* descriptor = (held.vt & VT_ARRAY) ? held.parray : nullptr;
      const std::vector<std::uint8_t> bytes = Encoded(c.sent);
      wire::Reader check(bytes.data(), bytes.size());
      ASSERT_TRUE(check.SkipVariant() && check.AtEnd()) << c.what;
      wire::Reader r(bytes.data(), bytes.size());
      ASSERT_TRUE(r.RefillVariant(&held)) << c.what;
      EXPECT_TRUE(r.AtEnd()) << c.what;
      EXPECT_TRUE(Same(held, c.sent)) << c.what;
      if (c.keepsDescriptor) {
        EXPECT_EQ(held.parray, descriptor) << c.what;
      }
    }
    EXPECT_EQ(SysAllocatedCount(), before) << c.what << ": a BSTR was leaked or freed twice";
  }

  // Storage of a fixed type (a BSTR* or SAFEARRAY** passed in and out): nothing comes back as the
  // type's null, a value of another type leaves the storage as it was.
  BSTR text = SysAllocString(L"kept");
  const std::vector<std::uint8_t> number = Encoded(_variant_t(5L));
  wire::Reader r1(number.data(), number.size());
  ASSERT_TRUE(r1.RefillReference(VT_BSTR, &text));
  EXPECT_EQ(BstrToWstring(text), L"kept");
  const std::vector<std::uint8_t> other = Encoded(_variant_t(L"else"));
  wire::Reader r2(other.data(), other.size());
  ASSERT_TRUE(r2.RefillReference(VT_BSTR, &text));
  EXPECT_EQ(BstrToWstring(text), L"else");
  const std::vector<std::uint8_t> nothing = Encoded(_variant_t());
  wire::Reader r3(nothing.data(), nothing.size());
  ASSERT_TRUE(r3.RefillReference(VT_BSTR, &text));
  EXPECT_EQ(text, nullptr);
  _variant_t list = strings({{2, 0}}, {L"x", L"y"}, VT_BSTR);
  const std::vector<std::uint8_t> longer = Encoded(strings({{3, 0}}, {L"p", L"q", L"r"}, VT_BSTR));
  wire::Reader r4(longer.data(), longer.size());
  ASSERT_TRUE(r4.RefillReference(VT_ARRAY | VT_BSTR, &list.parray));
  EXPECT_TRUE(Same(list, strings({{3, 0}}, {L"p", L"q", L"r"}, VT_BSTR)));
  wire::Reader r5(nothing.data(), nothing.size());
  ASSERT_TRUE(r5.RefillReference(VT_ARRAY | VT_BSTR, &list.parray));
  EXPECT_EQ(list.parray, nullptr);
}

// A server answers a value passed in and out "unchanged" when what it would send back is the bytes
// it came as: the comparison agrees with writing the value, for every pair of values below (near
// misses among them), and never takes a value that holds an object for unchanged.
TEST(WireFormat, AValueIsFoundUnchangedExactlyWhenItWouldBeWrittenAsTheSameBytes) {
  auto strings = [](std::vector<std::pair<ULONG, LONG>> dims, std::vector<const wchar_t*> texts) {
    return MakeArray(VT_VARIANT, std::move(dims), [&](void* p, int i) {
      const wchar_t* text = texts[static_cast<std::size_t>(i) % texts.size()];
      static_cast<VARIANT*>(p)->vt = VT_BSTR;
      static_cast<VARIANT*>(p)->bstrVal = text ? SysAllocString(text) : nullptr;
    });
  };
  DECIMAL dec{0, 4, DECIMAL_NEG, 7, 123456789012345ull};
  DECIMAL otherDec = dec;
  otherDec.Lo64 += 1;
  VARIANT nullTable;
  nullTable.vt = VT_ARRAY | VT_VARIANT;
  nullTable.parray = nullptr;
  const _variant_t mixed = MakeArray(VT_VARIANT, {{4, 0}}, [](void* p, int i) {
    auto* v = static_cast<VARIANT*>(p);
    v->vt = i == 0 ? VT_EMPTY : i == 1 ? VT_NULL : i == 2 ? VT_I4 : VT_R8;
    if (i == 2) v->lVal = 7;
    if (i == 3) v->dblVal = 0.5;
  });
  const _variant_t nested = MakeArray(VT_VARIANT, {{2, 0}}, [&](void* p, int i) {
    _variant_t inner = i ? strings({{2, 3}}, {L"in", L"ner"}) : _variant_t(L"flat");
    VariantCopy(static_cast<VARIANT*>(p), &inner);
  });
  const _variant_t otherNested = MakeArray(VT_VARIANT, {{2, 0}}, [&](void* p, int i) {
    _variant_t inner = i ? strings({{2, 3}}, {L"in", L"nor"}) : _variant_t(L"flat");
    VariantCopy(static_cast<VARIANT*>(p), &inner);
  });
  const struct {
    const char* what;
    _variant_t value;
  } values[] = {
      {"a string", _variant_t(L"abc")},
      {"another string of its length", _variant_t(L"abd")},
      {"a longer string", _variant_t(L"abcd")},
      {"an empty string", _variant_t(L"")},
      {"a null string", NullBstr()},
      {"nothing", _variant_t()},
      {"null", Typed(VT_NULL, 0)},
      {"VT_I4 7", Typed(VT_I4, 7)},
      {"VT_UI4 7", Typed(VT_UI4, 7)},
      {"VT_I4 8", Typed(VT_I4, 8)},
      {"a decimal", _variant_t(dec)},
      {"another decimal", _variant_t(otherDec)},
      {"a table", strings({{3, 1}, {2, 0}}, {L"abc", L"de", nullptr})},
      {"the table with one character changed", strings({{3, 1}, {2, 0}}, {L"abc", L"df", nullptr})},
      {"the table with an empty string for the null one", strings({{3, 1}, {2, 0}}, {L"abc", L"de", L""})},
      {"the table at other lower bounds", strings({{3, 0}, {2, 0}}, {L"abc", L"de", nullptr})},
      {"the table in other dimensions", strings({{2, 1}, {3, 0}}, {L"abc", L"de", nullptr})},
      {"a table of strings", MakeArray(VT_BSTR, {{2, 0}}, [](void* p, int i) {
         *static_cast<BSTR*>(p) = SysAllocString(i ? L"de" : L"abc");
       })},
      {"cells of nothing, null and numbers", mixed},
      {"numbers", MakeArray(VT_I4, {{3, 0}}, [](void* p, int i) { *static_cast<LONG*>(p) = i; })},
      {"other numbers", MakeArray(VT_I4, {{3, 0}}, [](void* p, int i) { *static_cast<LONG*>(p) = i + 1; })},
      {"tables in the cells", nested},
      {"tables in the cells, one changed", otherNested},
      {"a null table", _variant_t(nullTable, true)},
      {"a null object", Typed(VT_UNKNOWN, 0)},
  };
  for (const auto& v : values) {
    const std::vector<std::uint8_t> own = Encoded(v.value);
    EXPECT_TRUE(wire::Matches(v.value, own.data(), own.size())) << v.what;
    std::vector<std::uint8_t> longer = own;
    longer.push_back(0);
    EXPECT_FALSE(wire::Matches(v.value, longer.data(), longer.size())) << v.what << ", a byte more";
    EXPECT_FALSE(wire::Matches(v.value, own.data(), own.size() - 1)) << v.what << ", a byte less";
    for (const auto& w : values) {
      const std::vector<std::uint8_t> theirs = Encoded(w.value);
      EXPECT_EQ(wire::Matches(v.value, theirs.data(), theirs.size()), own == theirs) << v.what << " against " << w.what;
    }
  }

  // A value that holds an object is written by lending the object: it never matches.
  auto object = CreateInstance<TestRemote>();
  _variant_t withObject;
  withObject.vt = VT_UNKNOWN;
  withObject.punkVal = object->Identity();
  withObject.punkVal->AddRef();
  const std::uint8_t lent[] = {VT_UNKNOWN, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(wire::Matches(withObject, lent, sizeof lent));

  // A reference of a fixed type, sent as its value alone, against the VARIANT that holds it now.
  auto valueBytes = [](VARTYPE vt, const void* at) {
    wire::Writer w;
    w.BeginFrame(wire::Kind::Reply);
    EXPECT_TRUE(w.Value(vt, at));
    const wire::Bytes& frame = w.Finish();
    return std::vector<std::uint8_t>(frame.data() + wire::kFrameHeader, frame.data() + frame.size());
  };
  const _variant_t text(L"kept");
  const std::vector<std::uint8_t> sentText = valueBytes(VT_BSTR, &text.bstrVal);
  EXPECT_TRUE(wire::MatchesReference(VT_BSTR, text, sentText.data(), sentText.size()));
  EXPECT_FALSE(wire::MatchesReference(VT_BSTR, _variant_t(L"else"), sentText.data(), sentText.size()));
  const _variant_t numbers = MakeArray(VT_I4, {{3, 0}}, [](void* p, int i) { *static_cast<LONG*>(p) = i; });
  const std::vector<std::uint8_t> sentNumbers = valueBytes(VT_ARRAY | VT_I4, &numbers.parray);
  EXPECT_TRUE(wire::MatchesReference(VT_ARRAY | VT_I4, numbers, sentNumbers.data(), sentNumbers.size()));
  // The object put an array of another element type behind the reference: that is sent as such.
  const _variant_t shorts = MakeArray(VT_I2, {{6, 0}}, [](void* p, int i) {
    static_cast<SHORT*>(p)[0] = static_cast<SHORT>(i % 2 ? 0 : i / 2);
  });
  VARIANT claimed = shorts;
  claimed.vt = VT_ARRAY | VT_I4;
  EXPECT_FALSE(wire::MatchesReference(VT_ARRAY | VT_I4, claimed, sentNumbers.data(), sentNumbers.size()));
}

// A room of a fixed size that lends its memory once at a time and tells what came back.
class TestRoom final : public wire::Room {
 public:
  explicit TestRoom(std::size_t size, bool lends = true) : memory_(size), lends_(lends) {}
  std::uint8_t* Lend(std::size_t size, std::size_t* capacity) override {
    ++asked_;
    if (!lends_ || lent_ || size > memory_.size()) return nullptr;
    lent_ = true;
    *capacity = memory_.size();
    return memory_.data();
  }
  void Return(std::uint8_t* memory) override {
    EXPECT_EQ(memory, memory_.data());
    lent_ = false;
  }
  const std::uint8_t* Memory() const { return memory_.data(); }
  bool Lent() const { return lent_; }
  int Asked() const { return asked_; }

 private:
  std::vector<std::uint8_t> memory_;
  bool lends_;
  bool lent_ = false;
  int asked_ = 0;
};

// A frame's buffer moves into the room it was given once it holds more than kSharedFrom bytes,
// also when memory of its own kept from an earlier frame would hold it; outgrowing the room it moves
// back to memory of its own with its bytes; the room's memory goes back whatever happens.
TEST(WireFormat, AFrameBufferMovesIntoItsRoomOnceItGrowsLarge) {
  auto fill = [](wire::Bytes& b, std::size_t n) {
    for (std::size_t i = b.size(); i < n; ++i) {
      const auto byte = static_cast<std::uint8_t>(i * 7);
      b.append(&byte, 1);
    }
  };
  auto intact = [](const wire::Bytes& b) {
    for (std::size_t i = 0; i < b.size(); ++i)
      if (b.data()[i] != static_cast<std::uint8_t>(i * 7)) return false;
    return true;
  };
  const std::size_t large = wire::kSharedFrom + 100;
  struct Case {
    const char* what;
    std::size_t kept;       // capacity of the buffer's own memory before
    std::size_t room;       // size of the room
    bool lends;
    std::size_t written;
    bool inRoom;            // the bytes end in the room's memory
  } cases[] = {
      {"a small frame stays in its own memory", 0, 4 * wire::kSharedFrom, true, 1000, false},
      {"a large frame moves into the room", 0, 4 * wire::kSharedFrom, true, large, true},
      {"also when memory kept from before would hold it", 8 * wire::kSharedFrom, 4 * wire::kSharedFrom, true,
       large, true},
      {"a frame that outgrows the room moves back", 0, 2 * wire::kSharedFrom, true, 3 * wire::kSharedFrom, false},
      {"a room that lends nothing", 8 * wire::kSharedFrom, 4 * wire::kSharedFrom, false, large, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestRoom room(c.room, c.lends);
    {
      wire::Bytes b;
      b.reserve(c.kept);
      b.LendFrom(&room);
      fill(b, c.written);
      EXPECT_EQ(b.size(), c.written);
      EXPECT_TRUE(intact(b));
      EXPECT_EQ(b.Borrowed(), c.inRoom);
      EXPECT_EQ(b.data() == room.Memory(), c.inRoom);
      EXPECT_EQ(room.Lent(), c.inRoom);
      EXPECT_LE(room.Asked(), 1);
      if (c.inRoom) {
        b.GiveBack();
        EXPECT_FALSE(room.Lent());
        EXPECT_FALSE(b.Borrowed());
        EXPECT_EQ(b.size(), 0u);
        EXPECT_GE(b.capacity(), c.kept);  // its own memory again, all of it
      }
      b.LendFrom(nullptr);
      EXPECT_GE(b.capacity(), std::max(c.kept, c.inRoom ? 0 : c.written));
    }
    EXPECT_FALSE(room.Lent());
  }
  // A buffer that goes while in the room gives the memory back.
  TestRoom room(4 * wire::kSharedFrom);
  {
    wire::Bytes b;
    b.LendFrom(&room);
    fill(b, large);
    EXPECT_TRUE(room.Lent());
  }
  EXPECT_FALSE(room.Lent());
}

// Reads one whole frame from `fd` as a peer of the test does, waiting for all of it; `payload` gets
// what follows the frame's header. False where the socket ends first.
bool ReadPayloadOf(int fd, std::vector<std::uint8_t>* payload) {
  std::uint8_t header[wire::kFrameHeader];
  if (::recv(fd, header, sizeof header, MSG_WAITALL) != static_cast<ssize_t>(sizeof header)) return false;
  std::uint32_t size = 0;
  std::memcpy(&size, header, 4);
  payload->resize(size);
  return size == 0 || ::recv(fd, payload->data(), size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

// A reply that breaks off inside the values it sends back leaves the caller's storage as it was: the
// call fails as a lost connection.
TEST(WireFormat, AReplyBrokenInsideItsValuesChangesNothingOfTheCallers) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // A peer that answers one call with a reply whose table ends inside its second cell.
  std::thread peer([fd = pair[1]] {
    auto readFrame = [fd](std::vector<std::uint8_t>* payload) { return ReadPayloadOf(fd, payload); };
    std::vector<std::uint8_t> hello, call;
    if (!readFrame(&hello) || !readFrame(&call) || call.size() < 8) {
      ::close(fd);
      return;
    }
    wire::Writer reply;
    reply.BeginFrame(wire::Kind::Reply);
    reply.Raw(call.data(), 8);  // the call id
    reply.I32(S_OK);
    reply.U8(1);
    reply.U32(0);  // argErr
    reply.U32(1);  // one by-reference value
    reply.U16(VT_ARRAY | VT_VARIANT);
    reply.U16(1);
    reply.U32(2);
    reply.I32(0);
    reply.U16(VT_BSTR);
    reply.U32(1);
    reply.U32(L'Z');
    reply.U16(VT_BSTR);
    reply.U32(5);
    reply.U32(L'c');  // four characters short
    const wire::Bytes& frame = reply.Finish();
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    std::uint8_t rest[64];
    while (::recv(fd, rest, sizeof rest, 0) > 0) {
    }
    ::close(fd);
  });
  auto channel = remote::Channel::Start(pair[0], static_cast<DWORD>(::getpid()), true);
  ComPtr<IUnknown> object = channel->Import(1, true);
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(object->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(dispatch.put())), S_OK);
  _variant_t table = MakeArray(VT_VARIANT, {{2, 0}}, [](void* p, int i) {
    static_cast<VARIANT*>(p)->vt = VT_BSTR;
    static_cast<VARIANT*>(p)->bstrVal = SysAllocString(i ? L"second" : L"A");
  });
  const _variant_t before = table;
  VARIANT arg = ByRef(&table);
  DISPPARAMS params{&arg, nullptr, 1, 0};
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            RPC_E_DISCONNECTED);
  EXPECT_TRUE(Same(table, before));
  dispatch = nullptr;
  object = nullptr;
  channel->Close();
  channel.reset();
  peer.join();
}

// ---- Connections and their peers -------------------------------------------------------------------

// The raw peer's pieces (Platform/Com/testsupport/RawPeer.h) under the names these tests use.
int RawConnect(const std::string& path) { return rawpeer::Connect(path); }
using rawpeer::Frame;
using rawpeer::Hello;
using rawpeer::MethodCall;
using rawpeer::MethodReply;

// Whether the other end closes the connection within the time (what it sends meanwhile is read).
bool ClosedWithin(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[256];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return true;
  }
  return false;
}

// A call to the process itself, GetClassObject with a BSTR argument that claims `length` characters.
std::vector<std::uint8_t> ProcessCall(std::uint32_t length, std::uint8_t op = 4) {
  std::vector<std::uint8_t> p(8 + 8 + 1 + 16 + 4 + 4 + 2 + 4);
  std::uint64_t callId = 1;
  std::memcpy(p.data(), &callId, 8);
  p[16] = op;
  const std::uint32_t method = wire::method::kGetClassObject, args = 1;
  std::memcpy(p.data() + 33, &method, 4);
  std::memcpy(p.data() + 37, &args, 4);
  const std::uint16_t vt = VT_BSTR;
  std::memcpy(p.data() + 41, &vt, 2);
  std::memcpy(p.data() + 43, &length, 4);
  return Frame(wire::Kind::Call, p);
}


TEST_F(RemoteCalls, AMalformedOrTruncatedFrameClosesOnlyItsConnection) {
  auto concat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<std::uint8_t> huge = Frame(wire::Kind::Call, {});
  const std::uint32_t tooBig = wire::kMaxFramePayload + 1;
  std::memcpy(huge.data(), &tooBig, 4);
  std::vector<std::uint8_t> badMagic = Hello();
  badMagic[5] ^= 0xFF;
  const std::string garbage = "GET / HTTP/1.1\r\n\r\n";
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool endsEarly;  // the sender stops in the middle
  } cases[] = {
      {"text that is no frame", std::vector<std::uint8_t>(garbage.begin(), garbage.end()), false},
      {"a wrong greeting", badMagic, false},
      {"a size beyond the limit", concat(Hello(), huge), false},
      {"an unknown kind", concat(Hello(), Frame(static_cast<wire::Kind>(9), {1, 2, 3})), false},
      {"a text longer than its frame", concat(Hello(), ProcessCall(0x7FFFFFFF)), false},
      {"an operation the process has not", concat(Hello(), ProcessCall(0, 3)), false},
      {"a frame cut short", concat(Hello(), std::vector<std::uint8_t>{200, 0, 0, 0, 2, 1, 2}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = RawConnect(endpoint_);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.bytes.size()));
    if (c.endsEarly) ::shutdown(fd, SHUT_WR);
    EXPECT_TRUE(ClosedWithin(fd, 5s));
    ::close(fd);
    LONG pid = 0;
    EXPECT_EQ(remote_->ProcessId(&pid), S_OK);  // the proper connection goes on
  }
}

// Reads whole frames from `fd` until `count` have come or the time is up; the frames read, each
// with its header.
std::vector<std::vector<std::uint8_t>> ReadWholeFrames(int fd, std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<std::uint8_t> bytes;
  std::vector<std::vector<std::uint8_t>> frames;
  while (frames.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
    for (;;) {
      std::uint32_t size = 0;
      if (bytes.size() < wire::kFrameHeader) break;
      std::memcpy(&size, bytes.data(), 4);
      if (bytes.size() < wire::kFrameHeader + size) break;
      frames.emplace_back(bytes.begin(), bytes.begin() + wire::kFrameHeader + size);
      bytes.erase(bytes.begin(), bytes.begin() + wire::kFrameHeader + size);
    }
  }
  return frames;
}

// The kinds of the frames ReadWholeFrames reads.
std::vector<wire::Kind> ReadFrames(int fd, std::size_t count, std::chrono::milliseconds limit) {
  std::vector<wire::Kind> kinds;
  for (const std::vector<std::uint8_t>& frame : ReadWholeFrames(fd, count, limit))
    kinds.push_back(static_cast<wire::Kind>(frame[4]));
  return kinds;
}

TEST_F(RemoteCalls, FramesAreServedHoweverTheirBytesArrive) {
  std::vector<std::uint8_t> bytes = Hello();
  for (int i = 0; i < 3; ++i) {
    const std::vector<std::uint8_t> call = ProcessCall(0);
    bytes.insert(bytes.end(), call.begin(), call.end());
  }
  struct Case {
    const char* what;
    std::size_t piece;
  } cases[] = {{"all frames in one piece", bytes.size()}, {"a byte at a time", 1}, {"pieces across the frames", 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = RawConnect(endpoint_);
    ASSERT_GE(fd, 0);
    for (std::size_t at = 0; at < bytes.size(); at += c.piece) {
      const std::size_t n = std::min(c.piece, bytes.size() - at);
      ASSERT_EQ(::send(fd, bytes.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
      if (c.piece < bytes.size()) std::this_thread::sleep_for(1ms);
    }
    const std::vector<wire::Kind> replies = ReadFrames(fd, 3, 5s);
    EXPECT_EQ(replies, std::vector<wire::Kind>(3, wire::Kind::Reply));
    ::close(fd);
  }
  LONG pid = 0;
  EXPECT_EQ(remote_->ProcessId(&pid), S_OK);
}

// Calls of a peer that wait for a busy apartment are not read without bound: past a few hundred, the
// connection is not read until the apartment begins them, and then every call is answered.
TEST_F(RemoteCalls, CallsWaitingForABusyApartmentAreLeftInTheSocketPastTheBound) {
  const int fd = RawConnect(endpoint_);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> bytes = Hello();
  const std::vector<std::uint8_t> get =
      MethodCall(1, 0, GUID_NULL, wire::method::kGetClassObject, GuidToString(CLSID_TestRemote));
  bytes.insert(bytes.end(), get.begin(), get.end());
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  std::vector<std::vector<std::uint8_t>> replies = ReadWholeFrames(fd, 1, 10s);
  ASSERT_EQ(replies.size(), 1u);
  const std::uint64_t factory = MethodReply(replies[0]).second;
  ASSERT_NE(factory, 0u);
  // The server's apartment, which the class object's calls run on, is held busy meanwhile.
  std::mutex mu;
  std::condition_variable cv;
  bool busy = false, release = false;
  ASSERT_TRUE(PostThreadCall(server_->Id(), [&] {
    std::unique_lock<std::mutex> lock(mu);
    busy = true;
    cv.notify_all();
    cv.wait_for(lock, 30s, [&] { return release; });
  }));
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return busy; }));
  }
  constexpr int kCalls = 10000;
  bytes.clear();
  for (int i = 0; i < kCalls; ++i) {
    const std::vector<std::uint8_t> call = rawpeer::QueryCall(2 + i, factory, IUnknown::kIid);
    bytes.insert(bytes.end(), call.begin(), call.end());
  }
  // As many as the socket takes within a second: the server reads a few hundred past the bound,
  // then leaves the rest where it is.
  std::size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  while (sent < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  EXPECT_LT(sent, bytes.size()) << "the server read every call as it came";
  int unread = 0;
  EXPECT_EQ(::ioctl(fd, SIOCOUTQ, &unread), 0);
  EXPECT_GT(unread, 0);
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  // The rest is read and served once the apartment is free.
  ASSERT_EQ(::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size() - sent));
  const std::vector<wire::Kind> kinds = ReadFrames(fd, kCalls, 30s);
  EXPECT_EQ(kinds.size(), static_cast<std::size_t>(kCalls));
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), wire::Kind::Reply), kCalls);
  ::close(fd);
}

// An object that notes, in the order they go, which of its kind have gone.
class NotedRemote : public TestRemote {
 public:
  NotedRemote(int index, std::mutex* mu, std::vector<int>* gone) : index_(index), mu_(mu), gone_(gone) {}
  ~NotedRemote() override {
    std::lock_guard<std::mutex> lock(*mu_);
    gone_->push_back(index_);
  }

 private:
  int index_;
  std::mutex* mu_;
  std::vector<int>* gone_;
};

// A peer that writes some hundred thousand small frames in one go has each of them read whole and
// in its order. Object j is lent j+1 references and given them back one at a time, a Release frame
// per object still held in each round, the later objects first: it goes in round j, after the
// objects before it, exactly when no frame was lost, repeated, broken or taken out of its order.
// A call after the last of them is answered once all of them have been read.
TEST(RemoteBursts, ManySmallFramesWrittenInOneGoAreEachReadWholeAndInOrder) {
  constexpr int kObjects = 775;  // 300,700 Release frames, 5 MB
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::mutex mu;
  std::vector<int> gone;
  auto channel = remote::Channel::Start(pair[0], static_cast<DWORD>(::getpid()), true);
  std::vector<std::uint64_t> ids;
  for (int j = 0; j < kObjects; ++j) {
    ComPtr<NotedRemote> object = CreateInstance<NotedRemote>(j, &mu, &gone);
    std::uint64_t id = 0;
    for (int k = 0; k <= j; ++k) id = channel->Export(object->Identity(), 0);
    ASSERT_NE(id, 0u);
    ids.push_back(id);
  }
  std::vector<std::uint8_t> burst;
  std::size_t frames = 0;
  for (int round = 0; round < kObjects; ++round) {
    for (int j = kObjects - 1; j >= round; --j) {
      std::vector<std::uint8_t> release(12);
      const std::uint32_t one = 1;
      std::memcpy(release.data(), &ids[j], 8);
      std::memcpy(release.data() + 8, &one, 4);
      const std::vector<std::uint8_t> frame = Frame(wire::Kind::Release, release);
      burst.insert(burst.end(), frame.begin(), frame.end());
      ++frames;
    }
  }
  ASSERT_EQ(frames, std::size_t{kObjects} * (kObjects + 1) / 2);
  const std::vector<std::uint8_t> call = ProcessCall(0);
  burst.insert(burst.end(), call.begin(), call.end());
  bool sent = false;
  std::atomic<bool> answered{false};
  std::thread peer([&, fd = pair[1]] {
    std::vector<std::uint8_t> hello, reply;
    if (ReadPayloadOf(fd, &hello))
      sent = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(burst.size());
    answered = sent && ReadPayloadOf(fd, &reply);
    std::uint8_t rest[64];
    while (::recv(fd, rest, sizeof rest, 0) > 0) {
    }
    ::close(fd);
  });
  // The connection stays open only while every frame is sound.
  EXPECT_TRUE(PumpUntil([&] { return answered || !channel->IsOpen(); }, 60s));
  EXPECT_TRUE(answered);
  EXPECT_TRUE(channel->IsOpen());
  channel->Close();
  channel.reset();
  peer.join();
  EXPECT_TRUE(sent);
  std::vector<int> expected(kObjects);
  for (int j = 0; j < kObjects; ++j) expected[j] = j;
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(gone, expected);
}

// Small frames a peer does not take wait in its connection's queue packed one behind another: the
// layer counts at least the memory the queue takes for them (its blocks and their entries, not the
// frames' bytes alone), and none of it once the connection is gone, when the memory is freed too.
TEST(RemoteQueues, QueuedSmallFramesAreCountedAsWhatTheyCostAndGoWithTheirConnection) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // The connections of earlier tests let go of what they held once their threads are done with
  // them, which on a loaded machine may be a while after they closed.
  ASSERT_TRUE(PumpUntil([] { return remote::Held() == 0; })) << remote::Held() << " bytes held by earlier connections";
  const std::size_t before = remote::Held();
  const auto inUse = [] {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  const std::size_t heapBefore = inUse();
  auto channel = remote::Channel::Start(pair[0], static_cast<DWORD>(::getpid()), true);
  constexpr int kFrames = 400'000;  // 17 bytes each, far more than the socket takes: the peer never reads
  for (std::uint64_t i = 1; i <= kFrames; ++i) {
    wire::Writer w;
    w.BeginFrame(wire::Kind::Release);
    w.U64(i);
    w.U32(1);
    ASSERT_TRUE(channel->Send(w)) << "frame " << i;
  }
  const std::size_t held = remote::Held() - before;
  EXPECT_GT(held, std::size_t{kFrames} * 17 / 2);
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's allocator is not the one measured
  EXPECT_LE(inUse() - heapBefore, held + (1u << 20)) << "the queue takes more than is counted";
#endif
  channel->Close();
  channel.reset();
  EXPECT_TRUE(PumpUntil([&] { return remote::Held() == before; })) << remote::Held() - before << " bytes still held";
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LE(inUse(), heapBefore + (1u << 20)) << "the queue's memory was not freed";
#endif
  ::close(pair[1]);
}

// A caller whose server stops in the middle of its reply goes on dispatching its messages and
// serving the calls that come in for its objects meanwhile; the rest of the reply, when it comes a
// byte at a time, is read whole.
// A caller whose frame the server does not take (it stopped reading) waits for it as it waits for a
// reply: what is posted to its thread runs meanwhile; the call fails once the server goes.
TEST_F(RemoteCalls, ACallerWhoseServerStopsReadingGoesOnServingWhileItsFrameWaits) {
  const DWORD caller = GetCurrentThreadId();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  HANDLE posted = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  bool postedInTime = false;
  // The server reads nothing; once the call's frame fills its socket, a call is posted to the
  // caller's thread, and then the server goes.
  std::thread server([&, fd = pair[1]] {
    int waiting = 0;
    for (int i = 0; i < 600 && (::ioctl(fd, SIOCINQ, &waiting) != 0 || waiting < (64 << 10)); ++i)
      std::this_thread::sleep_for(50ms);
    PostThreadCall(caller, [posted] { SetEvent(posted); });
    postedInTime = WaitForSingleObject(posted, 10000) == WAIT_OBJECT_0;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  });
  auto channel = remote::Channel::Start(pair[0], static_cast<DWORD>(::getpid()), true);
  ComPtr<IUnknown> object = channel->Import(1, true);
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(object->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(dispatch.put())), S_OK);
  // 80 MiB of text: far beyond what the sockets hold, and beyond what goes through a segment.
  _variant_t text(std::wstring(40u << 20, L'x').c_str());
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS args{&text.GetVARIANT(), nullptr, 1, 0};
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &args, &result, nullptr, nullptr), RPC_E_DISCONNECTED);
  server.join();
  EXPECT_TRUE(postedInTime) << "the caller's messages waited for the server to take its frame";
  CloseHandle(posted);
  dispatch = nullptr;
  object = nullptr;
  channel->Close();
}

TEST_F(RemoteCalls, ACallerWhoseServerStopsInsideTheReplyGoesOnServing) {
  constexpr CLSID kCallersClass = MakeGuid("{6D2B8F4A-3A7C-4E19-B0D5-92C4E71A8F03}");
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kCallersClass, TestRemoteFactory().get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  const DWORD caller = GetCurrentThreadId();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  HANDLE stopped = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE goOn = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // A server that sends the first 8 bytes of its reply, stops until told, then sends the rest a
  // byte at a time.
  std::thread server([fd = pair[1], stopped, goOn] {
    auto readFrame = [fd](std::vector<std::uint8_t>* payload) { return ReadPayloadOf(fd, payload); };
    std::vector<std::uint8_t> hello, call;
    if (readFrame(&hello) && readFrame(&call) && call.size() >= 8) {
      wire::Writer reply;
      reply.BeginFrame(wire::Kind::Reply);
      reply.Raw(call.data(), 8);  // the call id
      reply.I32(S_OK);
      reply.U8(1);
      reply.U32(0);  // argErr
      reply.Variant(_variant_t(L"whole"));
      reply.U32(0);  // no by-reference values
      reply.U8(0);
      reply.U8(0);
      const wire::Bytes& frame = reply.Finish();
      ::send(fd, frame.data(), 8, MSG_NOSIGNAL);
      SetEvent(stopped);
      WaitForSingleObject(goOn, 30000);
      for (std::size_t at = 8; at < frame.size(); ++at) {
        ::send(fd, frame.data() + at, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(1ms);
      }
    }
    std::uint8_t rest[64];
    while (::recv(fd, rest, sizeof rest, 0) > 0) {
    }
    ::close(fd);
  });
  // While the server has stopped: a call posted to the caller's thread, and another apartment's
  // calls to an object of the caller's thread (through this process's endpoint).
  HANDLE posted = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE served = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  bool postedInTime = false, servedInTime = false;
  HRESULT otherCall = E_UNEXPECTED;
  std::wstring otherName;
  std::thread other;
  std::thread watcher([&] {
    if (WaitForSingleObject(stopped, 10000) == WAIT_OBJECT_0) {
      std::this_thread::sleep_for(50ms);  // the caller has read the first bytes by now, most likely
      PostThreadCall(caller, [posted] { SetEvent(posted); });
      other = std::thread([&] {
        otherCall = NameAnObjectOfItsOwn(endpoint_, kCallersClass, L"served", &otherName);
        SetEvent(served);
      });
      postedInTime = WaitForSingleObject(posted, 5000) == WAIT_OBJECT_0;
      servedInTime = WaitForSingleObject(served, 5000) == WAIT_OBJECT_0;
    }
    SetEvent(goOn);
  });
  auto channel = remote::Channel::Start(pair[0], static_cast<DWORD>(::getpid()), true);
  ComPtr<IUnknown> object = channel->Import(1, true);
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(object->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(dispatch.put())), S_OK);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_TRUE(Same(result, _variant_t(L"whole")));
  VariantClear(&result);
  watcher.join();
  EXPECT_TRUE(postedInTime) << "the caller's messages waited for the rest of the reply";
  EXPECT_TRUE(servedInTime) << "calls to the caller's objects waited for the rest of the reply";
  // (Served late, they come through now.)
  EXPECT_TRUE(PumpUntil([&] { return WaitForSingleObject(served, 0) == WAIT_OBJECT_0; }));
  if (other.joinable()) other.join();
  EXPECT_EQ(otherCall, S_OK);
  EXPECT_EQ(otherName, L"served");
  dispatch = nullptr;
  object = nullptr;
  channel->Close();
  channel.reset();
  server.join();
  CoRevokeClassObject(cookie);
  for (HANDLE h : {stopped, goOn, posted, served}) CloseHandle(h);
}

// ---- Features both ends name: values answered unchanged, large frames through a segment ----------

std::vector<std::uint8_t> HelloNaming(std::uint32_t features) {
  std::vector<std::uint8_t> p(10);
  std::memcpy(p.data(), &wire::kMagic, 4);
  std::memcpy(p.data() + 4, &wire::kVersion, 2);
  std::memcpy(p.data() + 6, &features, 4);
  return Frame(wire::Kind::Hello, p);
}

std::vector<std::uint8_t> Bytes(const wire::Bytes& frame) {
  return std::vector<std::uint8_t>(frame.data(), frame.data() + frame.size());
}

// An Invoke of a member of ITestRemote with one argument passed in and out as a VARIANT (its tables
// written as images with `images`).
std::vector<std::uint8_t> InOutCall(std::uint64_t callId, std::uint64_t object, DISPID member, const VARIANT& value,
                                    bool images = false) {
  wire::Writer w;
  w.BeginFrame(wire::Kind::Call);
  w.WriteImages(images);
  w.U64(callId);
  w.U64(object);
  w.U8(static_cast<std::uint8_t>(wire::Op::Invoke));
  w.Guid(IID_ITestRemote);
  w.I32(member);
  w.U16(DISPATCH_METHOD);
  w.U32(0);
  w.U8(0);  // neither the result nor the exception wanted
  w.U32(1);
  w.U8(static_cast<std::uint8_t>(wire::ArgMode::InOut));
  w.U16(VT_VARIANT);
  EXPECT_TRUE(w.Variant(value));
  w.U32(0);
  return Bytes(w.Finish());
}

// The connection of a raw client to a TestRemote of this process's endpoint: the client's Hello
// (naming `features`, or the first form, naming nothing), the class object asked for and an object
// created. The frames that came before the replies are kept.
// The reply to an Invoke that passed one value in and out: S_OK, and the value answered "unchanged"
// (`after` empty) or `after`.
void ExpectOneValueBack(const std::vector<std::uint8_t>& reply, bool images, const _variant_t& after) {
  wire::Reader r(reply.data() + wire::kReplyResults, reply.size() - wire::kReplyResults);
  r.ReadImages(images);
  std::int32_t hr = E_FAIL;
  std::uint8_t reached = 0;
  std::uint32_t argErr = 0, count = 0;
  ASSERT_TRUE(r.I32(&hr) && r.U8(&reached) && r.U32(&argErr) && r.U32(&count));
  EXPECT_EQ(hr, S_OK);
  ASSERT_EQ(count, 1u);
  if (after.vt == VT_EMPTY) {
    std::uint16_t marker = 0;
    EXPECT_TRUE(r.U16(&marker));
    EXPECT_EQ(marker, wire::kUnchanged);
  } else {
    VARIANT back;
    ASSERT_TRUE(r.Variant(&back));
    EXPECT_TRUE(Same(back, after));
    VariantClear(&back);
  }
}

struct RawSession {
  int fd = -1;
  std::uint64_t object = 0;
  std::vector<wire::Kind> greeting;  // what the server said before its first reply

  RawSession(const std::string& endpoint, std::optional<std::uint32_t> features, const CLSID& clsid = CLSID_TestRemote) {
    fd = RawConnect(endpoint);
    if (fd < 0) return;
    std::vector<std::uint8_t> bytes = features ? HelloNaming(*features) : Hello();
    const std::vector<std::uint8_t> get =
        MethodCall(1, 0, GUID_NULL, wire::method::kGetClassObject, GuidToString(clsid));
    bytes.insert(bytes.end(), get.begin(), get.end());
    if (!SendAll(bytes)) return;
    std::uint64_t factory = 0;
    for (const std::vector<std::uint8_t>& frame : ReadWholeFrames(fd, features ? 2 : 1, 10s)) {
      if (static_cast<wire::Kind>(frame[4]) == wire::Kind::Reply) {
        factory = MethodReply(frame).second;
        break;
      }
      greeting.push_back(static_cast<wire::Kind>(frame[4]));
      if (static_cast<wire::Kind>(frame[4]) == wire::Kind::Hello) {
        std::uint32_t named = 0;
        EXPECT_TRUE(wire::ReadHello(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader, &named));
        EXPECT_EQ(named, wire::kFeatures);
      }
    }
    if (factory == 0 ||
        !SendAll(MethodCall(2, factory, IClassFactory::kIid, wire::method::kCreateInstance, GuidToString(IID_ITestRemote))))
      return;
    const std::vector<std::vector<std::uint8_t>> created = ReadWholeFrames(fd, 1, 10s);
    if (created.size() == 1) object = MethodReply(created[0]).second;
  }
  ~RawSession() {
    if (fd >= 0) ::close(fd);
  }
  bool SendAll(const std::vector<std::uint8_t>& bytes) const {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
};

// Connections that end, the peers' objects lent to an apartment of this process, leave the others
// alone, whichever of their readers sees the end first: the socket number of an ended connection is
// given to the next one at once. Clients on several threads connect, are answered and hang up, over
// and over.
TEST_F(RemoteCalls, AConnectionThatEndsLeavesTheOthersAlone) {
  const std::vector<std::uint8_t> hello = Hello();
  const std::vector<std::uint8_t> get =
      MethodCall(1, 0, GUID_NULL, wire::method::kGetClassObject, GuidToString(CLSID_TestRemote));
  std::vector<std::uint8_t> bytes = hello;
  bytes.insert(bytes.end(), get.begin(), get.end());
  constexpr int kClients = 8;
  constexpr int kConnections = 250;  // each
  std::atomic<int> answered{0}, unanswered{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < kConnections; ++i) {
        const int fd = RawConnect(endpoint_);
        if (fd < 0) {
          ++unanswered;
          continue;
        }
        bool ok = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        if (ok) {
          const std::vector<std::vector<std::uint8_t>> replies = ReadWholeFrames(fd, 1, 10s);
          ok = replies.size() == 1 && MethodReply(replies[0]).second != 0;
        }
        ++(ok ? answered : unanswered);
        ::close(fd);  // the class object lent goes back; the server's thread may see the end first
      }
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(unanswered.load(), 0);
  EXPECT_EQ(answered.load(), kClients * kConnections);
  LONG pid = 0;
  EXPECT_EQ(remote_->ProcessId(&pid), S_OK);
}

TEST_F(RemoteCalls, AValueTheObjectLeftAsItCameIsAnsweredUnchangedToACallerThatNamedIt) {
  auto cells = [](std::vector<_variant_t> values) {
    return MakeArray(VT_VARIANT, {{static_cast<ULONG>(values.size()), 1}},
                     [&](void* p, int i) { VariantCopy(static_cast<VARIANT*>(p), &values[i]); });
  };
  // 40 cells: `even` in the even ones, `odd` (or, without it, a number) in the odd ones.
  auto large = [&](const wchar_t* even, const wchar_t* odd) {
    std::vector<_variant_t> values;
    for (int i = 0; i < 40; ++i)
      values.push_back(i % 2 == 0 ? _variant_t(even) : odd ? _variant_t(odd) : _variant_t(static_cast<long>(i)));
    return cells(values);
  };
  struct Case {
    const char* what;
    std::optional<std::uint32_t> named;
    _variant_t sent;
    _variant_t after;  // empty: answered unchanged
  } cases[] = {
      {"a table the object leaves as it is", wire::kFeatures, cells({_variant_t(L"abba"), _variant_t(3L)}), {}},
      {"a string it leaves as it is", wire::kFeatures, cells({_variant_t(L"")}), {}},
      {"a table it changes", wire::kFeatures, cells({_variant_t(L"abc"), _variant_t(L"x")}),
       cells({_variant_t(L"cba"), _variant_t(L"x!")})},
      {"a caller that named only this", wire::kFeatureUnchanged, cells({_variant_t(L"abba")}), {}},
      {"a caller that named nothing", std::nullopt, cells({_variant_t(L"abba")}), cells({_variant_t(L"abba")})},
      {"a caller that named only segments", wire::kFeatureShared, cells({_variant_t(L"abba")}),
       cells({_variant_t(L"abba")})},
      // Tables large enough to travel as images: the object makes every string anew, equal or not.
      {"a large table it leaves as it was", wire::kFeatures, large(L"abba", nullptr), {}},
      {"a large table it changes", wire::kFeatures, large(L"abc", L"x"), large(L"cba", L"x!")},
      {"a large table to a caller that named no images", wire::kFeatureUnchanged | wire::kFeatureShared,
       large(L"abba", nullptr), {}},
      // An earlier build named images without their gap as 4: its tables travel as values.
      {"a large table to a caller that named images of an earlier form", wire::kFeatureUnchanged | wire::kFeatureShared | 4,
       large(L"abba", nullptr), {}},
      {"a large table it changes, to a caller that named images of an earlier form",
       wire::kFeatureUnchanged | wire::kFeatureShared | 4, large(L"abc", L"x"), large(L"cba", L"x!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawSession session(endpoint_, c.named);
    ASSERT_NE(session.object, 0u);
    EXPECT_EQ(session.greeting, c.named ? std::vector<wire::Kind>{wire::Kind::Hello} : std::vector<wire::Kind>{});
    const bool images = c.named && (*c.named & wire::kFeatureImages);
    ASSERT_TRUE(session.SendAll(InOutCall(3, session.object, 11, c.sent, images)));  // Mark
    const std::vector<std::vector<std::uint8_t>> replies = ReadWholeFrames(session.fd, 1, 10s);
    ASSERT_EQ(replies.size(), 1u);
    ExpectOneValueBack(replies[0], images, c.after);
  }
  // Through a proxy, a table the object leaves as it is stays the caller's own, cell for cell.
  _variant_t table = cells({_variant_t(L"abba"), _variant_t(L"x"), _variant_t(L"y")});
  static_cast<VARIANT*>(table.parray->pvData)[1].vt = VT_NULL;
  SysFreeString(static_cast<VARIANT*>(table.parray->pvData)[1].bstrVal);
  static_cast<VARIANT*>(table.parray->pvData)[2].vt = VT_EMPTY;
  SysFreeString(static_cast<VARIANT*>(table.parray->pvData)[2].bstrVal);
  const _variant_t before = table;
  BSTR const first = static_cast<VARIANT*>(table.parray->pvData)[0].bstrVal;
  ASSERT_EQ(remote_->Mark(&table), S_OK);
  EXPECT_TRUE(Same(table, before));
  EXPECT_EQ(static_cast<VARIANT*>(table.parray->pvData)[0].bstrVal, first);
}

// A TestRemote whose Mark touches a table as `g_touch` says, in the ways that a table which crossed
// as an image and had its strings made where the call's frame lies may be touched.
enum class Touch { Leave, FirstCharacterInPlace, LastCharacterInPlace, OneReplacedByAnEqual, OneKept, KeptIsRead, WaitForGo };
std::atomic<Touch> g_touch{Touch::Leave};
std::atomic<bool> g_touchRunning{false}, g_touchGo{false};  // WaitForGo: the object runs; it may end
constexpr CLSID kTouching = MakeGuid("{0E6A41D2-7B3C-4F58-9A21-C4D0B8E5F713}");
ComPtr<IClassFactory> TouchingFactory();
class TouchingRemote : public TestRemote {
 public:
  HRESULT Mark(VARIANT* value) override {
    if (value->vt != (VT_ARRAY | VT_VARIANT) || !value->parray) return E_INVALIDARG;
    auto* cells = static_cast<VARIANT*>(value->parray->pvData);
    const std::size_t count = value->parray->rgsabound[0].cElements * value->parray->rgsabound[1].cElements;
    switch (g_touch.load()) {
      case Touch::Leave:
        break;
      case Touch::FirstCharacterInPlace:
        cells[0].bstrVal[0] = L'X';
        break;
      case Touch::LastCharacterInPlace:
        cells[count - 1].bstrVal[SysStringLen(cells[count - 1].bstrVal) - 1] = L'X';
        break;
      case Touch::OneReplacedByAnEqual: {
        BSTR equal = SysAllocString(cells[7].bstrVal);
        SysFreeString(cells[7].bstrVal);
        cells[7].bstrVal = equal;
        break;
      }
      case Touch::OneKept:  // the string goes on living in this object, an equal one takes its cell
        SysFreeString(kept_);
        kept_ = cells[5].bstrVal;
        cells[5].bstrVal = SysAllocString(kept_);
        break;
      case Touch::KeptIsRead:  // the kept string, read after its table and frame have gone
        if (!kept_ || BstrToWstring(kept_) != BstrToWstring(cells[5].bstrVal)) return E_FAIL;
        SysFreeString(kept_);
        kept_ = nullptr;
        break;
      case Touch::WaitForGo:  // leaves the table, once told to end (or after ten seconds)
        g_touchRunning = true;
        for (int i = 0; i < 10000 && !g_touchGo; ++i) std::this_thread::sleep_for(1ms);
        break;
    }
    return S_OK;
  }
  ~TouchingRemote() override { SysFreeString(kept_); }

 private:
  BSTR kept_ = nullptr;
};

// A large table passed in and out travels through the caller's segment, and the server makes its
// strings where they lie in its copy of the frame; the caller's table comes back changed exactly
// when the object changed it, characters written in place included, and a string the object keeps
// outlives the call's frame.
ComPtr<IClassFactory> TouchingFactory() {
  return MakeClassFactory([](REFIID riid, void** ppv) { return CreateInstance<TouchingRemote>()->QueryInterface(riid, ppv); });
}

TEST_F(RemoteCalls, ALargeTableComesBackChangedExactlyWhenTheObjectChangedIt) {
  ServerThread touching(kTouching, TouchingFactory());
  ASSERT_EQ(touching.Registered(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObjectAt(endpoint_, kTouching, IClassFactory::kIid, reinterpret_cast<void**>(factory.put())), S_OK);
  ComPtr<ITestRemote> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITestRemote, reinterpret_cast<void**>(object.put())), S_OK);
  auto cellOf = [](const _variant_t& t, std::size_t i) { return static_cast<VARIANT*>(t.parray->pvData)[i].bstrVal; };
  const struct {
    Touch touch;
    const char* what;
    std::size_t changed;  // the cell that comes back changed (none: SIZE_MAX)
  } cases[] = {
      {Touch::Leave, "a table the object leaves", SIZE_MAX},
      {Touch::FirstCharacterInPlace, "a character written in place in the first string", 0},
      {Touch::LastCharacterInPlace, "a character written in place in the last string", 2 * 4000 - 1},
      {Touch::OneReplacedByAnEqual, "a string replaced by an equal one", SIZE_MAX},
      {Touch::OneKept, "a string the object keeps", SIZE_MAX},
      {Touch::Leave, "a table left again, while the object keeps a string of the last one", SIZE_MAX},
      {Touch::KeptIsRead, "the kept string read after its frame has gone", SIZE_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_touch = c.touch;
    _variant_t table = LargeTable(4000);  // 8,000 cells: beyond what goes through the socket
    const _variant_t before = table;
    std::vector<BSTR> own;
    for (std::size_t i = 0; i < 8000; ++i) own.push_back(cellOf(table, i));
    ASSERT_EQ(object->Mark(&table), S_OK);
    for (std::size_t i = 0; i < 8000; ++i) {
      if (i == c.changed) continue;
      if (c.changed == SIZE_MAX)
        ASSERT_EQ(cellOf(table, i), own[i]) << i;  // answered unchanged: the caller keeps its own
      else
        ASSERT_EQ(BstrToWstring(cellOf(table, i)), BstrToWstring(cellOf(before, i))) << i;
    }
    if (c.changed != SIZE_MAX) {
      std::wstring expected = BstrToWstring(cellOf(before, c.changed));
      expected[c.touch == Touch::FirstCharacterInPlace ? 0 : expected.size() - 1] = L'X';
      EXPECT_EQ(BstrToWstring(cellOf(table, c.changed)), expected);
    }
  }
  object = nullptr;
  factory = nullptr;
}

// A peer that answers the calls on the other end of `fd` as `answer` says: the reply to an Invoke
// (given its call id), every other call reached and S_OK. It reads the caller's Hello first.
void AnswerCalls(int fd, const std::function<std::vector<std::uint8_t>(std::uint64_t)>& answer) {
  auto readFrame = [fd](std::vector<std::uint8_t>* frame) {
    frame->resize(wire::kFrameHeader);
    if (::recv(fd, frame->data(), wire::kFrameHeader, MSG_WAITALL) != static_cast<ssize_t>(wire::kFrameHeader))
      return false;
    std::uint32_t size = 0;
    std::memcpy(&size, frame->data(), 4);
    frame->resize(wire::kFrameHeader + size);
    return size == 0 || ::recv(fd, frame->data() + wire::kFrameHeader, size, MSG_WAITALL) == static_cast<ssize_t>(size);
  };
  std::vector<std::uint8_t> frame;
  if (readFrame(&frame)) {
    while (readFrame(&frame)) {
      if (static_cast<wire::Kind>(frame[4]) != wire::Kind::Call) continue;
      std::uint64_t callId = 0;
      std::memcpy(&callId, frame.data() + wire::kFrameHeader, 8);
      std::vector<std::uint8_t> reply;
      if (frame[wire::kFrameHeader + 16] == static_cast<std::uint8_t>(wire::Op::Invoke)) {
        reply = answer(callId);
      } else {
        wire::Writer w;
        w.BeginFrame(wire::Kind::Reply);
        w.U64(callId);
        w.I32(S_OK);
        w.U8(1);
        reply = Bytes(w.Finish());
      }
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  ::close(fd);
}

// The reply to an Invoke whose by-reference values all come back unchanged.
std::vector<std::uint8_t> AllUnchanged(std::uint64_t callId, std::uint32_t count) {
  wire::Writer w;
  w.BeginFrame(wire::Kind::Reply);
  w.U64(callId);
  w.I32(S_OK);
  w.U8(1);
  w.U32(0);  // argErr
  w.U32(count);
  for (std::uint32_t k = 0; k < count; ++k) w.U16(wire::kUnchanged);
  w.U8(0);
  w.U8(0);
  return Bytes(w.Finish());
}

// A connection to a peer that answers as AnswerCalls does (having said its Hello naming `features`
// first, when given), and the proxy of its object 1; the connection ends and the peer with it when
// this goes (the caller's own proxies of the object released before).
struct AnsweringPeer {
  AnsweringPeer(std::function<std::vector<std::uint8_t>(std::uint64_t)> answer,
                std::optional<std::uint32_t> features = std::nullopt) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    if (features) {
      const std::vector<std::uint8_t> hello = HelloNaming(*features);
      EXPECT_EQ(::send(pair[1], hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    }
    peer = std::thread(AnswerCalls, pair[1], std::move(answer));
    channel = remote::Channel::Start(pair[0], static_cast<DWORD>(::getpid()), true);
    object = channel->Import(1, true);
  }
  ~AnsweringPeer() {
    object = nullptr;
    channel->Close();
    channel.reset();
    peer.join();
  }
  std::thread peer;
  std::shared_ptr<remote::Channel> channel;
  ComPtr<IUnknown> object;
};

// Where a reply says a value passed in and out came back unchanged, the caller keeps its own; a
// reply that says so of an out-only value (whose value was never sent) is malformed: the call fails
// as a lost connection and changes nothing.
TEST(RemoteReplies, ACallerKeepsItsOwnValueWhereTheReplySaysItCameBackUnchanged) {
  {
    AnsweringPeer peer([](std::uint64_t callId) { return AllUnchanged(callId, 1); });
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(peer.object->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(dispatch.put())), S_OK);
    _variant_t table = MakeArray(VT_VARIANT, {{2, 0}}, [](void* p, int i) {
      static_cast<VARIANT*>(p)->vt = VT_BSTR;
      static_cast<VARIANT*>(p)->bstrVal = SysAllocString(i ? L"second" : L"A");
    });
    const _variant_t before = table;
    SAFEARRAY* const descriptor = table.parray;
    VARIANT arg = ByRef(&table);
    DISPPARAMS params{&arg, nullptr, 1, 0};
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
    EXPECT_TRUE(Same(table, before));
    EXPECT_EQ(table.parray, descriptor);
  }
  {
    AnsweringPeer peer([](std::uint64_t callId) { return AllUnchanged(callId, 2); });
    ComPtr<ITestRemote> remote;
    ASSERT_EQ(peer.object->QueryInterface(IID_ITestRemote, reinterpret_cast<void**>(remote.put())), S_OK);
    BSTR head = SysAllocString(L"kept");
    BSTR const kept = head;
    VARIANT rest;
    VariantInit(&rest);
    EXPECT_EQ(remote->Split(_bstr_t(L"a b"), &head, &rest), RPC_E_DISCONNECTED);
    EXPECT_EQ(head, kept);
    EXPECT_EQ(rest.vt, VT_EMPTY);
    SysFreeString(head);
  }
}

// A reply that gives the caller its own object back names it by its id alone; the callee gives back
// its reference to the object once it has sent the reply, and the two may come in one read, before
// the caller has read its reply: the caller still finds its object, and the loan goes once the
// reply is read.
TEST(RemoteReplies, TheCallersOwnObjectIsFoundInAReplyFollowedAtOnceByTheCalleesRelease) {
  ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
  {
    // Each call lends the caller's object anew, the loan of the call before having gone: ids 1, 2, ...
    AnsweringPeer peer([lent = std::uint64_t{0}](std::uint64_t callId) mutable {
      ++lent;
      wire::Writer w;
      w.BeginFrame(wire::Kind::Reply);
      w.U64(callId);
      w.I32(S_OK);
      w.U8(1);
      w.U32(0);  // argErr
      w.U16(VT_DISPATCH);
      w.U8(static_cast<std::uint8_t>(wire::ObjectTag::Receiver));
      w.U64(lent);
      w.U32(0);  // no by-reference values
      w.U8(0);
      w.U8(0);
      std::vector<std::uint8_t> bytes = Bytes(w.Finish());
      wire::Writer release;
      release.BeginFrame(wire::Kind::Release);
      release.U64(lent);
      release.U32(1);
      const std::vector<std::uint8_t> more = Bytes(release.Finish());
      bytes.insert(bytes.end(), more.begin(), more.end());
      return bytes;
    });
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(peer.object->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(dispatch.put())), S_OK);
    auto local = CreateInstance<TestRemote>();
    ComPtr<IDispatch> own = local.As<IDispatch>();
    const ULONG references = ReferencesOf(own.get());
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(round);
      _variant_t argument(own.get());
      DISPPARAMS params{&argument, nullptr, 1, 0};
      VARIANT result;
      VariantInit(&result);
      ASSERT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
      ASSERT_EQ(result.vt, VT_DISPATCH);
      EXPECT_EQ(result.pdispVal, own.get());
      VariantClear(&result);
      argument.Clear();
      // The loan goes (and the next call lends the object under a new id).
      ASSERT_TRUE(PumpUntil([&] { return ReferencesOf(own.get()) == references; }))
          << ReferencesOf(own.get()) << " references, not " << references;
    }
  }
  CoUninitialize();
}

// A reply whose table comes as an image (both ends named images) is read over the caller's own
// table; one whose image breaks its layout anywhere, even in its last cell, changes nothing of the
// caller's table, and the call fails as a lost connection.
TEST(RemoteReplies, ATableThatComesBackAsABrokenImageChangesNothingOfTheCallers) {
  static constexpr ULONG kCells = 20;
  auto table = [](const wchar_t* prefix) {
    return MakeArray(VT_VARIANT, {{kCells, 0}}, [prefix](void* p, int i) {
      static_cast<VARIANT*>(p)->vt = VT_BSTR;
      static_cast<VARIANT*>(p)->bstrVal = SysAllocString(std::wstring_view(prefix + std::to_wstring(i + 10)));
    });
  };
  // The reply: the table of "sent <n>" as an image, of which `change` breaks what it will; `*at`
  // is where the codes start.
  auto reply = [&](std::uint64_t callId, const std::function<void(std::vector<std::uint8_t>&, std::size_t)>& change) {
    const _variant_t sent = table(L"sent ");
    wire::Writer w;
    w.BeginFrame(wire::Kind::Reply);
    w.WriteImages(true);
    w.U64(callId);
    w.I32(S_OK);
    w.U8(1);
    w.U32(0);  // argErr
    w.U32(1);  // one by-reference value
    const std::size_t codes = w.Size() + 2 + 2 + 8;  // after its type, dimensions and bounds
    EXPECT_TRUE(w.Variant(sent));
    w.U8(0);
    w.U8(0);
    std::vector<std::uint8_t> bytes = Bytes(w.Finish());
    if (change) change(bytes, codes);
    return bytes;
  };
  auto put = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  auto get = [](const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  // The image's size, then its gap, then the image, after the codes.
  auto sizeAt = [](std::size_t codes) { return codes + kCells * 4; };
  auto imageAt = [&](const std::vector<std::uint8_t>& b, std::size_t codes) {
    return sizeAt(codes) + 5 + b[sizeAt(codes) + 4];
  };
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&, std::size_t)> change;
  } cases[] = {
      {"a whole image", nullptr},
      {"its last cell's code longer than its record",
       [&](auto& b, std::size_t codes) { put(b, codes + (kCells - 1) * 4, get(b, codes + (kCells - 1) * 4) + 1); }},
      {"its last record without its closing NUL",
       [&](auto& b, std::size_t codes) { put(b, imageAt(b, codes) + get(b, sizeAt(codes)) - 4, L'x'); }},
      {"its first record at another place", [&](auto& b, std::size_t codes) { put(b, imageAt(b, codes), 20); }},
      {"an image larger than the frame", [&](auto& b, std::size_t codes) { put(b, sizeAt(codes), 1u << 20); }},
      {"a gap beyond its bounds", [&](auto& b, std::size_t codes) { b[sizeAt(codes) + 4] = 200; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AnsweringPeer peer([&](std::uint64_t callId) { return reply(callId, c.change); }, wire::kFeatures);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(peer.object->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(dispatch.put())), S_OK);
    _variant_t own = table(L"own ");
    const _variant_t before = own;
    SAFEARRAY* const descriptor = own.parray;
    VARIANT arg = ByRef(&own);
    DISPPARAMS params{&arg, nullptr, 1, 0};
    const HRESULT hr = dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    if (!c.change) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_TRUE(Same(own, table(L"sent ")));
    } else {
      EXPECT_EQ(hr, RPC_E_DISCONNECTED);
      EXPECT_TRUE(Same(own, before));
    }
    EXPECT_EQ(own.parray, descriptor);
  }
}

// A memory segment as a peer hands it over: `size` bytes, sealed with `seals`, `frame` at the start
// of its frames.
int MakeSegment(std::size_t size, int seals, const std::vector<std::uint8_t>& frame = {}) {
  const int fd = ::memfd_create("test-segment", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      (!frame.empty() && ::pwrite(fd, frame.data(), frame.size(), wire::kSegmentHeader) !=
                             static_cast<ssize_t>(frame.size())) ||
      (seals && ::fcntl(fd, F_ADD_SEALS, seals) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

constexpr int kFixedSize = F_SEAL_SHRINK | F_SEAL_GROW;

// A Shared frame: the frame of `size` bytes at the start of the segment's frames.
std::vector<std::uint8_t> SharedFrame(std::uint64_t sequence, std::uint64_t size) {
  std::vector<std::uint8_t> p(12);
  std::memcpy(p.data(), &sequence, 8);
  const auto bytes = static_cast<std::uint32_t>(size);
  std::memcpy(p.data() + 8, &bytes, 4);
  return Frame(wire::Kind::Shared, p);
}

// Sends the bytes with descriptors attached to the first of them.
bool SendWithDescriptors(int fd, const std::vector<std::uint8_t>& bytes, const std::vector<int>& descriptors) {
  std::vector<char> control(CMSG_SPACE(sizeof(int) * std::max<std::size_t>(descriptors.size(), 1)));
  iovec io{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  if (!descriptors.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
  }
  return ::sendmsg(fd, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A frame read whole, with the descriptors that came with it.
bool ReadFrameWithDescriptors(int fd, std::vector<std::uint8_t>* frame, std::vector<int>* descriptors) {
  frame->resize(wire::kFrameHeader);
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  iovec io{frame->data(), wire::kFrameHeader};
  msghdr message{};
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(fd, &message, MSG_WAITALL | MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(wire::kFrameHeader)) return false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
      int d = -1;
      std::memcpy(&d, CMSG_DATA(c) + i * sizeof(int), sizeof d);
      descriptors->push_back(d);
    }
  }
  std::uint32_t size = 0;
  std::memcpy(&size, frame->data(), 4);
  frame->resize(wire::kFrameHeader + size);
  return size == 0 || ::recv(fd, frame->data() + wire::kFrameHeader, size, MSG_WAITALL) == static_cast<ssize_t>(size);
}

// Once both ends named it, a large frame travels through the sender's segment, handed over with the
// first such frame, sealed to a fixed size, and used again once the peer took the frame out; only a
// short frame crosses the socket. Here the peer is a server that answers each call with the
// table it was sent, through a segment of its own.
TEST(RemoteSegments, LargeFramesTravelThroughTheSendersSegmentOnceBothEndsNamedIt) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::vector<std::string> faults;  // what the peer found wrong
  std::thread peer([fd = pair[1], &faults] {
    auto fault = [&](std::string what) { faults.push_back(std::move(what)); };
    std::vector<std::uint8_t> frame;
    std::vector<int> descriptors;
    std::uint32_t named = 0;
    if (!ReadFrameWithDescriptors(fd, &frame, &descriptors) ||
        !wire::ReadHello(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader, &named) ||
        named != wire::kFeatures)
      fault("the caller's Hello names no features");
    const std::vector<std::uint8_t> hello = HelloNaming(wire::kFeatures);
    ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    std::uint8_t* theirs = nullptr;
    std::size_t theirsSize = 0;
    std::uint8_t* mine = nullptr;
    std::size_t mineSize = 0;
    for (int call = 1; call <= 3; ++call) {
      descriptors.clear();
      if (!ReadFrameWithDescriptors(fd, &frame, &descriptors)) break;
      if (static_cast<wire::Kind>(frame[4]) == wire::Kind::Segment) {
        struct stat st {};
        if (descriptors.size() != 1 || ::fstat(descriptors[0], &st) != 0) {
          fault("a segment without its descriptor");
          break;
        }
        if ((::fcntl(descriptors[0], F_GET_SEALS) & kFixedSize) != kFixedSize) fault("a segment whose size may change");
        if (call != 1) fault("a new segment for a frame that fits the first");
        if (theirs) ::munmap(theirs, theirsSize);
        theirsSize = static_cast<std::size_t>(st.st_size);
        theirs = static_cast<std::uint8_t*>(
            ::mmap(nullptr, theirsSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptors[0], 0));
        ::close(descriptors[0]);
        descriptors.clear();
        if (!ReadFrameWithDescriptors(fd, &frame, &descriptors)) break;
      }
      if (static_cast<wire::Kind>(frame[4]) != wire::Kind::Shared || !theirs) {
        fault("a large call through the socket");
        break;
      }
      wire::Bytes taken;
      std::uint64_t sequence = 0;
      if (!wire::TakeShared(frame.data() + wire::kFrameHeader, frame.size() - wire::kFrameHeader, theirs, theirsSize,
                            &taken, &sequence)) {
        fault("a Shared frame that does not hold a frame");
        break;
      }
      if (sequence != static_cast<std::uint64_t>(call)) fault("frames out of sequence");
      std::memcpy(theirs, &sequence, 8);
      // The call: an Invoke with one table by value; the reply carries it back as the result (as
      // images, a feature both ends named).
      wire::Reader r(taken.data() + wire::kFrameHeader, taken.size() - wire::kFrameHeader);
      r.ReadImages(true);
      std::uint64_t callId = 0, object = 0;
      std::uint8_t op = 0, wanted = 0, mode = 0;
      GUID iid{};
      std::int32_t dispid = 0;
      std::uint16_t flags = 0;
      std::uint32_t lcid = 0, n = 0;
      VARIANT table;
      VariantInit(&table);
      if (!r.U64(&callId) || !r.U64(&object) || !r.U8(&op) || !r.Guid(&iid) || !r.I32(&dispid) || !r.U16(&flags) ||
          !r.U32(&lcid) || !r.U8(&wanted) || !r.U32(&n) || n != 1 || !r.U8(&mode) || !r.Variant(&table)) {
        fault("a call that does not read");
        break;
      }
      wire::Writer w;
      w.BeginFrame(wire::Kind::Reply);
      w.WriteImages(true);
      w.U64(callId);
      w.I32(S_OK);
      w.U8(1);
      w.U32(0);
      w.Variant(table);
      w.U32(0);
      w.U8(0);
      w.U8(0);
      VariantClear(&table);
      const wire::Bytes& reply = w.Finish();
      std::vector<std::uint8_t> wake;
      std::vector<int> handOver;
      if (!mine) {
        mineSize = wire::kSegmentHeader + 2 * reply.size();
        const int segment = MakeSegment(mineSize, kFixedSize);
        mine = static_cast<std::uint8_t*>(::mmap(nullptr, mineSize, PROT_READ | PROT_WRITE, MAP_SHARED, segment, 0));
        handOver.push_back(segment);
        wake = Frame(wire::Kind::Segment, {});
      } else if (std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(mine)).load() !=
                 static_cast<std::uint64_t>(call - 1)) {
        fault("the caller did not mark the last reply taken");
      }
      std::memcpy(mine + wire::kSegmentHeader, reply.data(), reply.size());
      const std::vector<std::uint8_t> shared = SharedFrame(static_cast<std::uint64_t>(call), reply.size());
      wake.insert(wake.end(), shared.begin(), shared.end());
      SendWithDescriptors(fd, wake, handOver);
      for (int d : handOver) ::close(d);
    }
    std::uint8_t rest[64];
    while (::recv(fd, rest, sizeof rest, 0) > 0) {
    }
    if (theirs) ::munmap(theirs, theirsSize);
    if (mine) ::munmap(mine, mineSize);
    ::close(fd);
  });
  auto channel = remote::Channel::Start(pair[0], static_cast<DWORD>(::getpid()), true);
  ComPtr<IUnknown> object = channel->Import(1, true);
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(object->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(dispatch.put())), S_OK);
  // The peer's answering Hello is in before the first call goes out.
  ASSERT_TRUE(PumpUntil([&] { return channel->Shares(wire::kFeatureShared); }));
  for (int rows : {3000, 3000, 2500}) {
    SCOPED_TRACE(rows);
    _variant_t table = LargeTable(rows);
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS params{&table, nullptr, 1, 0};
    EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    EXPECT_TRUE(Same(result, table));
    VariantClear(&result);
  }
  dispatch = nullptr;
  object = nullptr;
  channel->Close();
  channel.reset();
  peer.join();
  EXPECT_EQ(faults, std::vector<std::string>{});
}

// A segment or a Shared frame that breaks a rule closes its connection only; checked before
// anything is mapped or allocated for it.
TEST_F(RemoteCalls, AForeignSegmentThatBreaksARuleClosesOnlyItsConnection) {
  const std::vector<std::uint8_t> call =
      MethodCall(1, 0, GUID_NULL, wire::method::kGetClassObject, GuidToString(CLSID_TestRemote));
  constexpr std::size_t kSegment = 1u << 20;
  auto concat = [](std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  std::vector<std::uint8_t> lying = call;
  lying[0] += 1;  // the header claims a byte more than the frame holds
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  const std::vector<std::uint8_t> segmentThenShared =
      concat({Frame(wire::Kind::Segment, {}), SharedFrame(1, call.size())});
  struct Case {
    const char* what;
    bool named;  // the client's Hello names the features
    std::vector<std::uint8_t> bytes;
    std::vector<int> descriptors;
    bool served;
  } cases[] = {
      {"a sound segment and frame", true, segmentThenShared, {MakeSegment(kSegment, kFixedSize, call)}, true},
      {"a segment beyond the frame-size limit, and a frame as large", true,
       concat({Frame(wire::Kind::Segment, {}), SharedFrame(1, wire::kMaxSegment + 4096 - wire::kSegmentHeader)}),
       {MakeSegment(wire::kMaxSegment + 4096, kFixedSize, call)}, false},
      {"a segment that may shrink", true, segmentThenShared, {MakeSegment(kSegment, F_SEAL_GROW, call)}, false},
      {"a segment that may grow", true, segmentThenShared, {MakeSegment(kSegment, F_SEAL_SHRINK, call)}, false},
      {"a descriptor that is no segment", true, segmentThenShared, {::dup(pipeEnds[0])}, false},
      {"a segment frame without its descriptor", true, segmentThenShared, {}, false},
      {"a Shared frame before any segment", true, SharedFrame(1, call.size()), {}, false},
      {"a Shared frame beyond its segment", true,
       concat({Frame(wire::Kind::Segment, {}), SharedFrame(1, kSegment)}), {MakeSegment(kSegment, kFixedSize, call)},
       false},
      {"a frame whose header claims another size", true, segmentThenShared,
       {MakeSegment(kSegment, kFixedSize, lying)}, false},
      {"a segment never written, announcing a frame as large as it", true,
       concat({Frame(wire::Kind::Segment, {}), SharedFrame(1, (64u << 20) - wire::kSegmentHeader)}),
       {MakeSegment(64u << 20, kFixedSize)}, false},
      {"a frame that is no call or reply", true,
       concat({Frame(wire::Kind::Segment, {}), SharedFrame(1, HelloNaming(0).size())}),
       {MakeSegment(kSegment, kFixedSize, HelloNaming(0))}, false},
      {"more descriptors than frames wait for", true, call,
       {MakeSegment(kSegment, kFixedSize), MakeSegment(kSegment, kFixedSize), MakeSegment(kSegment, kFixedSize)},
       false},
      {"a segment on a connection whose Hello named no features", false, segmentThenShared,
       {MakeSegment(kSegment, kFixedSize, call)}, false},
  };
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int d : c.descriptors) ASSERT_GE(d, 0);
    const int fd = RawConnect(endpoint_);
    ASSERT_GE(fd, 0);
    const std::vector<std::uint8_t> hello = c.named ? HelloNaming(wire::kFeatures) : Hello();
    ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    ASSERT_TRUE(SendWithDescriptors(fd, c.bytes, c.descriptors));
    if (c.served) {
      const std::vector<wire::Kind> kinds = ReadFrames(fd, 2, 10s);
      EXPECT_EQ(kinds, (std::vector<wire::Kind>{wire::Kind::Hello, wire::Kind::Reply}));
      // The frame was marked taken in the segment.
      std::uint64_t taken = 0;
      EXPECT_EQ(::pread(c.descriptors[0], &taken, 8, 0), 8);
      EXPECT_EQ(taken, 1u);
    } else {
      EXPECT_TRUE(ClosedWithin(fd, 5s));
    }
    ::close(fd);
    for (int d : c.descriptors) ::close(d);
    LONG pid = 0;
    EXPECT_EQ(remote_->ProcessId(&pid), S_OK);  // the proper connection goes on
  }
}

// While the object runs a call taken out of the caller's segment, the server holds the call's bytes
// there to compare the table with when the object is done. A caller that hands over another segment
// meanwhile has the first one kept mapped until then; one that writes over the held bytes gets its
// table back whole instead of "unchanged": either way its call is answered, the held segment is
// marked taken once the reply is written, and the connection goes on.
TEST_F(RemoteCalls, ACallerThatReplacesOrWritesItsSegmentDuringACallChangesOnlyItsOwnAnswer) {
  ServerThread touching(kTouching, TouchingFactory());
  ASSERT_EQ(touching.Registered(), S_OK);
  auto concat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const _variant_t table = LargeTable(4000);
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "the held bytes written over" : "another segment handed over");
    RawSession session(endpoint_, wire::kFeatures, kTouching);
    ASSERT_NE(session.object, 0u);
    const std::vector<std::uint8_t> call = InOutCall(3, session.object, 11, table, true);  // Mark
    const std::size_t size = wire::kSegmentHeader + call.size();
    const int first = MakeSegment(size, kFixedSize, call);
    ASSERT_GE(first, 0);
    auto* held = static_cast<std::uint8_t*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, first, 0));
    ASSERT_NE(held, MAP_FAILED);
    g_touch = Touch::WaitForGo;
    g_touchRunning = false;
    g_touchGo = false;
    ASSERT_TRUE(SendWithDescriptors(session.fd, concat(Frame(wire::Kind::Segment, {}), SharedFrame(1, call.size())), {first}));
    ::close(first);
    for (int i = 0; i < 10000 && !g_touchRunning; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(g_touchRunning);
    // Another segment, and a call to the process whose reply shows that the frames before it were read.
    const int second = MakeSegment(wire::kSegmentHeader + 4096, kFixedSize);
    ASSERT_TRUE(SendWithDescriptors(session.fd, concat(Frame(wire::Kind::Segment, {}), ProcessCall(0)), {second}));
    ::close(second);
    std::vector<std::vector<std::uint8_t>> frames = ReadWholeFrames(session.fd, 1, 10s);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(held)).load(), 0u)
        << "the call is held while the object runs";
    if (overwrite) std::memset(held + wire::kSegmentHeader + call.size() / 2, 0xEE, call.size() / 2);
    g_touchGo = true;
    // The reply: through the socket, or (carrying the table) through the server's own segment.
    std::vector<std::uint8_t> reply;
    std::vector<int> descriptors;
    ASSERT_TRUE(ReadFrameWithDescriptors(session.fd, &reply, &descriptors));
    if (static_cast<wire::Kind>(reply[4]) == wire::Kind::Segment) {
      ASSERT_EQ(descriptors.size(), 1u);
      struct stat st {};
      ASSERT_EQ(::fstat(descriptors[0], &st), 0);
      const auto theirsSize = static_cast<std::size_t>(st.st_size);
      auto* theirs = static_cast<std::uint8_t*>(::mmap(nullptr, theirsSize, PROT_READ, MAP_SHARED, descriptors[0], 0));
      ::close(descriptors[0]);
      ASSERT_NE(theirs, MAP_FAILED);
      ASSERT_TRUE(ReadFrameWithDescriptors(session.fd, &reply, &descriptors));
      ASSERT_EQ(static_cast<wire::Kind>(reply[4]), wire::Kind::Shared);
      wire::Bytes taken;
      std::uint64_t sequence = 0;
      ASSERT_TRUE(wire::TakeShared(reply.data() + wire::kFrameHeader, reply.size() - wire::kFrameHeader, theirs,
                                   theirsSize, &taken, &sequence));
      reply.assign(taken.data(), taken.data() + taken.size());
      ::munmap(theirs, theirsSize);
    }
    ASSERT_EQ(static_cast<wire::Kind>(reply[4]), wire::Kind::Reply);
    ExpectOneValueBack(reply, true, overwrite ? table : _variant_t());
    EXPECT_EQ(std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(held)).load(), 1u);
    ::munmap(held, size);
    // The connection goes on.
    ASSERT_TRUE(session.SendAll(ProcessCall(0)));
    EXPECT_EQ(ReadWholeFrames(session.fd, 1, 10s).size(), 1u);
  }
  g_touch = Touch::Leave;
}

TEST_F(RemoteCalls, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "taking another user's id needs root";
  constexpr uid_t kNobody = 65534;
  // Let the other user reach the socket, so that only the check of its user id stands in its way.
  const std::string folder = endpoint_.substr(0, endpoint_.rfind('/'));
  ASSERT_EQ(::chmod(registry_.dir().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(endpoint_.c_str(), 0777), 0);
  const std::vector<std::uint8_t> request = [] {
    std::vector<std::uint8_t> r = Hello();
    std::vector<std::uint8_t> call = ProcessCall(0);
    r.insert(r.end(), call.begin(), call.end());
    return r;
  }();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, endpoint_.data(), endpoint_.size());
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) ::_exit(0);  // already closed
    char reply[64];
    ::_exit(::read(fd, reply, sizeof reply) > 0 ? 12 : 0);  // an answer means it was served
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(folder.c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no other user, 11: no connection, 12: served";

  // The other way: a process of another user listening where this one connects.
  const fs::path theirs = fs::path(registry_.dir()) / "theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kNobody, kNobody), 0);
  const std::string socketPath = (theirs / "1.sock").string();
  sockaddr_un listenAt{};
  listenAt.sun_family = AF_UNIX;
  std::memcpy(listenAt.sun_path, socketPath.data(), socketPath.size());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t listener = ::fork();
  if (listener == 0) {
    ::close(ready[0]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&listenAt), sizeof listenAt) != 0 || ::listen(fd, 4) != 0) ::_exit(11);
    ::chmod(listenAt.sun_path, 0777);
    (void)!::write(ready[1], "r", 1);
    const int c = ::accept(fd, nullptr, nullptr);
    char b[64];
    while (c >= 0 && ::read(c, b, sizeof b) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char r = 0;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  ComPtr<IUnknown> none;
  EXPECT_EQ(CoGetClassObjectAt(socketPath, CLSID_TestRemote, IUnknown::kIid, reinterpret_cast<void**>(none.put())),
            E_ACCESSDENIED);
  ::kill(listener, SIGKILL);
  ::waitpid(listener, &status, 0);
}

TEST(RemoteFolder, AFolderOtherUsersCanOpenIsRefused) {
  TempRegistry registry;
  const std::string open = registry.dir() + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  ::chmod(open.c_str(), 0755);
  SetComRuntimeFolder(open);
  DWORD cookie = 0;
  EXPECT_EQ(CoRegisterClassObject(CLSID_TestRemote, TestRemoteFactory().get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            E_ACCESSDENIED);
  EXPECT_NE(GetLastActivationError().find(L"other users"), std::wstring::npos);
  // An in-process registration needs no folder.
  EXPECT_EQ(CoRegisterClassObject(CLSID_TestRemote, TestRemoteFactory().get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  CoRevokeClassObject(cookie);
}

// ---- Servers in processes of their own ------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int input = -1;   // its standard input
  int output = -1;  // its standard output
};

// Starts the test server with the arguments, the layer's folders of this process in its environment.
Child StartTestServer(const std::vector<std::string>& arguments, const std::string& runtimeFolder) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "PLATFORM_COM_DIR=", 17) != 0 && std::strncmp(*e, "PLATFORM_REGISTRY_DIR=", 22) != 0)
      env.emplace_back(*e);
  env.push_back("PLATFORM_COM_DIR=" + runtimeFolder);
  env.push_back("PLATFORM_REGISTRY_DIR=" + GetRegistryFolder());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {COM_TEST_LOCAL_SERVER_PATH};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  Child child;
  if (::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  child.input = in[1];
  child.output = out[0];
  return child;
}

std::string ReadLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

class LocalServers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(CLSID_TestRemote) + L"\\LocalServer32", L"",
                           Utf8ToWide(COM_TEST_LOCAL_SERVER_PATH)),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    for (pid_t pid : servers_)
      if (!Ended(pid)) ::kill(pid, SIGKILL);
    ::unsetenv("COM_TEST_SERVER_MODE");
    // What the servers wrote to their output (a sanitizer's report, say) shows with a failure.
    const std::string output = localservertest::ServerOutput(registry_.dir() + "/com", "PlatformComTestLocalServer");
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
    for (const char* name : {"PLATFORM_COM_SERVER_TIMEOUT_MS", "PLATFORM_COM_MAX_HELD_MB", "PLATFORM_COM_SEND_TIMEOUT_MS"})
      ::unsetenv(name);
    CoUninitialize();
  }
  // Creates a TestRemote as a client does; notes its server for the clean-up.
  HRESULT Create(ComPtr<ITestRemote>& remote, DWORD* pid = nullptr) {
    HRESULT hr = CoCreateInstance(CLSID_TestRemote, nullptr, CLSCTX_LOCAL_SERVER, remote.put());
    DWORD server = 0;
    if (SUCCEEDED(hr) && SUCCEEDED(GetObjectServerProcessId(remote.get(), &server))) servers_.push_back(server);
    if (pid) *pid = server;
    return hr;
  }

  TempRegistry registry_;
  std::vector<pid_t> servers_;
};

TEST_F(LocalServers, ACreationStartsTheServerWhichEndsWhenItsLastObjectGoes) {
  ComPtr<ITestRemote> first, second;
  DWORD pid = 0, again = 0;
  ASSERT_EQ(Create(first, &pid), S_OK) << WideToUtf8(GetLastActivationError());
  EXPECT_NE(pid, static_cast<DWORD>(::getpid()));
  LONG reported = 0;
  ASSERT_EQ(first->ProcessId(&reported), S_OK);
  EXPECT_EQ(static_cast<DWORD>(reported), pid);
  ASSERT_EQ(Create(second, &again), S_OK);
  EXPECT_EQ(again, pid);  // the running server serves the second creation
  first = nullptr;
  second = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(pid), 10s));
}

// A creation made as soon as the last object of the running server went (its release still on its
// way) finds that server about to end, often between handing out its class object and the creation:
// each such creation is made all the same, by a server that serves on, and its object answers.
TEST_F(LocalServers, ACreationRightAfterTheLastObjectWentIsMadeByAServerThatServesOn) {
  ComPtr<ITestRemote> remote;
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE("creation " + std::to_string(i));
    remote = nullptr;  // the server's last object: its release goes without waiting for the server
    ASSERT_EQ(Create(remote), S_OK) << WideToUtf8(GetLastActivationError());
    LONG reported = 0;
    ASSERT_EQ(remote->ProcessId(&reported), S_OK);
  }
}

// A running server that ends between handing out its class object and the creation (at the class
// object's QueryInterface, or at the creation itself) has the creation made by a server started
// anew; one that ends at each creation fails it as disconnected after a few servers, not for ever.
TEST_F(LocalServers, ACreationWhoseServerEndsMeanwhileIsMadeByAServerStartedAnew) {
  std::string folder;
  std::wstring why;
  ASSERT_EQ(remote::RuntimeFolder(true, &folder, &why), S_OK) << WideToUtf8(why);
  const auto endedServers = [&] {
    int ended = 0;
    for (const auto& e : fs::directory_iterator(folder))
      ended += e.path().filename().string().starts_with("ended-") && e.path().filename() != "ended-once";
    return ended;
  };
  struct Case {
    const char* mode;
    bool running;  // the server already made an object
    HRESULT answer;
    int ended;  // servers that ended at the step
  } cases[] = {
      {"end-once-at-query", true, S_OK, 1},
      {"end-once-at-creation", true, S_OK, 1},
      {"end-at-creation", false, RPC_E_DISCONNECTED, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().starts_with("ended-")) fs::remove(e.path());
    ::setenv("COM_TEST_SERVER_MODE", c.mode, 1);
    ComPtr<ITestRemote> first, remote;
    DWORD firstPid = 0, pid = 0;
    if (c.running) {
      ASSERT_EQ(Create(first, &firstPid), S_OK) << WideToUtf8(GetLastActivationError());
    }
    EXPECT_EQ(Create(remote, &pid), c.answer) << WideToUtf8(GetLastActivationError());
    EXPECT_EQ(endedServers(), c.ended);
    if (c.answer != S_OK || !remote) continue;
    EXPECT_NE(pid, firstPid);
    LONG reported = 0;
    EXPECT_EQ(remote->ProcessId(&reported), S_OK);
    EXPECT_EQ(static_cast<DWORD>(reported), pid);
    remote = nullptr;  // the next case starts a server of its own
    EXPECT_TRUE(EndsWithin(static_cast<pid_t>(pid), 10s));
  }
}

TEST_F(LocalServers, AServerThatEndsOrNeverRegistersFailsTheCreationInTime) {
  ComPtr<ITestRemote> remote;
  ::setenv("COM_TEST_SERVER_MODE", "exit", 1);
  EXPECT_EQ(Create(remote), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_NE(GetLastActivationError().find(L"exit code 3"), std::wstring::npos) << WideToUtf8(GetLastActivationError());
  ::setenv("COM_TEST_SERVER_MODE", "silent", 1);
  ::setenv("PLATFORM_COM_SERVER_TIMEOUT_MS", "300", 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Create(remote), CO_E_SERVER_EXEC_FAILURE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_NE(GetLastActivationError().find(L"within 300 ms"), std::wstring::npos) << WideToUtf8(GetLastActivationError());
}

TEST_F(LocalServers, ACallToAServerThatDiedFailsAtOnce) {
  ComPtr<ITestRemote> remote;
  DWORD pid = 0;
  ASSERT_EQ(Create(remote, &pid), S_OK) << WideToUtf8(GetLastActivationError());
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  LONG reported = 0;
  EXPECT_EQ(remote->ProcessId(&reported), RPC_E_DISCONNECTED);
  EXPECT_EQ(remote->ProcessId(&reported), RPC_E_DISCONNECTED);
  _bstr_t name;
  EXPECT_EQ(remote->get_Name(name.GetAddress()), RPC_E_DISCONNECTED);
  remote = nullptr;  // releasing says nothing to nobody
  // A new creation starts a new server.
  DWORD next = 0;
  ASSERT_EQ(Create(remote, &next), S_OK) << WideToUtf8(GetLastActivationError());
  EXPECT_NE(next, pid);
}

// Whether an object's process still serves it is answered from the connection's state, without a
// call: a proxy of a killed server answers not connected once its connection has seen the close (a
// call to it would fail), while a proxy of a live server, even one that does not answer now, and an
// object of this process answer connected.
TEST_F(LocalServers, AProxyOfAKilledServerAnswersNotConnectedAndALiveOneConnectedWithoutACall) {
  ComPtr<ITestRemote> killed, live;
  DWORD pid = 0, next = 0;
  ASSERT_EQ(Create(killed, &pid), S_OK) << WideToUtf8(GetLastActivationError());
  EXPECT_TRUE(CoIsHandlerConnected(killed.get()));
  ComPtr<IDispatch> face;
  ASSERT_EQ(killed->QueryInterface(IDispatch::kIid, reinterpret_cast<void**>(face.put())), S_OK);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(EndsWithin(static_cast<pid_t>(pid), 10s));
  EXPECT_TRUE(PumpUntil([&] { return !CoIsHandlerConnected(killed.get()); }));
  EXPECT_FALSE(CoIsHandlerConnected(face.get()));  // every face of the proxy
  LONG reported = 0;
  EXPECT_EQ(killed->ProcessId(&reported), RPC_E_DISCONNECTED);
  EXPECT_FALSE(CoIsHandlerConnected(killed.get()));

  // A new server, stopped: the answer comes at once all the same, and says connected.
  ASSERT_EQ(Create(live, &next), S_OK) << WideToUtf8(GetLastActivationError());
  ASSERT_NE(next, pid);
  ASSERT_EQ(::kill(static_cast<pid_t>(next), SIGSTOP), 0);
  EXPECT_TRUE(CoIsHandlerConnected(live.get()));
  ASSERT_EQ(::kill(static_cast<pid_t>(next), SIGCONT), 0);
  ASSERT_EQ(live->ProcessId(&reported), S_OK);
  EXPECT_EQ(static_cast<DWORD>(reported), next);
  EXPECT_TRUE(CoIsHandlerConnected(live.get()));

  EXPECT_TRUE(CoIsHandlerConnected(TestRemoteFactory().get()));  // an object of this process
  EXPECT_FALSE(CoIsHandlerConnected(nullptr));
}

TEST_F(LocalServers, TheRunningObjectTableReachesTheOtherProcessesOfTheUser) {
  std::string folder;
  std::wstring why;
  ASSERT_EQ(remote::RuntimeFolder(true, &folder, &why), S_OK) << WideToUtf8(why);
  Child server = StartTestServer({"rot"}, folder);
  ASSERT_GT(server.pid, 0);
  servers_.push_back(server.pid);
  ASSERT_EQ(ReadLine(server.output, 10s), "ready");
  ComPtr<IUnknown> found;
  ASSERT_EQ(GetActiveObject(CLSID_TestRemote, nullptr, found.put()), S_OK);
  DWORD pid = 0;
  EXPECT_EQ(GetObjectServerProcessId(found.get(), &pid), S_OK);
  EXPECT_EQ(pid, static_cast<DWORD>(server.pid));
  ComPtr<ITestRemote> remote = found.As<ITestRemote>();
  ASSERT_TRUE(remote);
  LONG reported = 0;
  ASSERT_EQ(remote->ProcessId(&reported), S_OK);
  EXPECT_EQ(reported, server.pid);
  remote = nullptr;
  found = nullptr;

  ::close(server.input);  // the server revokes its entry and ends
  int status = 0;
  ASSERT_EQ(::waitpid(server.pid, &status, 0), server.pid);
  ::close(server.output);
  EXPECT_EQ(GetActiveObject(CLSID_TestRemote, nullptr, found.put()), MK_E_UNAVAILABLE);
}

// ---- Objects given back in replies ----------------------------------------------------------------

// The roads by which an object comes back to its caller in a reply. Each call gives back the object
// it is given (an IDispatch, or null) without keeping it; `back` receives what came back as the road
// delivers it: an IDispatch where `dispatch`, else the object's IUnknown.
struct ObjectRoad {
  const char* name;
  bool dispatch;
  HRESULT (*call)(ITestRemote* remote, IDispatch* object, ComPtr<IUnknown>& back);
};

HRESULT GivenBackAsResult(ITestRemote* remote, IDispatch* object, ComPtr<IUnknown>& back) {
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = remote->Echo(_variant_t(object), &copy);
  if (SUCCEEDED(hr) && copy.vt != VT_DISPATCH) hr = DISP_E_TYPEMISMATCH;
  if (SUCCEEDED(hr)) back = copy.pdispVal;
  VariantClear(&copy);
  return hr;
}

HRESULT GivenBackInAnOutParameter(ITestRemote* remote, IDispatch* object, ComPtr<IUnknown>& back) {
  IUnknown* out = nullptr;
  HRESULT hr = remote->Hand(object, &out);
  back.Attach(out);
  return hr;
}

HRESULT GivenBackInAnObjectPassedInAndOut(ITestRemote* remote, IDispatch* object, ComPtr<IUnknown>& back) {
  IDispatch* inOut = object;
  if (inOut) inOut->AddRef();
  HRESULT hr = remote->Leave(&inOut);
  back.Attach(inOut);
  return hr;
}

HRESULT GivenBackInAVariantPassedInAndOut(ITestRemote* remote, IDispatch* object, ComPtr<IUnknown>& back) {
  _variant_t value(object);
  HRESULT hr = remote->LeaveValue(&value);
  if (SUCCEEDED(hr) && value.vt != VT_DISPATCH) hr = DISP_E_TYPEMISMATCH;
  if (SUCCEEDED(hr)) back = value.pdispVal;
  return hr;
}

HRESULT GivenBackInATableOfObjects(ITestRemote* remote, IDispatch* object, ComPtr<IUnknown>& back) {
  VARIANT table;
  VariantInit(&table);
  HRESULT hr = remote->Gather(object, &table);
  if (SUCCEEDED(hr) && (table.vt != (VT_ARRAY | VT_UNKNOWN) || !table.parray || table.parray->rgsabound[0].cElements != 1))
    hr = DISP_E_TYPEMISMATCH;
  if (SUCCEEDED(hr)) back = static_cast<IUnknown**>(table.parray->pvData)[0];
  VariantClear(&table);
  return hr;
}

HRESULT GivenBackByNameInAReferencePassedInAndOut(ITestRemote* remote, IDispatch* object, ComPtr<IUnknown>& back) {
  IDispatch* inOut = object;
  if (inOut) inOut->AddRef();
  const VARIANT argument = ByRef(&inOut);
  HRESULT hr = DispatchInvoke(remote, L"Leave", DISPATCH_METHOD, std::span<const VARIANT>(&argument, 1), nullptr);
  back.Attach(inOut);
  return hr;
}

// The object goes to the callee, which calls back an object of the caller with it (Echo) and
// answers what the callback answered: the callback's reply crosses the other way.
HRESULT GivenBackThroughACallback(ITestRemote* remote, IDispatch* object, ComPtr<IUnknown>& back) {
  auto echo = CreateInstance<TestRemote>();
  VARIANT answer;
  VariantInit(&answer);
  HRESULT hr = remote->CallBack(echo.As<IDispatch>().get(), _variant_t(object), &answer);
  if (SUCCEEDED(hr) && answer.vt != VT_DISPATCH) hr = DISP_E_TYPEMISMATCH;
  if (SUCCEEDED(hr)) back = answer.pdispVal;
  VariantClear(&answer);
  return hr;
}

const ObjectRoad kObjectRoads[] = {
    {"the result", true, &GivenBackAsResult},
    {"an out parameter", false, &GivenBackInAnOutParameter},
    {"an object passed in and out", true, &GivenBackInAnObjectPassedInAndOut},
    {"a VARIANT passed in and out", true, &GivenBackInAVariantPassedInAndOut},
    {"a table of objects in the result", false, &GivenBackInATableOfObjects},
    {"a reference passed in and out by name", true, &GivenBackByNameInAReferencePassedInAndOut},
    {"the result of a callback to the caller", true, &GivenBackThroughACallback},
};

// Whatever process an object lives in, it comes back to its caller as the caller had it: its own
// object as its own pointer, the callee's as the proxy the caller holds, a third process's as the
// caller's proxy of it, null as null; and the connection goes on. The callee lets go of what it was
// given before it replies, so that the reply names an object of the caller the callee no longer
// holds.
TEST_F(LocalServers, AnObjectGivenBackInAReplyComesBackAsTheCallerHadIt) {
  ComPtr<ITestRemote> remote;
  DWORD calleePid = 0;
  ASSERT_EQ(Create(remote, &calleePid), S_OK) << WideToUtf8(GetLastActivationError());
  std::string folder;
  std::wstring why;
  ASSERT_EQ(remote::RuntimeFolder(true, &folder, &why), S_OK) << WideToUtf8(why);
  Child third = StartTestServer({"rot"}, folder);
  ASSERT_GT(third.pid, 0);
  servers_.push_back(third.pid);
  ASSERT_EQ(ReadLine(third.output, 10s), "ready");

  auto local = CreateInstance<TestRemote>();
  ComPtr<ITestRemote> calleeOwn;
  ASSERT_EQ(remote->Child(calleeOwn.put()), S_OK);
  ComPtr<IUnknown> thirdOwn;
  ASSERT_EQ(GetActiveObject(CLSID_TestRemote, nullptr, thirdOwn.put()), S_OK);
  struct Kind {
    const char* name;
    ComPtr<IDispatch> object;
    pid_t livesIn;
  };
  std::vector<Kind> kinds = {
      {"the callee's own", calleeOwn.As<IDispatch>(), static_cast<pid_t>(calleePid)},
      {"the caller's own", local.As<IDispatch>(), ::getpid()},
      {"a third process's", thirdOwn.As<IDispatch>(), third.pid},
      {"none", nullptr, 0},
  };
  for (const Kind& kind : kinds) ASSERT_TRUE(kind.object || kind.livesIn == 0) << kind.name;
  const ULONG localReferences = ReferencesOf(local->Identity());

  for (const ObjectRoad& road : kObjectRoads) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(road.name) + ", " + kind.name);
      ComPtr<IUnknown> back;
      ASSERT_EQ(road.call(remote.get(), kind.object.get(), back), S_OK);
      if (!kind.object) {
        EXPECT_EQ(back.get(), nullptr);
        continue;
      }
      IUnknown* expected = road.dispatch ? static_cast<IUnknown*>(kind.object.get()) : IdentityOf(kind.object.get()).get();
      EXPECT_EQ(back.get(), expected);
      ComPtr<ITestRemote> itself = back.As<ITestRemote>();
      ASSERT_TRUE(itself);
      LONG pid = 0;
      EXPECT_EQ(itself->ProcessId(&pid), S_OK);
      EXPECT_EQ(pid, kind.livesIn);
    }
  }

  // The callee gave back every reference to the caller's object that it was lent.
  EXPECT_TRUE(PumpUntil([&] { return ReferencesOf(local->Identity()) == localReferences; }))
      << ReferencesOf(local->Identity()) << " references, not " << localReferences;
  LONG pid = 0;
  EXPECT_EQ(remote->ProcessId(&pid), S_OK);
  kinds.clear();
  remote = nullptr;
  calleeOwn = nullptr;
  thirdOwn = nullptr;
  EXPECT_TRUE(EndsWithin(static_cast<pid_t>(calleePid), 10s));  // its objects went
  ::close(third.input);
  int status = 0;
  EXPECT_EQ(::waitpid(third.pid, &status, 0), third.pid);
  ::close(third.output);
}

// A client that stops in the middle of a frame holds up no other client: the server's thread, which
// reads the calls for the objects it lent, goes on serving another client's calls, and serves the
// first client's call once the rest of its frame comes.
TEST_F(LocalServers, AClientStoppedInsideAFrameHoldsUpNoOtherClient) {
  ComPtr<ITestRemote> remote;
  ASSERT_EQ(Create(remote), S_OK) << WideToUtf8(GetLastActivationError());
  std::string endpoint;
  bool own = false;
  ASSERT_TRUE(remote::ReadEntry("class-" + WideToUtf8(GuidToString(CLSID_TestRemote)), &endpoint, &own));
  const int fd = RawConnect(endpoint);
  ASSERT_GE(fd, 0);
  // The server lends its class object to this connection: its thread reads the connection's frames.
  std::vector<std::uint8_t> bytes = Hello();
  const std::vector<std::uint8_t> get =
      MethodCall(1, 0, GUID_NULL, wire::method::kGetClassObject, GuidToString(CLSID_TestRemote));
  bytes.insert(bytes.end(), get.begin(), get.end());
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  std::vector<std::vector<std::uint8_t>> replies = ReadWholeFrames(fd, 1, 10s);
  ASSERT_EQ(replies.size(), 1u);
  const auto [got, factory] = MethodReply(replies[0]);
  ASSERT_EQ(got, S_OK);
  ASSERT_NE(factory, 0u);
  // The first bytes of a call to it, and nothing more for now (once the server's thread waits for
  // the connection's frames, and then until it has read them, most likely).
  const std::vector<std::uint8_t> create =
      MethodCall(2, factory, IClassFactory::kIid, wire::method::kCreateInstance, GuidToString(IID_ITestRemote));
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::send(fd, create.data(), 10, MSG_NOSIGNAL), 10);
  std::this_thread::sleep_for(100ms);

  // The other client's calls are answered meanwhile. Should they wait, the stalled connection is
  // ended after a while, so that the test fails rather than hangs.
  std::mutex mu;
  std::condition_variable cv;
  bool answered = false, waitedTooLong = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, 10s, [&] { return answered; })) {
      waitedTooLong = true;
      ::shutdown(fd, SHUT_RDWR);
    }
  });
  LONG reported = 0;
  EXPECT_EQ(remote->ProcessId(&reported), S_OK);
  ComPtr<ITestRemote> child;
  EXPECT_EQ(remote->Child(child.put()), S_OK);
  {
    std::lock_guard<std::mutex> lock(mu);
    answered = true;
  }
  cv.notify_all();
  watchdog.join();
  EXPECT_FALSE(waitedTooLong) << "another client's calls waited for the rest of a stalled frame";

  // The rest of the frame comes: the call is served.
  ASSERT_EQ(::send(fd, create.data() + 10, create.size() - 10, MSG_NOSIGNAL), static_cast<ssize_t>(create.size() - 10));
  replies = ReadWholeFrames(fd, 1, 10s);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(MethodReply(replies[0]).first, S_OK);
  EXPECT_NE(MethodReply(replies[0]).second, 0u);
  ::close(fd);
  EXPECT_EQ(remote->ProcessId(&reported), S_OK);
}

// Peers that call the server's class object as fast as it reads and never read its replies: the
// server's thread queues the replies instead of waiting for the peer to take them, goes on serving
// another client, and ends each such connection once its peer has taken nothing for the time limit;
// one peer, and a hundred at once.
TEST_F(LocalServers, PeersThatNeverReadHoldUpNoOtherClientAndAreDisconnected) {
  ::setenv("PLATFORM_COM_SEND_TIMEOUT_MS", "2000", 1);
  for (int peers : {1, 100}) {
    SCOPED_TRACE(std::to_string(peers) + " peers");
    ComPtr<ITestRemote> remote;
    ASSERT_EQ(Create(remote), S_OK) << WideToUtf8(GetLastActivationError());
    LONG reported = 0;
    // Under the sanitizers a hundred peers' calls take the server several times longer to serve.
#if defined(__SANITIZE_ADDRESS__)
    const auto endLimit = 150s;
#else
    const auto endLimit = 30s;
#endif
    const rawpeer::FloodOutcome outcome = rawpeer::ServeDuringFlood(
        CLSID_TestRemote, peers, [&] { return remote->ProcessId(&reported); }, endLimit);
    ASSERT_TRUE(outcome.started);
    EXPECT_TRUE(outcome.filled);
    EXPECT_EQ(outcome.answer, S_OK);
    EXPECT_TRUE(outcome.inTime) << "another client's call waited for peers that never read";
    EXPECT_TRUE(outcome.ended) << "a peer that never reads was not disconnected";
    EXPECT_EQ(remote->ProcessId(&reported), S_OK);
  }
  ::unsetenv("PLATFORM_COM_SEND_TIMEOUT_MS");
}

// Two peers each stop more than halfway into a large call, the two of them holding all that the
// process may hold of frames (each is counted whole once more than half of it came). Another
// client's calls, in small frames, are all served meanwhile; the stalled connections are ended once
// their frames have not come whole within the time limit of their first byte.
TEST_F(LocalServers, LargeFramesStalledHalfwayKeepNoOtherClientFromBeingServedAndAreEndedInTime) {
  ::setenv("PLATFORM_COM_MAX_HELD_MB", "16", 1);
  ::setenv("PLATFORM_COM_SEND_TIMEOUT_MS", "5000", 1);
  ComPtr<ITestRemote> remote;
  ASSERT_EQ(Create(remote), S_OK) << WideToUtf8(GetLastActivationError());
  rawpeer::StalledFrames stalled;
  ASSERT_TRUE(stalled.Start(rawpeer::EndpointOf(CLSID_TestRemote), 2, (8u << 20) - wire::kFrameHeader, 6u << 20));
  ASSERT_TRUE(stalled.TakenWithin(30s));
  LONG reported = 0;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(remote->ProcessId(&reported), S_OK) << "call " << i;
  ComPtr<ITestRemote> child, another;
  EXPECT_EQ(remote->Child(child.put()), S_OK);
  EXPECT_EQ(Create(another), S_OK);  // through the class object, in a connection of its own
  EXPECT_EQ(stalled.Open(), 2) << "the stalled connections were ended before the time limit";
#if defined(__SANITIZE_ADDRESS__)
  const auto endLimit = 60s;
#else
  const auto endLimit = 20s;
#endif
  EXPECT_TRUE(stalled.AllEndedWithin(endLimit)) << "a frame that stopped halfway was kept";
  EXPECT_EQ(remote->ProcessId(&reported), S_OK);
}

// Two peers take a large reply (24 MiB) slowly, a little at a time, so that the server's writer sees
// them take something often: each is ended once its reply has not gone whole within the time limit
// of its first byte, long before it would have; another client is served meanwhile. The calls are
// small (the text's length): a large call would have to cross whole within the same time limit,
// which a loaded machine need not manage.
TEST_F(LocalServers, PeersThatTakeALargeReplyTooSlowlyAreEndedWithinTheTimeLimit) {
  ::setenv("PLATFORM_COM_SEND_TIMEOUT_MS", "3000", 1);
  ComPtr<ITestRemote> remote;
  ASSERT_EQ(Create(remote), S_OK) << WideToUtf8(GetLastActivationError());
  constexpr std::size_t kChars = 6u << 20;
  rawpeer::SlowReaders readers;
  ASSERT_TRUE(readers.Start(CLSID_TestRemote, IID_ITestRemote, 16, 2, _variant_t(static_cast<LONG>(kChars)),
                            128u << 10, 40ms))
      << readers.Failure();
  LONG reported = 0;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(remote->ProcessId(&reported), S_OK) << "call " << i;
  std::size_t most = 0;
#if defined(__SANITIZE_ADDRESS__)
  const auto endLimit = 90s;
#else
  const auto endLimit = 30s;
#endif
  EXPECT_TRUE(readers.AllEndedWithin(endLimit, &most)) << "a peer that takes a large reply too slowly was kept";
  EXPECT_LT(most, kChars * 4) << "the whole reply went";
  EXPECT_EQ(remote->ProcessId(&reported), S_OK);
}

// A call whose frame fits within what the process may hold but whose decoded arguments (a VARIANT a
// cell) do not is answered E_OUTOFMEMORY without being made; smaller calls are served as before.
TEST_F(LocalServers, ACallWhoseDecodedArgumentsPassTheBoundIsRefused) {
  ::setenv("PLATFORM_COM_MAX_HELD_MB", "24", 1);
  ComPtr<ITestRemote> remote;
  ASSERT_EQ(Create(remote), S_OK) << WideToUtf8(GetLastActivationError());
  struct Case {
    ULONG cells;
    HRESULT answer;
  } cases[] = {{2u << 20, E_OUTOFMEMORY}, {64u << 10, S_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cells) + " cells");
    const _variant_t table = MakeArray(VT_VARIANT, {{c.cells, 0}}, [](void*, int) {});
    VARIANT copy;
    VariantInit(&copy);
    EXPECT_EQ(remote->Echo(table, &copy), c.answer);
    if (c.answer == S_OK) {
      EXPECT_TRUE(Same(copy, table));
    }
    VariantClear(&copy);
  }
  LONG reported = 0;
  EXPECT_EQ(remote->ProcessId(&reported), S_OK);
}

// A client nests 64 calls on the server's thread (each callback answered with a new call) and leaves
// the 64th callback unanswered; its 65th call is rejected, while another client's calls, served on
// the same thread on top of those, are all served. Once it answers, its calls unwind.
TEST_F(LocalServers, AClientHoldingItsNestedCallsOpenKeepsNoOtherClientFromBeingServed) {
  ComPtr<ITestRemote> remote;
  ASSERT_EQ(Create(remote), S_OK) << WideToUtf8(GetLastActivationError());
  std::string folder;
  std::wstring why;
  ASSERT_EQ(remote::RuntimeFolder(true, &folder, &why), S_OK) << WideToUtf8(why);
  Child nesting = StartTestServer({"nest", "64"}, folder);
  ASSERT_GT(nesting.pid, 0);
  servers_.push_back(nesting.pid);
  ASSERT_EQ(ReadLine(nesting.output, 60s), "holding 64 0x80010001");
  LONG reported = 0;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(remote->ProcessId(&reported), S_OK) << "call " << i;
  ComPtr<ITestRemote> child, another;
  EXPECT_EQ(remote->Child(child.put()), S_OK);
  EXPECT_EQ(Create(another), S_OK);
  ASSERT_EQ(::write(nesting.input, "\n", 1), 1);
  EXPECT_EQ(ReadLine(nesting.output, 60s), "nested 64 0x00000000");
  ::close(nesting.input);
  int status = 0;
  EXPECT_EQ(::waitpid(nesting.pid, &status, 0), nesting.pid);
  ::close(nesting.output);
  EXPECT_EQ(remote->ProcessId(&reported), S_OK);
}

// A window of another process of the user is found by its class and caption and tells its
// process; its caption follows the other process's changes; it is gone once that process ends,
// whether it ended well or was killed (its list then left behind).
TEST_F(LocalServers, TheTopLevelWindowsOfTheUsersOtherProcessesAreFound) {
  std::string folder;
  std::wstring why;
  ASSERT_EQ(remote::RuntimeFolder(true, &folder, &why), S_OK) << WideToUtf8(why);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "ended");
    EXPECT_EQ(FindWindow(L"ChildFrameClass", nullptr), 0);
    Child child = StartTestServer({"window", "ChildFrameClass", "Report - Child\tApp"}, folder);
    ASSERT_GT(child.pid, 0);
    servers_.push_back(child.pid);
    ASSERT_EQ(ReadLine(child.output, 10s), "ready");
    // This process's own window of the class comes first.
    HWND own = CreateWindowHandle(L"ChildFrameClass", L"Own", 0, nullptr);
    EXPECT_EQ(FindWindow(L"childframeclass", nullptr), own);
    HWND found = FindWindow(L"ChildFrameClass", L"Report - Child\tApp");
    ASSERT_NE(found, 0);
    EXPECT_NE(found, own);
    EXPECT_EQ(FindWindow(nullptr, L"report - child\tapp"), found);
    EXPECT_EQ(FindWindow(L"ChildFrameClass", L"Report"), 0);
    EXPECT_TRUE(IsWindow(found));
    EXPECT_TRUE(IsWindowVisible(found));
    EXPECT_EQ(GetWindowClassName(found), L"ChildFrameClass");
    wchar_t text[64] = {};
    EXPECT_EQ(GetWindowText(found, text, 64), 18);
    EXPECT_EQ(std::wstring(text), L"Report - Child\tApp");
    DWORD pid = 0;
    EXPECT_NE(GetWindowThreadProcessId(found, &pid), 0u);
    EXPECT_EQ(pid, static_cast<DWORD>(child.pid));
    EXPECT_EQ(GetWindowThreadProcessId(own, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, GetCurrentProcessId());
    EXPECT_EQ(GetWindowThreadId(found), 0u);  // no thread of this process
    std::vector<HWND> walked;
    EnumWindows([&](HWND h, LPARAM) { walked.push_back(h); return TRUE; }, 0);
    EXPECT_EQ(std::count(walked.begin(), walked.end(), found), 1);
    EXPECT_LT(std::find(walked.begin(), walked.end(), own), std::find(walked.begin(), walked.end(), found));
    std::vector<HWND> ofThread;
    EnumThreadWindows(GetCurrentThreadId(), [&](HWND h, LPARAM) { ofThread.push_back(h); return TRUE; }, 0);
    EXPECT_EQ(std::count(ofThread.begin(), ofThread.end(), own), 1);
    EXPECT_EQ(std::count(ofThread.begin(), ofThread.end(), found), 0);  // this process's own only
    // The other process renames its window: the same handle reads the new caption.
    ASSERT_EQ(::write(child.input, "Plan\n", 5), 5);
    ASSERT_EQ(ReadLine(child.output, 10s), "renamed");
    EXPECT_EQ(GetWindowCaption(found), L"Plan");
    EXPECT_EQ(FindWindow(L"ChildFrameClass", L"Plan"), found);
    // Nothing of it can be driven from here.
    EXPECT_FALSE(ShowWindow(found, SW_HIDE));
    EXPECT_FALSE(DestroyWindow(found));
    EXPECT_TRUE(IsWindowVisible(found));
    DestroyWindow(own);

    if (killed) {
      ASSERT_EQ(::write(child.input, "stay\n", 5), 5);
      ::usleep(50000);
      ::kill(child.pid, SIGKILL);
    }
    ::close(child.input);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ::close(child.output);
    EXPECT_FALSE(IsWindow(found));
    EXPECT_EQ(GetWindowCaption(found), L"");
    EXPECT_FALSE(IsWindowVisible(found));
    EXPECT_EQ(FindWindow(L"ChildFrameClass", nullptr), 0);
    // The list of a killed process is dropped once it is seen to be stale.
    EXPECT_FALSE(std::filesystem::exists(folder + "/windows-" + std::to_string(child.pid)));
  }
}

namespace {

// A socket file at `path`: listening, or only bound (connections refused). Closed by the caller.
int SocketAt(const std::string& path, bool listening) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  if (listening) {
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  return fd;
}

void PutEntry(const std::string& path, const std::string& endpoint) { std::ofstream(path) << endpoint << "\n"; }

}  // namespace

// A server killed without a chance to clean up leaves its socket and the entry naming it; the next
// process that finds them removes them: one that begins to listen looks through the folder, and a
// client whose lookup reads such an entry removes it. An endpoint is gone only when its process
// has ended and nothing listens there.
TEST_F(LocalServers, TheEndpointOfAKilledServerIsRemovedByTheNextProcessThatFindsIt) {
  std::string folder;
  std::wstring why;
  ASSERT_EQ(remote::RuntimeFolder(true, &folder, &why), S_OK) << WideToUtf8(why);
  const std::string classEntry = folder + "/class-" + WideToUtf8(GuidToString(CLSID_TestRemote));
  const std::string rotEntry = folder + "/rot-" + WideToUtf8(GuidToString(CLSID_TestRemote));
  auto socketOf = [&](pid_t pid) { return folder + "/" + std::to_string(pid) + ".sock"; };

  ComPtr<ITestRemote> remote;
  DWORD killed = 0;
  ASSERT_EQ(Create(remote, &killed), S_OK) << WideToUtf8(GetLastActivationError());
  ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);
  // Reaped (by the thread of this process that started it): its last thread has ended, and with it
  // its socket. (A process whose first thread is a zombie may still have others ending.)
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (::kill(static_cast<pid_t>(killed), 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_NE(::kill(static_cast<pid_t>(killed), 0), 0) << "not reaped within the time: " << [&] {
    std::string all;
    for (const char* f : {"/stat", "/wchan", "/stack", "/status"}) {
      std::ifstream stat("/proc/" + std::to_string(killed) + f);
      std::string line;
      while (std::getline(stat, line)) all += line + "\n";
    }
    return all;
  }();
  remote = nullptr;
  ASSERT_TRUE(fs::exists(socketOf(static_cast<pid_t>(killed))));
  ASSERT_TRUE(fs::exists(classEntry));

  // Endpoints that are not gone, each with an entry naming it: a running process's socket that
  // refuses connections (one between making its socket and listening), and a socket that listens
  // though its id is that of no process here (a process of another pid namespace).
  const std::string refusing = socketOf(::getppid());
  const std::string listening = socketOf(EndedProcessId());
  const int refusingFd = SocketAt(refusing, false);
  const int listeningFd = SocketAt(listening, true);
  PutEntry(folder + "/rot-name-refusing", refusing);
  PutEntry(folder + "/rot-name-listening", listening);

  // The next process to listen in the folder: a server of a running object.
  Child server = StartTestServer({"rot"}, folder);
  ASSERT_GT(server.pid, 0);
  servers_.push_back(server.pid);
  ASSERT_EQ(ReadLine(server.output, 10s), "ready");
  EXPECT_FALSE(fs::exists(socketOf(static_cast<pid_t>(killed))));
  EXPECT_FALSE(fs::exists(classEntry));
  for (const std::string& kept : {refusing, listening, folder + "/rot-name-refusing", folder + "/rot-name-listening",
                                  socketOf(server.pid), rotEntry}) {
    EXPECT_TRUE(fs::exists(kept)) << kept;
  }
  ::close(refusingFd);
  ::close(listeningFd);

  // A client that looks up the running object of a server killed since.
  ASSERT_EQ(::kill(server.pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(server.pid, &status, 0), server.pid);
  ::close(server.input);
  ::close(server.output);
  ASSERT_TRUE(fs::exists(rotEntry));
  ComPtr<IUnknown> found;
  EXPECT_EQ(GetActiveObject(CLSID_TestRemote, nullptr, found.put()), MK_E_UNAVAILABLE);
  EXPECT_FALSE(fs::exists(rotEntry));
  EXPECT_FALSE(fs::exists(socketOf(server.pid)));
}

}  // namespace remote_test
}  // namespace

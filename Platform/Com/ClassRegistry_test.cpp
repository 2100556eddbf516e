/*
 * Tests for class activation through registrations made at run time, server libraries listed in a
 * scratch registry, and ProgID lookup. Each test builds its own TempRegistry, so registry keys do
 * not leak between tests. Class objects registered here are revoked before each test ends. A
 * shared counter numbers every LocalWidget, so a test can tell which factory served a creation.
 * The library tests load the test server library, which stays loaded for the rest of the process.
 */
#include "Platform/Com/ClassRegistry.h"

#include <gtest/gtest.h>

#include <atomic>

#include "Platform/Com/Module.h"
#include "Platform/Com/Object.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/testsupport/TempRegistry.h"
#include "Platform/Com/testsupport/TestWidget.h"
#include "Platform/OleAuto/Strings.h"

namespace {

// A class id that no registry key names unless a test writes one, so only registrations made at
// run time can serve it.
constexpr CLSID CLSID_Local = MakeGuid("{1C9A4E62-7B3D-4F85-9A20-5E8D61C4B7F2}");

// Shared by every test. Tests compare its changes, never its absolute value.
std::atomic<LONG> g_made{0};

class LocalWidget : public ComObject<ITestWidget> {
 public:
  // Pre-increment, so the first widget gets serial 1 and each later one gets the next number.
  LocalWidget() : serial_(++g_made) {}
  HRESULT GetSerial(LONG* serial) override {
    *serial = serial_;
    return S_OK;
  }

 private:
  LONG serial_;
};

// A new LocalWidget for each request, so every creation moves g_made by one.
ComPtr<IClassFactory> WidgetFactory() {
  return MakeClassFactory([](REFIID riid, void** ppv) { return CreateInstance<LocalWidget>()->QueryInterface(riid, ppv); });
}

// Creates a widget and answers its serial, or the failure.
HRESULT Create(REFCLSID clsid, DWORD clsctx, LONG* serial = nullptr) {
  ComPtr<ITestWidget> widget;
  HRESULT hr = CoCreateInstance(clsid, nullptr, clsctx, widget.put());
  // The serial is read only on success, because widget is null after a failure.
  if (SUCCEEDED(hr) && serial) widget->GetSerial(serial);
  return hr;
}

}  // namespace

// Each case registers, creates once, resumes, creates again, revokes, checks that the class is
// gone, then revokes again. Example for single use: the first creation marks the registration
// used, so the second one skips it and fails.
TEST(ClassObjects, RegisteredClassObjectsServeByContextAndUse) {
  TempRegistry reg;  // empty: nothing comes from the registry
  struct Case {
    const char* what;
    DWORD flags;
    DWORD registeredCtx;
    DWORD requestedCtx;
    HRESULT first;
    HRESULT second;
  };
  const Case cases[] = {
      {"multiple use, local server, asked for all", REGCLS_MULTIPLEUSE, CLSCTX_LOCAL_SERVER, CLSCTX_ALL, S_OK, S_OK},
      {"multiple use of a local server also serves in-process", REGCLS_MULTIPLEUSE, CLSCTX_LOCAL_SERVER,
       CLSCTX_INPROC_SERVER, S_OK, S_OK},
      {"separate multiple use serves only its context", REGCLS_MULTI_SEPARATE, CLSCTX_LOCAL_SERVER,
       CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG, REGDB_E_CLASSNOTREG},
      {"single use serves once", REGCLS_SINGLEUSE, CLSCTX_LOCAL_SERVER, CLSCTX_LOCAL_SERVER, S_OK,
       REGDB_E_CLASSNOTREG},
      {"in-process registration, local request", REGCLS_MULTIPLEUSE, CLSCTX_INPROC_SERVER, CLSCTX_LOCAL_SERVER,
       REGDB_E_CLASSNOTREG, REGDB_E_CLASSNOTREG},
      {"suspended until resumed", REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, CLSCTX_LOCAL_SERVER, CLSCTX_ALL,
       REGDB_E_CLASSNOTREG, S_OK},
  };
  for (const auto& c : cases) {
    DWORD cookie = 0;
    // Passes a ComPtr where CoRegisterClassObject takes IUnknown*, relying on the conversion the
    // ComPtr header provides.
    ASSERT_EQ(CoRegisterClassObject(CLSID_Local, WidgetFactory(), c.registeredCtx, c.flags, &cookie), S_OK) << c.what;
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(Create(CLSID_Local, c.requestedCtx), c.first) << c.what;
    // Called in every case; only the suspended case changes, since the others have nothing
    // suspended.
    CoResumeClassObjects();
    EXPECT_EQ(Create(CLSID_Local, c.requestedCtx), c.second) << c.what;
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK) << c.what;
    EXPECT_EQ(Create(CLSID_Local, CLSCTX_ALL), REGDB_E_CLASSNOTREG) << c.what << " (revoked)";
    // A second revoke of the same cookie must fail, since the first one erased the registration.
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG) << c.what;
  }
}

TEST(ClassObjects, CreationErrorsAndLocks) {
  TempRegistry reg;
  const LONG before = ModuleLockCount();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Local, WidgetFactory(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  // The factory holds no module lock, so registering a class object must leave the count
  // unchanged.
  EXPECT_EQ(ModuleLockCount(), before);  // a registered class object holds no module lock

  ComPtr<IDispatch> dispatch;
  // The widget lacks IDispatch, so the creator's QueryInterface fails. Since the class object came
  // from this process, no retry follows.
  EXPECT_EQ(CoCreateInstance(CLSID_Local, nullptr, CLSCTX_ALL, dispatch.put()), E_NOINTERFACE);
  EXPECT_FALSE(dispatch);
  ComPtr<ITestWidget> outer;
  ASSERT_EQ(CoCreateInstance(CLSID_Local, nullptr, CLSCTX_ALL, outer.put()), S_OK);
  ComPtr<ITestWidget> aggregated;
  // The outer unknown is rejected before any lookup, even though the class is registered.
  EXPECT_EQ(CoCreateInstance(CLSID_Local, outer.get(), CLSCTX_ALL, aggregated.put()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_Local, nullptr, CLSCTX_ALL, IidOf<ITestWidget>(), nullptr), E_POINTER);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_Local, CLSCTX_ALL, nullptr, IClassFactory::kIid, reinterpret_cast<void**>(factory.put())),
            S_OK);
  // The factory's own check, reached directly, without going through CoCreateInstance.
  EXPECT_EQ(factory->CreateInstance(outer.get(), IidOf<ITestWidget>(), reinterpret_cast<void**>(aggregated.put())),
            CLASS_E_NOAGGREGATION);
  // Measured after the widgets exist, so only the change caused by LockServer is compared.
  const LONG idle = ModuleLockCount();
  factory->LockServer(TRUE);
  EXPECT_EQ(ModuleLockCount(), idle + 1);
  factory->LockServer(FALSE);
  EXPECT_EQ(ModuleLockCount(), idle);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST(ClassObjects, SingletonFactoryAlwaysGivesTheSameObject) {
  TempRegistry reg;
  int created = 0;
  // created counts the creator's runs, to show that a singleton factory runs it once.
  auto factory = MakeSingletonClassFactory([&created](REFIID riid, void** ppv) {
    ++created;
    return CreateInstance<LocalWidget>()->QueryInterface(riid, ppv);
  });
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_Local, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(CoCreateInstance(CLSID_Local, nullptr, CLSCTX_ALL, a.put()), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_Local, nullptr, CLSCTX_ALL, b.put()), S_OK);
  // Both creations return the same object: the second one reuses the instance kept from the first.
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(created, 1);
  CoRevokeClassObject(cookie);

  auto instance = CreateInstance<LocalWidget>();
  // A factory over an existing object. It never creates one, and always answers the instance it
  // was given.
  auto fixed = MakeSingletonClassFactory(instance->Identity());
  ComPtr<ITestWidget> c;
  ASSERT_EQ(fixed->CreateInstance(nullptr, IidOf<ITestWidget>(), reinterpret_cast<void**>(c.put())), S_OK);
  EXPECT_EQ(static_cast<ITestWidget*>(instance.get()), c.get());
}

TEST(ProgIds, VersionedAndVersionIndependentProgIdsResolve) {
  TempRegistry reg;
  const CLSID v1 = MakeGuid("{11111111-2222-3333-4444-555555555501}");
  const CLSID v2 = MakeGuid("{11111111-2222-3333-4444-555555555502}");
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Test.Thing.1\\CLSID", L"", GuidToString(v1)), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Test.Thing.2\\CLSID", L"", GuidToString(v2)), ERROR_SUCCESS);
  // The version-independent ProgID still names the old class directly, but CurVer says .2.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Test.Thing\\CLSID", L"", GuidToString(v1)), ERROR_SUCCESS);
  // CurVer wins over the key's own CLSID value, so Test.Thing resolves to v2.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Test.Thing\\CurVer", L"", L"Test.Thing.2"), ERROR_SUCCESS);
  // CurVer naming a ProgID that does not exist: the key's own CLSID counts.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Test.Dangling\\CLSID", L"", GuidToString(v1)), ERROR_SUCCESS);
  // Test.Dangling.9 has no key, so CurVer is ignored and Test.Dangling's own v1 is used.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Test.Dangling\\CurVer", L"", L"Test.Dangling.9"), ERROR_SUCCESS);
  // CurVer in a loop.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Loop.A\\CurVer", L"", L"Loop.B"), ERROR_SUCCESS);
  // A two-key cycle. Resolution exhausts its hop limit and reports CO_E_CLASSSTRING.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Loop.B\\CurVer", L"", L"Loop.A"), ERROR_SUCCESS);
  // A CLSID value that does not parse also gives CO_E_CLASSSTRING.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"Broken\\CLSID", L"", L"not a guid"), ERROR_SUCCESS);

  struct Case {
    const wchar_t* progId;
    HRESULT hr;
    CLSID clsid;
  };
  const Case cases[] = {
      {L"Test.Thing.1", S_OK, v1},
      {L"Test.Thing.2", S_OK, v2},
      {L"Test.Thing", S_OK, v2},
      {L"test.THING", S_OK, v2},
      {L"Test.Dangling", S_OK, v1},
      {L"{11111111-2222-3333-4444-555555555502}", S_OK, v2},
      {L"{11111111-2222-3333-4444-55555555550}", CO_E_CLASSSTRING, GUID_NULL},
      {L"No.Such.Thing", CO_E_CLASSSTRING, GUID_NULL},
      {L"Loop.A", CO_E_CLASSSTRING, GUID_NULL},
      {L"Broken", CO_E_CLASSSTRING, GUID_NULL},
      {L"", CO_E_CLASSSTRING, GUID_NULL},
  };
  for (const auto& c : cases) {
    // Starts non-null, so the failure cases prove that CLSIDFromProgID resets the output to
    // GUID_NULL.
    CLSID clsid = v1;
    EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.hr) << WideToUtf8(c.progId);
    EXPECT_EQ(clsid, c.clsid) << WideToUtf8(c.progId);
  }
  // Null arguments are checked before anything else.
  EXPECT_EQ(CLSIDFromProgID(nullptr, nullptr), E_INVALIDARG);

  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(v2) + L"\\ProgID", L"", L"Test.Thing.2"),
            ERROR_SUCCESS);
  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(v2, &progId), S_OK);
  EXPECT_STREQ(progId, L"Test.Thing.2");
  CoTaskMemFree(progId);
  // v1 has no ProgID subkey. The call fails and still leaves the output null.
  EXPECT_EQ(ProgIDFromCLSID(v1, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(progId, nullptr);
}

class ServerLibraries : public ::testing::Test {
 protected:
  TempRegistry reg_;
  // The test server library's path, fixed when the tests are built.
  const std::string library_ = COM_TEST_SERVER_PATH;
};

TEST_F(ServerLibraries, AnInProcessServerRegistersItselfAndIsLoadedFromTheRegistry) {
  // Before registration the scratch registry knows nothing of the class.
  ASSERT_EQ(Create(CLSID_TestWidget, CLSCTX_ALL), REGDB_E_CLASSNOTREG);
  // The library's DllRegisterServer writes its keys into the scratch registry, and the check below
  // reads them back.
  ASSERT_EQ(RegisterServerLibrary(library_, true), S_OK) << WideToUtf8(GetLastActivationError());
  std::wstring path;
  ASSERT_EQ(RegGetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(CLSID_TestWidget) + L"\\InprocServer32", L"",
                         &path),
            ERROR_SUCCESS);
  EXPECT_EQ(WideToUtf8(path), library_);

  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"TestServer.Widget", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestWidget);
  LONG first = 0, second = 0;
  ASSERT_EQ(Create(clsid, CLSCTX_INPROC_SERVER, &first), S_OK);
  ASSERT_EQ(Create(clsid, CLSCTX_ALL, &second), S_OK);
  // Both creations go through one cached handle, so the library's own widget counter continues
  // from first.
  EXPECT_EQ(second, first + 1);  // one library, loaded once, counting its widgets
  // There is no LocalServer32 key and no published class object, so a request limited to local
  // servers finds nothing.
  EXPECT_EQ(Create(clsid, CLSCTX_LOCAL_SERVER), REGDB_E_CLASSNOTREG);

  // A class the registry sends to the library but that the library does not serve.
  const CLSID stranger = MakeGuid("{0BADC0DE-0000-4000-8000-000000000001}");
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(stranger) + L"\\InprocServer32", L"",
                         Utf8ToWide(library_)),
            ERROR_SUCCESS);
  // The registry routes this class to the library, but its DllGetClassObject refuses it.
  EXPECT_EQ(Create(stranger, CLSCTX_ALL), CLASS_E_CLASSNOTAVAILABLE);

  ASSERT_EQ(RegisterServerLibrary(library_, false), S_OK);
  EXPECT_EQ(Create(CLSID_TestWidget, CLSCTX_ALL), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CLSIDFromProgID(L"TestServer.Widget", &clsid), CO_E_CLASSSTRING);
  // Unregistering removes only the library's own keys; the shared CLSID parent key remains.
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
}

TEST_F(ServerLibraries, ALocalServerIsActivatedInProcessThroughItsLibraryOnlyWhenTheSettingSaysSo) {
  const std::wstring key = L"CLSID\\" + GuidToString(CLSID_TestLocalWidget) + L"\\LocalServer32";
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, key, L"", L"/opt/suite/bin/TestServer"), ERROR_SUCCESS);
  // The program path does not exist, so starting the server fails, and the reason names the path.
  EXPECT_EQ(Create(CLSID_TestLocalWidget, CLSCTX_ALL), CO_E_SERVER_EXEC_FAILURE);  // no such program
  EXPECT_NE(GetLastActivationError().find(L"/opt/suite/bin/TestServer"), std::wstring::npos);

  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, key, L"Library", Utf8ToWide(library_)), ERROR_SUCCESS);
  // A Library value alone changes nothing while the setting is off.
  EXPECT_EQ(Create(CLSID_TestLocalWidget, CLSCTX_LOCAL_SERVER), CO_E_SERVER_EXEC_FAILURE);  // the program is wanted
  ::setenv("PLATFORM_COM_INPROC_LOCAL_SERVERS", "1", 1);
  // The destructor unsets the variable even when a failed assertion ends the test early, so later
  // tests run with the setting off.
  struct Unset {
    ~Unset() { ::unsetenv("PLATFORM_COM_INPROC_LOCAL_SERVERS"); }
  } unset;
  EXPECT_EQ(Create(CLSID_TestLocalWidget, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_EQ(Create(CLSID_TestLocalWidget, CLSCTX_ALL), S_OK);
  EXPECT_TRUE(GetLastActivationError().empty());
  // Only a LocalServer32 key exists, and a request for in-process servers never looks there.
  EXPECT_EQ(Create(CLSID_TestLocalWidget, CLSCTX_INPROC_SERVER), REGDB_E_CLASSNOTREG);

  // A class object registered in this process comes before the registry.
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestLocalWidget, WidgetFactory(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  const LONG before = g_made;
  // The registration made in this process is found before the registry, so one LocalWidget is made
  // and the library's widget is not.
  EXPECT_EQ(Create(CLSID_TestLocalWidget, CLSCTX_ALL), S_OK);
  EXPECT_EQ(g_made, before + 1);
  CoRevokeClassObject(cookie);
}

TEST_F(ServerLibraries, LibrariesThatCannotServeGiveClearErrors) {
  const CLSID missing = MakeGuid("{0BADC0DE-0000-4000-8000-000000000002}");
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(missing) + L"\\InprocServer32", L"",
                         L"/no/such/library.so"),
            ERROR_SUCCESS);
  // The path cannot be loaded; the result is 0x8007007E, and the reason names the path.
  EXPECT_EQ(Create(missing, CLSCTX_ALL), HRESULT_FROM_WIN32(126));
  EXPECT_NE(GetLastActivationError().find(L"/no/such/library.so"), std::wstring::npos);
  EXPECT_EQ(RegisterServerLibrary("/no/such/library.so", true), HRESULT_FROM_WIN32(126));

  // A library without the entry points: the C library itself.
  EXPECT_EQ(RegisterServerLibrary("libc.so.6", true), HRESULT_FROM_WIN32(127));
  EXPECT_NE(GetLastActivationError().find(L"DllRegisterServer"), std::wstring::npos);

  // A class key without any server.
  ASSERT_EQ(RegSetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(CLSID_Local), L"", L"No server"), ERROR_SUCCESS);
  // The class key has only a default value and no server subkey. Neither the in-process route nor
  // the program route applies, so the class is reported as not registered.
  EXPECT_EQ(Create(CLSID_Local, CLSCTX_ALL), REGDB_E_CLASSNOTREG);
}

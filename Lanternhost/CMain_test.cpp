// The shared host object: its interface, its life in the running object table, connecting through
// the hub, and its events to the add-ins' sinks.
#include "Lanternhost/testsupport/HostTest.h"
#include "Platform/Win/FileFaults.h"
#include "Platform/Win/Process.h"
#include "Platform/Win/testsupport/ScopedVariable.h"

namespace {
namespace c_main_test {

using hosttest::HostTest;
using hosttest::SinkLog;

TEST(CMainInterface, SlotsAndDispatchIdsFollowTheInterface) {
  struct Row {
    const wchar_t* name;
    DISPID id;
  };
  // The rows are in slot order, not id order: UserRole comes before UserName though its id is
  // higher, and the method ids skip values (0x6003000b and 0x6003000c are absent). So a member
  // inserted or moved in the table shifts every later slot, and this list must change with it. For
  // example, IConnect at index 2 must sit at slot 9.
  const Row expected[] = {
      {L"UserRole", 0x68030001},        {L"UserName", 0x68030000},
      {L"IConnect", 0x60030002},        {L"IIsConnected", 0x60030003},
      {L"IDisconnect", 0x60030004},     {L"IRegisterLinkedFilesAndLinks", 0x60030005},
      {L"IOpen", 0x60030006},           {L"IOpenCheckedOut", 0x60030007},
      {L"ICheckOut", 0x60030008},       {L"IGetTableFields", 0x60030009},
      {L"IReadTitleBlockInfo", 0x6003000a}, {L"CallApp2OpenFile", 0x6003000d},
      {L"OfficeApplsCount", 0x60030010}, {L"ITransferFiles", 0x60030011},
      {L"DoesObjectExist", 0x60030014}, {L"GetStatus", 0x60030015},
      {L"GetDocKeyAndRevision", 0x60030016}, {L"SyncHeaderInfo", 0x60030017},
      {L"IRegisterFile", 0x60030018},   {L"IChangeOwner", 0x60030019},
      {L"IOpenInWS", 0x6003001a},       {L"ICreateLink", 0x6003001b},
      {L"GetMapping", 0x6003001c},      {L"ShowMapping", 0x60030020},
      {L"UpdateVixObject", 0x60030021}, {L"GetPI_FileName", 0x60030022},
      {L"ISetWorkingPreferences", 0x60030023},
  };
  // The size check runs first so the loop below can index kCMainMembers by the positions of the
  // expected rows without reading past its end.
  ASSERT_EQ(std::size(kCMainMembers), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(kCMainMembers[i].name, expected[i].name);
    EXPECT_EQ(kCMainMembers[i].id, expected[i].id);
    // Slot 0 follows the seven slots of IDispatch.
    EXPECT_EQ(kCMainMembers[i].proxy().slot, static_cast<int>(7 + i));
  }
  // Event dispatch ids are 1 to 4 in declaration order, so a sink handler keyed by
  // DISPID_CMAIN_STATECHANGED or DISPID_CMAIN_MESSAGEBOX depends on this order.
  const wchar_t* events[] = {L"stateChanged", L"MessageBox", L"OpenFile", L"CloseReleasedFiles"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(kCMainEventMembers[i].name, events[i]);
    EXPECT_EQ(kCMainEventMembers[i].id, i + 1);
  }
}

// Both classes register the same program as LocalServer32's default value and the same library
// under "Library". Unregistering must also remove the ProgID, so that the ProgID lookup fails
// afterwards.
TEST_F(HostTest, RegistrationNamesTheProgramAndTheLibrary) {
  for (const CLSID& clsid : {CLSID_CMain, CLSID_CVixOfficeLogHost}) {
    std::wstring key = L"CLSID\\" + GuidToString(clsid) + L"\\LocalServer32";
    std::wstring program, library;
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, key, L"", &program), ERROR_SUCCESS);
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, key, L"Library", &library), ERROR_SUCCESS);
    EXPECT_EQ(program, hosttest::HostProgramPath());
    EXPECT_EQ(library, lanternhost::HostLibraryPath());
  }
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(L"VixOffice.CMain", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_CMain);
  EXPECT_EQ(CLSIDFromProgID(L"VixOffice.CVixOfficeLog", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_CVixOfficeLogHost);
  EXPECT_EQ(lanternhost::UnregisterHost(hosttest::HostProgramPath(), lanternhost::HostLibraryPath()), S_OK);
  EXPECT_NE(CLSIDFromProgID(L"VixOffice.CMain", &clsid), S_OK);
}

// The registry file cannot be written part-way through the registration (a full disk, say): what
// was written before is taken back.
TEST_F(HostTest, ARegistrationThatFailsPartWayLeavesNothingOfTheHost) {
  // The test starts unregistered, so any key found after a failed pass can only come from that
  // pass and not from an earlier registration.
  ASSERT_EQ(lanternhost::UnregisterHost(hosttest::HostProgramPath(), lanternhost::HostLibraryPath()), S_OK);
  // Each count lets a different number of writes through before the fault, so the failure lands at
  // a different point of the registration. Every pass must still end with none of the four keys
  // present.
  for (int passes : {1, 4, 8}) {
    SCOPED_TRACE(passes);
    FailFileOperationAfter(FileOperation::Write, passes, EIO);
    EXPECT_TRUE(FAILED(lanternhost::RegisterHost(hosttest::HostProgramPath(), lanternhost::HostLibraryPath())));
    // The faults are cleared before the checks and the next pass, so only the registration call
    // meets the injected error.
    ClearFileFaults();
    for (const CLSID& clsid : {CLSID_CMain, CLSID_CVixOfficeLogHost})
      EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(clsid)));
    for (const wchar_t* progId : {L"VixOffice.CMain", L"VixOffice.CVixOfficeLog"})
      EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, progId)) << WideToUtf8(progId);
  }
  // A full registration after the failed passes must still succeed. The rollback therefore leaves
  // nothing behind that blocks the next attempt.
  ASSERT_EQ(lanternhost::RegisterHost(hosttest::HostProgramPath(), lanternhost::HostLibraryPath()), S_OK);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(L"VixOffice.CMain", &clsid), S_OK);
}

TEST_F(HostTest, AddinsShareTheRunningObjectUntilTheLastLetsGo) {
  ComPtr<_CMain> first = NewMain();
  ASSERT_TRUE(first);
  ComPtr<IUnknown> running;
  ASSERT_EQ(GetActiveObject(CLSID_CMain, nullptr, running.put()), S_OK);
  // The object found in the running object table is the one NewMain made. Every pointer below
  // therefore refers to a single host, and its state is shared by both add-ins.
  ComPtr<_CMain> second{ComPtr<IUnknown>(running)};
  ASSERT_TRUE(second);
  SinkLog log1, log2;
  ComPtr<EventSink> sink1 = Attach(first.get(), &log1);
  ComPtr<EventSink> sink2 = Attach(second.get(), &log2);
  Hub().Script().loginUserName = L"alice";
  Hub().Script().loginRole = DESIGNER;

  LONG role = -1;
  BSTR name = nullptr;
  EXPECT_EQ(second->get_UserRole(&role), S_OK);
  EXPECT_EQ(second->get_UserName(&name), S_OK);
  EXPECT_EQ(role, 0);
  EXPECT_EQ(BstrToWstring(name), L"");
  SysFreeString(name);

  std::wstring status;
  // Connecting through one pointer raises stateChanged on both sinks, because both are advised on
  // the same object.
  ASSERT_EQ(Connect(first.get(), &status), S_OK);
  EXPECT_EQ(status, L"OK");
  EXPECT_EQ(log1.states, std::vector<LONG>{StateConnected});
  EXPECT_EQ(log2.states, std::vector<LONG>{StateConnected});
  EXPECT_EQ(second->get_UserRole(&role), S_OK);
  EXPECT_EQ(role, DESIGNER);
  EXPECT_EQ(second->get_UserName(&name), S_OK);
  EXPECT_EQ(BstrToWstring(name), L"alice");
  SysFreeString(name);

  EXPECT_EQ(log1.closeReleasedFiles + log2.closeReleasedFiles, 0) << "declared, never raised";

  // Every client lets go (the sinks first, as add-ins do): the object dies, its entry goes, and the
  // hub's callback no longer reaches it.
  sink1->Disconnect();
  sink2->Disconnect();
  first = nullptr;
  second = nullptr;
  running = nullptr;
  // Once every reference is released, the lookup must fail: the host removes its running-table
  // entry when it dies.
  EXPECT_NE(GetActiveObject(CLSID_CMain, nullptr, running.put()), S_OK);
  // The hub can still fire an open request after the host is gone, and the request returns S_OK. A
  // vanished host does not make the hub's callback fail.
  EXPECT_EQ(Hub().FireOpen(QUERY_OPEN, hosttest::List({L"C:\\x\\a.txt"}), hosttest::List({hosttest::Header(L"1")})),
            S_OK);

  // A new object starts disconnected with role 0, so login state is held per object and is not
  // carried over from the one that died.
  ComPtr<_CMain> next = NewMain();
  VARIANT_BOOL connected = VARIANT_TRUE;
  EXPECT_EQ(next->IIsConnected(_bstr_t(L""), &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);
  EXPECT_EQ(next->get_UserRole(&role), S_OK);
  EXPECT_EQ(role, 0);
}

// Two live hosts register under one class id. The lookup returns the first one registered, and
// returns the second only after the first is released.
TEST_F(HostTest, WithTwoHostObjectsALookupFindsTheEarlierUntilItGoes) {
  ComPtr<_CMain> first = NewMain();
  ComPtr<_CMain> second = NewMain();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  auto running = [] {
    ComPtr<IUnknown> found;
    EXPECT_EQ(GetActiveObject(CLSID_CMain, nullptr, found.put()), S_OK);
    return ComPtr<_CMain>{found};
  };
  EXPECT_EQ(running().get(), first.get());
  first = nullptr;
  EXPECT_EQ(running().get(), second.get());
}

TEST_F(HostTest, ConnectLogsInSendsThePreferencesAndAdvisesTheCallback) {
  ComPtr<_CMain> host = NewMain();
  SinkLog log;
  ComPtr<EventSink> sink = Attach(host.get(), &log);
  std::wstring status;
  ASSERT_EQ(Connect(host.get(), &status, L"True", true), S_OK);
  EXPECT_EQ(status, L"OK");

  // A single login is recorded. Vendor, calling application and version are fixed by the host. The
  // server, password and flags come from the Connect helper's arguments.
  ASSERT_EQ(Hub().Logins().size(), 1u);
  const fakehub::LoginRecord& login = Hub().Logins().front();
  EXPECT_EQ(login.vendorId, L"VIX");
  EXPECT_EQ(login.callingApp, L"MSOffice");
  EXPECT_EQ(login.callingAppVersion, L"11");
  EXPECT_EQ(login.serverHost, L"pdm-host");
  EXPECT_EQ(login.password, L"secret");
  EXPECT_EQ(login.change, VARIANT_TRUE);
  EXPECT_EQ(login.silent, VARIANT_TRUE);

  std::vector<std::wstring> members;
  for (const fakehub::CallRecord& r : Hub().Records()) members.push_back(r.member);
  // The host sends the add-in preferences, then the working preferences, reads them back, and only
  // then advises its callback. So the hub already has the preferences when the callback can first
  // be called.
  EXPECT_EQ(members, (std::vector<std::wstring>{L"SetAddinPreferences", L"SetWorkingPreferences",
                                                L"GetWorkingPreferences", L"AdviseAddinCallback"}));
  const fakehub::CallRecord& prefs = Hub().Records()[0];
  EXPECT_EQ(hosttest::Text(prefs.args[0]), L"C:\\Work\\Open");
  EXPECT_EQ(hosttest::Text(prefs.args[1]), L"C:\\Work\\View");
  EXPECT_EQ(prefs.args[2].boolVal, VARIANT_FALSE);

  // Three fields (name, value, scope) by four records.
  const VARIANT& table = Hub().Records()[1].args[0];
  ASSERT_TRUE(table.vt & VT_ARRAY);
  ASSERT_EQ(SafeArrayGetDim(table.parray), 2u);
  const wchar_t* expected[4][3] = {
      {L"LOCAL_RELEASE_SYNC", L"AUTO_SELECT", L"USER"},
      {L"EditDirectory", L"C:\\Work\\Open", L"USER"},
      {L"ViewDirectory", L"C:\\Work\\View", L"USER"},
      {L"ConcatenateItemIDAllFiles", L"1", L"USER"},
  };
  // Cell takes the field before the record. For example, Cell(table, 1, 2) is the value of
  // ViewDirectory.
  for (LONG record = 0; record < 4; ++record)
    for (LONG field = 0; field < 3; ++field)
      EXPECT_EQ(hosttest::Cell(table, field, record), expected[record][field]) << record << "," << field;
  // The login path creates exactly one callback object and advises it.
  EXPECT_EQ(Hub().CallbacksCreated(), 1);
  EXPECT_NE(Hub().AdvisedCallback(), nullptr);

  // Connecting again logs in again with the same login and callback objects.
  ASSERT_EQ(Connect(host.get(), &status), S_OK);
  // A second connect reuses the login and callback objects, so both creation counts stay at 1.
  EXPECT_EQ(Hub().Created(), 1);
  EXPECT_EQ(Hub().CallbacksCreated(), 1);
  EXPECT_EQ(hosttest::Cell(Hub().Last(L"SetWorkingPreferences")->args[0], 1, 3), L"0");
  EXPECT_EQ(log.states, (std::vector<LONG>{StateConnected, StateConnected})) << "each successful connect says so";
  sink->Disconnect();
}

TEST_F(HostTest, AFailedLoginLeavesTheHostDisconnectedWithoutAnEvent) {
  ComPtr<_CMain> host = NewMain();
  SinkLog log;
  ComPtr<EventSink> sink = Attach(host.get(), &log);
  std::wstring status;
  ASSERT_EQ(Connect(host.get(), &status), S_OK);
  // With no service, Connect still returns S_OK. The failure shows only in the status text, raises
  // no stateConnected, and leaves IIsConnected false.
  Hub().Script().noService = true;
  ASSERT_EQ(Connect(host.get(), &status), S_OK);
  EXPECT_EQ(status, L"Error. No Connection recieved from Hubrelay.");
  EXPECT_EQ(log.states, std::vector<LONG>{StateConnected});
  VARIANT_BOOL connected = VARIANT_TRUE;
  EXPECT_EQ(host->IIsConnected(_bstr_t(L"VIX"), &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);

  // A login that raises goes to the caller.
  Hub().Script().noService = false;
  // A login that returns an error HRESULT makes Connect return that same HRESULT and leaves the
  // status empty. The no-service case above is reported in the text instead.
  Hub().Script().loginResult = E_ACCESSDENIED;
  EXPECT_EQ(Connect(host.get(), &status), E_ACCESSDENIED);
  EXPECT_EQ(status, L"");
  sink->Disconnect();
}

// The status is emptied and the hub's login and callback objects are made first; the flag is
// converted for the login, so a flag that is no truth word fails before anything is called.
TEST_F(HostTest, AChangeFlagThatIsNoTruthWordFailsBeforeAnyCall) {
  ComPtr<_CMain> host = NewMain();
  std::wstring status;
  // The flag "maybe" fails the conversion with DISP_E_TYPEMISMATCH. By then the status has been
  // emptied and one login object and one callback object have been made, but no login and no hub
  // call has happened.
  EXPECT_EQ(Connect(host.get(), &status, L"maybe"), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(status, L"");
  EXPECT_TRUE(Hub().Logins().empty());
  EXPECT_TRUE(Hub().Records().empty());
  EXPECT_EQ(Hub().Created(), 1);
  EXPECT_EQ(Hub().CallbacksCreated(), 1);
  // "1" converts to true, so numeric strings are accepted as truth words along with "True".
  EXPECT_EQ(Connect(host.get(), &status, L"1"), S_OK);
  EXPECT_EQ(Hub().Logins().back().change, VARIANT_TRUE);
}

TEST_F(HostTest, DisconnectAlwaysRaisesAndReleasesTheHubObjects) {
  ComPtr<_CMain> host = NewMain();
  SinkLog log;
  ComPtr<EventSink> sink = Attach(host.get(), &log);
  // Disconnecting a host that never connected still raises StateDisconnected, so add-ins hear a
  // disconnect on every call.
  EXPECT_EQ(host->IDisconnect(), S_OK);
  EXPECT_EQ(log.states, std::vector<LONG>{StateDisconnected});

  Hub().Script().loginUserName = L"bob";
  std::wstring status;
  ASSERT_EQ(Connect(host.get(), &status), S_OK);
  ASSERT_EQ(host->IDisconnect(), S_OK);
  EXPECT_EQ(log.states, (std::vector<LONG>{StateDisconnected, StateConnected, StateDisconnected}));
  BSTR name = nullptr;
  host->get_UserName(&name);
  // The user name survives the disconnect, so get_UserName reports the last login, not the current
  // connection.
  EXPECT_EQ(BstrToWstring(name), L"bob");  // kept after disconnect
  SysFreeString(name);
  // No request went to the hub, and the callback is no longer advised by the host.
  EXPECT_EQ(Hub().Records().back().member, L"AdviseAddinCallback");
  EXPECT_EQ(Hub().FireOpen(QUERY_OPEN, hosttest::List({L"a.txt"}), hosttest::List({hosttest::Header(L"1")})), S_OK);
  // The next connect makes fresh hub objects.
  ASSERT_EQ(Connect(host.get(), &status), S_OK);
  // The callback count rises to 2 because IDisconnect released the old callback object and the
  // next connect must create another.
  EXPECT_EQ(Hub().CallbacksCreated(), 2);
  sink->Disconnect();
}

TEST_F(HostTest, EventsReachEverySinkInOrderAndADeadSinkIsSkipped) {
  ComPtr<_CMain> host = NewMain();
  SinkLog log1, log3;
  // The third argument is the answer this sink writes back for MessageBox. The next sink sees that
  // answer as its input.
  ComPtr<EventSink> sink1 = Attach(host.get(), &log1, 7);
  // An add-in that died: its sink fails every event.
  ComPtr<EventSink> dead = CreateInstance<EventSink>(DIID___CMain, &kCMainEventsTable);
  dead->On(DISPID_CMAIN_STATECHANGED, [](std::span<VARIANT>) { return RPC_E_DISCONNECTED; });
  dead->On(DISPID_CMAIN_MESSAGEBOX, [](std::span<VARIANT>) { return RPC_E_DISCONNECTED; });
  // The dead sink is advised between the other two, so the test shows that its failures neither
  // stop the later sinks nor change IDisconnect's S_OK.
  ASSERT_EQ(dead->Connect(host.get()), S_OK);
  ComPtr<EventSink> sink3 = Attach(host.get(), &log3, 6);

  EXPECT_EQ(host->IDisconnect(), S_OK);
  EXPECT_EQ(log1.states, std::vector<LONG>{StateDisconnected});
  EXPECT_EQ(log3.states, std::vector<LONG>{StateDisconnected});

  // MessageBox: the answer passes through each sink in advise order.
  auto* main = static_cast<lanternhost::CMain*>(host.get());
  SHORT answer = 0;
  main->RaiseMessageBox(L"Title", L"Replace the value?", L"C:\\x\\a.doc", &answer);
  // The answer passes along the chain: sink1 sees 0 and writes 7, the dead sink is skipped, and
  // sink3 sees 7 and writes 6. The caller therefore gets 6.
  EXPECT_EQ(log1.messageAnswersSeen, std::vector<SHORT>{0});
  EXPECT_EQ(log3.messageAnswersSeen, std::vector<SHORT>{7});
  EXPECT_EQ(answer, 6);
  for (EventSink* s : {sink1.get(), dead.get(), sink3.get()}) s->Disconnect();
}

TEST_F(HostTest, AnAddinMayDisconnectWhileTheHostWaitsOnTheHub) {
  ComPtr<_CMain> host = NewMain();
  SinkLog log;
  ComPtr<EventSink> sink = Attach(host.get(), &log);
  std::wstring status;
  ASSERT_EQ(Connect(host.get(), &status), S_OK);
  _CMain* raw = host.get();
  // While the hub is inside Query (for IOpen) or MarkCheckedOut (for ICheckOut), the add-in
  // disconnects the host re-entrantly. The raw pointer stays valid because host outlives both
  // calls.
  Hub().Script().answers[L"Query"] = fakehub::Answer::Ok().During([raw] { EXPECT_EQ(raw->IDisconnect(), S_OK); });
  Hub().Script().answers[L"MarkCheckedOut"] =
      fakehub::Answer::Ok().During([raw] { EXPECT_EQ(raw->IDisconnect(), S_OK); });
  IDispatch* caller = nullptr;
  EXPECT_EQ(host->IOpen(&caller), S_OK);
  // A reconnect is needed between the two calls, because the disconnect during IOpen left the host
  // unconnected.
  ASSERT_EQ(Connect(host.get(), &status), S_OK);
  BSTR header = SysAllocString(hosttest::Header(L"0")), result = SysAllocString(L"before");
  EXPECT_EQ(host->ICheckOut(&header, &result), S_OK);
  // ICheckOut still reports the hub's OK answer even though the host was disconnected while it
  // waited.
  EXPECT_EQ(BstrToWstring(result), L"OK");
  VARIANT_BOOL connected = VARIANT_TRUE;
  EXPECT_EQ(host->IIsConnected(_bstr_t(L""), &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);
  // Each re-entrant disconnect raises its own StateDisconnected between the connects.
  EXPECT_EQ(log.states, (std::vector<LONG>{StateConnected, StateDisconnected, StateConnected, StateDisconnected}));
  SysFreeString(header);
  SysFreeString(result);
  sink->Disconnect();
}

TEST_F(HostTest, CreationFailsWhenTheLogFolderCannotBeMade) {
  const std::string office = hosttest::Machine().Native("AppData/OXAPLM/ZARoderi2000");
  // Removing the folder that should contain the log folder makes the log folder impossible to
  // create, so creation must fail.
  std::filesystem::remove_all(office);
  ComPtr<_CMain> host;
  EXPECT_FAILED(CoCreateInstance(CLSID_CMain, nullptr, CLSCTX_LOCAL_SERVER, host.put()));
  EXPECT_FALSE(host);
  EXPECT_FALSE(std::filesystem::exists(office));
  ComPtr<IUnknown> running;
  EXPECT_NE(GetActiveObject(CLSID_CMain, nullptr, running.put()), S_OK);
  std::filesystem::create_directories(office);
  host = NewMain();
  EXPECT_TRUE(host);
  // Once the parent folder exists, creation succeeds and makes the Log folder inside it.
  EXPECT_TRUE(std::filesystem::is_directory(office + "/Log"));
}

TEST_F(HostTest, MembersOtherThanConnectWorkWhileDisconnected) {
  ComPtr<_CMain> host = NewMain();
  BSTR status = SysAllocString(L"before");
  VARIANT fields;
  VariantInit(&fields);
  // Without a connection, IGetTableFields still returns S_OK and reports the failure through the
  // status text.
  EXPECT_EQ(host->IGetTableFields(_bstr_t(L"ITEM"), &fields, &status), S_OK);
  EXPECT_EQ(BstrToWstring(status), L"Error: GetTablesFields");
  VARIANT_BOOL exists = VARIANT_FALSE;
  // DoesObjectExist, unlike IGetTableFields, reports the missing connection as its return value
  // kObjectNotSet.
  EXPECT_EQ(host->DoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(L"I-1"), _bstr_t(L"A"), &exists), lanternhost::kObjectNotSet);
  SysFreeString(status);
}

// The host with its log on from before it is made (the log object is made with the first host).
class LoggedHost : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The log library is registered before any host is made, because the log object is created
    // together with the first host.
    ASSERT_EQ(RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, true), S_OK);
  }
  // The lines of the log that name the member, each cut before its date and time.
  static std::vector<std::string> LinesOf(const std::string& member) {
    std::vector<std::string> lines;
    for (std::string& line : hosttest::HostLogLines()) {
      const std::size_t at = line.find("VixOffice:CMain " + member);
      // The member must end the line: "VixOffice:CMain " is 16 characters, so a match at position
      // at with member "UserRole" (8 characters) counts only if the line is at + 24 long. As a
      // result, "UserName" never matches a longer entry that merely starts with it.
      if (at != std::string::npos && at + 16 + member.size() == line.size()) lines.push_back(std::move(line));
    }
    return lines;
  }
  // This member is initialized when the fixture is constructed, before SetUp runs. The variable is
  // therefore on before the log library is registered and before any host exists.
  ScopedVariable logOn_{L"VIX_OFFICE_LOG", L"ON"};
};

// Every member writes its entry and exit lines: the two properties, and the start of an Office
// application for the hub's open request.
TEST_F(LoggedHost, PropertiesAndTheStartOfAnApplicationWriteTheirEntryAndExitLines) {
  ComPtr<_CMain> host = NewMain();
  ASSERT_TRUE(host);
  // The clock returns 1, 2, 3, and so on at each reading, and its second callable ignores its
  // argument.
  lanternhost::SetHostClock({[] {
                               static double now = 0;
                               return now += 1;
                             },
                             [](DWORD) {}});
  // Every start request gets an empty result, so no Office application actually starts. Only the
  // logging around the start is observed.
  ScopedStartInterceptor starts([](const StartRequest&) { return StartResult{}; });
  struct Row {
    const char* member;
    std::function<void()> use;
  };
  const Row rows[] = {
      {"UserRole", [&] { LONG role = 5; EXPECT_EQ(host->get_UserRole(&role), S_OK); }},
      {"UserName", [&] { _bstr_t name; EXPECT_EQ(host->get_UserName(name.GetAddress()), S_OK); }},
      {"OpenOfficeApplication",
       [&] {
         EXPECT_EQ(host->CallApp2OpenFile(QUERY_OPEN, hosttest::List({L"C:\\d\\a.doc"}),
                                          hosttest::List({hosttest::Header(L"1")})),
                   S_OK);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.member);
    row.use();
    const std::vector<std::string> lines = LinesOf(row.member);
    // Exactly two lines per member are expected: the entry line marked "+" and the exit line
    // marked "-", in that order.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("+VixOffice:CMain "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("-VixOffice:CMain "), std::string::npos) << lines[1];
  }
  // The .doc file in the open request leads to Word being started, and that start is logged
  // exactly once.
  EXPECT_EQ(LinesOf("Call: Shell WINWORD.EXE").size(), 1u);
}

// A member that asks the hub client writes the call line before it asks.
TEST_F(LoggedHost, IsConnectedWritesTheCallLineOfItsHubClient) {
  ComPtr<_CMain> host = NewMain();
  ASSERT_TRUE(host);
  // The count is taken first because the log may already hold lines from earlier hosts. Only the
  // one new line is checked.
  const std::size_t before = LinesOf("Call: CHubrelay.IsConnected").size();
  VARIANT_BOOL connected = VARIANT_TRUE;
  EXPECT_EQ(host->IIsConnected(_bstr_t(L"VIX"), &connected), S_OK);
  EXPECT_EQ(connected, VARIANT_FALSE);
  // The call line is written even though the answer is false, so it is logged before the hub
  // client is asked, whatever the client replies.
  EXPECT_EQ(LinesOf("Call: CHubrelay.IsConnected").size(), before + 1);
}

}  // namespace c_main_test
}  // namespace

// The host proxy of two simulated Office processes attached to one real host object: the host's
// open requests, mapping questions and state changes reach both, and each answers for itself.
#include <signal.h>

#include <chrono>
#include <functional>

#include "Lanternplug/testsupport/CoreTest.h"
#include "Platform/Com/testsupport/LocalServerProcesses.h"
#include "Lanternplug/testsupport/HostDouble.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"

namespace {
namespace vix_office_test {

using addindouble::Kind;
using coretest::CoreTest;
using coretest::List;
using Names = std::vector<std::wstring>;

// Fixture over CoreTest whose helpers attach both simulated processes, send the shared host an
// open request and filter the designers' recorded calls; first_ and second_ stand for the two
// Office processes.
class HostProxy : public CoreTest {
 protected:
  // Word runs the add-in in the first process, Excel in the second; both attach to the host.
  void AttachBoth() {
    // The first process's designer is set and its proxy made before the scope switches, because a
    // proxy belongs to the process current when it is created; swapping the order would give
    // Word's proxy to the second process.
    mApplRegistration::SetWordDesigner(Designers().Make(Kind::Word));
    mConnections::VixOffice();
    // Until the end of this function second_ is the current process, so the Excel designer and the
    // second proxy go to it, and both proxies attach to the same running host.
    officecore::ScopedProcess other(second_);
    mApplRegistration::SetExcelDesigner(Designers().Make(Kind::Excel));
    mConnections::VixOffice();
  }
  HRESULT Open(const std::vector<std::wstring>& files) {
    std::vector<std::wstring> headers;
    // Each header is built from the bare file name: find_last_of returns the last slash or
    // backslash, and for a name with none npos + 1 wraps to 0, so the whole name is kept;
    // "C:\Work\report.doc" gives Header("report.doc").
    for (const std::wstring& f : files) headers.push_back(Header(f.substr(f.find_last_of(L"/\\") + 1)));
    // The request goes through the first process's host pointer, but the host object is shared, so
    // its open event reaches both proxies, and each decides for itself whether it serves the file.
    return Host(first_)->CallApp2OpenFile(QUERY_OPEN, List(files), List(headers));
  }
  // The designers' calls without their property reads.
  Names Calls() {
    // Excel's designer records property reads of objExcelApplication; those are dropped, except
    // names with WindowActivate, so "Excel.objExcelApplication_WindowActivate" stays while other
    // objExcelApplication entries go.
    Names out;
    for (const std::wstring& n : Designers().Names())
      if (n.find(L"objExcelApplication") == std::wstring::npos || n.find(L"WindowActivate") != std::wstring::npos)
        out.push_back(n);
    return out;
  }
};

// Equal raw pointers show the second process attached to the running host object instead of
// creating one of its own.
TEST_F(HostProxy, BothProcessesShareOneHostObject) {
  AttachBoth();
  ASSERT_TRUE(Host(first_));
  EXPECT_EQ(Host(first_).get(), Host(second_).get());
}

TEST_F(HostProxy, AnOpenRequestIsServedByTheProcessWhoseDesignerTakesTheExtension) {
  const std::wstring doc = MakeDocument("report.doc");
  const std::wstring xls = MakeDocument("sheet.xls");
  AttachBoth();
  ASSERT_EQ(Open({doc}), S_OK);
  EXPECT_EQ(Calls(), (Names{L"Word.SetPdmDocHeader", L"Word.UpdateLinkPath", L"Word.OpenFile",
                            L"Word.objWordApplication_DocumentChange"}));
  // After the open both bInPdmProcess flags must be down again, in the process that served the
  // file and in the one that declined it.
  EXPECT_FALSE(first_.bInPdmProcess);
  EXPECT_FALSE(second_.bInPdmProcess);
  Designers().ClearCalls();
  ASSERT_EQ(Open({xls}), S_OK);
  EXPECT_EQ(Calls(), (Names{L"Excel.SetPdmDocHeader", L"Excel.UpdateLinkPath", L"Excel.OpenFile",
                            L"Excel.objExcelApplication_WindowActivate"}));
  // The last designer call's detail carries the opened name, showing the Excel process received
  // sheet.xls and not the earlier document.
  EXPECT_EQ(Designers().Calls().back().detail, L"sheet.xls");
  EXPECT_FALSE(first_.bInPdmProcess);
  EXPECT_FALSE(second_.bInPdmProcess);
}

TEST_F(HostProxy, TheFirstFileOfAListWithAnyLowerBoundIsOpened) {
  AttachBoth();
  int n = 0;
  // The arrays of the request are built with every lower bound testarrays offers, so the proxy
  // must read the first element at the array's own lower bound, not at index 0.
  for (LONG lower : testarrays::LowerBoundsFor(1)) {
    SCOPED_TRACE(lower);
    // A fresh file per round (report1.doc, report2.doc, ...) keeps one round's open from
    // satisfying the next round's check.
    const std::wstring doc = MakeDocument("report" + std::to_string(++n) + ".doc");
    const std::wstring name = doc.substr(doc.find_last_of(L"/\\") + 1);
    Designers().ClearCalls();
    ASSERT_EQ(Host(first_)->CallApp2OpenFile(QUERY_OPEN, testarrays::MakeList(lower, {doc}, VT_VARIANT),
                                             testarrays::MakeList(lower, {Header(name)}, VT_VARIANT)),
              S_OK);
    std::vector<std::wstring> opened;
    for (const addindouble::DesignerCall& call : Designers().Calls())
      if (call.member == L"OpenFile") opened.push_back(call.detail);
    // Exactly one OpenFile is expected, its detail being the action number, a space and the full
    // path, e.g. the QUERY_OPEN value followed by " " and doc.
    EXPECT_EQ(opened, Names{std::to_wstring(QUERY_OPEN) + L" " + doc});
    EXPECT_FALSE(first_.bInPdmProcess);
  }
}

// No designer takes a .bmp, so each of the two processes hands the file to the start interceptor:
// two identical entries, one per process, and no designer call at all.
TEST_F(HostProxy, APictureGoesToItsProgramInEveryProcessWithoutADesignerForIt) {
  const std::wstring picture = WorkW("photo.bmp");
  coretest::WriteText(Work("photo.bmp"), "BM");
  AttachBoth();
  std::vector<std::wstring> opened;
  // The interceptor records the program of each start request and returns a default StartResult.
  ScopedStartInterceptor intercept([&](const StartRequest& r) {
    opened.push_back(r.program);
    return StartResult{};
  });
  ASSERT_EQ(Open({picture}), S_OK);
  EXPECT_EQ(opened, (Names{picture, picture}));
  EXPECT_TRUE(Designers().Calls().empty());
}

TEST_F(HostProxy, AMissingFileIsNamedEachTime) {
  AttachBoth();
  // The host starts Word for the request; the file itself is gone.
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK)).Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  const std::wstring one = WorkW("gone.doc"), two = WorkW("lost.doc");
  ASSERT_EQ(Open({one}), S_OK);
  ASSERT_EQ(Open({two}), S_OK);
  ASSERT_EQ(Script().Shown().size(), 2u);
  // Each box names the full path exactly as it was passed in the request, so two requests give two
  // different texts.
  EXPECT_EQ(Script().Shown()[0].text, L"The file " + one + L" was not found.");
  EXPECT_EQ(Script().Shown()[1].text, L"The file " + two + L" was not found.");
  EXPECT_EQ(Script().Shown()[0].icon, ui::Icon::Kind::Information);
  EXPECT_EQ(Script().Shown()[0].caption, mResources::Text(L"LBL_OFFICE_INTEG_NAME"));
  EXPECT_TRUE(Designers().Calls().empty());
  EXPECT_FALSE(first_.bInPdmProcess);
}

TEST_F(HostProxy, ARaisingDesignerLeavesTheFlagDown) {
  const std::wstring doc = MakeDocument("report.doc");
  AttachBoth();
  // The Word designer raises from OpenFile; the return of the open request is deliberately not
  // checked, only that neither process is left with bInPdmProcess raised.
  Designers().Fail(Kind::Word, L"OpenFile");
  Open({doc});
  EXPECT_FALSE(first_.bInPdmProcess);
  EXPECT_FALSE(second_.bInPdmProcess);
}

TEST_F(HostProxy, OnlyTheRegisteringProxyAnswersTheMappingQuestion) {
  // The resources make MSG_MAPPING_SYNC with %1, %2, %3 and a literal vbCr; the box expected below
  // shows the worked result, "Title differs from Report\rin a.doc" with caption "Oxa - Mapping",
  // label, " - ", title.
  coretest::WriteText(appDir_ / "OfficeResources.xml",
                      "<RESOURCES><LABELS><LBL_OFFICE_INTEG_NAME>Oxa</LBL_OFFICE_INTEG_NAME></LABELS><MESSAGES>"
                      "<MSG_MAPPING_SYNC>%1 differs from %2vbCrin %3</MSG_MAPPING_SYNC>"
                      "<MSG_MAPPING_SYNC_TITLE>Mapping</MSG_MAPPING_SYNC_TITLE></MESSAGES></RESOURCES>");
  mResources::InitResources();
  // A registered HostDouble becomes the running host object, so the test fires the host's events
  // itself; the check after AttachBoth confirms both proxies attached to it.
  ComPtr<coretest::HostDouble> host = CreateInstance<coretest::HostDouble>();
  ASSERT_EQ(host->Register(), S_OK);
  std::vector<SHORT> answers;
  // Fires the host's MessageBox event with a by-reference answer starting at 0; a proxy that
  // answers writes into it, one that does not leaves 0, and each result is collected.
  auto ask = [&] {
    SHORT answer = 0;
    host->Fire(DISPID_CMAIN_MESSAGEBOX,
               {_variant_t(L"Title"), _variant_t(L"Report"), _variant_t(L"a.doc"), ByRef(&answer)});
    answers.push_back(answer);
  };
  // The double asks the mapping question in the middle of the registration call, the only time a
  // proxy's Registering flag is up.
  host->onIRegisterLinkedFilesAndLinks = [&](BSTR, SHORT, VARIANT_BOOL, VARIANT_BOOL, VARIANT*, VARIANT*, BSTR*, BSTR*,
                                             BSTR*, BSTR, VARIANT, VARIANT, VARIANT, VARIANT_BOOL*) {
    ask();
    return S_OK;
  };
  AttachBoth();
  ASSERT_EQ(Host(first_).get(), static_cast<_CMain*>(host.get()));
  // Only one box is scripted: if the first, non-registering process also answered, a second box
  // would be shown and counted.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Oxa - Mapping", L"Title differs from Report\rin a.doc"), IDNO));
  {
    officecore::ScopedProcess other(second_);
    second_.mobjVixOffice->IRegisterLinkedFilesAndLinks(_bstr_t(L"a.doc"), 4, VARIANT_FALSE, VARIANT_FALSE, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, _bstr_t(L"jdoe"),
                                                        _variant_t(), _variant_t(), _variant_t());
    // The flag is down again as soon as the forwarder returns.
    EXPECT_FALSE(second_.mobjVixOffice->Registering());
  }
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().Shown().size(), 1u);
  // Outside a registration nobody answers.
  ask();
  // IDNO from the registering second process, then 0 because outside a registration no proxy
  // answers.
  EXPECT_EQ(answers, (std::vector<SHORT>{IDNO, 0}));
  // A registration that fails leaves the flag down as well.
  host->onIRegisterLinkedFilesAndLinks = [](BSTR, SHORT, VARIANT_BOOL, VARIANT_BOOL, VARIANT*, VARIANT*, BSTR*, BSTR*,
                                            BSTR*, BSTR, VARIANT, VARIANT, VARIANT, VARIANT_BOOL*) { return E_FAIL; };
  // Not wrapped in a try: a registration the host fails with E_FAIL does not raise from this
  // forwarder, and the flag must still come down.
  first_.mobjVixOffice->IRegisterLinkedFilesAndLinks(_bstr_t(L"a.doc"), 4, VARIANT_FALSE, VARIANT_FALSE, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr, _bstr_t(L"jdoe"), _variant_t(),
                                                     _variant_t(), _variant_t());
  EXPECT_FALSE(first_.mobjVixOffice->Registering());
  // Both processes forget their proxies before the double's registration is revoked.
  Forget(first_);
  Forget(second_);
  host->Revoke();
}

TEST_F(HostProxy, TheRealHostsMappingQuestionReachesOnlyTheRegisteringProcess) {
  coretest::WriteText(appDir_ / "OfficeResources.xml",
                      "<RESOURCES><LABELS><LBL_OFFICE_INTEG_NAME>Oxa</LBL_OFFICE_INTEG_NAME></LABELS><MESSAGES>"
                      "<MSG_MAPPING_SYNC>%1 differs from %2vbCrin %3</MSG_MAPPING_SYNC>"
                      "<MSG_MAPPING_SYNC_TITLE>Mapping</MSG_MAPPING_SYNC_TITLE></MESSAGES></RESOURCES>");
  mResources::InitResources();
  // A letter whose template maps its custom property Material to the document's DOC.MATERIAL.
  const std::wstring path = MakeDocument("mapped.doc"), header = Header(L"mapped.doc");
  auto material = [&] {
    ComPtr<IDispatch> doc;
    if (FAILED(office::GetObject(path.c_str(), nullptr, doc.put()))) return std::wstring(L"<cannot open>");
    _variant_t props, property, value;
    DispatchInvoke(doc.get(), L"CustomDocumentProperties", DISPATCH_PROPERTYGET, {}, &props);
    DispatchInvoke(props.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(L"Material")}, &property);
    DispatchInvoke(property.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &value);
    return value.vt == VT_BSTR ? BstrToWstring(value.bstrVal) : std::wstring(L"<none>");
  };
  {
    ComPtr<IDispatch> doc;
    ASSERT_EQ(office::GetObject(path.c_str(), nullptr, doc.put()), S_OK);
    _variant_t vars, props;
    ASSERT_EQ(DispatchInvoke(doc.get(), L"Variables", DISPATCH_PROPERTYGET, {}, &vars), S_OK);
    // The document carries its header in the PdmDocHeader variable and the properties
    // MappingTemplate=Report and Material=Steel, saved and closed so the host reads them from
    // disk.
    ASSERT_EQ(DispatchInvoke(vars.pdispVal, L"Add", DISPATCH_METHOD, {_variant_t(L"PdmDocHeader"), _variant_t(header.c_str())},
                             nullptr),
              S_OK);
    ASSERT_EQ(DispatchInvoke(doc.get(), L"CustomDocumentProperties", DISPATCH_PROPERTYGET, {}, &props), S_OK);
    const std::pair<const wchar_t*, const wchar_t*> properties[] = {{L"MappingTemplate", L"Report"},
                                                                     {L"Material", L"Steel"}};
    for (const auto& [name, value] : properties)
      ASSERT_EQ(DispatchInvoke(props.pdispVal, L"Add", DISPATCH_METHOD,
                               {_variant_t(name), _variant_t(false), _variant_t(4L), _variant_t(value)}, nullptr),
                S_OK);
    ASSERT_EQ(DispatchInvoke(doc.get(), L"Save", DISPATCH_METHOD, {}, nullptr), S_OK);
    ASSERT_EQ(DispatchInvoke(doc.get(), L"Close", DISPATCH_METHOD, {}, nullptr), S_OK);
  }
  // The fake hub answers GetMappingRules with a one-row table in out argument 3: rule Material to
  // DOC.MATERIAL of kind CUSTOM.
  Hub().Script().answers[L"GetMappingRules"] = fakehub::Answer::Ok().Out(
      3, testarrays::MakeTable(0, 0, {fakehub::MappingRule(L"Material", L"DOC.MATERIAL", L"CUSTOM", L"Material")},
                               VT_VARIANT));

  // Both processes attach to the real host, which logs in to the hub.
  AttachBoth();
  {
    // The in/out strings start empty and are freed by the test afterwards, whatever the host
    // stored in them.
    BSTR tag = SysAllocString(L""), user = SysAllocString(L""), project = SysAllocString(L""),
         status = SysAllocString(L"");
    LONG role = 0;
    // IConnect goes straight to the host object, silently, so the hub login happens without the
    // proxy's own connect path.
    ASSERT_EQ(Host(first_)->IConnect(_bstr_t(L"MO"), _bstr_t(L"VixOfficeAddin"), _bstr_t(L"2000"), _bstr_t(L""),
                                     _bstr_t(L""), _bstr_t(L"False"), &tag, &user, &project, &role,
                                     _bstr_t(WorkW("open/").c_str()), _bstr_t(WorkW("view/").c_str()), VARIANT_TRUE,
                                     &status, VARIANT_FALSE),
              S_OK);
    EXPECT_EQ(BstrToWstring(status), L"OK");
    for (BSTR b : {tag, user, project, status}) SysFreeString(b);
  }
  // Runs one registration as process p and returns its status text; the header passed is the
  // document's, so the host finds the mapping template.
  auto registerIn = [&](officecore::OfficeProcess& p) {
    officecore::ScopedProcess scope(p);
    _variant_t files, headers;
    BSTR response = SysAllocString(L""), xml = SysAllocString(L""), status = SysAllocString(L"");
    p.mobjVixOffice->IRegisterLinkedFilesAndLinks(_bstr_t(path.c_str()), 4, VARIANT_FALSE, VARIANT_FALSE, &files,
                                                  &headers, &response, &xml, &status, _bstr_t(L"jdoe"),
                                                  _variant_t(header.c_str()), _variant_t(L""), _variant_t(L""));
    EXPECT_FALSE(p.mobjVixOffice->Registering());
    const std::wstring result = BstrToWstring(status);
    for (BSTR b : {response, xml, status}) SysFreeString(b);
    return result;
  };

  // The second process registers; the host asks while it works (naming the document by its file
  // name); that process alone shows the box and its Yes has the host write the server's value into
  // the document.
  Hub().Script().answers[L"GetMappingValues"] =
      fakehub::Answer::Ok().Out(7, testarrays::MakeTable(0, 0, {{L"Material", L"Brass"}}, VT_VARIANT));
  Script().Then(ui::Step::Answer(
      ui::Expect::Box(L"Oxa - Mapping", L"Material=Steel differs from DOC.MATERIAL=Brass\rin " + path.substr(path.rfind(L'/') + 1)),
      IDYES));
  EXPECT_EQ(registerIn(second_), L"OK");
  EXPECT_TRUE(Script().Failures().empty()) << WideToUtf8(Script().Failures().empty() ? L"" : Script().Failures().front());
  EXPECT_EQ(Script().Shown().size(), 1u);
  // The Yes had the host write the hub's value into the document.
  EXPECT_EQ(material(), L"Brass");
  // The hub received an UpdateMetaDataCompleteEdit call during the registration.
  EXPECT_NE(Hub().Last(L"UpdateMetaDataCompleteEdit"), nullptr);

  // Now the first registers and says No: the document keeps its value.
  Hub().Script().answers[L"GetMappingValues"] =
      fakehub::Answer::Ok().Out(7, testarrays::MakeTable(0, 0, {{L"Material", L"Bronze"}}, VT_VARIANT));
  // Bronze now differs from Brass; the No leaves Brass, and the box count reaches two, one per
  // registering process.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Oxa - Mapping"), IDNO));
  EXPECT_EQ(registerIn(first_), L"OK");
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().Shown().size(), 2u);
  EXPECT_EQ(material(), L"Brass");
  // Logs the host off the hub so the next test starts disconnected.
  Host(first_)->IDisconnect();
}

// With the log on, the proxy writes the entry line of its creation (and no exit line), the table
// fields' status and a failed registration's error; the host's own lines are left out here.
TEST_F(HostProxy, TheProxysLogLines) {
  coretest::LogOn log;
  // Only the proxy's own lines, those carrying the VixOfficeAddin:CVixOffice: prefix, are
  // compared.
  auto lines = [&] { return log.Lines(L"VixOfficeAddin:CVixOffice:"); };
  ComPtr<coretest::HostDouble> host = CreateInstance<coretest::HostDouble>();
  ASSERT_EQ(host->Register(), S_OK);
  struct Case {
    const char* name;
    std::function<void()> run;
    Names logged;
  } cases[] = {
      {"creation", [] { mConnections::VixOffice(); }, {L"+VixOfficeAddin:CVixOffice: Class_Initialize"}},
      {"table fields without an OK",
       [] {
         _variant_t fields;
         try {
           // The double gives no table fields, so the forwarder raises and the test only checks
           // the log line.
           mConnections::VixOffice().IGetTableFields(_bstr_t(L"TITLE"), &fields);
         } catch (const _com_error&) {
         }
       },
       {L"VixOfficeAddin:CVixOffice: IGetTableFields ERROR"}},
      {"a registration the host fails",
       [] {
         mConnections::VixOffice().IRegisterLinkedFilesAndLinks(
             _bstr_t(L"a.doc"), 4, VARIANT_FALSE, VARIANT_FALSE, nullptr, nullptr, nullptr, nullptr, nullptr,
             _bstr_t(L"jdoe"), _variant_t(), _variant_t(), _variant_t());
       },
       {L"***VixOfficeAddin:CVixOffice: IRegisterLinkedFilesAndLinks: "}},
  };
  // Cases run in order on one proxy: the first creates it, the later ones reuse it, so no further
  // creation line is expected; the log is cleared before each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    c.run();
    Names logged = lines();
    for (std::wstring& line : logged)  // the host double's description is its own
      if (line.rfind(L"***", 0) == 0) line.erase(line.find(L": ", line.find(L"IRegister")) + 2);
    EXPECT_EQ(logged, c.logged);
  }
  Forget(first_);
  host->Revoke();
}

TEST_F(HostProxy, StateValuesOtherThanConnectedAndDisconnectedChangeNothing) {
  ComPtr<coretest::HostDouble> host = CreateInstance<coretest::HostDouble>();
  ASSERT_EQ(host->Register(), S_OK);
  AttachBoth();
  // State 2 reaches both proxies yet calls no designer; state 1 then sends both designers
  // DisconnectSequent.
  host->Fire(DISPID_CMAIN_STATECHANGED, {_variant_t(2L)});
  EXPECT_TRUE(Designers().Calls().empty());
  host->Fire(DISPID_CMAIN_STATECHANGED, {_variant_t(1L)});
  EXPECT_EQ(Calls(), (Names{L"Word.DisconnectSequent", L"Excel.DisconnectSequent"}));
  Forget(first_);
  Forget(second_);
  host->Revoke();
}

TEST_F(HostProxy, StateChangesSwitchEachProcesssDesigners) {
  AttachBoth();
  std::wstring status;
  // Connecting through mConnections makes the host raise its state change, which both proxies pass
  // to their own designers as ConnectSequent.
  mConnections::Connect(L"VixOfficeAddin", L"2000", L"C:\\Work\\", L"C:\\Temp\\", false, status);
  EXPECT_EQ(status, L"OK");
  EXPECT_EQ(Calls(), (Names{L"Word.ConnectSequent", L"Excel.ConnectSequent"}));
}

// The host program dies under Word and Excel of one process: the first call that finds it gone
// tells the user once that the connection was lost, switches both applications to the disconnected
// state and drops the proxy; the next Connect starts a new host, which leaves nothing of the dead one
// in the folder of endpoints; a Disconnect that finds the host gone ends disconnected too.
TEST_F(HostProxy, AHostThatDiesIsTakenForALostConnectionAndTheNextConnectStartsANewOne) {
  using namespace std::chrono_literals;
  SetEnvironmentVariable(L"PLATFORM_COM_INPROC_LOCAL_SERVERS", std::nullopt);  // the host program of its own
  // The folder where the host program keeps its endpoints, checked later for files left by a dead
  // host.
  const std::string com = coretest::Machine().Native(run_ + "/com");
  localservertest::StartedProcesses hosts;
  mApplRegistration::SetWordDesigner(Designers().Make(Kind::Word));
  mApplRegistration::SetExcelDesigner(Designers().Make(Kind::Excel));
  // Connects, takes the process id of the host serving the first proxy, requires it to be another
  // process, and records it so the test can end it later.
  auto connect = [&] {
    std::wstring status;
    mConnections::Connect(L"VixOfficeAddin", L"2000", L"C:\\Work\\", L"C:\\Temp\\", false, status);
    EXPECT_EQ(status, L"OK");
    DWORD pid = 0;
    EXPECT_EQ(GetObjectServerProcessId(Host(first_).get(), &pid), S_OK);
    EXPECT_NE(pid, GetCurrentProcessId());
    hosts.Add(static_cast<pid_t>(pid));
    return static_cast<pid_t>(pid);
  };
  // Kills the host hard and waits up to ten seconds for it to end; the designer calls are cleared
  // so later checks see only the calls caused by the loss.
  auto kill = [&](pid_t pid) {
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(localservertest::EndsWithin(pid, 10s));
    Designers().ClearCalls();
  };
  const std::wstring lost = mResources::Text(L"MSG_CONNECTION_LOST");
  ASSERT_FALSE(lost.empty());

  const pid_t first = connect();
  ASSERT_GT(first, 0);
  ASSERT_NO_FATAL_FAILURE(kill(first));
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  HRESULT failure = S_OK;
  try {
    // The call finds the host gone: it raises RPC_E_DISCONNECTED, the single box says
    // MSG_CONNECTION_LOST, both designers go disconnected, the proxy is dropped and the user name
    // cleared.
    mConnections::UserType();  // any call to the host, as a command makes
  } catch (const _com_error& e) {
    failure = e.Error();
  }
  EXPECT_EQ(failure, RPC_E_DISCONNECTED);
  ASSERT_EQ(Script().Shown().size(), 1u);
  EXPECT_EQ(Script().Shown()[0].text, lost);
  EXPECT_EQ(Script().Shown()[0].caption, mResources::Text(L"LBL_OFFICE_INTEG_NAME"));
  EXPECT_EQ(Calls(), (Names{L"Word.DisconnectSequent", L"Excel.DisconnectSequent"}));
  EXPECT_FALSE(first_.mobjVixOffice);
  EXPECT_EQ(first_.strUserName, L"");

  // Connect again: a new host, and the dead one's socket and entries are gone.
  const pid_t second = connect();
  // A different process id shows the proxy did not reattach to the dead host; its endpoint files
  // are gone and no box was added.
  EXPECT_NE(second, first);
  EXPECT_EQ(localservertest::FilesOfProcess(com, first), std::vector<std::string>{});
  EXPECT_EQ(Script().Shown().size(), 1u);

  // Disconnect, the host gone: disconnected all the same, the loss told once more, nothing raised.
  ASSERT_NO_FATAL_FAILURE(kill(second));
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  // Disconnect that finds the host gone raises nothing, tells the loss a second time and leaves
  // both designers disconnected.
  EXPECT_NO_THROW(mConnections::Disconnect());
  EXPECT_FALSE(first_.mobjVixOffice);
  ASSERT_EQ(Script().Shown().size(), 2u);
  EXPECT_EQ(Script().Shown()[1].text, lost);
  EXPECT_EQ(Calls(), (Names{L"Word.DisconnectSequent", L"Excel.DisconnectSequent"}));

  // A Connect whose host died meanwhile: the loss is told, not a failed connection; the next one
  // connects through a new host.
  const pid_t third = connect();
  ASSERT_NO_FATAL_FAILURE(kill(third));
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  // status starts as "before" so the check can see Connect overwrite it: a host that died before
  // Connect yields an empty status and the loss box, not a failed-connection message.
  std::wstring status = L"before";
  mConnections::Connect(L"VixOfficeAddin", L"2000", L"C:\\Work\\", L"C:\\Temp\\", false, status);
  EXPECT_EQ(status, L"");
  ASSERT_EQ(Script().Shown().size(), 3u);
  EXPECT_EQ(Script().Shown()[2].text, lost);
  EXPECT_FALSE(first_.mobjVixOffice);
  // The following Connect starts a new host and succeeds without showing another box.
  EXPECT_NE(connect(), third);
  EXPECT_TRUE(mConnections::IsConnected());
  EXPECT_EQ(Script().Shown().size(), 3u);
  Forget(first_);
  // Ends any host still running so no host program outlives the test.
  hosts.KillRunning();
}

}  // namespace vix_office_test
}  // namespace

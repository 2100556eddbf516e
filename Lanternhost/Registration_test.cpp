// Registering an Office document with its linked files, and a single file, through the host with
// the hub double: the walk over the links, the names synchronised, the request sent, the mapping of
// document properties and the names mapped back.
#include <algorithm>

#include "Lanternhost/HostSupport.h"
#include "Lanternhost/testsupport/RegistrationTest.h"
#include "Platform/Office/Package.h"
#include "Platform/Win/testsupport/ScopedVariable.h"

namespace {
namespace registration_test {

using namespace lanternhost;
using hosttest::DocumentsTest;
using hosttest::Element;
using hosttest::Header;
using hosttest::List;
using hosttest::PartsOf;
using hosttest::RequestParts;
using hosttest::Put;
using hosttest::SinkLog;

// A header whose data set is `id`, `revision`, `name` (editable as given), of a document the user
// may still change.
std::wstring DatasetHeader(const std::wstring& id, const std::wstring& revision, const std::wstring& name,
                           const std::wstring& docKey = L"D-1", const std::wstring& editable = L"1") {
  return L"<PdmDocHeader><EDITABLE>" + editable +
         L"</EDITABLE><DOC><DOC_KEY>" + docKey +
         L"</DOC_KEY><REVISION>A</REVISION><STATUS>UNDEFINED</STATUS><AUTHOR>jdoe</AUTHOR></DOC>"
         L"<DATASET><DSET_KEY>" + id + L"</DSET_KEY><REVISION>" + revision + L"</REVISION><DSET_NAME>" + name +
         L"</DSET_NAME></DATASET></PdmDocHeader>";
}

std::vector<std::wstring> Texts(const VARIANT& list) {
  std::vector<std::wstring> out;
  ListTexts(list, &out);
  return out;
}

class Registration : public DocumentsTest {
 protected:
  void SetUp() override {
    DocumentsTest::SetUp();
    BeforeHost();
    host_ = NewMain();
    sink_ = Attach(host_.get(), &log_, 6);
    std::wstring status;
    ASSERT_EQ(Connect(host_.get(), &status), S_OK);
    ASSERT_EQ(status, L"OK");
    Hub().ClearRecords();
  }
  void TearDown() override {
    EXPECT_EQ(log_.closeReleasedFiles, 0) << "the host never raises CloseReleasedFiles";
    sink_->Disconnect();
    sink_ = nullptr;
    host_ = nullptr;
    DocumentsTest::TearDown();
  }

  struct Outcome {
    HRESULT hr = E_FAIL;
    bool result = false;
    std::wstring status, response;
    std::vector<std::wstring> files, headers;
  };
  Outcome Register(const std::wstring& parent, const std::wstring& header = L"", const wchar_t* preset = L"preset",
                   VARIANT_BOOL checkIn = VARIANT_TRUE, SHORT levels = 4, VARIANT_BOOL completeEdit = VARIANT_FALSE) {
    Outcome o;
    _variant_t files(List({L"untouched"})), headers(List({L"untouched"}));
    BSTR response = SysAllocString(L"untouched"), xml = SysAllocString(L"<xml/>"), status = SysAllocString(preset);
    VARIANT_BOOL result = VARIANT_FALSE;
    o.hr = host_->IRegisterLinkedFilesAndLinks(_bstr_t(parent.c_str()), levels, checkIn, completeEdit, &files, &headers,
                                              &response, &xml, &status, _bstr_t(L"jdoe"), _variant_t(header.c_str()),
                                              _variant_t(L"DOC-7"), _variant_t(L"B"), &result);
    o.result = result != VARIANT_FALSE;
    if (FAILED(o.hr)) ADD_FAILURE() << std::hex << o.hr << " " << WideToUtf8(TakeErrorDescription());
    o.status = BstrToWstring(status);
    o.response = BstrToWstring(response);
    o.files = Texts(files);
    o.headers = Texts(headers);
    EXPECT_EQ(BstrToWstring(xml), L"<xml/>");
    for (BSTR b : {response, xml, status}) SysFreeString(b);
    return o;
  }
  std::wstring Request() {
    const fakehub::CallRecord* call = Hub().Last(L"UpdateMetaDataCompleteEdit");
    return call ? BstrToWstring(call->args[0].bstrVal) : std::wstring(L"<not sent>");
  }
  std::vector<std::wstring> SyncNames() {
    const fakehub::CallRecord* call = Hub().Last(L"SyncPdmDocHeaders");
    return call ? Texts(call->args[1]) : std::vector<std::wstring>{L"<not synced>"};
  }

  // What a fixture sets up before the host is made.
  virtual void BeforeHost() {}

  ComPtr<_CMain> host_;
  SinkLog log_;
  ComPtr<EventSink> sink_;
};

// Registration with the host's log on (the log object of the host is made with the host).
class LoggedRegistration : public Registration {
 protected:
  void BeforeHost() override { ASSERT_EQ(RegisterServerLibrary(VIXOFFICELOG_MODULE_PATH, true), S_OK); }
  // The log is on from before the host is made until after the case.
  ScopedVariable logOn_{L"VIX_OFFICE_LOG", L"ON"};
};

// The request's part of the log of a new document (no header) that names a template, and of its
// linked text file: the new document's rules toward the server are asked of the hub once, before
// its values are mapped; the linked file's GetMapping shows as called twice, around the mapping of
// each direction, as when its answers are asked (it has neither template nor header).
TEST_F(LoggedRegistration, TheLogShowsGetMappingTwicePerFileWhetherAskedOrNot) {
  Plain(Doc(L"notes.txt"));
  Word(Doc(L"logged.doc"), L"", L"Report", {{Doc(L"notes.txt"), Put::WordFloatingLink}});
  Outcome o = Register(Doc(L"logged.doc"));
  EXPECT_EQ(o.status, L"OK");
  const fakehub::CallRecord* rules = Hub().Last(L"GetMappingRules");
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(hosttest::Text(rules->args[1]), L"Report");
  const std::vector<std::string> lines = hosttest::HostLogLines();
  ASSERT_FALSE(lines.empty());
  // Lines within a member are indented by three spaces.
  const std::string member = "   +VixOffice:CMain CreateRegisterRequest";
  auto from = std::find(lines.begin(), lines.end(), member);
  ASSERT_NE(from, lines.end()) << ::testing::PrintToString(lines);
  const std::string call = "      VixOffice:CMain Call: ", in = "      +VixOffice:CMain ", out = "      -VixOffice:CMain ";
  const std::vector<std::string> getMapping = {call + "GetMapping", in + "GetMapping", out + "GetMapping"};
  const std::vector<std::string> mapFile = {in + "MapFileToPdm", out + "MapFileToPdm"};
  std::vector<std::string> expected = {member, call + "CreateObject linkweave.linkweavecreator"};
  auto append = [&](const std::vector<std::string>& more) { expected.insert(expected.end(), more.begin(), more.end()); };
  append(getMapping);
  append({call + "NewDependency1", call + "AddFile", call + "AddManualIDs"});
  append({call + "CHubrelay.GetMappingRules"});  // the new document
  append(mapFile);
  append(getMapping);  // the linked file
  append(mapFile);
  append(getMapping);
  append(mapFile);
  append({call + "XML", call + "CHubrelay.Register", "   -VixOffice:CMain CreateRegisterRequest"});
  const std::vector<std::string> seen(from, from + std::min<std::ptrdiff_t>(lines.end() - from, expected.size()));
  EXPECT_EQ(seen, expected);
}

TEST_F(Registration, GraphsOfLinkedFiles) {
  for (const wchar_t* name : {L"notes.txt", L"pic.bmp", L"n.txt"}) Plain(Doc(name));
  Plain(Doc(L"broken.xls"), officetest::BrokenWorkbookBytes());
  Excel(Doc(L"b.xls"), L"");
  // Two documents linking each other: the first is saved before the second exists.
  Word(Doc(L"x.doc"), L"", L"", {{Doc(L"y.doc"), Put::WordFloatingLink}});
  Word(Doc(L"y.doc"), L"", L"", {{Doc(L"x.doc"), Put::WordInlineLink}});
  Word(Doc(L"S-9_2_part.doc"), DatasetHeader(L"S-9", L"2", L"part.doc", L"D-9"), L"");
  Word(Doc(L"sub\\deep.doc"), L"", L"", {{Doc(L"pic.bmp"), Put::WordFloatingLink}});

  struct Case {
    const char* name;
    std::wstring parent;
    std::vector<std::pair<std::wstring, Put>> parts;  // made into a Word parent
    std::vector<std::wstring> files, links, syncNames;
    std::wstring inRequest = L"";  // a piece the request holds
  };
  const Case cases[] = {
      {"no links", Doc(L"alone.doc"), {}, {L"ALONE.DOC"}, {}, {L"ALONE.DOC"}},
      // No Office document, so no header of its own: the file goes with the caller's header.
      {"a text parent", Doc(L"notes.txt"), {}, {L"NOTES.TXT"}, {}, {}, L"id=\"FILE.VERSION\" value=\"3\""},
      {"a file linked twice", Doc(L"twice.doc"),
       {{Doc(L"b.xls"), Put::WordFloatingLink}, {Doc(L"b.xls"), Put::WordInlineLink}},
       {L"TWICE.DOC", L"B.XLS"}, {L"DOC_TREE TWICE.DOC>B.XLS"}, {L"TWICE.DOC", L"B.XLS"}},
      {"a cycle", Doc(L"x.doc"), {}, {L"X.DOC", L"Y.DOC"}, {L"DOC_TREE X.DOC>Y.DOC", L"DOC_TREE Y.DOC>X.DOC"},
       {L"X.DOC", L"Y.DOC"}},
      {"office and text children, two levels", Doc(L"mixed.doc"),
       {{Doc(L"b.xls"), Put::WordInlineLink}, {Doc(L"n.txt"), Put::WordFloatingLink},
        {Doc(L"sub\\deep.doc"), Put::WordInlineLink}},
       {L"MIXED.DOC", L"N.TXT", L"B.XLS", L"DEEP.DOC", L"PIC.BMP"},
       {L"DOC_TREE MIXED.DOC>B.XLS", L"DOC_TREE MIXED.DOC>DEEP.DOC", L"NEUTRAL_LINK DEEP.DOC>PIC.BMP",
        L"NEUTRAL_LINK MIXED.DOC>N.TXT"},
       {L"MIXED.DOC", L"B.XLS", L"DEEP.DOC"}},
      {"a PI-prefixed linked file", Doc(L"pi.doc"), {{Doc(L"S-9_2_part.doc"), Put::WordFloatingLink}},
       {L"PI.DOC", L"PART.DOC"}, {L"DOC_TREE PI.DOC>PART.DOC"}, {L"PI.DOC", L"PART.DOC"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.parts.empty() || (mUtils::GetFileExtension(c.parent) == L"doc" && !FileExists(c.parent)))
      Word(c.parent, L"", L"", c.parts);
    Hub().ClearRecords();
    Outcome o = Register(c.parent, Header(L"1", L"IN_WORK", L"notes.txt"));
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.status, L"OK");
    RequestParts parts = PartsOf(Request());
    EXPECT_EQ(parts.files, c.files) << WideToUtf8(Request());
    std::vector<std::wstring> links = parts.links;
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, c.links) << WideToUtf8(Request());
    EXPECT_EQ(SyncNames(), c.syncNames);
    if (!c.inRequest.empty()) {
      EXPECT_NE(Request().find(c.inRequest), std::wstring::npos) << WideToUtf8(Request());
    }
  }
}

TEST_F(Registration, TheWalkFollowsEveryLevelWhateverTheLevelCount) {
  Plain(Doc(L"pic.bmp"));
  Word(Doc(L"sub\\deep.doc"), L"", L"", {{Doc(L"pic.bmp"), Put::WordFloatingLink}});
  Word(Doc(L"top.doc"), L"", L"", {{Doc(L"sub\\deep.doc"), Put::WordInlineLink}});
  for (SHORT levels : {0, 1, 4}) {
    SCOPED_TRACE(levels);
    Hub().ClearRecords();
    Outcome o = Register(Doc(L"top.doc"), Header(L"1", L"IN_WORK", L"notes.txt"), L"preset", VARIANT_TRUE, levels);
    EXPECT_EQ(o.status, L"OK");
    EXPECT_EQ(PartsOf(Request()).files, (std::vector<std::wstring>{L"TOP.DOC", L"DEEP.DOC", L"PIC.BMP"}))
        << WideToUtf8(Request());
  }
}

TEST_F(Registration, AnUnreadableLinkedDocumentStopsBeforeAnythingIsSent) {
  Plain(Doc(L"broken.xls"), officetest::BrokenWorkbookBytes());
  Word(Doc(L"top.doc"), L"", L"", {{Doc(L"broken.xls"), Put::WordFloatingLink}});
  Word(Doc(L"dangling.doc"), L"", L"", {{Doc(L"missing.doc"), Put::WordFloatingLink}});
  Plain(Doc(L"bad.doc"), "garbage");
  for (const wchar_t* parent : {L"top.doc", L"dangling.doc", L"bad.doc"}) {
    SCOPED_TRACE(WideToUtf8(parent));
    Hub().ClearRecords();
    Outcome o = Register(Doc(parent));
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.status.rfind(L"Error: ", 0), 0u) << WideToUtf8(o.status);
    EXPECT_NE(o.status.find(L"C:\\docs\\"), std::wstring::npos) << WideToUtf8(o.status);
    EXPECT_TRUE(Hub().Calls().empty());
    EXPECT_EQ(o.files, std::vector<std::wstring>{L"untouched"});
  }
}

TEST_F(Registration, LinksThatCannotAllBeReadStopBeforeAnythingIsSent) {
  // A workbook of two linked objects whose second link lost its part: the scan reads the first
  // and fails at the second.
  for (const wchar_t* name : {L"first.txt", L"second.txt", L"n.txt"}) Plain(Doc(name));
  Excel(Doc(L"partial.xls"), L"", {{Doc(L"first.txt"), Put::ExcelLink}, {Doc(L"second.txt"), Put::ExcelLink}});
  {
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(Doc(L"partial.xls"), &bytes));
    office::Package package = office::Package::Read(bytes, Doc(L"partial.xls"));
    ASSERT_TRUE(package.Has("xl/externalLinks/externalLink2.xml"));
    package.Remove("xl/externalLinks/externalLink2.xml");
    ASSERT_TRUE(WriteFileBytes(Doc(L"partial.xls"), package.Write()));
  }
  Word(Doc(L"cover.doc"), L"", L"", {{Doc(L"n.txt"), Put::WordInlineLink}, {Doc(L"partial.xls"), Put::WordFloatingLink}});
  for (const wchar_t* parent : {L"partial.xls", L"cover.doc"}) {
    SCOPED_TRACE(WideToUtf8(parent));
    Hub().ClearRecords();
    Script().Reset();
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Outcome o = Register(Doc(parent));
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.status, L"Error: The links of " + Doc(L"partial.xls") + L" could not be read; nothing was registered");
    // The user was told while the walk ran; no header was synchronised and no request sent.
    ASSERT_EQ(Script().Shown().size(), 1u);
    EXPECT_EQ(Script().Shown()[0].text, L"An Error has encountered while looking for linked files.");
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_TRUE(Hub().Calls().empty());
    EXPECT_EQ(o.files, std::vector<std::wstring>{L"untouched"});
    EXPECT_EQ(o.headers, std::vector<std::wstring>{L"untouched"});
  }
}

TEST_F(Registration, AMissingParentChangesNothing) {
  for (const std::wstring& parent : {Doc(L"nothing.doc"), std::wstring(L"C:\\docs"), std::wstring()}) {
    Outcome o = Register(parent);
    EXPECT_EQ(o.hr, S_OK);
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.status, L"preset");
    EXPECT_EQ(o.response, L"untouched");
    EXPECT_EQ(o.files, std::vector<std::wstring>{L"untouched"});
    EXPECT_EQ(o.headers, std::vector<std::wstring>{L"untouched"});
  }
  EXPECT_TRUE(Hub().Calls().empty());
}

TEST_F(Registration, TheSyncedHeadersGoIntoTheRequestAndAFailedSyncSendsNothing) {
  Plain(Doc(L"n.txt"));
  Word(Doc(L"main.doc"), DatasetHeader(L"S-1", L"1", L"main.doc", L"D-OLD"), L"", {{Doc(L"n.txt"), Put::WordInlineLink}});
  const std::wstring fresh = DatasetHeader(L"S-1", L"2", L"main.doc", L"D-FRESH");
  Hub().Script().answers[L"SyncPdmDocHeaders"] = fakehub::Answer::Ok().Out(2, List({fresh}));
  Outcome o = Register(Doc(L"main.doc"), L"", L"preset", VARIANT_TRUE);
  EXPECT_EQ(o.status, L"OK");
  const fakehub::CallRecord* sync = Hub().Last(L"SyncPdmDocHeaders");
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->args[0].lVal, PDM_SYNC_TYPE_CHECKIN);
  EXPECT_EQ(Texts(sync->args[2]), std::vector<std::wstring>{DatasetHeader(L"S-1", L"1", L"main.doc", L"D-OLD")});
  // The fresh header (data set revision 2) is the one the request carries.
  EXPECT_NE(Request().find(L"id=\"FILE.VERSION\" value=\"2\""), std::wstring::npos) << WideToUtf8(Request());
  // The registered document's manual ids go with it.
  EXPECT_NE(Request().find(L"DOC-7"), std::wstring::npos) << WideToUtf8(Request());

  struct Case {
    const char* name;
    fakehub::Answer answer;
    const wchar_t* status;  // how the status begins: "Failed: " where the hub has shown its failure
  };
  const Case failures[] = {
      // The hub has shown why it said no, or the user cancelled in its window.
      {"the hub says no", fakehub::Answer::FlagFalse(), L"Failed: the hub did not bring the document headers up to date"},
      {"the hub fails", fakehub::Answer::Fail(E_FAIL), L"Failed: "},
      {"the hub returns fewer headers", fakehub::Answer::Ok().Out(2, List({})), L"Error: "},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    Hub().Script().answers[L"SyncPdmDocHeaders"] = c.answer;
    Hub().ClearRecords();
    o = Register(Doc(L"main.doc"), L"", L"OK", VARIANT_FALSE);
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.status.rfind(c.status, 0), 0u) << WideToUtf8(o.status);
    EXPECT_EQ(Hub().Last(L"UpdateMetaDataCompleteEdit"), nullptr);
    EXPECT_EQ(Hub().Last(L"SyncPdmDocHeaders")->args[0].lVal, PDM_SYNC_TYPE_UPDATE);
    // The files the registration got to: the sync name of every file, in table order.
    EXPECT_EQ(o.files, (std::vector<std::wstring>{L"MAIN.DOC", L"N.TXT"}));
  }
}

// A hub found gone while the document is registered: the registration fails as the lost connection,
// its status in neither the shown nor the unshown form, and the host is disconnected; whichever hub
// call found it gone.
TEST_F(Registration, AHubFoundGoneFailsTheRegistrationAsTheLostConnection) {
  Plain(Doc(L"n.txt"));
  Word(Doc(L"main.doc"), L"", L"", {{Doc(L"n.txt"), Put::WordInlineLink}});
  Word(Doc(L"single.doc"), L"", L"");
  for (const wchar_t* member : {L"SyncPdmDocHeaders", L"UpdateMetaDataCompleteEdit"}) {
    for (bool single : {false, true}) {
      if (single && std::wstring(member) == L"SyncPdmDocHeaders") continue;  // a single file is not synced
      SCOPED_TRACE(WideToUtf8(member) + (single ? " (one file)" : ""));
      std::wstring connected;
      ASSERT_EQ(Connect(host_.get(), &connected), S_OK);
      ASSERT_EQ(connected, L"OK");
      log_.states.clear();
      Hub().Script().answers.clear();
      Hub().Script().answers[member] = fakehub::Answer::Fail(RPC_E_DISCONNECTED);
      _variant_t files, headers;
      BSTR file = SysAllocString(Doc(single ? L"single.doc" : L"main.doc")), response = nullptr;
      BSTR xml = SysAllocString(L"<x/>"), status = SysAllocString(L"preset");
      VARIANT_BOOL result = VARIANT_FALSE;
      const HRESULT hr =
          single ? host_->IRegisterFile(&file, _bstr_t(L""), &response, &xml, &status, _bstr_t(L"jdoe"), &headers,
                                        _bstr_t(L""))
                 : host_->IRegisterLinkedFilesAndLinks(file, 4, VARIANT_TRUE, VARIANT_TRUE, &files, &headers,
                                                       &response, &xml, &status, _bstr_t(L"jdoe"), _variant_t(L""),
                                                       _variant_t(L""), _variant_t(L""), &result);
      EXPECT_EQ(hr, RPC_E_DISCONNECTED);
      EXPECT_EQ(TakeErrorDescription(), kHubLost);
      EXPECT_EQ(BstrToWstring(status), kHubLost);
      EXPECT_EQ(log_.states, std::vector<LONG>{StateDisconnected});
      VARIANT_BOOL stillConnected = VARIANT_TRUE;
      EXPECT_EQ(host_->IIsConnected(_bstr_t(L"VIX"), &stillConnected), S_OK);
      EXPECT_EQ(stillConnected, VARIANT_FALSE);
      for (BSTR b : {file, response, xml, status}) SysFreeString(b);
    }
  }
  Hub().Script().answers.clear();
}

TEST_F(Registration, ReturnedNamesMapBackToLocalPaths) {
  Plain(Doc(L"n.txt"));
  Word(Doc(L"S-9_2_part.doc"), DatasetHeader(L"S-9", L"2", L"part.doc"), L"");
  Word(Doc(L"top.doc"), L"", L"", {{Doc(L"S-9_2_part.doc"), Put::WordInlineLink}, {Doc(L"n.txt"), Put::WordInlineLink}});
  Hub().Script().answers[L"UpdateMetaDataCompleteEdit"] =
      fakehub::Answer::Ok()
          .Out(3, _variant_t(L"<Reply/>"))
          .Out(4, List({L"TOP.DOC", L"part.doc", L"N.TXT", L"OTHER.DOC"}))
          .Out(5, List({L"h1", L"h2", L"h3", L"h4"}));
  Outcome o = Register(Doc(L"top.doc"));
  EXPECT_EQ(o.status, L"OK");
  EXPECT_EQ(o.response, L"<Reply/>");
  EXPECT_EQ(o.files, (std::vector<std::wstring>{Doc(L"top.doc"), Doc(L"S-9_2_part.doc"), Doc(L"n.txt"), L"OTHER.DOC"}));
  EXPECT_EQ(o.headers, (std::vector<std::wstring>{L"h1", L"h2", L"h3", L"h4"}));

  // A failed registration maps nothing and says why (the hub has shown it).
  Hub().Script().answers[L"UpdateMetaDataCompleteEdit"] = fakehub::Answer::Fail(E_FAIL);
  o = Register(Doc(L"top.doc"));
  EXPECT_EQ(o.status.rfind(L"Failed: ", 0), 0u);
  EXPECT_TRUE(o.files.empty());
}

// A reply that names a path in place of a file name (absolute, with a drive, with "..", or a folder
// of its own) would have the add-in write a header into a file outside the registration and make
// it read-only: the registration fails instead, the path goes nowhere and the names that map still
// map. An empty name, and a plain one that names no registered file, stay as the server gave them.
TEST_F(Registration, ReturnedPathsOutsideTheRegistrationFailIt) {
  Word(Doc(L"top.doc"), L"", L"");
  const std::wstring victim = Doc(L"victim.doc");
  Word(victim, L"", L"");
  struct Case {
    const char* name;
    std::wstring returned;
  };
  const Case cases[] = {
      {"an absolute path of this layer", victim},
      {"a Windows path with a drive", L"C:\\Users\\jdoe\\victim.doc"},
      {"a drive without a separator", L"C:victim.doc"},
      {"a climb out of the folder", L"..\\victim.doc"},
      {"a climb with forward slashes", L"../victim.doc"},
      {"a sub-folder", L"sub/victim.doc"},
      {"the parent folder itself", L".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hub().Script().answers[L"UpdateMetaDataCompleteEdit"] =
        fakehub::Answer::Ok()
            .Out(3, _variant_t(L"<Reply/>"))
            .Out(4, List({L"TOP.DOC", c.returned.c_str(), L"", L"OTHER.DOC"}))
            .Out(5, List({L"h1", L"h2", L"h3", L"h4"}));
    Outcome o = Register(Doc(L"top.doc"));
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.status, L"Error: the server's reply names the file '" + c.returned +
                            L"', which is not a plain file name and no file of this registration");
    EXPECT_EQ(o.files, (std::vector<std::wstring>{Doc(L"top.doc"), L"", L"", L"OTHER.DOC"}));
  }

  // A long refused name is quoted cut to 400 characters, and the cut says how much is left out.
  const std::wstring longName = L"../" + std::wstring(447, L'x');
  Hub().Script().answers[L"UpdateMetaDataCompleteEdit"] = fakehub::Answer::Ok()
                                                              .Out(3, _variant_t(L"<Reply/>"))
                                                              .Out(4, List({L"TOP.DOC", longName.c_str()}))
                                                              .Out(5, List({L"h1", L"h2"}));
  Outcome o = Register(Doc(L"top.doc"));
  EXPECT_EQ(o.status, L"Error: the server's reply names the file '" + longName.substr(0, 400) +
                          L" [... 50 more characters]', which is not a plain file name and no file of this registration");
}

// The transfer of a registration that completes the edit without check-in (Register and unlock)
// asks the hub to give the files up with their bytes, once; any other transfer keeps them.
TEST_F(Registration, OnlyTheTransferOfRegisterAndUnlockGivesTheFilesUp) {
  Plain(Doc(L"given.txt"));
  struct Case {
    const char* name;
    VARIANT_BOOL checkIn, completeEdit;
    const wchar_t* reply;
  } cases[] = {
      {"register and unlock", VARIANT_FALSE, VARIANT_TRUE, L"<Reply n=\"1\"/>"},
      {"register", VARIANT_FALSE, VARIANT_FALSE, L"<Reply n=\"2\"/>"},
      {"check in", VARIANT_TRUE, VARIANT_TRUE, L"<Reply n=\"3\"/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hub().Script().answers[L"UpdateMetaDataCompleteEdit"] = fakehub::Answer::Ok()
                                                                .Out(3, _variant_t(c.reply))
                                                                .Out(4, List({L"GIVEN.TXT"}))
                                                                .Out(5, List({L"h"}));
    Outcome o = Register(Doc(L"given.txt"), L"", L"preset", c.checkIn, 4, c.completeEdit);
    ASSERT_EQ(o.status, L"OK");
  }
  // Each reply transferred twice, the unlocking one first.
  for (const Case& c : cases) {
    for (const char* round : {"first", "again"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + round);
      Hub().ClearRecords();
      VARIANT result;
      ASSERT_EQ(host_->ITransferFiles(_bstr_t(c.reply), _bstr_t(L""), c.checkIn, List({}), &result), S_OK);
      const bool unlocks = c.completeEdit == VARIANT_TRUE && c.checkIn == VARIANT_FALSE && round[0] == 'f';
      const fakehub::CallRecord* call = Hub().Last(unlocks ? L"TransferFilesCompleteEdit" : L"TransferFiles");
      ASSERT_TRUE(call);
      EXPECT_EQ(hosttest::Text(call->args[0]), c.reply);
      EXPECT_EQ(call->args[2].boolVal, c.checkIn);
      if (unlocks) {
        EXPECT_EQ(call->args[3].boolVal, VARIANT_TRUE);
        EXPECT_EQ(Hub().Last(L"TransferFiles"), nullptr);
      } else {
        EXPECT_EQ(Hub().Last(L"TransferFilesCompleteEdit"), nullptr);
      }
    }
  }
}

TEST_F(Registration, MappingAgainstThePdmValues) {
  Hub().Script().answers[L"GetMappingRules"] = fakehub::Answer::Ok().Out(
      3, testarrays::MakeTable(0, 0,
                               {fakehub::MappingRule(L"Material", L"DOC.MATERIAL", L"CUSTOM", L"Material"),
                                fakehub::MappingRule(L"Title", L"DOC.TITLE", L"Summary", L"Title")},
                               VT_VARIANT));
  struct Case {
    const char* name;
    std::wstring pdmValue;
    SHORT answer;
    std::wstring stored;
    std::size_t boxes;
  };
  const Case cases[] = {
      {"equal values ask nothing", L"Steel", 6, L"Steel", 0},
      {"yes writes and saves", L"Brass", 6, L"Brass", 1},
      {"no keeps the document", L"Brass", 7, L"Steel", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring name = L"mapped" + std::to_wstring(&c - cases) + L".doc", path = Doc(name);
    const std::wstring header = DatasetHeader(L"S-4", L"1", name);
    {
      using namespace officetest;
      ComPtr<IDispatch> doc = Obj(Call(GetObj(App(L"Word.Application"), L"Documents"), L"Add"));
      Call(GetObj(doc, L"Variables"), L"Add", {L"PdmDocHeader", header.c_str()});
      Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"MappingTemplate", false, 4L, L"Report"});
      Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"Material", false, 4L, L"Steel"});
      officetest::Put(GetObj(GetObj(doc, L"BuiltInDocumentProperties"), L"Item", {L"Title"}), L"Value", L"Bracket");
      Call(doc, L"SaveAs", {path.c_str()});
      Call(doc, L"Close");
    }
    sink_->Disconnect();
    sink_ = Attach(host_.get(), &log_, c.answer);
    log_.messageAnswersSeen.clear();
    Hub().Script().answers[L"GetMappingValues"] = fakehub::Answer::Ok().Out(
        7, testarrays::MakeTable(0, 0, {{L"Material", c.pdmValue}, {L"Title", L"Bracket"}}, VT_VARIANT));
    Hub().ClearRecords();
    Outcome o = Register(path, header);
    EXPECT_EQ(o.status, L"OK");
    EXPECT_EQ(log_.messageAnswersSeen.size(), c.boxes);
    for (SHORT seen : log_.messageAnswersSeen) EXPECT_EQ(seen, 0);
    EXPECT_EQ(ReadDocumentProperty(path, L"custom", L"Material"), c.stored);
    // What went to the generator: the document's values after the comparison.
    EXPECT_NE(Request().find(L"id=\"DOC.MATERIAL\" value=\"" + c.stored + L"\""), std::wstring::npos)
        << WideToUtf8(Request());
    const fakehub::CallRecord* rules = Hub().Last(L"GetMappingRules");
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(BstrToWstring(rules->args[1].bstrVal), L"Report");
    // Saved to the file: a fresh Word reads the same.
    office::EndAllApplications();
    EXPECT_EQ(ReadDocumentProperty(path, L"CUSTOM", L"Material"), c.stored);
    EXPECT_EQ(ReadDocumentProperty(path, L"Summary", L"Title"), L"Bracket");
  }
}

// The mapped values reach the generator under the name the file was added under, also where the PI
// name worked out from the header after the sync would differ (a linked file whose revision the sync
// changed): the registration goes through with the values of both files.
TEST_F(Registration, MappedValuesGoUnderTheRegistrationName) {
  Hub().Script().answers[L"GetMappingRules"] = fakehub::Answer::Ok().Out(
      3, testarrays::MakeTable(0, 0, {fakehub::MappingRule(L"Material", L"DOC.MATERIAL", L"CUSTOM", L"Material")},
                               VT_VARIANT));
  Hub().Script().answers[L"GetMappingValues"] =
      fakehub::Answer::Ok().Out(7, testarrays::MakeTable(0, 0, {{L"Material", L"Steel"}}, VT_VARIANT));
  auto mappedWord = [&](const std::wstring& path, const std::wstring& header,
                        const std::vector<std::pair<std::wstring, Put>>& links = {}) {
    using namespace officetest;
    ComPtr<IDispatch> doc = Obj(Call(GetObj(App(L"Word.Application"), L"Documents"), L"Add"));
    Call(GetObj(doc, L"Variables"), L"Add", {L"PdmDocHeader", header.c_str()});
    Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"MappingTemplate", false, 4L, L"Report"});
    Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"Material", false, 4L, L"Steel"});
    PutAll(doc.get(), links);
    Call(doc, L"SaveAs", {path.c_str()});
    Call(doc, L"Close");
  };
  // How many files the request carries the mapped value for.
  auto mappedFiles = [&] {
    const std::wstring request = Request(), value = L"id=\"DOC.MATERIAL\" value=\"Steel\"";
    std::size_t n = 0;
    for (std::size_t at = request.find(value); at != std::wstring::npos; at = request.find(value, at + 1)) ++n;
    return n;
  };

  // A linked file's header comes back from the sync with another revision.
  mappedWord(Doc(L"S-8_2_part.doc"), DatasetHeader(L"S-8", L"2", L"part.doc"));
  mappedWord(Doc(L"main.doc"), DatasetHeader(L"S-7", L"1", L"main.doc"), {{Doc(L"S-8_2_part.doc"), Put::WordInlineLink}});
  Hub().Script().answers[L"SyncPdmDocHeaders"] = fakehub::Answer::Ok().Out(
      2, List({DatasetHeader(L"S-7", L"1", L"main.doc"), DatasetHeader(L"S-8", L"3", L"part.doc")}));
  Outcome o = Register(Doc(L"main.doc"));
  EXPECT_EQ(o.status, L"OK");
  EXPECT_EQ(PartsOf(Request()).files, (std::vector<std::wstring>{L"MAIN.DOC", L"PART.DOC"}));
  EXPECT_EQ(mappedFiles(), 2u) << WideToUtf8(Request());
}

// A request that cannot be made (here the mapping rules the hub fails to give) goes to the caller as
// a failure and, in strReturn, as "Error: " with its cause; nothing is sent.
TEST_F(Registration, ARequestThatCannotBeMadeSaysWhyInStrReturn) {
  const std::wstring name = L"unmapped.doc", path = Doc(name), header = DatasetHeader(L"S-5", L"1", name);
  {
    using namespace officetest;
    ComPtr<IDispatch> doc = Obj(Call(GetObj(App(L"Word.Application"), L"Documents"), L"Add"));
    Call(GetObj(doc, L"Variables"), L"Add", {L"PdmDocHeader", header.c_str()});
    Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"MappingTemplate", false, 4L, L"Report"});
    Call(doc, L"SaveAs", {path.c_str()});
    Call(doc, L"Close");
  }
  Hub().Script().answers[L"GetMappingRules"] = fakehub::Answer::Fail(E_FAIL);
  const std::wstring why = L"Error: The hub's GetMappingRules failed";

  _variant_t files(List({L"untouched"})), headers(List({L"untouched"}));
  BSTR response = nullptr, xml = nullptr, status = SysAllocString(L"OK");
  VARIANT_BOOL result = VARIANT_FALSE;
  EXPECT_TRUE(FAILED(host_->IRegisterLinkedFilesAndLinks(
      _bstr_t(path.c_str()), 4, VARIANT_FALSE, VARIANT_FALSE, &files, &headers, &response, &xml, &status,
      _bstr_t(L"jdoe"), _variant_t(header.c_str()), _variant_t(L""), _variant_t(L""), &result)));
  EXPECT_EQ(TakeErrorDescription(), L"The hub's GetMappingRules failed");
  EXPECT_EQ(BstrToWstring(status), why);
  EXPECT_EQ(Request(), L"<not sent>");

  BSTR file = SysAllocString(path.c_str());
  SetText(&status, L"OK");
  EXPECT_TRUE(FAILED(host_->IRegisterFile(&file, _bstr_t(header.c_str()), &response, &xml, &status, _bstr_t(L"jdoe"),
                                          &headers, _bstr_t(L"Report"))));
  EXPECT_EQ(BstrToWstring(status), why);
  EXPECT_EQ(Request(), L"<not sent>");
  for (BSTR b : {file, response, xml, status}) SysFreeString(b);
  ClearError();
}

TEST_F(Registration, DocumentPropertiesByGroupAndName) {
  SetHostProgramNameForTesting(std::wstring(L"Lanternhost"));
  {
    using namespace officetest;
    ComPtr<IDispatch> doc = Obj(Call(GetObj(App(L"Word.Application"), L"Documents"), L"Add"));
    Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"FileName", false, 4L, L"custom name"});
    officetest::Put(GetObj(GetObj(doc, L"BuiltInDocumentProperties"), L"Item", {L"Title"}), L"Value", L"Bracket");
    Call(doc, L"SaveAs", {Doc(L"props.doc").c_str()});
    Call(doc, L"Close");
  }
  EXPECT_EQ(ReadDocumentProperty(Doc(L"props.doc"), L"Summary", L"FileName"), L"custom name");
  EXPECT_EQ(ReadDocumentProperty(Doc(L"props.doc"), L"Summary", L"Title"), L"Bracket");
  EXPECT_EQ(ReadDocumentProperty(Doc(L"props.doc"), L"CUSTOM", L"Title"), L"");
  EXPECT_EQ(ReadDocumentProperty(Doc(L"props.doc"), L"Summary", L"No such"), L"");
  EXPECT_EQ(ReadDocumentProperty(Doc(L"nothing.doc"), L"Summary", L"Title"), L"");
  // "FileName" outside the custom group writes the custom property, as it reads it.
  WriteDocumentProperty(Doc(L"props.doc"), L"Summary", L"FileName", L"renamed");
  WriteDocumentProperty(Doc(L"props.doc"), L"Summary", L"Title", L"Plate");
  office::EndAllApplications();
  EXPECT_EQ(ReadDocumentProperty(Doc(L"props.doc"), L"custom", L"FileName"), L"renamed");
  EXPECT_EQ(ReadDocumentProperty(Doc(L"props.doc"), L"Summary", L"Title"), L"Plate");

  // A Project plan is saved through its application, and another open plan is left alone.
  Plan(Doc(L"a.mpp"), L"<H/>", L"");
  Plan(Doc(L"b.mpp"), L"<H/>", L"");
  {
    using namespace officetest;
    ComPtr<IDispatch> other;
    ASSERT_EQ(office::GetObject(Doc(L"b.mpp").c_str(), nullptr, other.put()), S_OK);
    Call(GetObj(other, L"CustomDocumentProperties"), L"Add", {L"Unsaved", false, 4L, L"x"});
    Call(other, L"Activate");
    ComPtr<IDispatch> plan;
    ASSERT_EQ(office::GetObject(Doc(L"a.mpp").c_str(), nullptr, plan.put()), S_OK);
    Call(GetObj(plan, L"CustomDocumentProperties"), L"Add", {L"Phase", false, 4L, L"one"});
    Call(other, L"Activate");
    WriteDocumentProperty(Doc(L"a.mpp"), L"CUSTOM", L"Phase", L"two");
    EXPECT_TRUE(Bool(Get(plan, L"Saved")));
    EXPECT_FALSE(Bool(Get(other, L"Saved")));
  }
  office::EndAllApplications();
  EXPECT_EQ(ReadDocumentProperty(Doc(L"a.mpp"), L"CUSTOM", L"Phase"), L"two");
  EXPECT_EQ(ReadDocumentProperty(Doc(L"b.mpp"), L"CUSTOM", L"Unsaved"), L"");
}

TEST_F(Registration, RegisterFileSendsOneFileUnderItsPiName) {
  Word(Doc(L"S-9_2_part.doc"), L"", L"");
  Hub().Script().answers[L"UpdateMetaDataCompleteEdit"] =
      fakehub::Answer::Ok().Out(4, List({L"PART.DOC"})).Out(5, List({L"new header"}));
  BSTR file = SysAllocString(Doc(L"S-9_2_part.doc")), response = nullptr, xml = SysAllocString(L"<x/>");
  BSTR status = SysAllocString(L"OK");
  _variant_t headers(List({L"old"}));
  EXPECT_EQ(host_->IRegisterFile(&file, _bstr_t(DatasetHeader(L"S-9", L"2", L"part.doc").c_str()), &response, &xml,
                                 &status, _bstr_t(L"jdoe"), &headers, _bstr_t(L"")),
            S_OK);
  EXPECT_EQ(BstrToWstring(status), L"OK");
  EXPECT_EQ(BstrToWstring(file), Doc(L"S-9_2_part.doc"));
  EXPECT_EQ(BstrToWstring(xml), L"<x/>");
  EXPECT_EQ(Texts(headers), std::vector<std::wstring>{L"new header"});
  EXPECT_EQ(PartsOf(Request()).files, std::vector<std::wstring>{L"PART.DOC"});
  EXPECT_EQ(Hub().Last(L"SyncPdmDocHeaders"), nullptr);
  const fakehub::CallRecord* sent = Hub().Last(L"UpdateMetaDataCompleteEdit");
  EXPECT_EQ(sent->args[1].boolVal, VARIANT_FALSE);
  EXPECT_EQ(sent->args[2].boolVal, VARIANT_FALSE);

  // Not connected: a preset "OK" never stands for nothing sent, and nothing is asked of the hub.
  EXPECT_EQ(host_->IDisconnect(), S_OK);
  Hub().ClearRecords();
  EXPECT_EQ(host_->IRegisterFile(&file, _bstr_t(L""), &response, &xml, &status, _bstr_t(L"jdoe"), &headers,
                                 _bstr_t(L"")),
            S_OK);
  EXPECT_EQ(BstrToWstring(status), L"Error: mobjAddin2Xml is nothing");
  EXPECT_TRUE(Hub().Calls().empty());
  for (BSTR b : {file, response, xml, status}) SysFreeString(b);
}


// A late-bound caller that leaves the header, document id and revision out and passes the level as a
// 16-bit number: a plain file is registered under its own name and comes back as its local path.
TEST_F(Registration, ByNameWithTheOptionalArgumentsLeftOut) {
  std::ofstream(hosttest::Machine().Native(drive_ + "/docs/notes.txt")) << "text";
  Hub().Script().answers[L"UpdateMetaDataCompleteEdit"] =
      fakehub::Answer::Ok().Out(4, List({L"NOTES.TXT"})).Out(5, List({L"new header"}));
  VARIANT files = List({L"untouched"}).Detach(), headers = List({L"untouched"}).Detach();
  BSTR response = SysAllocString(L"untouched"), xml = SysAllocString(L"<xml/>"), status = SysAllocString(L"preset");
  _variant_t result;
  ASSERT_EQ(DispatchInvoke(host_.get(), L"IRegisterLinkedFilesAndLinks", DISPATCH_METHOD,
                           {_variant_t(Doc(L"notes.txt").c_str()), _variant_t(SHORT{4}), _variant_t(false),
                            _variant_t(false), ByRef(&files), ByRef(&headers), ByRef(&response), ByRef(&xml),
                            ByRef(&status), _variant_t(L"jdoe")},
                           &result),
            S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  EXPECT_EQ(BstrToWstring(status), L"OK");
  EXPECT_EQ(BstrToWstring(xml), L"<xml/>");
  EXPECT_EQ(Texts(files), std::vector<std::wstring>{Doc(L"notes.txt")});
  EXPECT_EQ(Texts(headers), std::vector<std::wstring>{L"new header"});
  EXPECT_EQ(PartsOf(Request()).files, std::vector<std::wstring>{L"NOTES.TXT"});
  for (BSTR b : {response, xml, status}) SysFreeString(b);
  VariantClear(&files);
  VariantClear(&headers);
}

}  // namespace registration_test
}  // namespace

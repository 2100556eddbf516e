// The document commands over a host double: what Register asks of the host and sends, when it
// stops (not an Office file, a cancelled identifier, a refusal, a header that was not written, a
// failed upload); the guards of CheckOut and ChangeOner; the manual identifier dialog's checks.
#include "Lanternplug/Core/DocumentCommands.h"

#include <functional>

#include "Lanternplug/testsupport/CoreTest.h"
#include "Lanternplug/testsupport/HostDouble.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/ManualId.h"
#include "Lanternplug/Core/Texts.h"
#include "Lanternplug/Core/LinkToObject.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Rot.h"
#include "Platform/Ui/MousePointer.h"

namespace {
namespace document_commands_test {

using addindouble::Kind;
using coretest::CoreTest;
using coretest::HostDouble;
using Names = std::vector<std::wstring>;
using ui::Expect;
using ui::Step;
namespace late = officecore::late;

// Replaces an out-parameter string: the old value is freed first, so a string the caller passed in
// is not leaked. A null out-pointer is skipped, so a member can be called without the outputs a
// command does not want.
void Put(BSTR* b, const std::wstring& text) {
  if (!b) return;
  SysFreeString(*b);
  *b = SysAllocString(text.c_str());
}

// The host double with the members the commands use answering as the test sets them.
class CommandHost : public HostDouble {
 public:
  // The file name GetDocKeyAndRevision reports. In the Register cases, a name other than the
  // document's, or an empty one, makes the registration a new document, and then no header, key or
  // revision is sent.
  std::wstring storedName = L"report.doc";
  // Each field below is either what a member answers or what a member records for the test to
  // check; a case sets or clears them before it runs.
  std::wstring status = L"IN_WORK";  // GetStatus
  std::wstring syncStatus = L"OK";
  bool editable = false;
  bool exists = false;
  // The outcome of ITransferFiles. A failure is raised with error information whose description
  // the "upload fails" case expects in the status after "Error: ".
  HRESULT transfer = S_OK;
  std::wstring transferRoot;
  Names existQueries;

  // The key "D-1" and revision "A" given here are the docId and docRev the Register cases expect
  // whenever the header is sent.
  HRESULT GetDocKeyAndRevision(BSTR, BSTR* id, BSTR* revision, BSTR* fileName) override {
    calls.push_back(L"GetDocKeyAndRevision");
    Put(id, L"D-1");
    Put(revision, L"A");
    Put(fileName, storedName);
    return S_OK;
  }
  HRESULT ITransferFiles(BSTR, BSTR root, VARIANT_BOOL, VARIANT, VARIANT* result) override {
    calls.push_back(L"ITransferFiles");
    // Recorded so the Register cases can check that the root passed is the header the host
    // returned for the document's own path.
    transferRoot = BstrToWstring(root);
    if (result) VariantInit(result);
    return FAILED(transfer) ? FailWithError(transfer, L"the upload was cut off") : S_OK;
  }
  HRESULT GetStatus(BSTR, VARIANT* result) override {
    calls.push_back(L"GetStatus");
    // Detach hands the string variant to the caller, who then owns and clears it.
    _variant_t v(status.c_str());
    *result = v.Detach();
    return S_OK;
  }
  // When set to a failure, SyncHeaderInfo raises before it writes any output; the LinkToObject
  // case expects the description in its box.
  HRESULT syncFails = S_OK;
  HRESULT SyncHeaderInfo(BSTR*, BSTR, SHORT type, BSTR* strReturn, VARIANT* bEditable) override {
    // The type is recorded because the commands differ: CheckOut is expected to ask with 4,
    // ChangeOner and LinkToObject with 1.
    calls.push_back(L"SyncHeaderInfo " + std::to_wstring(type));
    if (FAILED(syncFails)) return FailWithError(syncFails, L"the host is gone");
    Put(strReturn, syncStatus);
    // Clears whatever bEditable held before it becomes a boolean, so nothing it owned leaks.
    VariantClear(bEditable);
    bEditable->vt = VT_BOOL;
    bEditable->boolVal = editable ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT ICheckOut(BSTR* header, BSTR* strReturn) override {
    calls.push_back(L"ICheckOut");
    Put(header, L"<checked out/>");
    Put(strReturn, L"OK");
    return S_OK;
  }
  HRESULT IChangeOwner(BSTR, BSTR* header, BSTR newUser, BSTR* strReturn) override {
    calls.push_back(L"IChangeOwner '" + BstrToWstring(newUser) + L"'");
    Put(header, L"<owned/>");
    Put(strReturn, L"OK");
    return S_OK;
  }
  // IRegisterFile answers with a one-item header list holding registerFileHeader, and with
  // registerFileStatus as its strReturn.
  std::wstring registerFileStatus = L"OK", registerFileHeader;
  HRESULT IRegisterFile(BSTR* fileName, BSTR header, BSTR* response, BSTR*, BSTR* strReturn, BSTR, VARIANT* headers,
                        BSTR mappingTemplate) override {
    // The header and mapping template are quoted in the record, so an empty template shows as ''
    // in the RegisterSingleFile cases.
    calls.push_back(L"IRegisterFile '" + BstrToWstring(header) + L"' '" + BstrToWstring(mappingTemplate) + L"'");
    (void)fileName;
    *headers = coretest::List({registerFileHeader}).Detach();
    Put(response, L"<reply/>");
    Put(strReturn, registerFileStatus);
    return S_OK;
  }
  std::wstring openedInWs;
  HRESULT IOpenInWS(BSTR fileName, BSTR* header, BSTR* strReturn) override {
    calls.push_back(L"IOpenInWS");
    openedInWs = BstrToWstring(fileName);
    Put(header, L"<in workspace/>");
    Put(strReturn, L"OK");
    return S_OK;
  }
  HRESULT IOpen(IDispatch**) override {
    calls.push_back(L"IOpen");
    return S_OK;
  }
  HRESULT DoesObjectExist(BSTR object, BSTR key, BSTR revision, VARIANT_BOOL* result) override {
    calls.push_back(L"DoesObjectExist");
    // Each query is kept as "object|key|revision", the form the manual identifier cases compare,
    // such as "DOC|DOC-9|B".
    existQueries.push_back(BstrToWstring(object) + L"|" + BstrToWstring(key) + L"|" + BstrToWstring(revision));
    *result = exists ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
};

// Each test gets a registered host double whose user role is answered from role_ (read each time,
// so a case can change it), and a Word designer.
class Commands : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    host_ = CreateInstance<CommandHost>();
    // ASSERT stops the test here, so later steps never use a host that failed to register.
    ASSERT_EQ(host_->Register(), S_OK);
    host_->onget_UserRole = [this](LONG* role) {
      *role = role_;
      return S_OK;
    };
    mApplRegistration::SetWordDesigner(Designers().Make(Kind::Word));
  }
  void TearDown() override {
    Forget(first_);
    // The host is revoked before the fixture's pointer to it is released.
    host_->Revoke();
    host_ = nullptr;
    CoreTest::TearDown();
  }
  // Writes the configuration file the commands read, with each preference given as "1" or "0".
  void Preferences(bool manualId, bool piRename) {
    coretest::WriteText(appDir_ / "VIXOfficeConfig.xml",
                        std::string("<VIXOfficeConfig><PREFRENCES><CHK_MANUAL_ID>") + (manualId ? "1" : "0") +
                            "</CHK_MANUAL_ID><PI_RENAME_FILE>" + (piRename ? "1" : "0") +
                            "</PI_RENAME_FILE></PREFRENCES></VIXOfficeConfig>");
  }
  std::vector<std::wstring> BoxTexts() const {
    // Only message boxes are kept, in the order they were shown; dialogs and other records are
    // left out.
    std::vector<std::wstring> texts;
    for (const ui::ShownRecord& r : backend_->Shown())
      if (r.kind == ui::ShownKind::MessageBox) texts.push_back(r.text);
    return texts;
  }
  static const std::wstring& Text(const wchar_t* key) { return mResources::Text(key); }
  // The host's members called, without the mapping the header writing reads.
  Names Calls() const {
    Names calls;
    for (const std::wstring& c : host_->calls)
      if (c != L"GetMapping") calls.push_back(c);
    return calls;
  }
  // Answers the boxes the case expects.
  void AnswerBoxes(const Names& boxes) {
    for (const std::wstring& box : boxes)
      backend_->Then(Step::Answer(Expect::Box(Text(L"LBL_OFFICE_INTEG_NAME"), box), IDOK));
  }

  ComPtr<CommandHost> host_;
  // Role 6 is what the change-owner cases call a designer.
  LONG role_ = 6;
};

// The released marking taken back from a check-in's headers, file by file as the reply holds them.
TEST(ReleasedMarking, EachHeaderTakesBackWhatTheReplySaysOfItsDataSet) {
  // A check-in header whose document, item and dataset status the case chooses; EDITABLE starts at
  // 0 and the author is jdoe.
  auto header = [](const std::wstring& key, const std::wstring& docStatus, const std::wstring& itemStatus) {
    return L"<PdmDocHeader><EDITABLE>0</EDITABLE><DOC><DOC_KEY>D</DOC_KEY><REVISION>A</REVISION><STATUS>" + docStatus +
           L"</STATUS><AUTHOR>jdoe</AUTHOR></DOC><ITEM><ITEM_KEY>I</ITEM_KEY><REVISION>A</REVISION><STATUS>" +
           itemStatus + L"</STATUS></ITEM><DATASET><DSET_KEY>" + key +
           L"</DSET_KEY><REVISION>1</REVISION><DSET_NAME>a.doc</DSET_NAME></DATASET></PdmDocHeader>";
  };
  // One FILE entry of the reply: the dataset key, the document status and who holds the dataset.
  auto file = [](const std::wstring& key, const std::wstring& docStatus, const std::wstring& lockedBy) {
    return L"<FILE><DOC><DOC_KEY>D</DOC_KEY><STATUS>" + docStatus + L"</STATUS></DOC><ITEM><STATUS>UNDEFINED</STATUS>"
           L"</ITEM><DATASET><DSET_KEY>" + key + L"</DSET_KEY><LOCKED_BY>" + lockedBy +
           L"</LOCKED_BY></DATASET></FILE>";
  };
  // S1 is held by the user jdoe, S2 by another user, S3 is released on the server, S5 is held by
  // nobody, and S4 is absent from the reply.
  const std::wstring reply = L"<Response><MethodResponse><UvoResult>" + file(L"S1", L"UNDEFINED", L"jdoe") +
                             file(L"S2", L"UNDEFINED", L"ann") + file(L"S3", L"RELEASED", L"") +
                             file(L"S5", L"UNDEFINED", L"") + L"</UvoResult></MethodResponse></Response>";
  std::vector<std::wstring> headers = {header(L"S1", L"RELEASED", L"RELEASED"), header(L"S2", L"RELEASED", L"IN_WORK"),
                                       header(L"S3", L"RELEASED", L"RELEASED"), header(L"S4", L"RELEASED", L"RELEASED"),
                                       header(L"S5", L"RELEASED", L"RELEASED"), L""};
  // A copy of the headers as given, so the one left untouched (S4) can be compared afterwards.
  const std::vector<std::wstring> given = headers;
  // True because at least one header was changed.
  EXPECT_TRUE(mConnections::WithoutReleasedMarking(reply, L"jdoe", headers));
  std::wstring expected = header(L"S1", L"UNDEFINED", L"UNDEFINED");
  // 11 is the length of "<EDITABLE>0", so only the flag is turned into 1.
  expected.replace(expected.find(L"<EDITABLE>0"), 11, L"<EDITABLE>1");  // held by the user
  EXPECT_EQ(headers[0], expected);
  EXPECT_EQ(headers[1], header(L"S2", L"UNDEFINED", L"IN_WORK"));  // held by another: not editable
  EXPECT_EQ(headers[2], header(L"S3", L"RELEASED", L"UNDEFINED"));  // released by the server: stays
  EXPECT_EQ(headers[3], given[3]);                                   // not in the reply
  EXPECT_EQ(headers[4], header(L"S5", L"UNDEFINED", L"UNDEFINED"));  // nobody holds it
  EXPECT_EQ(headers[5], L"");
  // Nothing to take back, or a reply that does not load: nothing changes.
  std::vector<std::wstring> plain = {header(L"S1", L"UNDEFINED", L"UNDEFINED")};
  // A header with no released status has nothing to take back, so false is returned and nothing is
  // rewritten.
  EXPECT_FALSE(mConnections::WithoutReleasedMarking(reply, L"jdoe", plain));
  EXPECT_FALSE(mConnections::WithoutReleasedMarking(L"<broken", L"jdoe", headers));
}

TEST_F(Commands, RegisterAsksTheHostSendsTheFilesAndStopsWhereItMust) {
  // The defaults describe a successful registration of an existing document; each case overrides
  // only what it differs in.
  struct Case {
    const char* name;
    std::string file = "report.doc";
    std::wstring storedName = L"report.doc";
    bool manualId = false, piRename = true;
    std::vector<Step> script = {};
    std::wstring registerStatus = L"OK";
    bool writeFails = false;
    HRESULT transfer = S_OK;
    // Expected:
    std::wstring status = L"OK";
    // The host members the case expects to be called, in order, not counting GetMapping.
    Names calls = {L"GetDocKeyAndRevision", L"IRegisterLinkedFilesAndLinks", L"ITransferFiles"};
    bool headerSent = true;  // the document's header (else empty) with its key and revision
    std::wstring docId = L"D-1", docRev = L"A";
    Names boxes = {};
  };
  // Scripted steps of the manual identifier dialog: type the id, type the revision, press OK or
  // Cancel.
  const Step typeId = Step::Type(Expect::Dialog(officecore::kManualIdDialogId), officecore::kTxtId, L"DOC-9");
  const Step typeRev = Step::Type(Expect::Dialog(officecore::kManualIdDialogId), officecore::kTxtRev, L"B");
  const Step ok = Step::Press(Expect::Dialog(officecore::kManualIdDialogId), officecore::kManualIdOK);
  const Step cancel = Step::Press(Expect::Dialog(officecore::kManualIdDialogId), officecore::kManualIdCancel);
  const Case cases[] = {
      {.name = "registered"},
      {.name = "not an office file",
       .file = "notes.txt",
       .status = L"before",
       .calls = {},
       .boxes = {Text(L"MSG_NOT_OFFICE_FILE")}},
      {.name = "another file's header: a new document",
       .storedName = L"other.doc",
       .headerSent = false,
       .docId = L"",
       .docRev = L""},
      {.name = "the PI file name keeps the header", .file = "S-1_3_report.doc"},
      {.name = "without the rename preference the PI file name is another document",
       .file = "S-1_3_report.doc",
       .piRename = false,
       .headerSent = false,
       .docId = L"",
       .docRev = L""},
      {.name = "manual identifier given",
       .storedName = L"",
       .manualId = true,
       .script = {typeId, typeRev, ok},
       .calls = {L"GetDocKeyAndRevision", L"DoesObjectExist", L"IRegisterLinkedFilesAndLinks", L"ITransferFiles"},
       .headerSent = false,
       .docId = L"DOC-9",
       .docRev = L"B"},
      {.name = "manual identifier cancelled",
       .storedName = L"",
       .manualId = true,
       .script = {cancel},
       .status = L"CANCEL_FROM_ADD_MANUAL_ID",
       .calls = {L"GetDocKeyAndRevision"}},
      // The host's own failure is shown here, once; the hub's it has shown itself.
      {.name = "the host refuses",
       .registerStatus = L"Error: the document is locked",
       .status = L"Error: the document is locked",
       .calls = {L"GetDocKeyAndRevision", L"IRegisterLinkedFilesAndLinks"},
       .boxes = {officecore::Replace(officecore::Replace(Text(L"MSG_REGISTER_FAILED"), L"vbCr", L"\r"), L"%1",
                                     L"the document is locked")}},
      {.name = "the hub refuses and has said so",
       .registerStatus = L"Failed: the server refused",
       .status = L"Failed: the server refused",
       .calls = {L"GetDocKeyAndRevision", L"IRegisterLinkedFilesAndLinks"}},
      {.name = "the header is not written",  // the box names the file
       .writeFails = true,
       .status = L"Error: ",  // and the path
       .calls = {L"GetDocKeyAndRevision", L"IRegisterLinkedFilesAndLinks"}},
      {.name = "the upload fails", .transfer = E_FAIL, .status = L"Error: the upload was cut off"},
  };
  // Each case works in its own folder, so documents from earlier cases do not get in the way.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "reg" + std::to_string(++n) + "/";
    std::wstring path;
    // Only names ending in ".doc" are made as real documents; anything else is a plain text file.
    if (c.file.ends_with(".doc")) {
      path = MakeDocument(folder + c.file);
    } else {
      path = WorkW(folder + c.file);
      coretest::WriteText(Work(folder + c.file), "text");
    }
    Preferences(c.manualId, c.piRename);
    host_->calls.clear();
    host_->storedName = c.storedName;
    host_->transfer = c.transfer;
    host_->transferRoot = L"(none)";
    // Makes the header writing fail only in the case that asks for it.
    Designers().Fail(Kind::Word, L"SetPdmDocHeader", c.writeFails);
    backend_->Reset();
    for (const Step& s : c.script) backend_->Then(s);
    Names boxes = c.boxes;
    // The header-not-written box names the file's path, which is known only once the file has been
    // made.
    if (c.writeFails) boxes.push_back(officecore::Replace(Text(L"MSG_HEADER_NOT_WRITTEN"), L"%1", path));
    AnswerBoxes(boxes);
    std::wstring sentHeader, sentId, sentRev;
    // The header the host returns for the registered file; it is also the root the transfer is
    // expected to get.
    const std::wstring newHeader = Header(Utf8ToWide(c.file), L"0");
    // Checks that four levels are asked for, records the header, key and revision sent, and
    // returns the case's path with newHeader.
    host_->onIRegisterLinkedFilesAndLinks = [&](BSTR, SHORT levels, VARIANT_BOOL, VARIANT_BOOL, VARIANT* files,
                                                VARIANT* headers, BSTR* response, BSTR*, BSTR* strReturn, BSTR,
                                                VARIANT header, VARIANT docId, VARIANT docRev, VARIANT_BOOL*) {
      EXPECT_EQ(levels, 4);
      sentHeader = late::Text(header);
      sentId = late::Text(docId);
      sentRev = late::Text(docRev);
      *files = coretest::List({path}).Detach();
      *headers = coretest::List({newHeader}).Detach();
      Put(response, L"<reply/>");
      Put(strReturn, c.registerStatus);
      return S_OK;
    };
    // With storedName "report.doc", this header belongs to the document, so it is sent unchanged.
    const std::wstring header = Header(L"report.doc");
    std::wstring status = L"before";
    mConnections::Register(path, header, false, false, status, nullptr, nullptr, nullptr);
    // When the header is not written, the status is "Error: " followed by the path, so only the
    // start is compared.
    if (c.writeFails)
      EXPECT_TRUE(status.starts_with(c.status)) << WideToUtf8(status);
    else
      EXPECT_EQ(status, c.status);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(BoxTexts(), boxes);
    // Only cases that reached IRegisterLinkedFilesAndLinks recorded what was sent; in the others,
    // the strings stay empty.
    if (std::find(c.calls.begin(), c.calls.end(), L"IRegisterLinkedFilesAndLinks") != c.calls.end()) {
      EXPECT_EQ(sentHeader, c.headerSent ? header : L"");
      EXPECT_EQ(sentId, c.docId);
      EXPECT_EQ(sentRev, c.docRev);
    }
    // The root stays "(none)" unless ITransferFiles was called in this case.
    if (host_->transferRoot != L"(none)") {
      EXPECT_EQ(host_->transferRoot, newHeader);
    }
    // Every scripted step and answer was used, so no expected dialog or box was skipped.
    EXPECT_EQ(backend_->PendingSteps(), 0u);
    // The failure is switched off again before the document is looked up and closed, so it does
    // not stay open for the later cases.
    Designers().Fail(Kind::Word, L"SetPdmDocHeader", false);
    ComPtr<IDispatch> open;
    if (SUCCEEDED(office::GetObject(path.c_str(), nullptr, open.put())))
      DispatchInvoke(open.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
  }
}

// The reply names only Report.doc, a path that differs from the document's only in letter case.
// Register still succeeds, and the transfer root is empty.
TEST_F(Commands, TheRootHeaderIsTheOneOfTheExactPath) {
  const std::wstring doc = MakeDocument("root/report.doc"), other = MakeDocument("root/Report.doc");
  host_->storedName = L"report.doc";
  host_->onIRegisterLinkedFilesAndLinks = [&](BSTR, SHORT, VARIANT_BOOL, VARIANT_BOOL, VARIANT* files,
                                              VARIANT* headers, BSTR*, BSTR*, BSTR* strReturn, BSTR, VARIANT, VARIANT,
                                              VARIANT, VARIANT_BOOL*) {
    // Only a path that differs in letter case comes back.
    *files = coretest::List({other}).Detach();
    *headers = coretest::List({Header(L"Report.doc")}).Detach();
    Put(strReturn, L"OK");
    return S_OK;
  };
  std::wstring status;
  mConnections::Register(doc, Header(L"report.doc"), false, false, status, nullptr, nullptr, nullptr);
  EXPECT_EQ(status, L"OK");
  EXPECT_EQ(host_->transferRoot, L"");
}

// The check-in flag is the header writing's close flag: checked in, every written file is closed,
// the registered document too; registered only, the document stays open and its linked file closes.
TEST_F(Commands, ACheckInClosesEveryWrittenFileTheDocumentToo) {
  // Looks the path up among the running objects, then clears any error information the lookup
  // left, so later checks start clean.
  auto isOpen = [](const std::wstring& path) {
    ComPtr<IUnknown> open;
    const bool found = SUCCEEDED(GetActiveObjectByName(path, open.put())) && open;
    SetErrorInfo(0, nullptr);
    return found;
  };
  for (const bool checkIn : {true, false}) {
    SCOPED_TRACE(checkIn ? "checked in" : "registered");
    const std::string folder = checkIn ? "checkin/" : "register/";
    const std::wstring doc = MakeDocument(folder + "report.doc"), linked = MakeDocument(folder + "linked.doc");
    host_->onIRegisterLinkedFilesAndLinks = [&](BSTR, SHORT, VARIANT_BOOL, VARIANT_BOOL, VARIANT* files,
                                                VARIANT* headers, BSTR*, BSTR*, BSTR* strReturn, BSTR, VARIANT,
                                                VARIANT, VARIANT, VARIANT_BOOL*) {
      *files = coretest::List({doc, linked}).Detach();
      *headers = coretest::List({Header(L"report.doc", L"0"), Header(L"linked.doc", L"0")}).Detach();
      Put(strReturn, L"OK");
      return S_OK;
    };
    ComPtr<IDispatch> open;
    ASSERT_EQ(office::GetObject(doc.c_str(), nullptr, open.put()), S_OK);  // the user works on it
    std::wstring status;
    // Both flags follow checkIn. The document the user opened is passed in, so Register may close
    // it or leave it open.
    mConnections::Register(doc, Header(L"report.doc"), checkIn, checkIn, status, open.get(), nullptr, nullptr);
    EXPECT_EQ(status, L"OK");
    EXPECT_EQ(isOpen(doc), !checkIn);
    EXPECT_FALSE(isOpen(linked));
    // When the document is only registered, it is still open, so the test closes it itself.
    if (!checkIn) DispatchInvoke(open.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
  }
}

// IRegisterFile runs first. Its OK leads on to the usual registration of the document with its
// links; a refusal stops there with the host's strReturn as the status.
TEST_F(Commands, RegisterSingleFileRegistersTheFileThenTheDocumentWithItsLinks) {
  std::wstring doc;
  host_->registerFileHeader = Header(L"report.doc", L"0");
  // The linked registration after a single file is neither a check-in nor a complete edit.
  host_->onIRegisterLinkedFilesAndLinks = [&](BSTR, SHORT, VARIANT_BOOL checkIn, VARIANT_BOOL completeEdit,
                                              VARIANT* files, VARIANT* headers, BSTR*, BSTR*, BSTR* strReturn, BSTR,
                                              VARIANT, VARIANT, VARIANT, VARIANT_BOOL*) {
    EXPECT_EQ(checkIn, VARIANT_FALSE);
    EXPECT_EQ(completeEdit, VARIANT_FALSE);
    *files = coretest::List({doc}).Detach();
    *headers = coretest::List({Header(L"report.doc", L"0")}).Detach();
    Put(strReturn, L"OK");
    return S_OK;
  };
  struct Case {
    const char* name;
    std::wstring registerFile;
    Names calls;
  } cases[] = {
      {"registered", L"OK",
       {L"IRegisterFile '<given/>' ''", L"GetDocKeyAndRevision", L"IRegisterLinkedFilesAndLinks", L"ITransferFiles"}},
      {"refused", L"Error: no", {L"IRegisterFile '<given/>' ''"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc = MakeDocument("single" + std::to_string(++n) + "/report.doc");  // no mapping template yet
    host_->calls.clear();
    host_->registerFileStatus = c.registerFile;
    std::wstring status = L"before";
    // "<given/>" is the header IRegisterFile is expected to receive, as the recorded calls show.
    mConnections::RegisterSingleFile(doc, L"<given/>", status, nullptr, nullptr, nullptr);
    EXPECT_EQ(status, c.registerFile);
    EXPECT_EQ(Calls(), c.calls);
  }
}

// The guards run in this order. With no header, only a box is shown and the host is not asked. A
// status of UNDEFINED shows a box after GetStatus. A failed sync leaves the header and passes the
// sync's text on as the status. Only then does ICheckOut replace the header.
TEST_F(Commands, CheckOutNeedsARegisteredCheckedInDocument) {
  struct Case {
    const char* name;
    std::wstring header;
    std::wstring status = L"RELEASED";
    std::wstring sync = L"OK";
    Names calls;
    std::wstring strReturn;
    std::wstring headerAfter;
    Names boxes = {};
  } cases[] = {
      {"no header", L"", L"RELEASED", L"OK", {}, L"before", L"", {Text(L"MSG_NOT_SAVED_TO_PDM")}},
      {"never checked in", L"<h/>", L"UNDEFINED", L"OK", {L"GetStatus"}, L"before", L"<h/>",
       {Text(L"MSG_NOT_CHECKED_IN")}},
      {"the sync fails", L"<h/>", L"RELEASED", L"Error: gone", {L"GetStatus", L"SyncHeaderInfo 4"}, L"Error: gone",
       L"<h/>"},
      {"checked out", L"<h/>", L"RELEASED", L"OK", {L"GetStatus", L"SyncHeaderInfo 4", L"ICheckOut"}, L"OK",
       L"<checked out/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_->calls.clear();
    host_->status = c.status;
    host_->syncStatus = c.sync;
    backend_->Reset();
    AnswerBoxes(c.boxes);
    std::wstring header = c.header, status = L"before";
    mConnections::CheckOut(L"report.doc", header, status);
    // The raw call list is compared here, not Calls(), so any GetMapping call would also fail the
    // case.
    EXPECT_EQ(host_->calls, c.calls);
    EXPECT_EQ(status, c.strReturn);
    EXPECT_EQ(header, c.headerAfter);
    EXPECT_EQ(BoxTexts(), c.boxes);
  }
}

// The change goes ahead for the project administrator on an in-work document, or whenever the
// header is editable. A refusal shows MSG_NOT_EDITABLE, and a failed sync shows nothing.
TEST_F(Commands, ChangeOwnerForAdministratorsOfUnreleasedDocumentsOrEditableOnes) {
  struct Case {
    const char* name;
    LONG role;
    const wchar_t* docStatus;
    bool editable;
    std::wstring sync = L"OK";
    bool changes;
  } cases[] = {
      {"project administrator, in work", 7, L"IN_WORK", false, L"OK", true},
      {"designer, in work", 6, L"IN_WORK", false, L"OK", false},
      {"designer, editable", 6, L"IN_WORK", true, L"OK", true},
      {"administrator, released", 8, L"RELEASED", false, L"OK", false},
      {"administrator, released but editable", 8, L"RELEASED", true, L"OK", true},
      {"the sync fails", 8, L"IN_WORK", true, L"Error: gone", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_->calls.clear();
    role_ = c.role;
    host_->editable = c.editable;
    host_->syncStatus = c.sync;
    backend_->Reset();
    // A case counts as refused only when the sync succeeded and still no change is expected.
    const bool refused = c.sync == L"OK" && !c.changes;
    AnswerBoxes(refused ? Names{Text(L"MSG_NOT_EDITABLE")} : Names{});
    std::wstring header = L"<PdmDocHeader><DOC><STATUS>" + std::wstring(c.docStatus) + L"</STATUS></DOC></PdmDocHeader>";
    std::wstring status;
    mConnections::ChangeOner(L"report.doc", header, status);
    // The new user is passed empty, so the change is recognised by the call record "IChangeOwner
    // ''".
    const bool changed = std::find(host_->calls.begin(), host_->calls.end(), L"IChangeOwner ''") != host_->calls.end();
    EXPECT_EQ(changed, c.changes);
    // Every case starts by synchronising the header with type 1, refused ones too.
    EXPECT_EQ(host_->calls.front(), L"SyncHeaderInfo 1");
    if (changed) {
      EXPECT_EQ(header, L"<owned/>");
    }
    // A refused change is no success, though the header's synchronisation succeeded.
    EXPECT_EQ(status, c.changes ? L"OK" : refused ? L"NOT_EDITABLE" : c.sync);
    EXPECT_EQ(BoxTexts(), refused ? Names{Text(L"MSG_NOT_EDITABLE")} : Names{});
  }
}

// With the log on, Check out and Change owner write their entry and exit lines and no call line
// for the host's members between them.
TEST_F(Commands, CheckOutAndChangeOwnerLogTheirEntryAndExitOnly) {
  // The proxy's creation writes an entry line only, so the lines after it are indented one step:
  // the lines are compared without the indentation.
  coretest::LogOn log;
  auto lines = [&] { return log.Lines(); };
  role_ = 8;
  host_->editable = true;
  // The proxy is created before the cases, so its creation lines are written, and then cleared,
  // before any case is compared.
  mConnections::VixOffice();  // the proxy's own lines stay out of the cases
  struct Case {
    const char* name;
    std::function<void()> run;
    const wchar_t* hostCall;
    Names logged;
  } cases[] = {
      {"check out",
       [] {
         std::wstring header = L"<h/>", status;
         mConnections::CheckOut(L"report.doc", header, status);
       },
       L"ICheckOut",
       {L"+VixOfficeAddin:mConnections: CheckOut", L"-VixOfficeAddin:mConnections: CheckOut"}},
      {"change owner",
       [] {
         std::wstring header = L"<PdmDocHeader><DOC><STATUS>IN_WORK</STATUS></DOC></PdmDocHeader>", status;
         mConnections::ChangeOner(L"report.doc", header, status);
       },
       L"IChangeOwner ''",
       {L"+VixOfficeAddin:mConnections: ChangeOner", L"-VixOfficeAddin:mConnections: ChangeOner"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    host_->calls.clear();
    c.run();
    // The host member was really called, so its missing call line means it is not logged, not that
    // it was skipped.
    EXPECT_NE(std::find(host_->calls.begin(), host_->calls.end(), c.hostCall), host_->calls.end());
    EXPECT_EQ(lines(), c.logged);
  }
}

TEST_F(Commands, GetVersionAndOpenInWorkspaceAskTheHostUnderTheHourglass) {
  host_->calls.clear();
  backend_->Reset();
  // OpenFile must show the hourglass and then the default pointer, exactly these two, as a scoped
  // Hourglass does.
  mConnections::OpenFile(nullptr);
  EXPECT_EQ(Calls(), Names{L"IOpen"});
  EXPECT_EQ(backend_->MousePointers(), (std::vector<int>{ui::vbHourglass, ui::vbDefault}));

  host_->calls.clear();
  backend_->Reset();
  std::wstring header = L"<h/>", status = L"before";
  mConnections::OpenInWS(L"report.doc", header, status);
  EXPECT_EQ(Calls(), Names{L"IOpenInWS"});
  EXPECT_EQ(host_->openedInWs, L"report.doc");
  EXPECT_EQ(header, L"<in workspace/>");
  EXPECT_EQ(status, L"OK");
  EXPECT_EQ(backend_->MousePointers(), (std::vector<int>{ui::vbHourglass, ui::vbDefault}));
}

// A failed sync and a non-editable header both give MSG_NOT_EDITABLE. Cancel clears the header,
// while closing the form keeps it; both set the edit mode to 0. A raised host failure is shown as
// its description followed by the command's name.
TEST_F(Commands, LinkToItemOnlyForAnEditableDocumentAndEveryFailureShown) {
  const Expect form = Expect::Dialog(officecore::kLinkToObjectDialogId);
  struct Case {
    const char* name;
    std::wstring sync = L"OK";
    bool editable = true;
    HRESULT fails = S_OK;
    std::vector<Step> script = {};
    // Expected:
    std::wstring header = L"<h/>";
    SHORT editMode = 7;  // untouched
    Names boxes = {};
  };
  const Case cases[] = {
      {.name = "the sync fails", .sync = L"Error: gone", .boxes = {Text(L"MSG_NOT_EDITABLE")}},
      {.name = "not editable", .editable = false, .boxes = {Text(L"MSG_NOT_EDITABLE")}},
      {.name = "cancelled", .script = {Step::Press(form, officecore::kLinkCancel)}, .header = L"", .editMode = 0},
      {.name = "closed", .script = {Step::CloseBox(form)}, .editMode = 0},
      {.name = "the host raises", .fails = E_FAIL, .boxes = {L"the host is gone\r\nmConnections: LinkToObject"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_->calls.clear();
    host_->syncStatus = c.sync;
    host_->editable = c.editable;
    host_->syncFails = c.fails;
    backend_->Reset();
    for (const Step& s : c.script) backend_->Then(s);
    // The boxes are expected by text only; their caption and icon are checked after the command.
    for (const std::wstring& box : c.boxes) backend_->Then(Step::Answer(Expect{{}, {}, box}, IDOK));
    std::wstring header = L"<h/>";
    SHORT editMode = 7;
    mConnections::LinkToObject(L"C:\\docs\\report.doc", header, editMode);
    EXPECT_EQ(header, c.header);
    EXPECT_EQ(editMode, c.editMode);
    EXPECT_EQ(BoxTexts(), c.boxes);
    // Every box of the command, the failure's too, is the integration's information box.
    for (const ui::ShownRecord& r : backend_->Shown()) {
      if (r.kind != ui::ShownKind::MessageBox) continue;
      EXPECT_EQ(r.caption, Text(L"LBL_OFFICE_INTEG_NAME"));
      EXPECT_EQ(r.icon, ui::Icon::Kind::Information);
    }
    EXPECT_EQ(backend_->PendingSteps(), 0u);
    // Each case asks for the header's synchronisation first, with type 1.
    EXPECT_EQ(host_->calls.front(), L"SyncHeaderInfo 1");
  }
}

TEST_F(Commands, TheManualIdentifierDialogRefusesWhatTheServerWouldNot) {
  const std::wstring placeholder = officecore::kAutoNumber;
  const std::wstring title = Text(L"TTL_ADD_DOC_ID_PROPERTIES");
  struct Case {
    const char* name;
    // An empty optional means the step is not scripted and the box keeps what the dialog showed.
    std::optional<std::wstring> id = {}, rev = {};  // typed; none: left as shown
    bool exists = false;
    // Expected: the refusal's box (then the dialog is cancelled), or the confirmed values.
    std::wstring box = L"", boxTitle = L"";
    std::wstring docId = L"", docRev = L"";
    Names queries = {};
  };
  // Untyped boxes send the placeholder for both values. Typed values longer than the limits are
  // cut: an id to 32 characters, a revision to 6. A refusal asks the server nothing, except for a
  // document that already exists, which is found by the query itself.
  const Case cases[] = {
      {.name = "both numbered by the server", .queries = {L"DOC|" + placeholder + L"|" + placeholder}},
      {.name = "typed", .id = L"DOC-9", .rev = L"B", .docId = L"DOC-9", .docRev = L"B", .queries = {L"DOC|DOC-9|B"}},
      {.name = "an id of 40 characters keeps 32",
       .id = std::wstring(40, L'x'),
       .rev = L"1234567",
       .docId = std::wstring(32, L'x'),
       .docRev = L"123456",
       .queries = {L"DOC|" + std::wstring(32, L'x') + L"|123456"}},
      {.name = "empty id",
       .id = L"",
       .box = Text(L"MSG_MANDATORY_FIELD") + L": " + Text(L"LBL_DOC_ID"),
       .boxTitle = title},
      {.name = "a comma in the id", .id = L"A,B", .box = Text(L"MSG_INVALID_CHARACTER"), .boxTitle = title},
      {.name = "a quote in the id", .id = L"A'B", .box = Text(L"MSG_INVALID_CHARACTER"), .boxTitle = title},
      {.name = "empty revision",
       .rev = L"",
       .box = Text(L"MSG_MANDATORY_FIELD") + L": " + Text(L"LBL_REVISION"),
       .boxTitle = title},
      {.name = "an ampersand in the revision", .rev = L"A&", .box = Text(L"MSG_INVALID_CHARACTER"), .boxTitle = title},
      {.name = "a document that exists",
       .id = L"DOC-1",
       .rev = L"A",
       .exists = true,
       .box = Text(L"MSG_DUPLICATE_DOC_ID"),
       .boxTitle = Text(L"LBL_OFFICE_INTEG_NAME"),
       .queries = {L"DOC|DOC-1|A"}},
  };
  const Expect dialog = Expect::Dialog(officecore::kManualIdDialogId, title);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host_->existQueries.clear();
    host_->exists = c.exists;
    backend_->Reset();
    // The script types what the case gives and presses OK. After a refusal, the box is answered
    // and Cancel is pressed, since the dialog stays open.
    if (c.id) backend_->Then(Step::Type(dialog, officecore::kTxtId, *c.id));
    if (c.rev) backend_->Then(Step::Type(dialog, officecore::kTxtRev, *c.rev));
    backend_->Then(Step::Press(dialog, officecore::kManualIdOK));
    if (!c.box.empty()) {
      backend_->Then(Step::Answer(Expect::Box(c.boxTitle, c.box), IDOK));
      backend_->Then(Step::Press(dialog, officecore::kManualIdCancel));  // still open
    }
    // A fresh dialog object with its own proxy for each case. The preset id does not show; the
    // boxes open with the placeholder, as checked below.
    ComPtr<officecore::clsManualId> manual = CreateInstance<officecore::clsManualId>();
    manual->SetOfficeProxy(std::shared_ptr<officecore::CVixOffice>(officecore::CVixOffice::Create()));
    manual->SetDocId(L"preset");
    manual->ShowManualIdDialog();
    EXPECT_EQ(backend_->PendingSteps(), 0u);
    // The dialog is confirmed only when nothing was refused.
    EXPECT_EQ(manual->Confirmed(), c.box.empty());
    if (c.box.empty()) {
      EXPECT_EQ(manual->DocId(), c.docId);
      EXPECT_EQ(manual->DocRev(), c.docRev);
    }
    EXPECT_EQ(host_->existQueries, c.queries);
  }
  // The dialog as shown: the placeholder in both boxes, the labels with their colons.
  const ui::ShownRecord& shown = backend_->Shown().front();
  EXPECT_EQ(shown.Control(officecore::kTxtId)->text, placeholder);
  EXPECT_EQ(shown.Control(officecore::kTxtRev)->text, placeholder);
  EXPECT_EQ(shown.Control(officecore::kLblId)->text, Text(L"LBL_DOC_ID") + L" :");
  EXPECT_EQ(shown.geometry, (ui::Rect{0, 0, 5160, 1635}));
  EXPECT_TRUE(shown.twips) << "laid out in twips, as the form is";
  // Escape leaves it unconfirmed, as Cancel does.
  backend_->Reset();
  backend_->Then(Step::Escape(dialog));
  ComPtr<officecore::clsManualId> closed = CreateInstance<officecore::clsManualId>();
  // No proxy is set and the dialog is left before any check, so nothing is asked of the host.
  closed->ShowManualIdDialog();
  EXPECT_FALSE(closed->Confirmed());
}

TEST_F(Commands, ThePiFileNameJoinsTheDataSetKeyRevisionAndName) {
  // The data set's key, revision and name are joined with underscores, for example "S-1", "3" and
  // "report.doc" give "S-1_3_report.doc".
  EXPECT_EQ(mConnections::GetPI_FileName(Header(L"report.doc"), L"report.doc"), L"S-1_3_report.doc");
  // The tags are found whatever their letter case; the dataset name is passed in separately.
  EXPECT_EQ(mConnections::GetPI_FileName(L"<pdmdocheader><dset_key>k</DSET_KEY><REVISION>2</revision><DSET_NAME>",
                                         L"n.doc"),
            L"k_2_n.doc");
  // An empty name gives an empty result. With a name but no key or revision, the empty parts
  // remain, giving "__n.doc".
  EXPECT_EQ(mConnections::GetPI_FileName(L"<PdmDocHeader/>", L""), L"");
  EXPECT_EQ(mConnections::GetPI_FileName(L"<PdmDocHeader/>", L"n.doc"), L"__n.doc");
}

}  // namespace document_commands_test
}  // namespace

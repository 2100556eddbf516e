// The metadata update against the stateful PDM test server: the generator's registration request
// posted, the reply turned into names and headers, the headers of a check-in marked released, and
// the update road through the transfer and the check-in.
#include <gtest/gtest.h>

#include <algorithm>

#include "Hubrelay/testsupport/TraceCapture.h"
#include "Hubrelay/testsupport/TransferTestSupport.h"
#include "Platform/Com/Dispatch.h"

namespace {
namespace metadata_update_test {

using namespace transfer_test;

class MetadataUpdateTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    asm_ = WorkFile("housing.asm", "assembly bytes");
    part_ = WorkFile("bracket.prt", "part bytes");
  }
  std::wstring Request() { return RegistrationRequest({{asm_, L"Assembly"}, {part_, L"Part"}}); }

  struct Update {
    HRESULT hr = E_UNEXPECTED;
    _bstr_t response;
    std::vector<std::wstring> names;
    std::vector<Header> headers;
    std::vector<std::wstring> texts;
  };
  Update MetaData(CAddin2Xml* addin, const std::wstring& request, VARIANT_BOOL checkIn, VARIANT_BOOL completeEdit) {
    Update u;
    _variant_t names, headers;
    u.hr = addin->UpdateMetaDataCompleteEdit(_bstr_t(request.c_str()), checkIn, completeEdit, u.response.GetAddress(),
                                             &names.GetVARIANT(), &headers.GetVARIANT());
    Read(u, names, headers);
    return u;
  }
  Update Complete(CAddin2Xml* addin, const std::wstring& request, VARIANT_BOOL checkIn, VARIANT_BOOL completeEdit) {
    Update u;
    _variant_t names, headers;
    u.hr = addin->UpdateCompleteEdit(_bstr_t(request.c_str()), checkIn, completeEdit, &names.GetVARIANT(),
                                     &headers.GetVARIANT());
    Read(u, names, headers);
    return u;
  }
  static void Read(Update& u, const _variant_t& names, const _variant_t& headers) {
    u.names = Items(names);
    u.texts = Items(headers);
    for (const std::wstring& t : u.texts) u.headers.push_back(ReadHeader(t));
  }
  // Both files registered (no check-in) into `created`, then the request that registers them again
  // on the headers the registration returned: the assembly, which the user holds and edited, goes
  // as "Update"; the part goes as "Open", its header as a user who only looks at it has it (not
  // editable), while the server still shows it held by the user. Stops the test at the first step
  // that fails (its callers wrap it in ASSERT_NO_FATAL_FAILURE).
  void RegisteredThenEdited(CAddin2Xml* addin, Update* created, std::wstring* request) {
    *created = MetaData(addin, Request(), VARIANT_FALSE, VARIANT_FALSE);
    ASSERT_EQ(created->hr, S_OK);
    ASSERT_EQ(created->headers.size(), 2u);
    ASSERT_EQ(created->texts.size(), 2u);
    ASSERT_EQ(created->headers[0].editable, L"1");  // the user holds what he registered
    std::wstring viewed = created->texts[1];
    const std::size_t at = viewed.find(L"<EDITABLE>1</EDITABLE>");
    ASSERT_NE(at, std::wstring::npos);
    viewed.replace(at, 22, L"<EDITABLE>0</EDITABLE>");
    *request = RegistrationRequest({{asm_, L"Assembly", created->texts[0]}, {part_, L"Part", viewed}});
    ASSERT_NE(request->find(L"value=\"Update\""), std::wstring::npos);
    ASSERT_NE(request->find(L"value=\"Open\""), std::wstring::npos);
  }

  // The server's data set that a header names.
  std::optional<pdmserver::Object> StoredDataset(const Header& h) {
    return Stored("Dataset", WideToUtf8(h.datasetKey), WideToUtf8(h.datasetRevision));
  }

  std::wstring asm_, part_;
};

// ---- the whole road ------------------------------------------------------------------------------------

TEST_F(MetadataUpdateTest, RegisterUploadAndCheckInGiveKeysFilesAndReleasedHeaders) {
  ComPtr<CAddin2Xml> addin = Login();
  Update u = Complete(addin.get(), Request(), VARIANT_TRUE, VARIANT_FALSE);
  ASSERT_EQ(u.hr, S_OK) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(addin->GetLastCheckIn(), VARIANT_FALSE);  // the transfer that checked in ended the check-in
  ASSERT_EQ(u.names.size(), 2u);
  EXPECT_EQ(u.names[0], L"HOUSING.ASM");
  EXPECT_EQ(u.names[1], L"BRACKET.PRT");
  EXPECT_EQ(MethodsPosted(),
            (std::vector<std::string>{"RegisterHalvo", "CreateDirectory", "HalvoFileUpdate", "HalvoCheckIn"}));

  const char* bytes[] = {"assembly bytes", "part bytes"};
  for (size_t i = 0; i < 2; ++i) {
    const Header& h = u.headers[i];
    SCOPED_TRACE(WideToUtf8(u.names[i]));
    EXPECT_FALSE(h.docKey.empty());
    EXPECT_FALSE(h.datasetKey.empty());
    EXPECT_FALSE(h.itemKey.empty());
    EXPECT_EQ(h.datasetName, u.names[i]);
    EXPECT_EQ(h.docStatus, L"RELEASED");  // marked released in the header
    EXPECT_EQ(h.itemStatus, L"RELEASED");
    EXPECT_EQ(h.editable, L"0");
    EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>(bytes[i]));
    auto dataset = StoredDataset(h);
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->lockedBy, "");  // the check-in unlocked the files of the documents it released
  }
  // The root (the file numbered 0) was checked in on the server, and with it the part below it that
  // the user held: the server keeps what the headers say.
  for (const Header& h : u.headers) {
    auto doc = Stored("Document", WideToUtf8(h.docKey), WideToUtf8(h.docRevision));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, "RELEASED");
    auto item = Stored("Item", WideToUtf8(h.itemKey), "A");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->status, "RELEASED");
  }
}

// ann checks a part out and hands it to bob, who registers his work and keeps the file. ann's
// check-in from her copy, whose header predates the hand-over, is refused and she is told who holds
// it; bob's bytes and hold survive, and his own check-in releases his work.
TEST_F(MetadataUpdateTest, ACheckInFromACopyHandedOverSinceIsRefusedAndTheNewHoldersWorkSurvives) {
  const std::wstring part = WorkFile("gear.prt", "released");
  ComPtr<CAddin2Xml> ann = Login();
  Update released = Complete(ann.get(), RegistrationRequest({{part, L"Part"}}), VARIANT_TRUE, VARIANT_FALSE);
  ASSERT_EQ(released.hr, S_OK) << WideToUtf8(LastText(ann.get()));
  struct HeaderText {
    explicit HeaderText(const std::wstring& text) : bstr(SysAllocString(std::wstring_view(text))) {}
    ~HeaderText() { SysFreeString(bstr); }
    std::wstring Text() const { return BstrToWstring(bstr); }
    BSTR bstr;
  } annHeader(released.texts[0]);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(ann->MarkCheckedOut(VARIANT_FALSE, &annHeader.bstr, &ok), S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE) << WideToUtf8(LastText(ann.get()));
  const Header out = ReadHeader(annHeader.Text());
  ASSERT_EQ(out.author, L"ann");
  _bstr_t handedOver;
  ASSERT_EQ(ann->ChangeOwner(_bstr_t(released.names[0].c_str()), annHeader.bstr, _bstr_t(L"bob"),
                             handedOver.GetAddress(), &ok),
            S_OK);
  ASSERT_EQ(ok, VARIANT_TRUE) << WideToUtf8(LastText(ann.get()));

  // bob's copy names him as the author: he registers his work and keeps the file.
  std::wstring bobsHeader = annHeader.Text();
  const std::size_t author = bobsHeader.find(L"<AUTHOR>ann</AUTHOR>");
  ASSERT_NE(author, std::wstring::npos) << WideToUtf8(bobsHeader);
  bobsHeader.replace(author, 20, L"<AUTHOR>bob</AUTHOR>");
  user_ = L"bob";
  ComPtr<CAddin2Xml> bob = Login();
  WorkFile("gear.prt", "bob's work");
  Update work = Complete(bob.get(), RegistrationRequest({{part, L"Part", bobsHeader}}), VARIANT_FALSE, VARIANT_FALSE);
  ASSERT_EQ(work.hr, S_OK) << WideToUtf8(LastText(bob.get()));
  const std::string docKey = WideToUtf8(out.docKey), datasetKey = WideToUtf8(out.datasetKey);
  ASSERT_EQ(StoredBytes(out.datasetKey, L"2"), std::optional<std::string>("bob's work"));

  // ann checks in from her copy.
  user_ = L"ann";
  WorkFile("gear.prt", "ann's stale copy");
  server_.ClearRequests();
  Update stale =
      Complete(ann.get(), RegistrationRequest({{part, L"Part", annHeader.Text()}}), VARIANT_TRUE, VARIANT_TRUE);
  EXPECT_EQ(stale.hr, E_FAIL);
  EXPECT_NE(LastText(ann.get()).find(L"held by user 'bob'"), std::wstring::npos) << WideToUtf8(LastText(ann.get()));
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"RegisterHalvo"})) << "nothing more is sent";
  EXPECT_EQ(StoredBytes(out.datasetKey, L"2"), std::optional<std::string>("bob's work"));
  EXPECT_EQ(Stored("Dataset", datasetKey, "2")->lockedBy, "bob");
  EXPECT_EQ(Stored("Dataset", datasetKey, "2")->owner, "bob");
  EXPECT_EQ(Stored("Document", docKey, "A.1")->status, "UNDEFINED");

  // bob checks his work in.
  user_ = L"bob";
  WorkFile("gear.prt", "bob's final");
  Update done = Complete(bob.get(), RegistrationRequest({{part, L"Part", bobsHeader}}), VARIANT_TRUE, VARIANT_FALSE);
  ASSERT_EQ(done.hr, S_OK) << WideToUtf8(LastText(bob.get()));
  EXPECT_EQ(Stored("Document", docKey, "A.1")->status, "RELEASED");
  EXPECT_EQ(StoredBytes(out.datasetKey, L"2"), std::optional<std::string>("bob's final"));
  EXPECT_EQ(Stored("Dataset", datasetKey, "2")->lockedBy, "");
}

TEST_F(MetadataUpdateTest, TheOfficeRoadUpdatesThenTransfersTheReplyItGot) {
  ComPtr<CAddin2Xml> addin = Login();
  Update u = MetaData(addin.get(), Request(), VARIANT_TRUE, VARIANT_FALSE);
  ASSERT_EQ(u.hr, S_OK) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"RegisterHalvo"}));
  // The reply as the server sent it, and the headers already marked released.
  ASSERT_TRUE(u.response.length());
  EXPECT_NE(std::wstring(u.response.str()).find(L"<Name>RegisterHalvo</Name>"), std::wstring::npos);
  ASSERT_EQ(u.headers.size(), 2u);
  EXPECT_EQ(u.headers[0].docStatus, L"RELEASED");
  EXPECT_EQ(u.headers[0].author, user_);  // the dataset's locker

  // The host has the files uploaded with the reply and the root's (released) header.
  ASSERT_EQ(addin->TransferFiles(u.response, _bstr_t(u.texts[0].c_str()), VARIANT_TRUE), S_OK)
      << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(MethodsPosted(),
            (std::vector<std::string>{"RegisterHalvo", "CreateDirectory", "HalvoFileUpdate", "HalvoCheckIn"}));
  EXPECT_EQ(Stored("Document", WideToUtf8(u.headers[0].docKey), WideToUtf8(u.headers[0].docRevision))->status,
            "RELEASED");
}

TEST_F(MetadataUpdateTest, ByNameTheOlderUpdateRunsTheWholeRoadWithoutUnlocking) {
  ComPtr<CAddin2Xml> addin = Login();
  VARIANT names, headers;
  VariantInit(&names);
  VariantInit(&headers);
  const std::wstring request = Request();
  DispatchFailure failure;
  ASSERT_EQ(DispatchInvoke(addin.get(), L"Update", DISPATCH_METHOD,
                           {_variant_t(request.c_str()), _variant_t(true), ByRef(&names), ByRef(&headers)}, nullptr,
                           &failure),
            S_OK);
  EXPECT_EQ(Items(headers).size(), 2u);
  VariantClear(&names);
  VariantClear(&headers);
  // The transfer of Update never unlocks: "HalvoFileUpdate", not "...AndUnlock".
  EXPECT_EQ(MethodsPosted(),
            (std::vector<std::string>{"RegisterHalvo", "CreateDirectory", "HalvoFileUpdate", "HalvoCheckIn"}));
}

TEST_F(MetadataUpdateTest, ACompleteEditWithoutCheckInGivesUpTheFilesOnlyOpened) {
  ComPtr<CAddin2Xml> addin = Login();
  Update created;
  std::wstring second;
  ASSERT_NO_FATAL_FAILURE(RegisteredThenEdited(addin.get(), &created, &second));

  // Both flags set: only the released-marking runs, nobody's ownership is given up.
  server_.ClearRequests();
  Update both = MetaData(addin.get(), second, VARIANT_TRUE, VARIANT_TRUE);
  ASSERT_EQ(both.hr, S_OK) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"RegisterHalvo"}));

  server_.ClearRequests();
  Update u = MetaData(addin.get(), second, VARIANT_FALSE, VARIANT_TRUE);
  ASSERT_EQ(u.hr, S_OK) << WideToUtf8(LastText(addin.get()));
  const std::vector<std::string> posted = MethodsPosted();
  EXPECT_EQ(std::count(posted.begin(), posted.end(), "ChangeOwnership"), 1);
  ASSERT_EQ(u.headers.size(), 2u);
  auto root = StoredDataset(u.headers[0]);
  auto part = StoredDataset(u.headers[1]);
  ASSERT_TRUE(root && part);
  EXPECT_EQ(root->lockedBy, "ann");  // edited: kept until its transfer, which the caller runs
  EXPECT_EQ(part->lockedBy, "");     // only opened: given up
  EXPECT_EQ(u.headers[0].author, L"ann");
  EXPECT_EQ(u.headers[0].editable, L"1");
  EXPECT_EQ(u.headers[1].author, L"");  // the header the release handed back
  EXPECT_EQ(u.headers[1].editable, L"0");
}

// Another user's lock, as the reply shows it, stays: an opened file is given up only when the reply
// shows it held by the user, and the edited one (not "Open") is kept by the user.
TEST_F(MetadataUpdateTest, ACompleteEditLeavesTheFilesOfAnotherUserAlone) {
  ComPtr<CAddin2Xml> addin = Login();
  Update created;
  std::wstring second;
  ASSERT_NO_FATAL_FAILURE(RegisteredThenEdited(addin.get(), &created, &second));
  {
    // Meanwhile the part went to "bob"; the registration only opens it, so his lock stays.
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object* part = server_.GetStore().Find("Dataset", WideToUtf8(created.headers[1].datasetKey),
                                                      WideToUtf8(created.headers[1].datasetRevision));
    ASSERT_TRUE(part);
    part->lockedBy = "bob";
  }
  server_.ClearRequests();
  Update u = MetaData(addin.get(), second, VARIANT_FALSE, VARIANT_TRUE);
  ASSERT_EQ(u.hr, S_OK) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"RegisterHalvo"}));  // no ownership given up
  ASSERT_EQ(u.headers.size(), 2u);
  auto root = StoredDataset(u.headers[0]);
  auto part = StoredDataset(u.headers[1]);
  ASSERT_TRUE(root && part);
  EXPECT_EQ(root->lockedBy, "ann");  // edited: kept
  EXPECT_EQ(part->lockedBy, "bob");
  EXPECT_EQ(u.headers[0].author, L"ann");
  EXPECT_EQ(u.headers[0].editable, L"1");  // the user's
  EXPECT_EQ(u.headers[1].author, L"bob");
  EXPECT_EQ(u.headers[1].editable, L"0");  // not the user's
}

// ---- the user's edits reach the store --------------------------------------------------------------------

// A registered file is the user's: saved again on the headers it got back, twice, and checked in on
// those of the second save, each time with the bytes as the user left them.
TEST_F(MetadataUpdateTest, EditsSavedAndCheckedInOnTheReturnedHeadersReachTheStore) {
  ComPtr<CAddin2Xml> addin = Login();
  Update saved = Complete(addin.get(), Request(), VARIANT_FALSE, VARIANT_FALSE);
  ASSERT_EQ(saved.hr, S_OK) << WideToUtf8(LastText(addin.get()));
  ASSERT_EQ(saved.headers.size(), 2u);
  const std::wstring keys[] = {saved.headers[0].datasetKey, saved.headers[1].datasetKey};
  struct Round {
    const char* name;
    VARIANT_BOOL checkIn;
    std::vector<std::string> posted;
  } rounds[] = {
      {"second save", VARIANT_FALSE, {"RegisterHalvo", "CreateDirectory", "HalvoFileUpdate"}},
      {"third save", VARIANT_FALSE, {"RegisterHalvo", "CreateDirectory", "HalvoFileUpdate"}},
      {"check in", VARIANT_TRUE, {"RegisterHalvo", "CreateDirectory", "HalvoFileUpdate", "HalvoCheckIn"}},
  };
  for (const Round& r : rounds) {
    SCOPED_TRACE(r.name);
    for (const Header& h : saved.headers) {
      EXPECT_EQ(h.editable, L"1") << "the user holds the file";
      EXPECT_EQ(h.author, user_);
    }
    const std::string bytes[] = {std::string("assembly, ") + r.name, std::string("part, ") + r.name};
    WorkFile("housing.asm", bytes[0]);
    WorkFile("bracket.prt", bytes[1]);
    const std::wstring request =
        RegistrationRequest({{asm_, L"Assembly", saved.texts[0]}, {part_, L"Part", saved.texts[1]}});
    EXPECT_EQ(request.find(L"value=\"Open\""), std::wstring::npos) << WideToUtf8(request);
    server_.ClearRequests();
    saved = Complete(addin.get(), request, r.checkIn, r.checkIn);
    ASSERT_EQ(saved.hr, S_OK) << WideToUtf8(LastText(addin.get()));
    EXPECT_EQ(MethodsPosted(), r.posted);
    ASSERT_EQ(saved.headers.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const Header& h = saved.headers[i];
      EXPECT_EQ(h.datasetKey, keys[i]);
      EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>(bytes[i]));
    }
  }
  auto root = Stored("Document", WideToUtf8(saved.headers[0].docKey), WideToUtf8(saved.headers[0].docRevision));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->status, "RELEASED");
  EXPECT_EQ(saved.headers[0].docStatus, L"RELEASED");
}

// Register and unlock, of new files and of files the user holds: the transfer stores the bytes and
// gives the files up in the same request; nobody holds them afterwards and the headers say so.
TEST_F(MetadataUpdateTest, RegisterAndUnlockStoresTheBytesAndGivesTheFilesUpByTheirTransfer) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "files the user holds" : "new files");
    ComPtr<CAddin2Xml> addin = Login();
    const std::string bytes[] = {held ? "assembly, edited" : "assembly, new", held ? "part, edited" : "part, new"};
    std::wstring request;
    if (held) {
      Update first = Complete(addin.get(), Request(), VARIANT_FALSE, VARIANT_FALSE);
      ASSERT_EQ(first.hr, S_OK) << WideToUtf8(LastText(addin.get()));
      ASSERT_EQ(first.texts.size(), 2u);
      request = RegistrationRequest({{asm_, L"Assembly", first.texts[0]}, {part_, L"Part", first.texts[1]}});
    } else {
      asm_ = WorkFile("unlocked.asm", "");
      part_ = WorkFile("unlocked.prt", "");
      request = Request();
    }
    WorkFile(WideToUtf8(asm_.substr(asm_.rfind(L'\\') + 1)), bytes[0]);
    WorkFile(WideToUtf8(part_.substr(part_.rfind(L'\\') + 1)), bytes[1]);
    server_.ClearRequests();
    Update u = Complete(addin.get(), request, VARIANT_FALSE, VARIANT_TRUE);
    ASSERT_EQ(u.hr, S_OK) << WideToUtf8(LastText(addin.get()));
    EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"RegisterHalvo", "CreateDirectory", "HalvoFileUpdateAndUnlock"}));
    ASSERT_EQ(u.headers.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const Header& h = u.headers[i];
      SCOPED_TRACE(WideToUtf8(u.names[i]));
      EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>(bytes[i]));
      auto dataset = StoredDataset(h);
      ASSERT_TRUE(dataset);
      EXPECT_EQ(dataset->lockedBy, "");
      EXPECT_EQ(h.editable, L"0");
      EXPECT_EQ(h.author, L"");
      EXPECT_EQ(h.docStatus, L"UNDEFINED");
    }
  }
}

// Register and unlock of an edited file with a file it only opens, both held by the user: the
// opened one is given up by the update (as the reply shows it held by the user), the edited one by
// its transfer; the headers of both say nobody holds them.
TEST_F(MetadataUpdateTest, RegisterAndUnlockGivesUpTheOpenedFileInTheUpdateAndTheEditedOneByItsTransfer) {
  ComPtr<CAddin2Xml> addin = Login();
  Update created;
  std::wstring second;
  ASSERT_NO_FATAL_FAILURE(RegisteredThenEdited(addin.get(), &created, &second));
  WorkFile("housing.asm", "assembly, edited");
  server_.ClearRequests();
  Update u = Complete(addin.get(), second, VARIANT_FALSE, VARIANT_TRUE);
  ASSERT_EQ(u.hr, S_OK) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"RegisterHalvo", "ChangeOwnership", "CreateDirectory",
                                                       "HalvoFileUpdateAndUnlock"}));
  ASSERT_EQ(u.headers.size(), 2u);
  EXPECT_EQ(StoredBytes(u.headers[0].datasetKey, u.headers[0].datasetRevision),
            std::optional<std::string>("assembly, edited"));
  for (const Header& h : u.headers) {
    auto dataset = StoredDataset(h);
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->lockedBy, "");
    EXPECT_EQ(h.editable, L"0");
    EXPECT_EQ(h.author, L"");
  }
}

// ---- headers ---------------------------------------------------------------------------------------------

TEST_F(MetadataUpdateTest, HeadersAreBuiltFromEachFileOfTheReplyAndOnlyExactUndefinedIsReleased) {
  // A reply as a server might send it: the editable flag follows the dataset's locker, the user's
  // name exactly, whatever the server did with the file; the released marking takes "UNDEFINED"
  // only.
  auto file = [](const char* name, const char* docStatus, const char* itemStatus, const char* action,
                 const char* lockedBy) {
    return std::string("<FILE><DOC><DOC_KEY>D-") + name + "</DOC_KEY><REVISION>A</REVISION><STATUS>" + docStatus +
           "</STATUS></DOC><ITEM><ITEM_KEY>I-" + name + "</ITEM_KEY><REVISION>B</REVISION><STATUS>" + itemStatus +
           "</STATUS></ITEM><DATASET><DSET_KEY>S-" + name + "</DSET_KEY><REVISION>3</REVISION><DSET_NAME>" + name +
           "</DSET_NAME><LOCKED_BY>" + lockedBy + "</LOCKED_BY><_ACTION>" + action + "</_ACTION></DATASET></FILE>";
  };
  server_.AnswerResult("RegisterHalvo", file("one.prt", "UNDEFINED", "UNDEFINED", "Open", "ann") +
                                            file("two.prt", "Undefined", "RELEASED", "Update", "Ann") +
                                            file("three.prt", "UNDER_CHANGE", "UNDEFINED", "Update", "ann") +
                                            file("four.prt", "UNDEFINED", "UNDEFINED", "Create", "bob") +
                                            file("five.prt", "UNDEFINED", "UNDEFINED", "Create", ""));
  struct Expected {
    const wchar_t *name, *author, *editableUnmarked, *docReleased, *editableReleased, *itemReleased;
  } expected[] = {
      {L"one.prt", L"ann", L"1", L"RELEASED", L"0", L"RELEASED"},
      {L"two.prt", L"Ann", L"0", L"Undefined", L"0", L"RELEASED"},
      {L"three.prt", L"ann", L"1", L"UNDER_CHANGE", L"1", L"RELEASED"},
      {L"four.prt", L"bob", L"0", L"RELEASED", L"0", L"RELEASED"},
      {L"five.prt", L"", L"0", L"RELEASED", L"0", L"RELEASED"},
  };
  ComPtr<CAddin2Xml> addin = Login();
  Update plain = MetaData(addin.get(), Request(), VARIANT_FALSE, VARIANT_FALSE);
  Update released = MetaData(addin.get(), Request(), VARIANT_TRUE, VARIANT_FALSE);
  ASSERT_EQ(plain.hr, S_OK);
  ASSERT_EQ(released.hr, S_OK);
  ASSERT_EQ(plain.headers.size(), std::size(expected));
  ASSERT_EQ(released.headers.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(WideToUtf8(expected[i].name));
    EXPECT_EQ(plain.names[i], expected[i].name);
    EXPECT_EQ(plain.headers[i].datasetKey, L"S-" + std::wstring(expected[i].name));
    EXPECT_EQ(plain.headers[i].datasetRevision, L"3");
    EXPECT_EQ(plain.headers[i].itemKey, L"I-" + std::wstring(expected[i].name));
    EXPECT_EQ(plain.headers[i].author, expected[i].author);
    EXPECT_EQ(plain.headers[i].editable, expected[i].editableUnmarked);
    EXPECT_EQ(released.headers[i].docStatus, expected[i].docReleased);
    EXPECT_EQ(released.headers[i].editable, expected[i].editableReleased);
    EXPECT_EQ(released.headers[i].itemStatus, expected[i].itemReleased);
  }
  EXPECT_EQ(released.headers[0].docKey, L"D-one.prt");
}

TEST_F(MetadataUpdateTest, AReplyWithoutFilesGivesEmptyListsButNoRootToCheckIn) {
  server_.AnswerResult("RegisterHalvo", "<Request><Method><Name>RegisterHalvo</Name></Method></Request>");
  ComPtr<CAddin2Xml> addin = Login();
  Update u = MetaData(addin.get(), Request(), VARIANT_TRUE, VARIANT_FALSE);
  EXPECT_EQ(u.hr, S_OK);
  EXPECT_TRUE(u.names.empty());
  EXPECT_TRUE(u.headers.empty());

  // The check-in finds no root file in the reply: the server error names what is missing.
  server_.ClearRequests();
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
  Update complete = Complete(addin.get(), Request(), VARIANT_TRUE, VARIANT_FALSE);
  EXPECT_EQ(complete.hr, E_FAIL);
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"RegisterHalvo"}));  // nothing transferred
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(Script().Failures().empty());
  ASSERT_EQ(Script().Shown().size(), 1u);
  EXPECT_EQ(Script().Shown()[0].text,
            L"The reply of the server cannot be read: the reply has no node "
            L"\"//UvoResult/FILE/DATASET[_FILE_NO = '0']/DSET_NAME\".");

  // Nor is the method name there.
  server_.AnswerResult("RegisterHalvo", "<Request/>");
  Script().Reset();
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
  complete = Complete(addin.get(), Request(), VARIANT_TRUE, VARIANT_FALSE);
  EXPECT_EQ(complete.hr, E_FAIL);
  EXPECT_TRUE(Script().Failures().empty());
  ASSERT_EQ(Script().Shown().size(), 1u);
  EXPECT_EQ(Script().Shown()[0].text,
            L"The reply of the server cannot be read: the reply has no node \"//Request/Method/Name\".");
}

// A reply that names a root file but registers no file: the root's header is not among the (empty)
// lists, the check "0" fails, and nothing is transferred or checked in.
TEST_F(MetadataUpdateTest, ARootNamedOutsideTheRegisteredFilesFailsTheCheckAndTransfersNothing) {
  server_.AnswerResult("RegisterHalvo",
                       "<Request><Method><Name>RegisterHalvo</Name></Method></Request><Echo><UvoResult><FILE><DATASET>"
                       "<_FILE_NO>0</_FILE_NO><DSET_NAME>housing.asm</DSET_NAME></DATASET></FILE></UvoResult></Echo>");
  ComPtr<CAddin2Xml> addin = Login();
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
  Update complete = Complete(addin.get(), Request(), VARIANT_TRUE, VARIANT_FALSE);
  EXPECT_EQ(complete.hr, E_FAIL);
  EXPECT_TRUE(complete.names.empty());
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"RegisterHalvo"}));  // nothing transferred
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Script().PendingSteps(), 0u);
  ASSERT_EQ(Script().Shown().size(), 1u);
  EXPECT_EQ(Script().Shown()[0].text.rfind(L"( 0), Addin2Xml,", 0), 0u) << WideToUtf8(Script().Shown()[0].text);
}

TEST_F(MetadataUpdateTest, AFailedCheckInUpdateIsToldOnceAndTransfersNothing) {
  server_.Fail("RegisterHalvo", "E-TEST-REGISTER", "No Document 'X' revision 'A' to Update");
  ComPtr<CAddin2Xml> addin = Login();
  Update complete = Complete(addin.get(), Request(), VARIANT_TRUE, VARIANT_FALSE);
  EXPECT_EQ(complete.hr, E_FAIL);
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"RegisterHalvo"}));
  EXPECT_EQ(Codes(addin.get()), std::vector<long>{40048});
  for (const ui::ShownRecord& r : Script().Shown()) ADD_FAILURE() << WideToUtf8(r.Describe());
  EXPECT_TRUE(Script().Failures().empty());
}

// ---- the request as posted --------------------------------------------------------------------------------

TEST_F(MetadataUpdateTest, ItemsAreLeftOutOnlyWhenTheServerSaysSoForTheVendor) {
  const std::wstring request = Request();
  ASSERT_NE(request.find(L"<ITEM id="), std::wstring::npos);
  // The request from its first <Method> to its </Request>, as the poster sends it after the
  // session block.
  auto methods = [](const std::string& body) {
    const size_t start = body.find("<Method>"), end = body.find("</Request>");
    return body.substr(start, end - start);
  };
  const std::string given = methods(WideToUtf8(request));

  ComPtr<CAddin2Xml> keeping = Login(L"SW");
  ASSERT_EQ(MetaData(keeping.get(), request, VARIANT_FALSE, VARIANT_FALSE).hr, S_OK);
  EXPECT_EQ(methods(server_.Requests().back().body), given);

  UseServerPreferences(
      "<HubrelayConfig><Prefs><IGNORE_ITEMS vendor=\"SW\">Yes</IGNORE_ITEMS></Prefs></HubrelayConfig>");
  ComPtr<CAddin2Xml> ignoring = Login(L"SW");
  ASSERT_EQ(MetaData(ignoring.get(), request, VARIANT_FALSE, VARIANT_FALSE).hr, S_OK);
  const std::string body = server_.Requests().back().body;
  EXPECT_EQ(body.find("<ITEM id="), std::string::npos) << body;
  EXPECT_NE(body.find("<ITEM_TREE "), std::string::npos);  // links stay
  EXPECT_NE(body.find("<WX_FILE>"), std::string::npos);
  EXPECT_NE(body.find("<DOC "), std::string::npos);
}

// With items ignored, the method name says which items go: a registration loses those under WX_FILE,
// any other method those under FILE; a request with none of them is posted as given.
TEST_F(MetadataUpdateTest, WithItemsIgnoredTheMethodNameSaysWhichItemsGo) {
  UseServerPreferences(
      "<HubrelayConfig><Prefs><IGNORE_ITEMS vendor=\"SW\">Yes</IGNORE_ITEMS></Prefs></HubrelayConfig>");
  ComPtr<CAddin2Xml> ignoring = Login(L"SW");
  auto request = [](const std::wstring& method, bool withItems) {
    return L"<Request><Method><Name>" + method + L"</Name><WX_FILE><DATASET id=\"d\"/>" +
           (withItems ? L"<ITEM id=\"under-wx-file\"/>" : L"") + L"</WX_FILE><FILE><FileName>a.prt</FileName>" +
           (withItems ? L"<ITEM id=\"under-file\"/>" : L"") + L"</FILE></Method></Request>";
  };
  struct Case {
    const wchar_t* method;
    bool withItems;
    bool wxFileItemSent, fileItemSent;
  } cases[] = {
      {L"RegisterHalvo", true, false, true},
      {L"Register", true, true, false},
      {L"UpdateHalvo", true, true, false},
      {L"Register", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.method) + (c.withItems ? " with items" : " without items"));
    server_.ClearRequests();
    server_.AnswerResult(WideToUtf8(c.method), "");
    const std::wstring given = request(c.method, c.withItems);
    ASSERT_EQ(MetaData(ignoring.get(), given, VARIANT_FALSE, VARIANT_FALSE).hr, S_OK)
        << WideToUtf8(LastText(ignoring.get()));
    ASSERT_EQ(server_.Requests().size(), 1u);
    const std::string body = server_.Requests().back().body;
    EXPECT_EQ(body.find("under-wx-file") != std::string::npos, c.wxFileItemSent) << body;
    EXPECT_EQ(body.find("under-file") != std::string::npos, c.fileItemSent) << body;
    EXPECT_NE(body.find("<FileName>a.prt</FileName>"), std::string::npos) << body;
    if (!c.withItems) {
      const std::string expected = WideToUtf8(given).substr(std::string("<Request>").size());
      EXPECT_NE(body.find(expected), std::string::npos) << "posted as given: " << body;
    }
  }
}

// ---- failures ---------------------------------------------------------------------------------------------

TEST_F(MetadataUpdateTest, AFailedReplyIsReportedAndLeavesTheResultsUnset) {
  server_.Fail("RegisterHalvo", "E-TEST-REGISTER", "No Document 'X' revision 'A' to Update");
  ComPtr<CAddin2Xml> addin = Login();
  _bstr_t response;
  _variant_t names, headers;
  EXPECT_EQ(addin->UpdateMetaDataCompleteEdit(_bstr_t(Request().c_str()), VARIANT_TRUE, VARIANT_FALSE,
                                              response.GetAddress(), &names.GetVARIANT(), &headers.GetVARIANT()),
            E_FAIL);
  EXPECT_FALSE(response);
  EXPECT_EQ(names.vt, VT_EMPTY);
  EXPECT_EQ(headers.vt, VT_EMPTY);
  EXPECT_EQ(addin->GetLastCheckIn(), VARIANT_FALSE);  // a failed update ends the check-in
  EXPECT_EQ(Codes(addin.get()), std::vector<long>{40048});
  EXPECT_EQ(LastText(addin.get()), L"Server Action Error!\nNo Document 'X' revision 'A' to Update");

  // Without places for the results nothing is posted, and the early return writes no Leaving line.
  server_.ClearRequests();
  tracetest::TraceCapture trace;
  EXPECT_EQ(addin->UpdateMetaDataCompleteEdit(_bstr_t(Request().c_str()), VARIANT_FALSE, VARIANT_FALSE, nullptr,
                                              &names.GetVARIANT(), &headers.GetVARIANT()),
            E_POINTER);
  EXPECT_EQ(addin->GetLastCheckIn(), VARIANT_FALSE);
  EXPECT_EQ(trace.Take("CAddin2Xml::"),
            (std::vector<std::string>{"CAddin2Xml::UpdateMetaDataCompleteEdit: Entering"}));
  EXPECT_EQ(addin->UpdateCompleteEdit(_bstr_t(Request().c_str()), VARIANT_FALSE, VARIANT_FALSE, nullptr,
                                      &headers.GetVARIANT()),
            E_POINTER);
  EXPECT_EQ(trace.Take("CAddin2Xml::"), (std::vector<std::string>{"CAddin2Xml::Update: Entering"}));
  EXPECT_TRUE(MethodsPosted().empty());
}

// A transfer that fails gives the headers back as the server holds the files: not released by a
// check-in, still the user's after Register and unlock.
TEST_F(MetadataUpdateTest, AFailedTransferGivesTheHeadersBackAsTheServerReturnedThem) {
  // Large enough that the cut falls inside the body.
  hubtest::WriteFile(work_ / "housing.asm", std::string(256 * 1024, 'h'));
  server_.CutUploadsAfter(1024);
  struct Case {
    const char* name;
    VARIANT_BOOL checkIn, completeEdit;
  } cases[] = {{"check in", VARIANT_TRUE, VARIANT_FALSE}, {"register and unlock", VARIANT_FALSE, VARIANT_TRUE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script().Reset();
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    server_.ClearRequests();
    ComPtr<CAddin2Xml> addin = Login();
    Update u = Complete(addin.get(), Request(), c.checkIn, c.completeEdit);
    EXPECT_TRUE(FAILED(u.hr)) << std::hex << u.hr;
    EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"RegisterHalvo", "CreateDirectory"}));
    ASSERT_EQ(u.headers.size(), 2u);
    for (const Header& h : u.headers) {
      EXPECT_EQ(h.docStatus, L"UNDEFINED");  // not marked released
      EXPECT_FALSE(h.docKey.empty());
      EXPECT_EQ(h.editable, L"1");
      EXPECT_EQ(h.author, user_);
      EXPECT_EQ(Stored("Document", WideToUtf8(h.docKey), WideToUtf8(h.docRevision))->status, "UNDEFINED");
      auto dataset = StoredDataset(h);
      ASSERT_TRUE(dataset);
      EXPECT_EQ(dataset->lockedBy, "ann");
    }
  }
}

}  // namespace metadata_update_test
}  // namespace

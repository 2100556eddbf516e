// The file transfer and the single-file members against the stateful PDM test server over loopback:
// both roads (a folder of the session's server; the sites an update reply names, played by a second
// server), failed and refused transfers, the local-name rule, and a file larger than 2 GiB.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "Hubrelay/testsupport/TraceCapture.h"
#include "Hubrelay/testsupport/TransferTestSupport.h"
#include "testing/pdmserver/CheckOutHandlers.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/OleAuto/Strings.h"

namespace {
namespace file_transfer_test {

using namespace transfer_test;

// Builds on TransferTest with the order every transfer test needs. Register runs the metadata
// update, and only then does a Transfer of its reply pass the listed-file check of
// TransferFilesCompleteEdit, which refuses any reply file that no update request of the object
// listed. headers_ holds the headers of the latest registration only, so RegisteredHeader and the
// root that Transfer passes both refer to the last Register call.
class FileTransferTest : public TransferTest {
 protected:
  // Registers the files (the first the root) through the metadata update; the reply text.
  std::wstring Register(CAddin2Xml* addin, const std::vector<CadFile>& files, VARIANT_BOOL checkIn = VARIANT_TRUE) {
    // These are out-parameters of UpdateMetaDataCompleteEdit: the reply text that Transfer later
    // parses, the names, and the headers that are kept in headers_.
    _bstr_t response;
    _variant_t names, headers;
    const std::wstring request = RegistrationRequest(files);
    // The complete-edit flag of the registration is always VARIANT_FALSE here; only checkIn
    // varies. On failure the object's last error text is printed, so the reason shows in the test
    // log.
    EXPECT_EQ(addin->UpdateMetaDataCompleteEdit(_bstr_t(request.c_str()), checkIn, VARIANT_FALSE, response.GetAddress(),
                                                &names.GetVARIANT(), &headers.GetVARIANT()),
              S_OK)
        << WideToUtf8(LastText(addin));
    // This replaces the previous registration's headers instead of adding to them, so a second
    // Register in one test shifts what RegisteredHeader(0) means.
    headers_ = Items(headers);
    return response.str();
  }
  // An index past the end gives a default Header instead of failing. A test that got fewer headers
  // than it expected then compares against empty keys and fails there with a readable message.
  Header RegisteredHeader(size_t i) const { return i < headers_.size() ? ReadHeader(headers_[i]) : Header{}; }
  // Both flags default to false: by default there is no check-in and HalvoFileUpdate is used, not
  // the AndUnlock form.
  HRESULT Transfer(CAddin2Xml* addin, const std::wstring& reply, VARIANT_BOOL checkIn = VARIANT_FALSE,
                   VARIANT_BOOL completeEdit = VARIANT_FALSE) {
    // The root header is the first registered one, or empty when none. TransferFilesCompleteEdit
    // reads it only when checkIn is exactly VARIANT_TRUE and every file reached the server.
    const std::wstring root = headers_.empty() ? std::wstring() : headers_.front();
    return addin->TransferFilesCompleteEdit(_bstr_t(reply.c_str()), _bstr_t(root.c_str()), checkIn, completeEdit);
  }
  // A reply with the given FILE elements, as a server would send it.
  static std::string FileElement(const std::string& key, const std::string& name, const std::string& clientPath,
                                 const std::string& action = "Create", const std::string& site = {}) {
    // `site` is pasted right after "<FILE", so it must begin with a space and hold only
    // attributes. ParseTransferRows reads Server, Port and FullPath from there, and from DATASET
    // only _ACTION, DSET_KEY, REVISION, DSET_NAME and _CLIENT_PATH. DOC, LOCKED_BY and _FILE_NO
    // are carried but not read, and no value is escaped.
    return "<FILE" + site + "><DOC><DOC_KEY>D-" + key +
           "</DOC_KEY><REVISION>A</REVISION><STATUS>UNDEFINED</STATUS></DOC>" + "<DATASET><DSET_KEY>" + key +
           "</DSET_KEY><REVISION>1</REVISION><DSET_NAME>" + name + "</DSET_NAME><LOCKED_BY>ann</LOCKED_BY><_ACTION>" +
           action + "</_ACTION><_CLIENT_PATH>" + clientPath + "</_CLIENT_PATH><_FILE_NO>0</_FILE_NO></DATASET></FILE>";
  }
  static std::wstring Reply(const std::string& files) {
    // The FILE elements go before an echoed request, wrapped as an OK reply by the test server's
    // helper.
    return Utf8ToWide(pdmserver::OkReply(files + "<Request><Method><Name>RegisterHalvo</Name></Method></Request>"));
  }

  // These are header texts, not parsed Headers; RegisteredHeader reads one on demand.
  std::vector<std::wstring> headers_;
};

// ---- the session road --------------------------------------------------------------------------------

TEST_F(FileTransferTest, UploadsEveryFileIntoOneFolderAndRegistersThemInOneRequest) {
  // The three files are registered in this order, and the check below pairs header i with
  // bytes[i]. The test therefore relies on the headers coming back in registration order.
  const std::wstring a = WorkFile("a.asm", "A"), b = WorkFile("b.prt", "B"), c = WorkFile("c.prt", "C");
  ComPtr<CAddin2Xml> addin = Login();
  // The registration is made without check-in, so that check-in cannot add a request to the
  // transfer's list below.
  const std::wstring reply = Register(addin.get(), {{a, L"Assembly"}, {b, L"Part"}, {c, L"Part"}}, VARIANT_FALSE);
  // Requests are cleared so that MethodsPosted shows only what the transfer itself sent.
  server_.ClearRequests();
  // Complete edit is VARIANT_TRUE with no check-in. Expected: one CreateDirectory, one upload per
  // row into directory + name, then one registering request named ...AndUnlock.
  ASSERT_EQ(Transfer(addin.get(), reply, VARIANT_FALSE, VARIANT_TRUE), S_OK) << WideToUtf8(LastText(addin.get()));
  // One folder, three uploads, one registering request that also unlocks (complete edit).
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateDirectory", "HalvoFileUpdateAndUnlock"}));
  EXPECT_EQ(Uploads(), 3u);
  const char* bytes[] = {"A", "B", "C"};
  for (size_t i = 0; i < 3; ++i) {
    Header h = RegisteredHeader(i);
    EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>(bytes[i]));
    auto dataset = Stored("Dataset", WideToUtf8(h.datasetKey), WideToUtf8(h.datasetRevision));
    ASSERT_TRUE(dataset);
    // The unlocking form of the request leaves each dataset with no locker.
    EXPECT_EQ(dataset->lockedBy, "");
  }
  // The request named each file by key, version and name (escaped values).
  const std::string body = server_.Requests().back().body;
  // The folder from CreateDirectory comes back as the Directory parameter. RequestCreateDirectory
  // appends a backslash, so only the start of the value is checked.
  EXPECT_NE(body.find("<PARAMS><PARAMS id=\"Directory\" value=\"transfer/"), std::string::npos) << body;
  // FILE.FILE_NAME carries row.name, which is the reply's DSET_NAME as it stands.
  EXPECT_NE(body.find("id=\"FILE.FILE_NAME\" value=\"B.PRT\""), std::string::npos) << body;
}

// A dataset whose _ACTION is "Open" is dropped in ParseTransferRows before the listed-file check
// ever sees it. The rows then come out empty, so TransferRows is not called at all: there is no
// CreateDirectory, and result stays S_OK, which lets the check-in run.
TEST_F(FileTransferTest, DatasetsMerelyOpenedAreNotSentAndTheCheckInStillRuns) {
  const std::wstring a = WorkFile("a.asm", "A");
  ComPtr<CAddin2Xml> addin = Login();
  Register(addin.get(), {{a, L"Assembly"}});
  Header h = RegisteredHeader(0);
  server_.ClearRequests();
  // The client path here plays no part, because the Open row never reaches IsListedLocalFile.
  const std::wstring reply = Reply(FileElement(WideToUtf8(h.datasetKey), "A.ASM", "C:/work/", "Open"));
  EXPECT_EQ(Transfer(addin.get(), reply, VARIANT_TRUE), S_OK);
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"HalvoCheckIn"}));
  EXPECT_EQ(Uploads(), 0u);
}

// VARIANT_BOOL(1) is non-zero but not VARIANT_TRUE (-1). The check-in test is an equality with
// VARIANT_TRUE, so no HalvoCheckIn is posted even though Register defaulted to check-in.
TEST_F(FileTransferTest, OnlyAFlagOfExactlyTrueChecksIn) {
  const std::wstring a = WorkFile("a.asm", "A");
  ComPtr<CAddin2Xml> addin = Login();
  const std::wstring reply = Register(addin.get(), {{a, L"Assembly"}});
  server_.ClearRequests();
  EXPECT_EQ(Transfer(addin.get(), reply, VARIANT_BOOL(1)), S_OK);
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateDirectory", "HalvoFileUpdate"}));
}

// Any non-zero complete-edit flag unlocks (not only VARIANT_TRUE); 0 does not.
TEST_F(FileTransferTest, AnyNonZeroCompleteEditFlagRegistersWithUnlock) {
  ComPtr<CAddin2Xml> addin = Login();
  const struct {
    VARIANT_BOOL flag;
    const char* method;
  } cases[] = {{VARIANT_TRUE, "HalvoFileUpdateAndUnlock"}, {VARIANT_BOOL(1), "HalvoFileUpdateAndUnlock"},
               {VARIANT_FALSE, "HalvoFileUpdate"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    // Each case writes its own file (flag1.prt, flag2.prt, …), so each registration makes a fresh
    // dataset instead of reusing the previous one.
    const std::wstring path = WorkFile("flag" + std::to_string(++n) + ".prt", "bytes");
    const std::wstring reply = Register(addin.get(), {{path, L"Part"}}, VARIANT_FALSE);
    server_.ClearRequests();
    ASSERT_EQ(Transfer(addin.get(), reply, VARIANT_FALSE, c.flag), S_OK) << WideToUtf8(LastText(addin.get()));
    EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateDirectory", c.method}));
  }
}

// The local file is the reply's _CLIENT_PATH followed directly by DSET_NAME: a folder without a
// separator at its end is joined as it stands.
TEST_F(FileTransferTest, AClientPathWithoutASeparatorIsJoinedToTheNameAsItIs) {
  // This is the only listed file: the reply below names "C:/work/sub" + "a.asm", and the two
  // strings join with nothing between them into ".../suba.asm".
  const std::wstring joined = WorkFile("suba.asm", "joined as it is");
  WorkFile("a.asm", "not this one");
  // These two decoys are what a path join that added a separator, or ignored the folder, would
  // pick up instead.
  hubtest::WriteFile(work_ / "sub" / "a.asm", "nor this one");
  ComPtr<CAddin2Xml> addin = Login();
  Register(addin.get(), {{joined, L"Assembly"}});
  Header h = RegisteredHeader(0);
  server_.ClearRequests();
  // namedPath is clientPath + row.name with no separator added, so it resolves to suba.asm, which
  // passes the listed-file check.
  const std::wstring reply = Reply(FileElement(WideToUtf8(h.datasetKey), "a.asm", "C:/work/sub"));
  ASSERT_EQ(Transfer(addin.get(), reply), S_OK) << WideToUtf8(LastText(addin.get()));
  ASSERT_EQ(Uploads(), 1u);
  // The body size of the last PUT is taken as the uploaded file's size.
  std::uintmax_t sent = 0;
  for (const pdmserver::ReceivedRequest& r : server_.Requests())
    if (r.httpMethod == "PUT") sent = r.bodySize;
  // "joined as it is" is 15 bytes. Neither decoy has that length, so the match proves which file
  // went up.
  EXPECT_EQ(sent, std::string("joined as it is").size());
}

// ---- failures ----------------------------------------------------------------------------------------

TEST_F(FileTransferTest, AnUploadCutMidBodyStopsTheTransferAndTheCheckIn) {
  // The first file is 256 KiB, so the cut at 64 KiB below falls inside its body.
  const std::wstring a = WorkFile("a.asm", std::string(256 * 1024, 'a')), b = WorkFile("b.prt", "B");
  ComPtr<CAddin2Xml> addin = Login();
  const std::wstring reply = Register(addin.get(), {{a, L"Assembly"}, {b, L"Part"}});
  server_.ClearRequests();
  server_.CutUploadsAfter(64 * 1024);
  // The poster shows its own box on a failed upload, and the script answers it so the test does
  // not block.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));  // the poster's box
  HRESULT hr = Transfer(addin.get(), reply, VARIANT_TRUE);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  // The first upload failed: nothing more went up, nothing was registered or checked in.
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateDirectory"}));
  EXPECT_EQ(Uploads(), 1u);
  Header h = RegisteredHeader(0);
  EXPECT_FALSE(StoredBytes(h.datasetKey, h.datasetRevision));
  // The document stays UNDEFINED because the check-in only runs when result is S_OK.
  EXPECT_EQ(Stored("Document", WideToUtf8(h.docKey), WideToUtf8(h.docRevision))->status, "UNDEFINED");
}

TEST_F(FileTransferTest, AReplyNamingAnotherLocalFileIsRefusedBeforeAnythingMoves) {
  const std::wstring a = WorkFile("a.asm", "A");
  // This file lies outside the work folder, so no registration of this session listed it.
  hubtest::WriteFile(local_ / "secret" / "id.key", "private");
  ComPtr<CAddin2Xml> addin = Login();
  Register(addin.get(), {{a, L"Assembly"}});
  Header h = RegisteredHeader(0);
  server_.ClearRequests();
  // The dataset key does not matter to the check, which compares only _CLIENT_PATH + DSET_NAME.
  const std::string key = WideToUtf8(h.datasetKey);
  struct Case {
    const char* what;
    std::string files;
  } cases[] = {
      {"another folder", FileElement(key, "id.key", "C:/secret/")},
      {"a climb out of the listed folder", FileElement(key, "../secret/id.key", "C:/work/")},
      {"a listed file and an unlisted one",
       FileElement(key, "A.ASM", "C:/work/") + FileElement("OTHER", "id.key", "C:/secret/")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows are checked before TransferRows runs. A single unlisted row therefore stops even
    // the listed A.ASM of the third case, and "../" is resolved to the native path before the
    // comparison, so a climb out of the work folder does not match the listed key.
    EXPECT_EQ(Transfer(addin.get(), Reply(c.files), VARIANT_TRUE), E_ACCESSDENIED);
    // Nothing was posted, not even CreateDirectory, because the refusal throws before
    // TransferRows.
    EXPECT_TRUE(MethodsPosted().empty());
    EXPECT_EQ(Uploads(), 0u);
    EXPECT_EQ(Codes(addin.get()).back(), 40048);
    EXPECT_NE(LastText(addin.get()).find(L"no update request of this session listed"), std::wstring::npos);
  }
}

TEST_F(FileTransferTest, AFailedRegisteringReplyIsReportedAndSkipsTheCheckIn) {
  const std::wstring a = WorkFile("a.asm", "A");
  ComPtr<CAddin2Xml> addin = Login();
  const std::wstring reply = Register(addin.get(), {{a, L"Assembly"}});
  server_.ClearRequests();
  // The uploads succeed; only the registering reply fails. CheckServerResponseText throws, so the
  // check-in after TransferRows is skipped.
  server_.Fail("HalvoFileUpdate", "E-TEST-FULL", "The file store is full");
  EXPECT_EQ(Transfer(addin.get(), reply, VARIANT_TRUE), E_FAIL);
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateDirectory", "HalvoFileUpdate"}));
  EXPECT_EQ(Codes(addin.get()).back(), 40048);
  // The text is the server's own message as the response check reports it, not the fallback "The
  // files were not transferred to the server."
  EXPECT_EQ(LastText(addin.get()), L"Server Action Error!\nThe file store is full");
}

TEST_F(FileTransferTest, ADirectoryReplyWithoutAUsableFolderSendsNothing) {
  const std::wstring a = WorkFile("a.asm", "A");
  ComPtr<CAddin2Xml> addin = Login();
  const std::wstring reply = Register(addin.get(), {{a, L"Assembly"}});
  // There are three refusals in RequestCreateDirectory: no Directory element, an empty one, and
  // one 256 characters long, one past kMaxDirectory. The first gets the "names no folder" text,
  // while the other two find a node and get the length text.
  const std::vector<std::string> results = {"", "<Directory></Directory>",
                                            "<Directory>" + std::string(256, 'd') + "</Directory>"};
  for (const std::string& result : results) {
    server_.ClearRequests();
    // The same registration reply is reused for every case, since each refusal throws before any
    // upload or registering request.
    server_.AnswerResult("CreateDirectory", result);
    EXPECT_EQ(Transfer(addin.get(), reply, VARIANT_TRUE), E_FAIL) << result;
    EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateDirectory"}));
    EXPECT_EQ(Uploads(), 0u);
  }
}

// ---- the multi-site road -------------------------------------------------------------------------------

class MultiSiteTest : public FileTransferTest {
 protected:
  // A second stateful server plays the file site, and the session server's store is told to name
  // it in its replies. The store is changed under the store's own lock.
  void SetUp() override {
    FileTransferTest::SetUp();
    site_.Start();
    std::lock_guard lock(server_.StoreMutex());
    server_.GetStore().SetFileSite(pdmserver::Store::Site{site_.Host(), site_.Port()});
  }
  // The site stops before the base teardown stops the session server.
  void TearDown() override {
    site_.Stop();
    FileTransferTest::TearDown();
  }
  ComPtr<CAddin2Xml> LoginMultiSite() {
    // TransferRows chooses the multi-site road from IsHttp63AdapterMode, so the mode has to be set
    // before the object and its poster exist.
    hubrelay::SetHttp63AdapterMode(true);  // the poster is made for the adapter of this mode
    return Login();
  }
  pdmserver::PdmServer site_{[] {
    pdmserver::Options o;
    o.mode = pdmserver::Mode::Stateful;
    return o;
  }()};
};

TEST_F(MultiSiteTest, FilesGoToTheSiteTheReplyNamesAndTheSessionServerRecordsThem) {
  const std::wstring a = WorkFile("a.asm", "on site two"), b = WorkFile("b.prt", "B too");
  ComPtr<CAddin2Xml> addin = LoginMultiSite();
  const std::wstring reply = Register(addin.get(), {{a, L"Assembly"}, {b, L"Part"}});
  server_.ClearRequests();
  ASSERT_EQ(Transfer(addin.get(), reply, VARIANT_TRUE, VARIANT_TRUE), S_OK) << WideToUtf8(LastText(addin.get()));
  // On this road there is no CreateDirectory. SetUpToDateFile registers the files, and then the
  // check-in runs because every upload returned S_OK.
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"SetUpToDateFile", "HalvoCheckIn"}));
  // Every byte went to the site the reply named. The session server received none.
  EXPECT_EQ(Uploads(), 0u);
  EXPECT_EQ(Uploads(&site_), 2u);
  // AddParam adds the UNLOCK parameter after the IN_OBJECT elements. With complete edit on, its
  // value is "Yes", and the empty inner element is serialised self-closing.
  EXPECT_NE(server_.Requests().front().body.find("<PARAMS><PARAMS id=\"UNLOCK\" value=\"Yes\"/></PARAMS>"),
            std::string::npos);
  const char* bytes[] = {"on site two", "B too"};
  for (size_t i = 0; i < 2; ++i) {
    Header h = RegisteredHeader(i);
    EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision, &site_), std::optional<std::string>(bytes[i]));
    // Each file's bytes are on the site and not on the session server.
    EXPECT_FALSE(StoredBytes(h.datasetKey, h.datasetRevision));  // not on the session's server
  }
}

// The parameter uses the same != VARIANT_FALSE test as the session road, so VARIANT_BOOL(1) gives
// "Yes".
TEST_F(MultiSiteTest, TheUnlockParameterFollowsAnyNonZeroCompleteEditFlag) {
  ComPtr<CAddin2Xml> addin = LoginMultiSite();
  const struct {
    VARIANT_BOOL flag;
    const char* param;
  } cases[] = {{VARIANT_BOOL(1), "<PARAMS id=\"UNLOCK\" value=\"Yes\"/>"},
               {VARIANT_FALSE, "<PARAMS id=\"UNLOCK\" value=\"No\"/>"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    const std::wstring path = WorkFile("site" + std::to_string(++n) + ".prt", "bytes");
    const std::wstring reply = Register(addin.get(), {{path, L"Part"}}, VARIANT_FALSE);
    server_.ClearRequests();
    ASSERT_EQ(Transfer(addin.get(), reply, VARIANT_FALSE, c.flag), S_OK) << WideToUtf8(LastText(addin.get()));
    EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"SetUpToDateFile"}));
    EXPECT_NE(server_.Requests().front().body.find(c.param), std::string::npos) << server_.Requests().front().body;
  }
}

// A reply without a Port for a file's site means port 8080. The site is played by a server on that
// port; when the port is taken on this machine the test cannot run.
TEST_F(MultiSiteTest, ASiteWithoutAPortIsReachedOn8080) {
  // The port is fixed at 8080 here, unlike the other servers. If that port is taken, Start throws
  // and the test is skipped instead of failing.
  pdmserver::Options options;
  options.mode = pdmserver::Mode::Stateful;
  options.port = 8080;
  pdmserver::PdmServer eighty(options);
  try {
    eighty.Start();
  } catch (const std::runtime_error& e) {
    GTEST_SKIP() << "port 8080 is in use: " << e.what();
  }
  const std::wstring a = WorkFile("a.asm", "to port 8080");
  ComPtr<CAddin2Xml> addin = LoginMultiSite();
  Register(addin.get(), {{a, L"Assembly"}});
  Header h = RegisteredHeader(0);
  server_.ClearRequests();
  // There is no Port attribute, so row.port is the empty string from value_or, and the poster
  // alone decides where that goes.
  const std::string site = " Server=\"" + eighty.Host() + "\" FullPath=\"site/a.bin\"";
  const std::wstring reply = Reply(FileElement(WideToUtf8(h.datasetKey), "a.asm", "C:/work/", "Create", site));
  // The result is not checked. The test asserts only where the PUT arrived: on the 8080 server, at
  // the reply's FullPath, and on neither other server.
  Transfer(addin.get(), reply);
  std::vector<std::string> puts;
  for (const pdmserver::ReceivedRequest& r : eighty.Requests())
    if (r.httpMethod == "PUT") puts.push_back(r.remotePath);
  EXPECT_EQ(puts, std::vector<std::string>{"site/a.bin"});
  EXPECT_EQ(Uploads(&site_), 0u);
  EXPECT_EQ(Uploads(), 0u);
  // Stop is reached even if an expectation failed, since EXPECT does not leave the test.
  eighty.Stop();
}

TEST_F(MultiSiteTest, AFailedUploadIsReportedWithItsSiteAndStopsTheRest) {
  // The first file is 128 KiB, so the site's cut at 1 KiB breaks the first upload.
  const std::wstring a = WorkFile("a.asm", std::string(128 * 1024, 'a')), b = WorkFile("b.prt", "B");
  ComPtr<CAddin2Xml> addin = LoginMultiSite();
  const std::wstring reply = Register(addin.get(), {{a, L"Assembly"}, {b, L"Part"}});
  server_.ClearRequests();
  site_.CutUploadsAfter(1024);
  EXPECT_TRUE(FAILED(Transfer(addin.get(), reply, VARIANT_TRUE)));
  // The loop breaks on that row, so FilesUpdateToSite and the check-in never post.
  EXPECT_TRUE(MethodsPosted().empty());  // no SetUpToDateFile, no check-in
  EXPECT_EQ(Uploads(&site_), 1u);
  ASSERT_FALSE(Codes(addin.get()).empty());
  // 40055 is reported with the row's local path, server, port, full path and the poster's error
  // text. The check below finds the server and port in that text.
  EXPECT_EQ(Codes(addin.get()).back(), 40055);
  const std::wstring text = LastText(addin.get());
  EXPECT_NE(text.find(L"(Server=" + Utf8ToWide(site_.Host()) + L",Port=" + std::to_wstring(site_.Port())),
            std::wstring::npos)
      << WideToUtf8(text);
}

// The site answers the climbing FullPath with HTTP 400. UploadFileToSite returns that status,
// which is not S_OK, so the loop stops. 400 is positive, so SUCCEEDED(400) holds, and
// TransferFilesCompleteEdit therefore turns it into E_FAIL instead of handing back a success code.
TEST_F(MultiSiteTest, ASiteRefusingWithAnHttpStatusIsAFailureNotASuccessCode) {
  const std::wstring a = WorkFile("a.asm", "A");
  ComPtr<CAddin2Xml> addin = LoginMultiSite();
  Register(addin.get(), {{a, L"Assembly"}});
  Header h = RegisteredHeader(0);
  server_.ClearRequests();
  // The site refuses a path that climbs out of its file store with HTTP 400.
  const std::string site =
      " Server=\"" + site_.Host() + "\" Port=\"" + std::to_string(site_.Port()) + "\" FullPath=\"../outside.bin\"";
  HRESULT hr = Transfer(addin.get(), Reply(FileElement(WideToUtf8(h.datasetKey), "A.ASM", "C:/work/", "Create", site)),
                        VARIANT_TRUE);
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_TRUE(MethodsPosted().empty());
  EXPECT_EQ(Codes(addin.get()).back(), 40055);
}

TEST_F(MultiSiteTest, TheUpToDateRequestAndItsReplyAreLoggedAsEntriesWithoutTheSession) {
  // The object log is written when the folder "Wrenlox/" lies under TMP.
  tracetest::TraceCapture capture(/*keepTmp=*/true);
  const std::wstring a = WorkFile("a.asm", "A");
  ComPtr<CAddin2Xml> addin = LoginMultiSite();
  ASSERT_TRUE(addin->GetObjectLog().IsOpen());
  const std::wstring reply = Register(addin.get(), {{a, L"Assembly"}}, VARIANT_FALSE);
  server_.ClearRequests();
  // A reply that echoes the request with a session block in it.
  const std::string answer =
      pdmserver::OkReply("<Request><Session><Ticket>SECRET-TICKET</Ticket></Session><Method><Name>SetUpToDateFile"
                         "</Name></Method></Request>");
  // The reply carries a Session block, as if it echoed a request. FilesUpdateToSite passes the
  // reply text through MaskSessionBlocks before writing it to the log.
  server_.Answer("SetUpToDateFile", answer);
  ASSERT_EQ(Transfer(addin.get(), reply), S_OK) << WideToUtf8(LastText(addin.get()));

  const std::string bytes = hubtest::ReadFile(WideToUtf8(addin->GetObjectLog().Path()));
  ASSERT_GE(bytes.size(), 2u);
  // The log is UTF-16LE and begins with a two-byte order mark.
  const std::wstring log = Utf16LeToWide(std::string_view(bytes).substr(2));  // after the byte-order mark

  // Each Entry text already ends in "\n" and the log adds CR LF after it, so consecutive entries
  // are joined by "\n\r\n".
  EXPECT_NE(log.find(L"Start CAddin2Xml::FilesUpdateToSite\n\r\nBefore sending request\n\r\nSend request - <Request>"),
            std::wstring::npos);
  const std::size_t request = log.find(L"Send request - ");
  const std::size_t result = log.find(L"Send result  - ");
  const std::size_t end = log.find(L"hRes =0\n\r\n");
  ASSERT_NE(request, std::wstring::npos);
  ASSERT_NE(result, std::wstring::npos);
  ASSERT_NE(end, std::wstring::npos);
  // Each text is an entry of its own, ending in a line end before the entry's CR LF: the request as
  // the hub built it (what the server got, less the session block the poster put in).
  ASSERT_EQ(server_.Requests().size(), 1u);
  std::string body = server_.Requests().front().body;
  // The poster inserts this session block into what it sends. The text FilesUpdateToSite logs is
  // document.Xml() from before that, so the block is removed from the body before the two are
  // compared.
  const std::string session = "<Session><User>ann</User></Session>";
  ASSERT_NE(body.find(session), std::string::npos);
  body.erase(body.find(session), session.size());
  // The serialised request ends in the DOM's CR LF after its root element; the poster sends it
  // without.
  EXPECT_EQ(log.substr(request, result - request), L"Send request - " + Utf8ToWide(body) + L"\r\n\n\r\n");
  std::string masked = answer;
  const std::string echoed = "<Session><Ticket>SECRET-TICKET</Ticket></Session>";
  // The masked form replaces the whole echoed Session element with the comment that
  // MaskSessionBlocks writes.
  masked.replace(masked.find(echoed), echoed.size(), "<!-- session block hidden -->");
  EXPECT_EQ(log.substr(result, end - result), L"Send result  - " + Utf8ToWide(masked) + L"\n\r\n");
  EXPECT_EQ(log.find(L"SECRET-TICKET"), std::wstring::npos) << "the echoed session block is not logged";
}

// ---- single files --------------------------------------------------------------------------------------

class SingleFileTest : public FileTransferTest {
 protected:
  // A registered, uploaded file: its header.
  Header Registered(CAddin2Xml* addin, const std::string& name, const std::string& bytes) {
    // Each Registered call registers without check-in, transfers, and then clears requests, so the
    // member under test starts with an empty request list.
    const std::wstring path = WorkFile(name, bytes);
    const std::wstring reply = Register(addin, {{path, L"Part"}}, VARIANT_FALSE);
    EXPECT_EQ(Transfer(addin, reply), S_OK);
    server_.ClearRequests();
    return RegisteredHeader(0);
  }
  // The member returns S_OK whether or not the file moved; the outcome is in the VARIANT_BOOL it
  // fills, which starts false here.
  VARIANT_BOOL Upload(CAddin2Xml* addin, const Header& h, const std::wstring& localPath,
                      VARIANT_BOOL completeEdit = VARIANT_FALSE) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(addin->UploadFile(_bstr_t(h.datasetKey.c_str()), _bstr_t(h.datasetRevision.c_str()),
                                _bstr_t(h.datasetName.c_str()), _bstr_t(localPath.c_str()), completeEdit, &ok),
              S_OK);
    return ok;
  }
  VARIANT_BOOL Download(CAddin2Xml* addin, const Header& h, const std::wstring& localPath) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(addin->DownloadFile(_bstr_t(h.datasetKey.c_str()), _bstr_t(h.datasetRevision.c_str()),
                                  _bstr_t(h.datasetName.c_str()), _bstr_t(localPath.c_str()), &ok),
              S_OK);
    return ok;
  }
  // The answer to the download's overwrite question.
  static ui::Step Overwrite(int button) {
    return ui::Step::Press(ui::Expect::Dialog(hubrelay::IDD_MESSAGE_BOX), button);
  }
  // Turns on the user's preference that keeps Office files under their concatenated names.
  static void KeepConcatenatedNames(CAddin2Xml* addin) {
    // There is a single row of three BSTR cells. IsConcatenateItemIDAllFiles reads only whether
    // the value begins with '1', and only for vendor "MO".
    std::wstring cells[] = {L"ConcatenateItemIDAllFiles", L"1", L"USER"};
    _variant_t prefs;
    CDpOleVariant2Dim(&prefs.GetVARIANT(), cells, 1, 3, VT_BSTR);
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(addin->SetWorkingPreferences(prefs, &ok), S_OK);
  }
  // The local name a header's file is kept under with that preference on: the dataset's key,
  // revision and name joined by "_".
  static std::string ConcatenatedName(const Header& h) {
    // This is ConcatenatedLocalName without the folder: key, "_", revision, "_", name.
    return WideToUtf8(h.datasetKey + L"_" + h.datasetRevision + L"_" + h.datasetName);
  }
};

TEST_F(SingleFileTest, UploadAndDownloadOnTheSessionRoad) {
  ComPtr<CAddin2Xml> addin = Login();
  Header h = Registered(addin.get(), "p.prt", "first");
  // A new copy goes up and is registered (unlocking with complete edit).
  const std::wstring edited = WorkFile("edited.prt", "second");
  EXPECT_EQ(Upload(addin.get(), h, edited, VARIANT_TRUE), VARIANT_TRUE) << WideToUtf8(LastText(addin.get()));
  // An upload of one file on the session road takes the same two steps as a transfer: a folder,
  // then a registering request.
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateDirectory", "HalvoFileUpdateAndUnlock"}));
  EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>("second"));
  // And comes back down into a new local file.
  server_.ClearRequests();
  fs::create_directories(local_ / "down");
  // "C:\\down\\p.prt" is the path the add-in is given. The test reads the same file back through
  // local_/down.
  EXPECT_EQ(Download(addin.get(), h, L"C:\\down\\p.prt"), VARIANT_TRUE) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(hubtest::ReadFile(local_ / "down" / "p.prt"), "second");
  // The download also asks for a folder first, and posts nothing else.
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateDirectory"}));
}

TEST_F(SingleFileTest, AFailedUploadRegistersNothing) {
  ComPtr<CAddin2Xml> addin = Login();
  Header h = Registered(addin.get(), "p.prt", "first");
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));  // the poster's box
  // The local file does not exist, so the upload fails in the poster, which shows its box. The
  // registering request is never sent and the stored bytes stay "first".
  EXPECT_EQ(Upload(addin.get(), h, L"C:\\work\\missing.prt"), VARIANT_FALSE);
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"CreateDirectory"}));
  EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>("first"));
}

TEST_F(SingleFileTest, AnInterruptedDownloadLeavesTheEarlierFileAsItWas) {
  ComPtr<CAddin2Xml> addin = Login();
  // The file is 200 KiB, so the cut after 1000 bytes falls mid-body.
  Header h = Registered(addin.get(), "p.prt", std::string(200 * 1024, 'n'));
  hubtest::WriteFile(local_ / "down" / "p.prt", "earlier");
  server_.CutDownloadsAfter(1000);
  Script().Then(Overwrite(hubrelay::IDC_MSGBOX_BUTTON1));  // Yes
  EXPECT_EQ(Download(addin.get(), h, L"C:\\down\\p.prt"), VARIANT_FALSE);
  // The earlier local copy survives a download that broke off after the user said Yes.
  EXPECT_EQ(hubtest::ReadFile(local_ / "down" / "p.prt"), "earlier");
  EXPECT_EQ(Codes(addin.get()).back(), 40059);
}

// A local copy that is read-only (a view left it so): Yes fetches the server's copy in its place;
// a download cut after the Yes keeps the copy as it was, read-only, and is reported.
TEST_F(SingleFileTest, AReadOnlyLocalCopyIsReplacedOnYesAndKeptAsItWasWhenTheDownloadFails) {
  ComPtr<CAddin2Xml> addin = Login();
  Header h = Registered(addin.get(), "p.prt", std::string(200 * 1024, 's'));
  const fs::path local = local_ / "down" / "p.prt";
  const std::wstring wide = Utf8ToWide(local.string());
  struct Case {
    const char* what;
    bool cut;
    VARIANT_BOOL expected;
    bool replaced;
  } cases[] = {{"cut", true, VARIANT_FALSE, false}, {"whole", false, VARIANT_TRUE, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case may have left the file read-only, and it has to be made writable before
    // the test can rewrite it.
    if (fs::exists(local)) {
      ASSERT_TRUE(SetFileAttributes(wide, FILE_ATTRIBUTE_NORMAL));
    }
    hubtest::WriteFile(local, "earlier");
    ASSERT_TRUE(SetFileAttributes(wide, FILE_ATTRIBUTE_READONLY));
    // The last error is read and discarded with null out-pointers. The "whole" case then expects
    // Codes to be empty, so it depends on this call.
    addin->GetLastError(nullptr, nullptr, nullptr);
    // std::nullopt turns the cut off for the "whole" case.
    server_.CutDownloadsAfter(c.cut ? std::optional<std::uintmax_t>(1000) : std::nullopt);
    Script().Then(Overwrite(hubrelay::IDC_MSGBOX_BUTTON1));  // Yes
    EXPECT_EQ(Download(addin.get(), h, L"C:\\down\\p.prt"), c.expected) << WideToUtf8(LastText(addin.get()));
    // No steps are left, which shows the question was asked exactly once in each case.
    EXPECT_EQ(Script().PendingSteps(), 0u);
    if (c.replaced) {
      EXPECT_EQ(hubtest::ReadFile(local), std::string(200 * 1024, 's'));
      EXPECT_TRUE(Codes(addin.get()).empty());
    } else {
      EXPECT_EQ(hubtest::ReadFile(local), "earlier");
      EXPECT_EQ(GetFileAttributes(wide), FILE_ATTRIBUTE_READONLY) << "read-only as it was";
      ASSERT_FALSE(Codes(addin.get()).empty());
      EXPECT_EQ(Codes(addin.get()).back(), 40059);
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(local_ / "down")) names.push_back(e.path().filename().string());
    // A cut download must not leave a temporary or partial file beside the original.
    EXPECT_EQ(names, std::vector<std::string>{"p.prt"}) << "no partial or temporary file is left";
  }
  // The read-only attribute is cleared so that the fixture can delete the folder afterwards.
  SetFileAttributes(wide, FILE_ATTRIBUTE_NORMAL);
}

TEST_F(SingleFileTest, TheOverwriteQuestionDecidesOnTheSessionRoad) {
  ComPtr<CAddin2Xml> addin = Login();
  Header h = Registered(addin.get(), "p.prt", "server copy");
  struct Case {
    int button;
    VARIANT_BOOL expected;
    const char* local;
  } cases[] = {{hubrelay::IDC_MSGBOX_BUTTON2, VARIANT_FALSE, "mine"},
               {hubrelay::IDC_MSGBOX_BUTTON1, VARIANT_TRUE, "server copy"}};
  for (const Case& c : cases) {
    hubtest::WriteFile(local_ / "down" / "p.prt", "mine");
    Script().Then(Overwrite(c.button));
    // BUTTON2 keeps the local copy and reports the download as not done, with no error. BUTTON1
    // replaces it with the server's copy.
    EXPECT_EQ(Download(addin.get(), h, L"C:\\down\\p.prt"), c.expected) << c.button;
    EXPECT_EQ(hubtest::ReadFile(local_ / "down" / "p.prt"), c.local);
  }
  // "No to All": asked once; the file, and the next download of it, stay as they are.
  hubtest::WriteFile(local_ / "down" / "p.prt", "mine");
  // Only one step is scripted for two downloads. The second must not ask at all, and the pending
  // and failure checks below prove that.
  Script().Then(Overwrite(hubrelay::IDC_MSGBOX_BUTTON5));
  for (const char* download : {"answered", "remembered"}) {
    EXPECT_EQ(Download(addin.get(), h, L"C:\\down\\p.prt"), VARIANT_FALSE) << download;
    EXPECT_EQ(hubtest::ReadFile(local_ / "down" / "p.prt"), "mine") << download;
  }
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(Script().Failures().empty());
  // Declining to overwrite leaves no error code.
  EXPECT_TRUE(Codes(addin.get()).empty()) << WideToUtf8(LastText(addin.get()));  // No is no failure
}

TEST_F(MultiSiteTest, SingleFilesGoWhereTheLocationReplySays) {
  ComPtr<CAddin2Xml> addin = LoginMultiSite();
  const std::wstring path = WorkFile("p.prt", "first");
  const std::wstring reply = Register(addin.get(), {{path, L"Part"}}, VARIANT_FALSE);
  ASSERT_EQ(Transfer(addin.get(), reply), S_OK);
  Header h = RegisteredHeader(0);
  server_.ClearRequests();
  VARIANT_BOOL ok = VARIANT_FALSE;
  const std::wstring edited = WorkFile("edited.prt", "second");
  ASSERT_EQ(addin->UploadFile(_bstr_t(h.datasetKey.c_str()), _bstr_t(h.datasetRevision.c_str()),
                              _bstr_t(h.datasetName.c_str()), _bstr_t(edited.c_str()), VARIANT_TRUE, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << WideToUtf8(LastText(addin.get()));
  // On this road a single-file upload first asks the session server where the file lies, then
  // uploads there, then registers with SetUpToDateFile. CreateDirectory is not used.
  EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"GetFileLocation", "SetUpToDateFile"}));
  EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision, &site_), std::optional<std::string>("second"));
  // The last request is SetUpToDateFile, and complete edit VARIANT_TRUE gives UNLOCK "Yes".
  EXPECT_NE(server_.Requests().back().body.find("id=\"UNLOCK\" value=\"Yes\""), std::string::npos);

  ok = VARIANT_FALSE;
  fs::create_directories(local_ / "down");
  ASSERT_EQ(addin->DownloadFile(_bstr_t(h.datasetKey.c_str()), _bstr_t(h.datasetRevision.c_str()),
                                _bstr_t(h.datasetName.c_str()), _bstr_t(L"C:\\down\\p.prt"), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(hubtest::ReadFile(local_ / "down" / "p.prt"), "second");
}

// A checked-out revision has a place of its own on the site, holding the bytes it came from: an
// upload to it leaves the released revision's bytes as they were.
TEST_F(MultiSiteTest, AnUploadAfterACheckOutLeavesTheReleasedRevisionAlone) {
  ComPtr<CAddin2Xml> addin = LoginMultiSite();
  const std::wstring reply = Register(addin.get(), {{WorkFile("p.prt", "released"), L"Part"}});
  // The document is registered, checked in and completed, and is then expected to be RELEASED.
  ASSERT_EQ(Transfer(addin.get(), reply, VARIANT_TRUE, VARIANT_TRUE), S_OK) << WideToUtf8(LastText(addin.get()));
  const Header h = RegisteredHeader(0);
  ASSERT_EQ(Stored("Document", WideToUtf8(h.docKey), "A")->status, "RELEASED");
  {
    // The check-out is made straight on the server's store, under its lock, and the test expects a
    // false result from it.
    std::lock_guard lock(server_.StoreMutex());
    std::string next;
    ASSERT_FALSE(pdmserver::checkout_handlers::CheckOut(server_.GetStore(), server_.DataDir(), "Document",
                                                        WideToUtf8(h.docKey), "A", WideToUtf8(user_), true, true,
                                                        &next));
  }
  fs::create_directories(local_ / "down");
  auto download = [&](const wchar_t* revision) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The local copy is removed before each download, so no overwrite question comes up.
    fs::remove(local_ / "down" / "p.prt");
    EXPECT_EQ(addin->DownloadFile(_bstr_t(h.datasetKey.c_str()), _bstr_t(revision), _bstr_t(h.datasetName.c_str()),
                                  _bstr_t(L"C:\\down\\p.prt"), &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE) << WideToUtf8(LastText(addin.get()));
    return hubtest::ReadFile(local_ / "down" / "p.prt");
  };
  // Right after the check-out, revision 2 holds the released bytes.
  EXPECT_EQ(download(L"2"), "released");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(addin->UploadFile(_bstr_t(h.datasetKey.c_str()), _bstr_t(L"2"), _bstr_t(h.datasetName.c_str()),
                              _bstr_t(WorkFile("edited.prt", "changed").c_str()), VARIANT_FALSE, &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(download(L"2"), "changed");
  // The upload to revision 2 changed only that revision's place on the site.
  EXPECT_EQ(download(L"1"), "released");
}

// A check-out while the file site does not answer fails, naming the site, and leaves the released
// revision the only one: no new revision whose place on the site was never made.
TEST_F(MultiSiteTest, ACheckOutWhileTheSiteDoesNotAnswerFailsNamingTheSite) {
  ComPtr<CAddin2Xml> addin = LoginMultiSite();
  const std::wstring reply = Register(addin.get(), {{WorkFile("p.prt", "released"), L"Part"}});
  ASSERT_EQ(Transfer(addin.get(), reply, VARIANT_TRUE, VARIANT_TRUE), S_OK) << WideToUtf8(LastText(addin.get()));
  const std::string doc = WideToUtf8(RegisteredHeader(0).docKey);
  ASSERT_EQ(Stored("Document", doc, "A")->status, "RELEASED");
  // The site's file transfers are held back while MarkCheckedOut runs. The delay is lifted right
  // after the call, before any expectation that could end the test.
  site_.DelayFileTransfers(60000);
  BSTR header = SysAllocString(std::wstring_view(headers_[0]));
  VARIANT_BOOL ok = VARIANT_TRUE;
  // E_FAIL is expected, ok becomes false and the header passed in must come back unchanged.
  EXPECT_EQ(addin->MarkCheckedOut(VARIANT_FALSE, &header, &ok), E_FAIL);
  site_.DelayFileTransfers(0);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_EQ(BstrToWstring(header), headers_[0]) << "the caller keeps his header";
  SysFreeString(header);
  const std::wstring site = Utf8ToWide(site_.Host() + ":" + std::to_string(site_.Port()));
  EXPECT_NE(LastText(addin.get()).find(site), std::wstring::npos) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(Stored("Document", doc, "A")->status, "RELEASED");
  // No new document revision "A.1" was stored.
  EXPECT_FALSE(Stored("Document", doc, "A.1"));
}

TEST_F(MultiSiteTest, AFailedLocationReplyEndsTheMemberWithNothingMoreSent) {
  ComPtr<CAddin2Xml> addin = LoginMultiSite();
  const std::wstring path = WorkFile("p.prt", "first");
  Header h{};
  // The key holds a quote, "<", ">" and "&" and is known to no server. The request is expected to
  // carry it as &quot;, &lt;, &gt; and &amp;.
  h.datasetKey = L"NO-SUCH\"<KEY>&";  // escaped in the request
  h.datasetRevision = L"1";
  h.datasetName = L"p.prt";
  // Upload and download take the same path: a failed GetFileLocation ends the member before
  // anything reaches the site.
  for (bool upload : {true, false}) {
    server_.ClearRequests();
    site_.ClearRequests();
    VARIANT_BOOL ok = VARIANT_TRUE;
    if (upload) {
      ASSERT_EQ(addin->UploadFile(_bstr_t(h.datasetKey.c_str()), _bstr_t(L"1"), _bstr_t(L"p.prt"),
                                  _bstr_t(path.c_str()), VARIANT_FALSE, &ok),
                S_OK);
    } else {
      ASSERT_EQ(addin->DownloadFile(_bstr_t(h.datasetKey.c_str()), _bstr_t(L"1"), _bstr_t(L"p.prt"),
                                    _bstr_t(L"C:\\down\\p.prt"), &ok),
                S_OK);
    }
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(MethodsPosted(), (std::vector<std::string>{"GetFileLocation"}));
    EXPECT_NE(server_.Requests().front().body.find("value=\"NO-SUCH&quot;&lt;KEY&gt;&amp;\""), std::string::npos);
    EXPECT_EQ(site_.Requests().size(), 0u);
    EXPECT_EQ(Codes(addin.get()).back(), 40048);
  }
  // The download made no local file.
  EXPECT_FALSE(fs::exists(local_ / "down" / "p.prt"));
}

// ---- the local-name rule of the Office add-ins -------------------------------------------------------------

TEST_F(SingleFileTest, OfficeFilesKeptUnderConcatenatedNamesAreTheOnesSent) {
  // The concatenated-name rule applies only for vendor "MO" with the preference set.
  ComPtr<CAddin2Xml> addin = Login(L"MO");
  ASSERT_NO_FATAL_FAILURE(KeepConcatenatedNames(addin.get()));
  ASSERT_TRUE(addin->IsConcatenateItemIDAllFiles());

  const std::wstring plain = WorkFile("memo.doc", "plain");
  const std::wstring reply = Register(addin.get(), {{plain, L"Document"}}, VARIANT_FALSE);
  Header h = RegisteredHeader(0);
  // The concatenated name lies beside the plain one: its bytes are the ones uploaded.
  WorkFile(ConcatenatedName(h), "concatenated");
  ASSERT_EQ(Transfer(addin.get(), reply), S_OK) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>("concatenated"));

  // A download overwrites the concatenated name, not the plain one.
  EXPECT_EQ(Upload(addin.get(), h, plain), VARIANT_TRUE);
  hubtest::WriteFile(work_ / ConcatenatedName(h), "stale");
  Script().Then(Overwrite(hubrelay::IDC_MSGBOX_BUTTON1));
  EXPECT_EQ(Download(addin.get(), h, plain), VARIANT_TRUE);
  // The download wrote over the concatenated name's "stale" contents and left memo.doc untouched.
  EXPECT_EQ(hubtest::ReadFile(work_ / ConcatenatedName(h)), "concatenated");
  EXPECT_EQ(hubtest::ReadFile(work_ / "memo.doc"), "plain");
}

// With the rule on but no file by the concatenated name, the file sent is _CLIENT_PATH + DSET_NAME.
TEST_F(SingleFileTest, WithoutAConcatenatedFileThePlainNameIsSent) {
  ComPtr<CAddin2Xml> addin = Login(L"MO");
  ASSERT_NO_FATAL_FAILURE(KeepConcatenatedNames(addin.get()));
  ASSERT_TRUE(addin->IsConcatenateItemIDAllFiles());
  const std::wstring plain = WorkFile("memo.doc", "plain");
  const std::wstring reply = Register(addin.get(), {{plain, L"Document"}}, VARIANT_FALSE);
  Header h = RegisteredHeader(0);
  // The candidate is looked for and not found, so localPath stays _CLIENT_PATH + DSET_NAME.
  ASSERT_FALSE(fs::exists(work_ / ConcatenatedName(h)));
  ASSERT_EQ(Transfer(addin.get(), reply), S_OK) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>("plain"));
}

// A full path without any separator names a file of the current folder: the concatenated candidate
// is looked for there, and without one the path is used as given.
TEST_F(SingleFileTest, ABareFileNameIsTakenFromTheCurrentFolder) {
  ComPtr<CAddin2Xml> addin = Login(L"MO");
  ASSERT_NO_FATAL_FAILURE(KeepConcatenatedNames(addin.get()));
  Header h = Registered(addin.get(), "memo.doc", "first");
  const fs::path here = local_ / "here";
  fs::create_directories(here);
  hubtest::WriteFile(here / "memo.doc", "bare name");
  // The current folder is restored when the scope ends, even when an assertion ends the test
  // early.
  struct RestoreFolder {
    fs::path folder = fs::current_path();
    ~RestoreFolder() { fs::current_path(folder); }
  } restore;
  fs::current_path(here);

  // A bare "memo.doc" has no folder part, so it is resolved against the current folder, which is
  // now local_/here.
  EXPECT_EQ(Upload(addin.get(), h, L"memo.doc"), VARIANT_TRUE) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>("bare name"));

  // The candidate, too, is a bare name, and it is found in the current folder once it exists.
  hubtest::WriteFile(here / ConcatenatedName(h), "candidate");
  EXPECT_EQ(Upload(addin.get(), h, L"memo.doc"), VARIANT_TRUE) << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(StoredBytes(h.datasetKey, h.datasetRevision), std::optional<std::string>("candidate"));
}

// On this road the done flag is not asked for: a file kept at the overwrite question counts as
// fetched; Cancel is a failed download, reported with the question's text.
TEST_F(MultiSiteTest, TheOverwriteQuestionOnTheMultiSiteRoad) {
  ComPtr<CAddin2Xml> addin = LoginMultiSite();
  const std::wstring path = WorkFile("p.prt", "server copy");
  const std::wstring reply = Register(addin.get(), {{path, L"Part"}}, VARIANT_FALSE);
  ASSERT_EQ(Transfer(addin.get(), reply), S_OK);
  Header h = RegisteredHeader(0);
  struct Case {
    int button;
    VARIANT_BOOL expected;
    const char* local;
    bool reported;
  } cases[] = {
      {hubrelay::IDC_MSGBOX_BUTTON2, VARIANT_TRUE, "mine", false},
      {hubrelay::IDC_MSGBOX_BUTTON3, VARIANT_FALSE, "mine", true},
      {hubrelay::IDC_MSGBOX_BUTTON1, VARIANT_TRUE, "server copy", false}};
  for (const Case& c : cases) {
    // The last error is read and discarded before each case, so the reported check sees only this
    // case's codes.
    addin->GetLastError(nullptr, nullptr, nullptr);
    hubtest::WriteFile(local_ / "down" / "p.prt", "mine");
    Script().Then(ui::Step::Press(ui::Expect::Dialog(hubrelay::IDD_MESSAGE_BOX), c.button));
    // ok starts at 2, which is neither VARIANT_TRUE nor VARIANT_FALSE, so the checks below prove
    // that the member wrote it.
    VARIANT_BOOL ok = 2;
    ASSERT_EQ(addin->DownloadFile(_bstr_t(h.datasetKey.c_str()), _bstr_t(h.datasetRevision.c_str()),
                                  _bstr_t(h.datasetName.c_str()), _bstr_t(L"C:\\down\\p.prt"), &ok),
              S_OK);
    EXPECT_EQ(ok, c.expected) << c.button;
    EXPECT_EQ(hubtest::ReadFile(local_ / "down" / "p.prt"), c.local);
    EXPECT_EQ(!Codes(addin.get()).empty(), c.reported) << c.button << WideToUtf8(LastText(addin.get()));
    if (c.reported) {
      EXPECT_EQ(Codes(addin.get()).back(), 40059);
      EXPECT_NE(LastText(addin.get()).find(L"already exists in your local directory"), std::wstring::npos)
          << WideToUtf8(LastText(addin.get()));
    }
  }
}

TEST_F(SingleFileTest, CancelAtTheOverwriteQuestionIsAFailedDownloadReportedWithTheQuestion) {
  ComPtr<CAddin2Xml> addin = Login();
  Header h = Registered(addin.get(), "p.prt", "server copy");
  hubtest::WriteFile(local_ / "down" / "p.prt", "mine");
  // BUTTON3 on the session road fails as well, and the same question text is reported.
  Script().Then(Overwrite(hubrelay::IDC_MSGBOX_BUTTON3));
  EXPECT_EQ(Download(addin.get(), h, L"C:\\down\\p.prt"), VARIANT_FALSE);
  ASSERT_FALSE(Codes(addin.get()).empty());
  EXPECT_EQ(Codes(addin.get()).back(), 40059);
  EXPECT_NE(LastText(addin.get()).find(L"already exists in your local directory"), std::wstring::npos)
      << WideToUtf8(LastText(addin.get()));
  EXPECT_EQ(hubtest::ReadFile(local_ / "down" / "p.prt"), "mine");
}

// ---- sizes beyond 32 bits ------------------------------------------------------------------------------------

TEST_F(FileTransferTest, AFileOfMoreThan2GiBGoesThrough) {
#ifdef SUITE_SANITIZED_BUILD
  GTEST_SKIP() << "a 2 GiB transfer runs in the plain pass only";
#endif
  // The size is (2 << 30) + 4096 = 2,147,487,744 bytes, which exceeds 2,147,483,647, the largest
  // signed 32-bit number, so any 32-bit length would wrap.
  constexpr off_t kSize = (off_t{2} << 30) + 4096;  // past 2 GiB
  const fs::path big = work_ / "big.asm";
  {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate leaves a sparse file, and only the two four-byte markers are written. The stored
    // copy's size and its last four bytes prove that the whole length went through.
    ASSERT_EQ(::ftruncate(fd, kSize), 0);  // sparse: no disk for the zeros
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, kSize - 4), 4);
    ::close(fd);
  }
  ComPtr<CAddin2Xml> addin = Login();
  // The registration names the big file by the path the add-in sees for work_.
  const std::wstring reply = Register(addin.get(), {{L"C:\\work\\big.asm", L"Assembly"}});
  ASSERT_EQ(Transfer(addin.get(), reply, VARIANT_TRUE), S_OK) << WideToUtf8(LastText(addin.get()));
  Header h = RegisteredHeader(0);
  auto file = Stored("File", WideToUtf8(h.datasetKey), WideToUtf8(h.datasetRevision));
  ASSERT_TRUE(file);
  const fs::path stored = *pdmserver::ResolveRemotePath(server_.DataDir(), file->remotePath);
  ASSERT_EQ(fs::file_size(stored), static_cast<std::uintmax_t>(kSize));
  char tail[4] = {};
  int fd = ::open(stored.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::pread(fd, tail, 4, kSize - 4), 4);
  ::close(fd);
  EXPECT_EQ(std::string(tail, 4), "tail");
  // The stored copy is removed so the large file does not stay on the test server's disk.
  fs::remove(stored);
}

// ---- names ---------------------------------------------------------------------------------------------------

TEST(IsNameInPath, MatchesAtTheStartOrAfterASeparatorWithoutRegardToCase) {
  struct Case {
    const wchar_t* path;
    const wchar_t* name;
    bool expected;
  } cases[] = {
      {L"C:\\Parts\\Bracket.prt", L"bracket.PRT", true},
      {L"C:\\Parts\\MyBracket.prt", L"Bracket.prt", false},
      {L"C:/Parts/Sub/x.prt", L"sub", true},  // a folder right after a separator
      {L"Bracket.prt", L"bracket.prt", true},
      {L"C:\\Parts\\Bracket.prt", L"Other.prt", false},
  };
  // For "MyBracket.prt", the last occurrence of "bracket.prt" follows 'y', so the result is false.
  // "sub" follows '/' and counts even though it does not end the path.
  for (const Case& c : cases) EXPECT_EQ(hubrelay::IsNameInPath(c.path, c.name), c.expected) << WideToUtf8(c.path);
}

}  // namespace file_transfer_test
}  // namespace

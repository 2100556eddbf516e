// The member frame's object log, the error lists and the error reporting of the request object.
#include <gtest/gtest.h>


#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Hubrelay/testsupport/HubAppTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Apartment.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Process.h"
#include "Platform/Win/testsupport/ScopedVariable.h"
#include "Platform/Win/testsupport/TestForeignFiles.h"

namespace {
namespace addin2_xml_frame_test {

using hubrelay::CAddin2Xml;
using hubrelay::CObjectLog;
namespace fs = std::filesystem;

// The log's bytes as text: checks the byte-order mark and the UTF-16 LE units on the way.
std::wstring DecodeLog(const std::string& bytes) {
  // Bytes FF FE 41 00 decode to L"A". The loop needs two bytes left, so an odd trailing byte is
  // dropped, though the size check above has already flagged it.
  EXPECT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.size() % 2, 0u);
  // Stops before reading the mark of a too-short file. The expectations above have already
  // recorded the failure.
  if (bytes.size() < 2) return {};
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
  std::wstring text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    text += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  return text;
}

class Addin2XmlFrameTest : public hubapptest::HubAppTest {
 protected:
  // Each test gets its own temporary tree, and the add-in's log folder sits inside it.
  void SetUp() override {
    HubAppTest::SetUp();
    tmp_ = hubtest::MakeTempDir("addin-tmp");
    ASSERT_FALSE(tmp_.empty());
    // The log subfolder must exist before the object is made, because a log folder that is missing
    // gets no log and nothing is created in its place.
    fs::create_directories(tmp_ / "Wrenlox");
    // Points TMP at the test tree, so the object's log is written there. The log can then be read
    // and removed.
    tmpVariable_.emplace(L"TMP", Utf8ToWide(tmp_.string()));
    addin_ = CreateInstance<CAddin2Xml>();
    ASSERT_TRUE(addin_);
    ASSERT_EQ(addin_->InitSession(L"SolidCAD", L"2024", L"<Session>SECRET-TICKET</Session>", L"SW", Host(), PortText()),
              S_OK);
  }
  void TearDown() override {
    // Releases the add-in before TMP is restored and the tree removed, so its log is closed first.
    // The error_code overload keeps a failed removal from throwing.
    addin_ = nullptr;
    tmpVariable_.reset();
    std::error_code ec;
    fs::remove_all(tmp_, ec);
    HubAppTest::TearDown();
  }
  // Reads the file at the path the object itself reports, so a renumbered log name is still found.
  std::wstring LogText() const { return DecodeLog(hubtest::ReadFile(WideToUtf8(addin_->GetObjectLog().Path()))); }

  // Runs a table query that the server refuses.
  void FailingQuery() {
    server_.Fail("HalvoQuery", "E-7", "the table is locked");
    VARIANT none, result, names;
    VariantInit(&none);
    VariantInit(&result);
    VariantInit(&names);
    BSTR reply = nullptr;
    // Starts at true, so the check below proves the call itself set the flag to false.
    VARIANT_BOOL ok = VARIANT_TRUE;
    ASSERT_EQ(addin_->QueryTable(_bstr_t(L"DOC"), none, none, none, none, &result, &names, &reply, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(result.vt, VT_EMPTY);
    // The refused query hands back no result and no reply text, yet the call still returns S_OK.
    EXPECT_EQ(reply, nullptr);
  }

  std::optional<ScopedVariable> tmpVariable_;
  fs::path tmp_;
  ComPtr<CAddin2Xml> addin_;
};

TEST_F(Addin2XmlFrameTest, TheObjectLogIsUtf16WithEntriesEndingInCrLfAndHidesTheSession) {
  ASSERT_TRUE(addin_->GetObjectLog().IsOpen());
  // The fixture's object is the first log in its folder, so it gets the unnumbered name built from
  // the process and thread ids.
  EXPECT_EQ(fs::path(WideToUtf8(addin_->GetObjectLog().Path())).filename().string(),
            "HubrelayLog_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetCurrentThreadId()) + ".txt");
  // With display on, the failure is kept as an error and no box is shown, so no UI script is
  // needed here.
  addin_->SetDisplayError(VARIANT_TRUE);
  FailingQuery();
  // A request text that carries a session block is dumped without it.
  VARIANT_BOOL ok = VARIANT_FALSE;
  VARIANT rows;
  VariantInit(&rows);
  addin_->SetProgramFolder(Utf8ToWide(local_.string()) + L"/");
  addin_->SetServerPreferences(std::make_shared<hubrelay::CHubrelayPreferences>());
  // One row of three cells. The middle cell carries a session block, which must not reach the log.
  std::wstring cells[] = {L"Note", L"<Request><Session>SECRET-TICKET</Session><Method/></Request>", L"USER"};
  CDpOleVariant2Dim(&rows, cells, 1, 3, VT_BSTR);
  addin_->SetWorkingPreferences(rows, &ok);
  VariantClear(&rows);

  std::wstring log = LogText();
  // rfind with position 0 is a starts-with test. The construction entry has two spaces after the
  // marks, unlike the member entries.
  EXPECT_EQ(log.rfind(L"####  IAddin2Xml::FinalConstruct\n\r\n", 0), 0u);
  for (const wchar_t* entry : {L"#### IAddin2Xml::QueryTable\n\r\nDOC\n\r\nNULL\n\r\nNULL\n\r\nNULL\n\r\nNULL\n\r\n",
                               L"ERROR: catch (_com_error& err)\n\r\n-2147467259 - \n\r\n",
                               L"#### Output\n\r\nNULL\n\r\nNULL\n\r\nNULL\n\r\n0\n\r\n",
                               L"#### IAddin2Xml::SetWorkingPreferences\n\r\n"}) {
    // The entry text is streamed on failure, so the report names which entry is missing.
    EXPECT_NE(log.find(entry), std::wstring::npos) << WideToUtf8(entry);
  }
  // The session text was passed to InitSession and to SetWorkingPreferences, and it must appear in
  // neither dump.
  EXPECT_EQ(log.find(L"SECRET-TICKET"), std::wstring::npos);
  // Every line break of an entry is followed by the entry's CR LF, never a bare one.
  for (std::size_t at = log.find(L'\r'); at != std::wstring::npos; at = log.find(L'\r', at + 1))
    EXPECT_EQ(log.substr(at - 1, 3), L"\n\r\n");

  // The path is copied before the release, because the object that reports it is gone afterwards.
  std::string path = WideToUtf8(addin_->GetObjectLog().Path());
  // Dropping the last reference runs the final release, which writes its entry before the log
  // closes.
  addin_ = nullptr;
  std::wstring closed = DecodeLog(hubtest::ReadFile(path));
  EXPECT_NE(closed.find(L"####  IAddin2Xml::FinalRelease\n\r\n"), std::wstring::npos);
}

TEST_F(Addin2XmlFrameTest, ALogNameInUseMovesTheNextObjectToTheFirstFreeNumber) {
  fs::path folder = tmp_ / "Wrenlox";
  std::string stem = "HubrelayLog_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetCurrentThreadId());
  // The fixture's object holds the plain name; take number 0 as well.
  hubtest::WriteFile(folder / (stem + "_0.txt"), "x");
  CObjectLog log(Utf8ToWide(folder.string()) + L"/");
  ASSERT_TRUE(log.IsOpen());
  // The first free number is 1. Number 0 is skipped, not overwritten, as the next check shows.
  EXPECT_EQ(fs::path(WideToUtf8(log.Path())).filename().string(), stem + "_1.txt");
  EXPECT_EQ(hubtest::ReadFile(folder / (stem + "_0.txt")), "x");

  // Without the folder no log is written and nothing is made.
  CObjectLog none(Utf8ToWide((tmp_ / "missing").string()) + L"/");
  EXPECT_FALSE(none.IsOpen());
  none.Entry(L"lost\n");
  EXPECT_FALSE(fs::exists(tmp_ / "missing"));
  EXPECT_EQ(hubrelay::ObjectLogFolderFor(L"/t"), L"/t/Wrenlox/");
  // The subfolder and a forward slash are appended whether or not the path already ends in a
  // separator.
  EXPECT_EQ(hubrelay::ObjectLogFolderFor(L"C:\\t\\"), L"C:\\t\\Wrenlox/");
  // An empty base gives an empty folder, not a relative one.
  EXPECT_EQ(hubrelay::ObjectLogFolderFor(L""), L"");
}

// The log folder lies in the temporary folder, which is everybody's: a link or another user's file
// under a log name is skipped, never written through, and a folder that is not the user's alone
// gets no log at all.
TEST_F(Addin2XmlFrameTest, PlantedNamesAreSkippedAndASharedLogFolderGetsNoLog) {
  const fs::path folder = tmp_ / "Wrenlox";
  const std::wstring wide = Utf8ToWide(folder.string()) + L"/";
  const std::string stem =
      "HubrelayLog_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetCurrentThreadId());
  const fs::path target = tmp_ / "precious.txt";
  hubtest::WriteFile(target, "precious");
  // A link under name _0 points at a file outside the log folder.
  ASSERT_EQ(::symlink(target.c_str(), (folder / (stem + "_0.txt")).c_str()), 0);
  // Making a file owned by another user can fail, for example without the rights to do so. The
  // expected name below depends on the result.
  const bool foreign = testforeign::MakeForeignFile((folder / (stem + "_1.txt")).string(), "theirs");
  {
    CObjectLog log(wide);
    ASSERT_TRUE(log.IsOpen());
    // Both planted names are skipped: _2 when the other user's file exists, otherwise _1.
    EXPECT_EQ(fs::path(WideToUtf8(log.Path())).filename().string(), stem + (foreign ? "_2.txt" : "_1.txt"));
    log.Entry(L"mine");
    struct stat st {};
    ASSERT_EQ(::stat(WideToUtf8(log.Path()).c_str(), &st), 0);
    // Only the owner may read or write the new log.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // Writing through the log left the link's target untouched.
  EXPECT_EQ(hubtest::ReadFile(target), "precious");
  if (foreign) {
    EXPECT_EQ(hubtest::ReadFile(folder / (stem + "_1.txt")), "theirs");
  }

  // Counts the folder's entries, so the checks below can show that refused logs create no file.
  const std::size_t before = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  // A folder writable by group or others is refused, with or without the sticky bit.
  for (mode_t mode : {0777u, 01777u, 0775u}) {
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    EXPECT_FALSE(CObjectLog(wide).IsOpen()) << mode;
  }
  // Restores owner-only rights, so only the link decides the next case.
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // A link planted as the log folder, even to a folder of the user's own.
  ASSERT_EQ(::symlink(folder.c_str(), (tmp_ / "Linked").c_str()), 0);
  // The link points at the same owner-only folder that was accepted above, and it is still
  // refused.
  EXPECT_FALSE(CObjectLog(Utf8ToWide((tmp_ / "Linked").string()) + L"/").IsOpen());
  // Handing the folder to another user may not be possible here, so the check runs only when it
  // succeeded.
  if (testforeign::GiveAway(folder.string())) {
    EXPECT_FALSE(CObjectLog(wide).IsOpen()) << "a folder of another user";
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), static_cast<long>(before));
}

// A caller's lists and tables may start at any index, up to the largest: the query reads exactly
// their elements, and the object log dumps exactly them, whatever the lower bounds.
TEST_F(Addin2XmlFrameTest, CallerArraysWithAnyBoundsAreReadAndLoggedByTheirElements) {
  server_.AnswerResult("HalvoQuery", "<xml><rs:data/></xml>");
  // Each list is indexed by the same i below, so the three lists are expected to be the same
  // length.
  const std::vector<LONG> listBounds = testarrays::LowerBoundsFor(2);
  const std::vector<LONG> criteriaColumns = testarrays::LowerBoundsFor(5);
  const std::vector<LONG> oneRow = testarrays::LowerBoundsFor(1);
  std::string expected;
  for (std::size_t i = 0; i < listBounds.size(); ++i) {
    const LONG lower = listBounds[i];
    SCOPED_TRACE(lower);
    _variant_t links = testarrays::MakeList(lower, {L"DOC", L"ITEM"});
    _variant_t fields = testarrays::MakeList(lower, {L"FILE.FILE_KEY", L"FILE.NAME"}, VT_VARIANT);
    // A one-row, five-column criteria table with its own lower bounds for the row and the column.
    _variant_t criteria =
        testarrays::MakeTable(oneRow[i], criteriaColumns[i], {{L"", L"FILE", L"FILE.NAME", L"EQU", L"a.prt"}});
    // The control table puts names in its first row and values in its second, with both dimensions
    // starting at the list's bound.
    _variant_t control = testarrays::MakeTable(lower, lower, {{L"MAX_ROWS", L"SORT"}, {L"10", L"FILE.NAME"}});
    _variant_t result, names;
    _bstr_t reply;
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Clears the request record, so exactly one request per pass can be checked.
    server_.ClearRequests();
    ASSERT_EQ(addin_->QueryTable(_bstr_t(L"FILE"), links, criteria, fields, control, result.GetAddress(),
                                 names.GetAddress(), reply.GetAddress(), &ok),
              S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    std::vector<pdmserver::ReceivedRequest> requests = server_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    if (i == 0) expected = requests[0].body;  // the zero-based arrays give the reference
    EXPECT_EQ(requests[0].body, expected);
    for (const char* part : {"<Link title=\"DOC\"", "<Link title=\"ITEM\"", "<FILE.NAME/>", "<MAX_ROWS>10</MAX_ROWS>",
                             "<Value>a.prt</Value>"})
      EXPECT_NE(requests[0].body.find(part), std::string::npos) << part;
    const std::wstring log = LogText();
    // As built here, the dumped upper bound is the lower bound plus 2: lower -3 gives uprBound -1.
    // The widening to long long keeps the sum from overflowing when lower is the largest LONG.
    EXPECT_NE(log.find(L"<varArray><lwrBound>" + std::to_wstring(lower) + L"</lwrBound><uprBound>" +
                       std::to_wstring(static_cast<long long>(lower) + 2) +
                       L"</uprBound><row><varString>DOC</varString><varString>ITEM</varString></row></varArray>"),
              std::wstring::npos);
  }
}

TEST_F(Addin2XmlFrameTest, GetLastErrorHandsOutTheKeptErrorsInOrderThenEmptiesTheLists) {
  // Registers a format with one string and one number conversion, for code 40110.
  CResourceMsg::Instance().AddMessage(40110, L"The add-in failed: %s (%d)");
  addin_->SetDisplayError(VARIANT_TRUE);
  // The refused query keeps one error without showing it, because display is on.
  FailingQuery();
  EXPECT_EQ(addin_->SetError(40110, _bstr_t(L"debug text"), _bstr_t(L"source")), S_OK);
  // The cancellation code is accepted but never kept, so only two codes are expected below.
  EXPECT_EQ(addin_->SetError(hubrelay::kErrorUserCancelled, nullptr, nullptr), S_OK);  // never reported
  // While display is on, no error above opened a box.
  EXPECT_TRUE(Shown().empty());

  _variant_t codes, texts, params;
  ASSERT_EQ(addin_->GetLastError(codes.GetAddress(), texts.GetAddress(), params.GetAddress()), S_OK);
  ASSERT_EQ(codes.vt, VT_ARRAY | VT_I4);
  LONG upper = -1;
  SafeArrayGetUBound(codes.parray, 1, &upper);
  // An upper bound of 1 on a single dimension means exactly two codes, in the order they were
  // reported.
  ASSERT_EQ(upper, 1);
  LONG i0 = 0, i1 = 1, c0 = 0, c1 = 0;
  SafeArrayGetElement(codes.parray, &i0, &c0);
  SafeArrayGetElement(codes.parray, &i1, &c1);
  EXPECT_EQ(c0, 40048);
  EXPECT_EQ(c1, 40110);
  // The wrapper reads the texts list element by element, so its count and strings can be checked
  // by index.
  CDpOleVariant list(&texts.GetVARIANT());
  ASSERT_EQ(list.GetNumElements(), 2);
  // The server's refusal text follows a fixed heading after a line break.
  EXPECT_EQ(_bstr_t(list.GetString(0), false).str(), L"Server Action Error!\nthe table is locked");
  // A conversion without an argument is an empty text; the description is not shown.
  EXPECT_EQ(_bstr_t(list.GetString(1), false).str(), L"The add-in failed:  ()");
  // No parameters were kept, so the third output is left empty rather than given an empty array.
  EXPECT_EQ(params.vt, VT_EMPTY);
  EXPECT_TRUE(addin_->GetErrorCodes().empty());

  // Emptied: the next call hands out empty lists; errors reported later start again.
  ASSERT_EQ(addin_->GetLastError(codes.GetAddress(), texts.GetAddress(), nullptr), S_OK);
  EXPECT_EQ(CDpOleVariant(&texts.GetVARIANT()).GetNumElements(), 0);
  FailingQuery();
  // Errors reported after emptying start a fresh list with only the new code.
  EXPECT_EQ(addin_->GetErrorCodes(), std::vector<long>{40048});
}

TEST_F(Addin2XmlFrameTest, ReportErrorShowsTheWholeTextWhileDisplayIsOn) {
  // Seven string conversions, while only six arguments are used, as the expected text shows.
  CResourceMsg::Instance().AddMessage(40111, L"%s|%s|%s|%s|%s|%s|%s");
  std::wstring longText(5000, L'a');
  // With display off, ReportError opens a message box, and the script presses its first button.
  Script().Then(ui::Step::Press(ui::Expect::Dialog(hubrelay::IDD_MESSAGE_BOX, L"Server Error!"),
                                hubrelay::IDC_MSGBOX_BUTTON1));
  addin_->ReportError(40002, 16, 40111, {longText, L"2", L"3", L"4", L"5", L"6", L"seventh is dropped"});
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0].ownerCaption, L"Wrenlox Message");
  // A shown error is not also kept in the text list.
  EXPECT_TRUE(addin_->GetErrorTexts().empty());

  addin_->SetDisplayError(VARIANT_TRUE);
  addin_->ReportError(40002, 16, 40111, {longText, L"2", L"3", L"4", L"5", L"6", L"seventh is dropped"});
  ASSERT_EQ(addin_->GetErrorTexts().size(), 1u);
  // The 5000-character argument is kept whole. The seventh argument is not used, so the last
  // conversion is empty, leaving a trailing bar.
  EXPECT_EQ(addin_->GetErrorTexts()[0], longText + L"|2|3|4|5|6|");
  // Still one box: with display on, the second report was only kept.
  EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(Addin2XmlFrameTest, TheErrorCallbackIsHeldWithAReferenceWhileKept) {
  hubapptest::RecordingCaller caller;
  IDispatch* disp = caller.get();
  disp->AddRef();
  // Release returns the new count, so an AddRef followed by a Release reads the current count
  // without changing it.
  ULONG before = disp->Release();
  addin_->SetErrorCallback(disp);
  disp->AddRef();
  // Holding the callback adds exactly one reference.
  EXPECT_EQ(disp->Release(), before + 1);
  addin_->SetErrorCallback(nullptr);
  disp->AddRef();
  // Clearing with null gives that reference back.
  EXPECT_EQ(disp->Release(), before);
}

TEST_F(Addin2XmlFrameTest, ProcessXmlCmdHandsBackAReplyThatIsNoXmlAndFails) {
  server_.Answer("Echo", "this is not xml");
  addin_->SetDisplayError(VARIANT_TRUE);
  // The refused reply is shown in a plain box, answered with OK.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
  _bstr_t reply;
  VARIANT_BOOL ok = VARIANT_TRUE;
  ASSERT_EQ(addin_->ProcessXmlCmd(_bstr_t(L"<Request><Method><Name>Echo</Name></Method></Request>"),
                                  reply.GetAddress(), &ok),
            S_OK);
  EXPECT_EQ(ok, VARIANT_FALSE);
  // The text that failed to parse is still handed back as the reply.
  EXPECT_EQ(reply.str(), L"this is not xml");
  EXPECT_NE(LogText().find(L"ERROR: catch (_com_error& err)\n\r\n"), std::wstring::npos);
  ASSERT_EQ(Shown().size(), 1u);
}

TEST_F(Addin2XmlFrameTest, MembersTraceEnteringAndLeavingAsTheirFrameSays) {
  tracetest::TraceCapture capture;
  // The capture has to be on, or the expected trace lines below would be missing for the wrong
  // reason.
  ASSERT_TRUE(capture.IsOn());

  addin_->SetDisplayError(VARIANT_TRUE);
  addin_->SetProgramFolder(Utf8ToWide(local_.string()) + L"/");
  addin_->SetServerPreferences(std::make_shared<hubrelay::CHubrelayPreferences>());
  // A new object's session makes its event; a query builds its request.
  ComPtr<CAddin2Xml> second = CreateInstance<CAddin2Xml>();
  ASSERT_TRUE(second);
  ASSERT_EQ(second->InitSession(L"SolidCAD", L"2025", L"<Session>SECRET-TICKET</Session>", L"UG", Host(), PortText()),
            S_OK);
  // Releases the second object at once. Its session and release trace no member line.
  second = nullptr;
  FailingQuery();
  // A null out-pointer: Entering, then nothing.
  VARIANT none;
  VariantInit(&none);
  BSTR reply = nullptr;
  VARIANT_BOOL ok = VARIANT_FALSE;
  // A null result pointer makes the call return S_FALSE after only its entering line, as the
  // expected list shows.
  EXPECT_EQ(addin_->QueryTable(_bstr_t(L"DOC"), none, none, none, none, nullptr, &none, &reply, &ok), S_FALSE);
  // A refused request: the reply check is traced with the server's text.
  server_.Fail("Echo", "E-1", "nothing to echo");
  _bstr_t response;
  addin_->ProcessXmlCmd(_bstr_t(L"<Request><Method><Name>Echo</Name></Method></Request>"), response.GetAddress(),
                        &ok);
  // SetWorkingPreferences traces only its Leaving; the others trace nothing.
  addin_->SetWorkingPreferences(none, &ok);
  _variant_t prefs, codes;
  addin_->GetWorkingPreferences(prefs.GetAddress(), &ok);
  _bstr_t value;
  addin_->GetWorkingPreferencesByName(_bstr_t(L"A"), value.GetAddress(), &ok);
  addin_->GetLastError(codes.GetAddress(), nullptr, nullptr);
  addin_->SetError(hubrelay::kErrorUserCancelled, nullptr, nullptr);

  std::string trace;
  std::vector<std::string> memberLines;
  for (const std::string& line : capture.Take()) {
    trace += line + "\n";
    // Keeps only member enter and leave lines. The condition checks are asserted against the full
    // text.
    if (line.rfind("CAddin2Xml::", 0) == 0) memberLines.push_back(line);
  }
  // The first QueryTable pair is from the refused query. The second QueryTable has no Leaving
  // line, matching its early S_FALSE return.
  EXPECT_EQ(memberLines, (std::vector<std::string>{
                             "CAddin2Xml::QueryTable: Entering",
                             "CAddin2Xml::QueryTable: Leaving",
                             "CAddin2Xml::QueryTable: Entering",
                             "CAddin2Xml::ProcessXmlCmd: Entering",
                             "CAddin2Xml::ProcessXmlCmd: Leaving",
                             "CAddin2Xml::SetWorkingPreferences: Leaving",
                         }));
  for (const char* check : {"\t(m_QuerySync) is true, File:Addin2Xml, line:", "\t(hRes == S_OK) is true, File:Addin2Xml",
                            "\t(m_spElem != NULL) is true, File:Addin2Xml", "\t(spElem != NULL) is true, File:Addin2Xml",
                            "\t(spElem2 != NULL) is true, File:Addin2Xml", "\t(bClose) is true, File:Addin2Xml"})
    EXPECT_NE(trace.find(check), std::string::npos) << check;
  EXPECT_NE(trace.find("\tChecking Server Response, File:Addin2Xml.cpp, line:"), std::string::npos);
  std::size_t error = trace.find("\tServer Error, File:Addin2Xml.cpp, line:");
  ASSERT_NE(error, std::string::npos);
  // The server's text follows the error line, searched only after that line's position.
  EXPECT_NE(trace.find("\nnothing to echo\n", error), std::string::npos);
  // The session text passed to either object's InitSession appears nowhere in the trace.
  EXPECT_EQ(trace.find("SECRET-TICKET"), std::string::npos);
}

TEST_F(Addin2XmlFrameTest, AnErrorShownWhileAnotherBoxIsOpenLeavesThatBoxItsOwner) {
  // Calls can arrive while a box waits; a box shown by such a call must not take the first box's
  // owner window away.
  HWND outerOwner = 0;
  bool outerAliveAfterInner = false;
  Script()
      .Then(ui::Step::Run(ui::Expect::Dialog(hubrelay::IDD_MESSAGE_BOX),
                          [&](ui::Modal& modal) {
                            // Notes the outer box's owner, then reports a second error while that
                            // box is still waiting.
                            outerOwner = modal.owner;
                            addin_->ReportError(40002, 16, 40048, {L"inner"});
                            // The nested report must not have destroyed the outer box's owner
                            // window.
                            outerAliveAfterInner = outerOwner != 0 && IsWindow(outerOwner);
                          }))
      .Then(ui::Step::Press(ui::Expect::Dialog(hubrelay::IDD_MESSAGE_BOX), hubrelay::IDC_MSGBOX_BUTTON1))
      .Then(ui::Step::Press(ui::Expect::Dialog(hubrelay::IDD_MESSAGE_BOX), hubrelay::IDC_MSGBOX_BUTTON1));
  // Both boxes come from this one call. The script answers the inner box first, then the outer.
  addin_->ReportError(40002, 16, 40048, {L"outer"});
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_TRUE(outerAliveAfterInner);
  // Each box is recorded, so nesting produced two entries and no script step failed.
  ASSERT_EQ(Shown().size(), 2u);
  EXPECT_EQ(Shown()[1].ownerCaption, L"Wrenlox Message");
  // Both owners are gone once their boxes are.
  EXPECT_FALSE(IsWindow(outerOwner));
  // Each box's owner window is destroyed when its box closes.
  EXPECT_FALSE(IsWindow(Shown()[1].owner));
}

TEST_F(Addin2XmlFrameTest, TickingUseCheckOutMajorIsRememberedAndNeverClearedByABox) {
  using hubrelay::IDC_MSGBOX_BUTTON1;
  using hubrelay::IDD_MESSAGE_BOX;
  Script().Then(ui::Step::Press(ui::Expect::Dialog(IDD_MESSAGE_BOX), IDC_MSGBOX_BUTTON1));
  // The first box is closed without ticking the option, so the choice stays false.
  EXPECT_EQ(addin_->ReportError(40002, 0x2024, 40048, {L"a"}), 6);
  EXPECT_EQ(addin_->GetCheckOutMajorChosen(), VARIANT_FALSE);
  Script()
      .Then(ui::Step::Run(ui::Expect::Dialog(IDD_MESSAGE_BOX),
                          [](ui::Modal& m) { m.dialog->Click(hubrelay::IDC_MSGBOX_CHECKOUT_MAJOR); }))
      .Then(ui::Step::Press(ui::Expect::Dialog(IDD_MESSAGE_BOX), IDC_MSGBOX_BUTTON1));
  addin_->ReportError(40002, 0x2024, 40048, {L"b"});
  EXPECT_EQ(addin_->GetCheckOutMajorChosen(), VARIANT_TRUE);
  Script().Then(ui::Step::Press(ui::Expect::Dialog(IDD_MESSAGE_BOX), IDC_MSGBOX_BUTTON1));
  // A later box closed without touching the option leaves the remembered choice set.
  addin_->ReportError(40002, 0x2024, 40048, {L"c"});
  EXPECT_EQ(addin_->GetCheckOutMajorChosen(), VARIANT_TRUE);
  EXPECT_TRUE(Script().Failures().empty());
  // Three boxes, one for each report, with every script step used.
  EXPECT_EQ(Shown().size(), 3u);
}

}  // namespace addin2_xml_frame_test
}  // namespace

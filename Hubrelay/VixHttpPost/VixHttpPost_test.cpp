#include "Hubrelay/VixHttpPost/VixHttpPost.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>

#include <string>

#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Ui/RequestViewer.h"
#include "Platform/Win/File.h"

namespace {
namespace vix_http_post_test {

using namespace hubrelay;
using hubtest::HubTest;
using hubtest::ReadFile;
using hubtest::WriteFile;

// The session block that the posting tests pass in. The masking tests search boxes, error texts,
// the debug window and the trace for its ticket text.
const std::wstring kSession = L"<Session><User>jdoe</User><Ticket>s3cret-ticket</Ticket></Session>";

// ---- Building the envelope --------------------------------------------------------------------------------

TEST(RequestEnvelope, SessionBlockReplacesWhateverPrecedesTheFirstMethodAndTheTailIsDropped) {
  // Each row gives a request and the envelope AddSessionBlock must build from it, using "<S/>" as
  // the session block. The rows cover no block, a "%s" placeholder, an old login block, trailing
  // text and two methods. In the fourth row the "\r\n<Junk/></Request>" after the first
  // "</Request>" is dropped, because the result ends at the first "</Request>" that follows
  // "<Method>".
  struct Case {
    const wchar_t* request;
    const wchar_t* expected;
  } cases[] = {
      {L"<Request><Method><Name>A</Name></Method></Request>",
       L"<Request><S/><Method><Name>A</Name></Method></Request>"},
      {L"<Request>%s<Method><Name>A</Name></Method></Request>",
       L"<Request><S/><Method><Name>A</Name></Method></Request>"},
      {L"<Request><Old>login</Old><Method><Name>A</Name></Method></Request>",
       L"<Request><S/><Method><Name>A</Name></Method></Request>"},
      {L"<Request><Method><Name>A</Name></Method></Request>\r\n<Junk/></Request>",
       L"<Request><S/><Method><Name>A</Name></Method></Request>"},
      {L"<Request><Method><Name>A</Name></Method><Method><Name>B</Name></Method></Request>",
       L"<Request><S/><Method><Name>A</Name></Method><Method><Name>B</Name></Method></Request>"},
  };
  for (const Case& c : cases) {
    std::wstring out;
    // ASSERT stops a failing case before its output is compared. The streamed request names the
    // failing row.
    ASSERT_EQ(AddSessionBlock(c.request, L"<S/>", &out), S_OK) << WideToUtf8(c.request);
    EXPECT_EQ(out, c.expected);
  }
}

// Four texts are refused: an empty text, one with no "<Method>", one with no end, and one whose
// "</Request>" comes before its "<Method>". That last text shows the end is looked for only after
// the method. The output is preset so the test proves a refusal leaves *result untouched.
TEST(RequestEnvelope, TextsWithoutMethodOrEndAreRefusedAndTheOutputIsUntouched) {
  for (const wchar_t* bad : {L"", L"<Request></Request>", L"<Request><Method><Name>A</Name></Method>",
                             L"<Request></Request><Method><Name>A</Name></Method>"}) {
    std::wstring out = L"unchanged";
    EXPECT_EQ(AddSessionBlock(bad, L"<S/>", &out), E_INVALIDARG) << WideToUtf8(bad);
    EXPECT_EQ(out, L"unchanged");
  }
  // Both JoinRequestParts calls share one output. A write by either call would change "unchanged".
  std::wstring out = L"unchanged";
  // The first part lacks "</Request>".
  EXPECT_EQ(JoinRequestParts(L"<Request><Method/>", L"<Request><Method/></Request>", &out), E_INVALIDARG);
  // The second part lacks "<Method>".
  EXPECT_EQ(JoinRequestParts(L"<Request><Method/></Request>", L"<Request></Request>", &out), E_INVALIDARG);
  EXPECT_EQ(out, L"unchanged");
}

// The first part is kept up to its "</Request>", and the second is taken from its "<Method>" on.
// The joined text therefore keeps <S1/> and drops <S2/>, with method A before method B.
TEST(RequestEnvelope, JoinKeepsTheFirstSessionBlockAndBothMethodsInOrder) {
  std::wstring joined;
  ASSERT_EQ(JoinRequestParts(L"<Request><S1/><Method><Name>A</Name></Method></Request>",
                             L"<Request><S2/><Method><Name>B</Name></Method></Request>", &joined),
            S_OK);
  EXPECT_EQ(joined, L"<Request><S1/><Method><Name>A</Name></Method><Method><Name>B</Name></Method></Request>");
}

// Each replacement is skipped over rather than searched again. "aaa" with "a" replaced by "aa"
// becomes six letters, not an endless loop. An empty search text leaves the text as it was.
TEST(RequestEnvelope, ReplaceAllScansOnAfterEachReplacement) {
  std::wstring text = L"aaa";
  ReplaceAll(text, L"a", L"aa");
  EXPECT_EQ(text, L"aaaaaa");
  text = L"\tx\t";
  ReplaceAll(text, L"\t", L"  ");
  EXPECT_EQ(text, L"  x  ");
  text = L"abc";
  ReplaceAll(text, L"", L"z");
  EXPECT_EQ(text, L"abc");
}

// ---- Posting ------------------------------------------------------------------------------------------------

class PosterTest : public HubTest {
 protected:
  // Registering the adapter lets the CVixHttpPost constructor create it by its class id, so Init
  // succeeds.
  void SetUp() override {
    HubTest::SetUp();
    RegisterAdapter();
  }
  // EXPECT rather than ASSERT, since the helper returns a value. A failed Init is reported here,
  // and a later post on that poster trips the poster's own assertion.
  std::unique_ptr<CVixHttpPost> MakePoster() {
    auto poster = std::make_unique<CVixHttpPost>();
    EXPECT_EQ(poster->Init(Host(), PortText(), kRequestPath, kFileTransferPath), S_OK);
    return poster;
  }
};

TEST_F(PosterTest, TheServerReceivesTheEnvelopeWithTheSessionBlockReplacedAndTheTailDropped) {
  // The server answers method GetThing with <Thing/>, and the reply must contain it.
  server_.AnswerResult("GetThing", "<Thing/>");
  auto poster = MakePoster();
  // The stale login block before the method and the "<Tail/>" after "</Request>" must both be
  // missing from what the server receives.
  std::wstring reply = poster->PostData(
      L"<Request><Stale>old login</Stale><Method><Name>GetThing</Name><Key>K1</Key></Method></Request><Tail/>",
      kSession);
  EXPECT_NE(reply.find(L"<Thing/>"), std::wstring::npos);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/VIXServer/vix");
  // The body on the wire is the UTF-8 form of the wide envelope. A successful post shows no box.
  EXPECT_EQ(requests[0].body, WideToUtf8(L"<Request>" + kSession +
                                         L"<Method><Name>GetThing</Name><Key>K1</Key></Method></Request>"));
  EXPECT_TRUE(Shown().empty());
}

TEST_F(PosterTest, TwoJoinedRequestsReachTheServerAsOneRequestWithBothMethods) {
  server_.AnswerResult("A", "<a/>");
  server_.AnswerResult("B", "<b/>");
  std::wstring joined;
  // Both parts carry the "%s" placeholder. The joined text keeps only the first part's
  // placeholder, and PostData replaces it with the session block like any text before the first
  // "<Method>".
  ASSERT_EQ(JoinRequestParts(L"<Request>%s<Method><Name>A</Name><P>1</P></Method></Request>",
                             L"<Request>%s<Method><Name>B</Name><P>2</P></Method></Request>", &joined),
            S_OK);
  auto poster = MakePoster();
  std::wstring reply = poster->PostData(joined, kSession);
  auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The server sees one request whose methods are A then B, in the order they were joined.
  EXPECT_EQ(requests[0].methodNames, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(requests[0].body, WideToUtf8(L"<Request>" + kSession +
                                         L"<Method><Name>A</Name><P>1</P></Method>"
                                         L"<Method><Name>B</Name><P>2</P></Method></Request>"));
  // Only the reply's <Response> envelope is checked here; the two answers are not.
  EXPECT_NE(reply.find(L"<Response>"), std::wstring::npos);
}

// The refusal happens before anything is sent. The server logs no request, and the caller gets the
// failed-post text.
TEST_F(PosterTest, ARequestWithoutMethodIsNotSentAndGivesTheFailedReply) {
  auto poster = MakePoster();
  EXPECT_EQ(poster->PostData(L"<Request></Request>", kSession), CVixHttpPost::kFailedPostReply);
  EXPECT_TRUE(server_.Requests().empty());
}

// The failed reply comes back also when nobody is there to answer the box (the box cannot be
// shown): the server error raises its COM error whatever becomes of its box.
TEST_F(PosterTest, ACutConnectionShowsTheServerErrorAndGivesTheFailedReply) {
  // The server cuts the connection for method A, so each post fails in the adapter.
  server_.CloseConnection("A");
  // The loop runs twice. The first pass queues the box's answer. The second queues nothing, so the
  // box cannot be answered and the script records exactly one failure. Either way PostData does
  // not let the error out and returns the failed-post text.
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "nobody to answer the box");
    Script().Reset();
    auto poster = MakePoster();
    if (answered) Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    std::wstring reply;
    EXPECT_NO_THROW(reply = poster->PostData(L"<Request><Method><Name>A</Name></Method></Request>", kSession));
    EXPECT_EQ(reply, CVixHttpPost::kFailedPostReply);
    EXPECT_EQ(Script().Failures().size(), answered ? 0u : 1u);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    ASSERT_EQ(Script().Shown().size(), 1u);
    EXPECT_EQ(Script().Shown()[0].caption, L"Server Error!");
    // The adapter's explanation of the failed post is kept as the last error text.
    EXPECT_FALSE(poster->GetLastErrorText().empty());
  }
  // The server error itself.
  Script().Reset();
  // RaiseServerError is called directly with no box queued. It must still raise _com_error with
  // E_FAIL. The unanswered box is the one script failure.
  try {
    RaiseServerError(L"refused", "VixHttpPost.cpp", 278);
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
  } catch (...) {
    // Any exception of another type becomes a test failure here instead of ending the run.
    ADD_FAILURE() << "the server error raised something other than its COM error";
  }
  EXPECT_EQ(Script().Failures().size(), 1u);
}

TEST_F(PosterTest, AServerErrorBoxHidesTheSessionBlockAndBoundsALongText) {
  // 50000 'x' characters follow the session block. The box must hide the ticket and cut the text
  // below 3000 characters.
  std::wstring longText = L"<Request>" + kSession + L"<Method>" + std::wstring(50000, L'x');
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
  EXPECT_THROW(RaiseServerError(longText, "/src/VixHttpPost.cpp", 278), _com_error);
  const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text.find(L"s3cret-ticket"), std::wstring::npos);
  EXPECT_LT(box->text.size(), 3000u);
}

TEST_F(PosterTest, TheServerErrorBoxKeepsItsOwnCaptionWhateverTheMessageTableHolds) {
  // The caption is the program's own string: an installed message table that lacks the text, or
  // words it otherwise, does not change it.
  struct Case {
    const char* name;
    const wchar_t* tableText;
  } cases[] = {
      {"no text in the table", L""},
      {"another text in the table", L"Erreur du serveur"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Entry 40002 of the message table is overwritten before each box.
    CResourceMsg::Instance().AddMessage(40002, _bstr_t(c.tableText));
    Script().Reset();
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    EXPECT_THROW(RaiseServerError(L"refused", "VixHttpPost.cpp", 278), _com_error);
    EXPECT_TRUE(Script().Failures().empty());
    const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->caption, L"Server Error!");
    EXPECT_EQ(box->text, L"refused");
  }
}

TEST_F(PosterTest, ALoginQuotedInTheServersExplanationIsHiddenFromTheBoxAndTheErrorText) {
  // The server refuses the request with HTTP 500 and quotes the session it was sent.
  server_.AnswerHttpError("A", 500, "Unknown session " + WideToUtf8(kSession));
  CVixHttpPost poster;
  ASSERT_EQ(poster.Init(Host(), PortText(), kRequestPath, kFileTransferPath), S_OK);
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
  EXPECT_EQ(poster.PostData(L"<Request><Method><Name>A</Name></Method></Request>", kSession),
            CVixHttpPost::kFailedPostReply);
  const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
  ASSERT_NE(box, nullptr);
  EXPECT_NE(box->text.find(L"Unknown session"), std::wstring::npos) << "the explanation itself is shown";
  EXPECT_EQ(box->text.find(L"s3cret-ticket"), std::wstring::npos) << WideToUtf8(box->text);
  EXPECT_EQ(poster.GetLastErrorText().find(L"s3cret-ticket"), std::wstring::npos);
}

// A server that quotes the request it refused XML-escaped, its brackets written in any of the
// forms of a character reference, quoting the whole request or the session block alone: the login
// reaches neither the "Server Error!" box, nor the poster's error text, nor the trace.
TEST_F(PosterTest, ALoginQuotedEscapedInTheServersExplanationIsHiddenInEveryForm) {
  // The password already holds "&amp;". Escaping it once more (see the lambda below) gives
  // "&amp;amp;x", so the quoted login sits under two levels of escaping.
  const std::wstring session = L"<Session><User>jdoe</User><Password>hunter2&amp;x</Password></Session>";
  const std::wstring request = L"<Request><Method><Name>A</Name></Method></Request>";
  const std::wstring sent = L"<Request>" + session + L"<Method><Name>A</Name></Method></Request>";
  struct Form {
    const wchar_t* open;
    const wchar_t* close;
  };
  // The eight forms are named references in lower and upper case, decimal with leading zeros, hex
  // with either case of x and digit, zero-padded hex, and an escaped open bracket with a literal
  // close bracket. Each form is tried on the whole request and on the session block alone, so the
  // loop makes 16 posts.
  const Form forms[] = {{L"&lt;", L"&gt;"},       {L"&LT;", L"&GT;"},       {L"&#60;", L"&#62;"},
                        {L"&#00060;", L"&#062;"}, {L"&#x3C;", L"&#x3E;"},   {L"&#x3c;", L"&#X3e;"},
                        {L"&#x003C;", L"&#x03e;"}, {L"&lt;", L">"}};
  // The lambda turns every '<' and '>' into the form's references and every '&' into "&amp;". The
  // quoted text is then what a server escaping in that style would send back.
  auto escape = [](const std::wstring& text, const Form& f) {
    std::wstring out;
    for (wchar_t c : text) {
      if (c == L'<') out += f.open;
      else if (c == L'>') out += f.close;
      else if (c == L'&') out += L"&amp;";
      else out += c;
    }
    return out;
  };
  for (const Form& f : forms) {
    for (const std::wstring& quoted : {sent, session}) {
      const std::wstring explanation = L"Unknown session in " + escape(quoted, f);
      SCOPED_TRACE(WideToUtf8(explanation));
      // A new capture for each post, so the trace lines checked belong to this post only.
      tracetest::TraceCapture trace;
      // The previous post's HTTP 500 answer is cleared before the new one is scripted.
      server_.ClearScripts();
      server_.AnswerHttpError("A", 500, WideToUtf8(explanation));
      Script().Reset();
      Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
      auto poster = MakePoster();
      EXPECT_EQ(poster->PostData(request, session), CVixHttpPost::kFailedPostReply);
      const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
      ASSERT_NE(box, nullptr);
      EXPECT_NE(box->text.find(L"Unknown session in"), std::wstring::npos) << "the explanation itself is shown";
      // Where the login was, the box shows the "<!-- session block hidden -->" marker. The login
      // text itself is gone.
      EXPECT_NE(box->text.find(L"<!-- session block hidden -->"), std::wstring::npos) << WideToUtf8(box->text);
      EXPECT_EQ(box->text.find(L"hunter2"), std::wstring::npos) << WideToUtf8(box->text);
      EXPECT_EQ(poster->GetLastErrorText().find(L"hunter2"), std::wstring::npos);
      const std::vector<std::string> lines = trace.Lines();
      EXPECT_FALSE(lines.empty());
      // The trace must be non-empty, and no line of it may contain the password.
      for (const std::string& line : lines) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
  }
}

// A server that quotes the login in the other forms a text may take (the request URL-encoded or in
// JSON, "<Request>" with an attribute, the methods before the session, the password or the ticket
// alone, encoded, and the explanation cut at the adapter's 1 KiB in the middle of the ticket): the
// password and the ticket reach neither the box, nor the poster's error text, nor the trace.
TEST_F(PosterTest, ALoginQuotedInAnyFormOrCutShortIsHiddenFromTheBoxTheErrorTextAndTheTrace) {
  // This session block holds both a password and a ticket. Each of them must be hidden on its own.
  const std::wstring session =
      L"<Session><User>jdoe</User><Password>hunter2&amp;x</Password><Ticket>T-0042-secret</Ticket></Session>";
  const std::wstring request = L"<Request><Method><Name>A</Name></Method></Request>";
  const std::string sent = WideToUtf8(L"<Request>" + session + L"<Method><Name>A</Name></Method></Request>");
  // URL-encodes the text by writing every byte that is not alphanumeric as '%' plus two upper-case
  // hex digits. For example '&' becomes "%26", so no bracket or ampersand of the login survives as
  // written.
  auto urlEncoded = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return out;
  };
  auto json = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '/' ? std::string("\\/") : c == '<' ? std::string("\\u003c") : std::string(1, c);
    return out;
  };
  // "Unknown session: " (17 characters) plus these 984 dots put the request's first byte at offset
  // 1001. A cut at 1024 bytes therefore ends inside the quoted request.
  std::string cut(1024 - 40, '.');
  cut += sent;  // the adapter keeps the first 1 KiB of the explanation: it ends inside the login
  // The explanations are: the request URL-encoded; the request inside JSON; a "<Request>" with an
  // attribute and the session after the methods; the password and ticket alone; and the text cut
  // short.
  const std::string explanations[] = {
      "Unknown session in " + urlEncoded(sent),
      "{\"error\":\"Unknown session\",\"request\":\"" + json(sent) + "\"}",
      "Unknown session in <Request id=\"1\"><Method><Name>A</Name></Method>" + WideToUtf8(session) + "</Request>",
      "Unknown session: password " + urlEncoded("hunter2&x") + ", ticket T-0042-secret",
      "Unknown session: " + cut,
  };
  for (const std::string& explanation : explanations) {
    SCOPED_TRACE(explanation.substr(0, 200));
    tracetest::TraceCapture trace;
    server_.ClearScripts();
    server_.AnswerHttpError("A", 500, explanation);
    Script().Reset();
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    auto poster = MakePoster();
    EXPECT_EQ(poster->PostData(request, session), CVixHttpPost::kFailedPostReply);
    const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
    ASSERT_NE(box, nullptr);
    EXPECT_NE(box->text.find(L"Unknown session"), std::wstring::npos) << "the explanation itself is shown";
    // Besides the full password and ticket, the ticket's first four characters are checked. These
    // are what a cut quote might keep.
    for (const std::wstring& secret : {std::wstring(L"hunter2"), std::wstring(L"T-0042"), std::wstring(L"T-00")}) {
      EXPECT_EQ(box->text.find(secret), std::wstring::npos) << WideToUtf8(box->text);
      EXPECT_EQ(poster->GetLastErrorText().find(secret), std::wstring::npos);
      for (const std::string& line : trace.Lines()) EXPECT_EQ(line.find(WideToUtf8(secret)), std::string::npos) << line;
    }
  }
}

// An empty port text is stored as "8080" and as the number 8080. The server name is kept as given.
TEST_F(PosterTest, AnEmptyPortTextMeans8080) {
  CVixHttpPost poster;
  EXPECT_EQ(poster.Init(Host(), L"", kRequestPath, kFileTransferPath), S_OK);
  EXPECT_EQ(poster.GetPort(), L"8080");
  EXPECT_EQ(poster.GetPortNumber(), 8080);
  EXPECT_EQ(poster.GetServer(), Host());
}

TEST_F(PosterTest, WithoutTheAdapterInitFailsAndPostingFailsItsAssertion) {
  // The adapter is revoked before each poster is made, so its creation fails in both layouts. Each
  // pass queues the "Wrenlox Setup Error" box for Init and the "Assertion Failed!" box for the
  // post that follows.
  for (bool http63 : {false, true}) {
    RevokeAdapter();
    SetHttp63AdapterMode(http63);
    Script().Reset();
    CVixHttpPost poster;
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Wrenlox Setup Error"), IDOK));
    HRESULT hr = poster.Init(Host(), PortText(), kRequestPath, kFileTransferPath);
    EXPECT_TRUE(FAILED(hr)) << "layout http63=" << http63;
    EXPECT_FALSE(poster.IsInitialised());
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
    // Posting on the uninitialised poster must raise E_FAIL and send nothing. Returning normally
    // counts as a failure.
    try {
      poster.PostData(L"<Request><Method><Name>A</Name></Method></Request>", kSession);
      ADD_FAILURE() << "posting on an uninitialised poster must fail";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), E_FAIL);
    }
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_TRUE(server_.Requests().empty());
  }
}

TEST_F(PosterTest, TheHttp63LayoutPostsWithTheTargetInEveryCall) {
  // The mode is set before MakePoster because the constructor picks the adapter for the current
  // mode. The post then goes through the Http63 adapter and still reaches the server once.
  SetHttp63AdapterMode(true);
  server_.AnswerResult("A", "<a/>");
  auto poster = MakePoster();
  std::wstring reply = poster->PostData(L"<Request><Method><Name>A</Name></Method></Request>", kSession);
  EXPECT_NE(reply.find(L"<a/>"), std::wstring::npos);
  ASSERT_EQ(server_.Requests().size(), 1u);
}

TEST_F(PosterTest, TheDebugWindowShowsEachRequestWithTheSessionBlockMasked) {
  server_.AnswerResult("A", "<a/>");
  auto poster = MakePoster();
  poster->PostData(L"<Request><Method><Name>A</Name></Method></Request>", kSession);
  // Without the debug file, posting makes no window.
  EXPECT_EQ(poster->DebugWindow(), 0) << "no C:/debug.txt, no window";

  // Once the debug file exists, the next post opens the window with the request's text. That text
  // masks the session block and writes tabs as spaces.
  WriteFile(local_ / "debug.txt", "");
  poster->PostData(L"<Request><Method><Name>A</Name><Key>First</Key></Method></Request>", kSession);
  HWND window = poster->DebugWindow();
  ASSERT_NE(window, 0);
  EXPECT_EQ(GetWindowCaption(window), L"IAddin2XML XML Data");
  std::wstring text = poster->DebugWindowText();
  EXPECT_NE(text.find(L"First"), std::wstring::npos);
  EXPECT_EQ(text.find(L"s3cret-ticket"), std::wstring::npos);
  EXPECT_EQ(text.find(L'\t'), std::wstring::npos);

  poster->PostData(L"<Request><Method><Name>A</Name><Key>Second</Key></Method></Request>", kSession);
  // The second request refreshes the same window instead of making a new one.
  EXPECT_EQ(poster->DebugWindow(), window) << "the window is made once and refreshed";
  EXPECT_NE(poster->DebugWindowText().find(L"Second"), std::wstring::npos);
  // The request itself still carries the session block.
  EXPECT_NE(server_.Requests().back().body.find("s3cret-ticket"), std::string::npos);
}

// The user sees the request: the window is shown, focused, on the upper left quarter of the screen,
// and its text stands in one multi-line edit child that fills it and is refreshed by each request.
TEST_F(PosterTest, TheDebugWindowIsShownWithTheRequestInAnEditControlThatFillsIt) {
  server_.AnswerResult("A", "<a/>");
  WriteFile(local_ / "debug.txt", "");
  auto poster = MakePoster();
  poster->PostData(L"<Request><Method><Name>A</Name><Key>First</Key></Method></Request>", kSession);
  HWND window = poster->DebugWindow();
  ASSERT_NE(window, 0);
  // The window is an unowned, visible, focused top-level window of class BUTTON, with caption,
  // system menu, sizing frame and clipped children.
  EXPECT_EQ(GetWindowClassName(window), L"BUTTON");
  EXPECT_EQ(GetWindowOwner(window), 0);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetFocus(), window);
  const DWORD frame = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(window, GWL_STYLE)) & frame, frame);
  RECT place{};
  ASSERT_TRUE(GetWindowRect(window, &place));
  // The window covers the upper left quarter of the screen. On a 1920x1080 screen that is {0, 0,
  // 960, 540}.
  EXPECT_EQ(place, (RECT{0, 0, GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2}));

  HWND edit = poster->DebugTextControl();
  ASSERT_NE(edit, 0);
  EXPECT_EQ(GetWindow(window, GW_CHILD), edit);
  EXPECT_EQ(GetWindowClassName(edit), L"EDIT");
  // The child is a visible multi-line edit control with a vertical scroll bar. Its size equals the
  // window's client area, and its text is exactly DebugWindowText.
  const DWORD text = WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE;
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(edit, GWL_STYLE)) & text, text);
  RECT client{}, area{};
  ASSERT_TRUE(GetClientRect(window, &client));
  ASSERT_TRUE(GetWindowRect(edit, &area));
  EXPECT_EQ(area.right - area.left, client.right - client.left);
  EXPECT_EQ(area.bottom - area.top, client.bottom - client.top);
  EXPECT_EQ(GetWindowCaption(edit), poster->DebugWindowText());
  EXPECT_NE(GetWindowCaption(edit).find(L"First"), std::wstring::npos);
  EXPECT_EQ(GetWindowCaption(edit).find(L"s3cret-ticket"), std::wstring::npos);

  poster->PostData(L"<Request><Method><Name>A</Name><Key>Second</Key></Method></Request>", kSession);
  EXPECT_EQ(poster->DebugTextControl(), edit) << "the edit control is made once and given the new text";
  EXPECT_NE(GetWindowCaption(edit).find(L"Second"), std::wstring::npos);

  // A window the user closed is made again by the next request.
  SendMessage(window, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(window));
  poster->PostData(L"<Request><Method><Name>A</Name><Key>Third</Key></Method></Request>", kSession);
  ASSERT_TRUE(IsWindow(poster->DebugWindow()));
  EXPECT_NE(GetWindowCaption(poster->DebugTextControl()).find(L"Third"), std::wstring::npos);

  // Destroying the poster must take the debug window and its edit control with it.
  poster.reset();
  EXPECT_FALSE(IsWindow(edit));
}

// A debug window that cannot be made leaves the poster without one, yet each request's text is
// still kept as the window would show it, and the request is still posted; once windows can be made
// the next request opens the window with its text.
TEST_F(PosterTest, TheDebugTextFollowsEachRequestWhenTheWindowCannotBeMade) {
  // Viewer windows are refused only while this guard lives. The destructor lifts the refusal even
  // when an ASSERT leaves the block early.
  struct Refusal {
    Refusal() { ui::RefuseViewerWindows(true); }
    ~Refusal() { ui::RefuseViewerWindows(false); }
  };
  server_.AnswerResult("A", "<a/>");
  WriteFile(local_ / "debug.txt", "");
  auto poster = MakePoster();
  {
    Refusal refusal;
    // With windows refused, both handles stay 0. The masked text is still kept, and the second
    // request's text replaces the first.
    poster->PostData(L"<Request><Method><Name>A</Name><Key>First</Key></Method></Request>", kSession);
    EXPECT_EQ(poster->DebugWindow(), 0);
    EXPECT_EQ(poster->DebugTextControl(), 0);
    EXPECT_NE(poster->DebugWindowText().find(L"First"), std::wstring::npos);
    EXPECT_EQ(poster->DebugWindowText().find(L"s3cret-ticket"), std::wstring::npos);

    poster->PostData(L"<Request><Method><Name>A</Name><Key>Second</Key></Method></Request>", kSession);
    EXPECT_EQ(poster->DebugWindow(), 0);
    EXPECT_NE(poster->DebugWindowText().find(L"Second"), std::wstring::npos);
    EXPECT_EQ(poster->DebugWindowText().find(L"First"), std::wstring::npos);
    // Both requests still reach the server when no window can be made.
    EXPECT_EQ(server_.Requests().size(), 2u);
  }
  // After the refusal is lifted, the next post opens the window, and its edit shows the kept text.
  poster->PostData(L"<Request><Method><Name>A</Name><Key>Third</Key></Method></Request>", kSession);
  ASSERT_TRUE(IsWindow(poster->DebugWindow()));
  EXPECT_EQ(GetWindowCaption(poster->DebugTextControl()), poster->DebugWindowText());
  EXPECT_NE(poster->DebugWindowText().find(L"Third"), std::wstring::npos);
}

// ---- Uploads ---------------------------------------------------------------------------------------------------

TEST_F(PosterTest, UploadsStoreTheFileOnTheServerInBothLayouts) {
  WriteFile(local_ / "part.prt", "part bytes");
  auto poster = MakePoster();
  // In the default layout the file goes to the target given at Init and is stored under the
  // server's data folder at the remote path.
  EXPECT_EQ(poster->UploadFile(Local("part.prt"), L"store/part.prt"), S_OK);
  EXPECT_EQ(ReadFile(server_.DataDir() / "store" / "part.prt"), "part bytes");

  SetHttp63AdapterMode(true);
  // This poster is never initialised. In the Http63 layout the target travels with the call, and
  // the upload still lands on the server.
  CVixHttpPost site;
  EXPECT_EQ(site.UploadFileToSite(Local("part.prt"), L"site/part.prt", Host(), PortText()), S_OK);
  EXPECT_EQ(ReadFile(server_.DataDir() / "site" / "part.prt"), "part bytes");
}

TEST_F(PosterTest, AFailedUploadShowsTheServerErrorInTheDefaultLayoutOnly) {
  auto poster = MakePoster();
  // Uploading a missing local file fails. The default layout shows the server-error box, answers
  // E_FAIL and keeps an error text.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
  EXPECT_EQ(poster->UploadFile(Local("missing.prt"), L"store/missing.prt"), E_FAIL);
  EXPECT_FALSE(poster->GetLastErrorText().empty());
  EXPECT_TRUE(Script().Failures().empty());

  SetHttp63AdapterMode(true);
  CVixHttpPost site;
  Script().Reset();
  // In the Http63 layout the same failure comes back only as a status other than S_OK, with no box
  // shown.
  HRESULT status = site.UploadFileToSite(Local("missing.prt"), L"store/missing.prt", Host(), PortText());
  EXPECT_NE(status, S_OK);
  EXPECT_TRUE(Shown().empty());
}

// ---- Downloads and the overwrite question ----------------------------------------------------------------------

class DownloadTest : public PosterTest {
 protected:
  static constexpr int kFiles = 5;
  void SetUp() override {
    PosterTest::SetUp();
    ResetFiles();
  }
  // Five files on the server, and an older copy of each in the local folder.
  void ResetFiles() {
    for (int i = 1; i <= kFiles; ++i) {
      WriteFile(server_.DataDir() / ("f" + std::to_string(i) + ".txt"), "new " + std::to_string(i));
      WriteFile(local_ / ("f" + std::to_string(i) + ".txt"), "old " + std::to_string(i));
    }
  }
  std::string LocalContent(int i) { return ReadFile(local_ / ("f" + std::to_string(i) + ".txt")); }

  struct Result {
    HRESULT status;
    bool done;
  };
  Result Download(CVixHttpPost& poster, bool http63, int i) {
    // done starts true, so a false result proves the call cleared it.
    bool done = true;
    std::wstring local = Local("f" + std::to_string(i) + ".txt");
    std::wstring remote = L"f" + std::to_wstring(i) + L".txt";
    HRESULT hr = http63 ? poster.DownloadFileFromSite(local, remote, &done, Host(), PortText())
                        : poster.DownloadFile(local, remote, &done);
    return {hr, done};
  }
  // Counts only the overwrite dialogs among everything shown, leaving out boxes such as the server
  // error.
  int Questions() const {
    int n = 0;
    for (const ui::ShownRecord& r : Shown()) n += r.kind == ui::ShownKind::Dialog && r.dialogId == IDD_MESSAGE_BOX;
    return n;
  }
  // Waits for the overwrite dialog under its download-warning caption, then presses the given
  // button.
  static ui::Step Press(int button) {
    return ui::Step::Press(ui::Expect::Dialog(IDD_MESSAGE_BOX, L"Oxa PDM Integration - Download Warning"), button);
  }
};

TEST_F(DownloadTest, TheOverwriteQuestionPathsOverFiveExistingFiles) {
  struct Case {
    const char* name;
    bool http63;
    std::vector<ui::Step> steps;
    std::vector<HRESULT> statuses;
    std::vector<bool> done;
    bool overwritten[kFiles];
    int questions;
  };
  // From the case names: BUTTON1 is yes, BUTTON2 no, BUTTON3 cancel, BUTTON4 yes to all and
  // BUTTON5 no to all. A cancel answers 1 and asks again at the next file. A "to all" answer asks
  // once and decides the four files after it.
  Case cases[] = {
      {"yes to all asks once and overwrites all", false, {Press(IDC_MSGBOX_BUTTON4)},
       {0, 0, 0, 0, 0}, {true, true, true, true, true}, {true, true, true, true, true}, 1},
      {"yes to all (http63)", true, {Press(IDC_MSGBOX_BUTTON4)},
       {0, 0, 0, 0, 0}, {true, true, true, true, true}, {true, true, true, true, true}, 1},
      {"cancel returns 1 and asks again for each file", false,
       {Press(IDC_MSGBOX_BUTTON3), Press(IDC_MSGBOX_BUTTON3), Press(IDC_MSGBOX_BUTTON3), Press(IDC_MSGBOX_BUTTON3),
        Press(IDC_MSGBOX_BUTTON3)},
       {1, 1, 1, 1, 1}, {false, false, false, false, false}, {false, false, false, false, false}, 5},
      {"no to all, default layout: later files go to the adapter with answer 2 and are skipped", false,
       {Press(IDC_MSGBOX_BUTTON5)},
       {0, 0, 0, 0, 0}, {false, false, false, false, false}, {false, false, false, false, false}, 1},
      {"no to all, http63 layout: later files are skipped", true, {Press(IDC_MSGBOX_BUTTON5)},
       {0, 0, 0, 0, 0}, {false, false, false, false, false}, {false, false, false, false, false}, 1},
      {"yes and no answer one file each", false,
       {Press(IDC_MSGBOX_BUTTON1), Press(IDC_MSGBOX_BUTTON2), Press(IDC_MSGBOX_BUTTON1), Press(IDC_MSGBOX_BUTTON2),
        Press(IDC_MSGBOX_BUTTON1)},
       {0, 0, 0, 0, 0}, {true, false, true, false, true}, {true, false, true, false, true}, 5},
      {"escape answers no", true,
       {ui::Step::Escape(ui::Expect::Dialog(IDD_MESSAGE_BOX)), Press(IDC_MSGBOX_BUTTON4)},
       {0, 0, 0, 0, 0}, {false, true, true, true, true}, {false, true, true, true, true}, 2},
  };
  // Each case resets the files and makes a new poster, so the remembered overwrite answer starts
  // at 0 (ask).
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFiles();
    Script().Reset();
    SetHttp63AdapterMode(c.http63);
    CVixHttpPost poster;
    ASSERT_EQ(poster.Init(Host(), PortText(), kRequestPath, kFileTransferPath), S_OK);
    Script().SetScript(c.steps);
    for (int i = 1; i <= kFiles; ++i) {
      Result r = Download(poster, c.http63, i);
      EXPECT_EQ(r.status, c.statuses[i - 1]) << "file " << i;
      EXPECT_EQ(r.done, c.done[i - 1]) << "file " << i;
      EXPECT_EQ(LocalContent(i), (c.overwritten[i - 1] ? "new " : "old ") + std::to_string(i)) << "file " << i;
    }
    EXPECT_EQ(Questions(), c.questions);
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(Script().PendingSteps(), 0u);
  }
}

// Local copies an earlier view left read-only, in both layouts: Yes replaces the copy (the new file
// is writable; marking it is the caller's business), No keeps it, and a download that fails after
// the Yes keeps it as it was, read-only, without a box of its own.
TEST_F(DownloadTest, AReadOnlyCopyIsReplacedOnYesAndKeptAsItWasWhenTheDownloadThenFails) {
  for (bool http63 : {false, true}) {
    SCOPED_TRACE(http63 ? "http63 layout" : "default layout");
    ResetFiles();
    // f3 is removed from the server, so its download fails after the user says yes.
    hubtest::fs::remove(server_.DataDir() / "f3.txt");
    // The first three local copies are made read-only before the questions: yes, no, yes.
    for (int i = 1; i <= 3; ++i)
      ASSERT_TRUE(SetFileAttributes(Local("f" + std::to_string(i) + ".txt"), FILE_ATTRIBUTE_READONLY));
    Script().Reset();
    SetHttp63AdapterMode(http63);
    CVixHttpPost poster;
    ASSERT_EQ(poster.Init(Host(), PortText(), kRequestPath, kFileTransferPath), S_OK);
    Script().Then(Press(IDC_MSGBOX_BUTTON1)).Then(Press(IDC_MSGBOX_BUTTON2)).Then(Press(IDC_MSGBOX_BUTTON1));

    Result yes = Download(poster, http63, 1);
    EXPECT_EQ(yes.status, S_OK) << WideToUtf8(poster.GetLastErrorText());
    EXPECT_TRUE(yes.done);
    EXPECT_EQ(LocalContent(1), "new 1");
    // The replaced file comes back writable, with no read-only mark.
    EXPECT_EQ(GetFileAttributes(Local("f1.txt")), FILE_ATTRIBUTE_NORMAL);

    Result no = Download(poster, http63, 2);
    EXPECT_EQ(no.status, S_OK);
    EXPECT_FALSE(no.done);
    EXPECT_EQ(LocalContent(2), "old 2");
    EXPECT_EQ(GetFileAttributes(Local("f2.txt")), FILE_ATTRIBUTE_READONLY);

    Result failed = Download(poster, http63, 3);
    EXPECT_NE(failed.status, S_OK);
    EXPECT_FALSE(failed.done);
    EXPECT_EQ(LocalContent(3), "old 3");
    // The failed download leaves the old copy's content and its read-only mark as they were, and
    // shows no box of its own.
    EXPECT_EQ(GetFileAttributes(Local("f3.txt")), FILE_ATTRIBUTE_READONLY) << "read-only as it was";
    EXPECT_FALSE(poster.GetLastErrorText().empty());

    EXPECT_EQ(Questions(), 3);
    EXPECT_TRUE(Script().Failures().empty());
    EXPECT_EQ(Script().PendingSteps(), 0u);
    // Writable again, so ResetFiles in the next pass and the test's clean-up can overwrite these
    // files.
    for (int i = 1; i <= 3; ++i) SetFileAttributes(Local("f" + std::to_string(i) + ".txt"), FILE_ATTRIBUTE_NORMAL);
  }
  // The program-wide mode is set back to the default layout for the tests that follow.
  SetHttp63AdapterMode(false);
}

TEST_F(DownloadTest, TheQuestionNamesTheFileUnderItsCaptionAndOwner) {
  CVixHttpPost poster;
  ASSERT_EQ(poster.Init(Host(), PortText(), kRequestPath, kFileTransferPath), S_OK);
  // Answering no leaves the dialog on record for inspection.
  Script().Then(Press(IDC_MSGBOX_BUTTON2));
  Download(poster, false, 1);
  const ui::ShownRecord* shown = Script().Last(ui::ShownKind::Dialog);
  ASSERT_NE(shown, nullptr);
  // The question is owned by a window with the caption "Wrenlox Message". It names the local path,
  // says the file already exists and shows the number "#40056". The path also ends up in the last
  // error text.
  EXPECT_EQ(shown->ownerCaption, L"Wrenlox Message");
  const ui::ControlRecord* text = shown->Control(IDC_MSGBOX_TEXT);
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text->text.find(Local("f1.txt")), std::wstring::npos);
  EXPECT_NE(text->text.find(L"already exists"), std::wstring::npos);
  EXPECT_EQ(shown->Control(IDC_MSGBOX_NUMBER)->text, L"#40056");
  EXPECT_NE(poster.GetLastErrorText().find(Local("f1.txt")), std::wstring::npos);
}

TEST_F(DownloadTest, ResetOverwriteAnswerAsksAgain) {
  CVixHttpPost poster;
  ASSERT_EQ(poster.Init(Host(), PortText(), kRequestPath, kFileTransferPath), S_OK);
  // Yes to all on the first file stores answer 7. The second file is then downloaded with no
  // question.
  Script().Then(Press(IDC_MSGBOX_BUTTON4)).Then(Press(IDC_MSGBOX_BUTTON2));
  EXPECT_TRUE(Download(poster, false, 1).done);
  EXPECT_EQ(poster.OverwriteAnswer(), 7);
  EXPECT_TRUE(Download(poster, false, 2).done);
  // After the reset the third file is asked about again. The queued no keeps it, and done comes
  // back false with S_OK.
  poster.ResetOverwriteAnswer();
  Result r = Download(poster, false, 3);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(r.status, S_OK);
  EXPECT_EQ(LocalContent(3), "old 3");
  EXPECT_EQ(Questions(), 2);
}

TEST_F(DownloadTest, AMissingFileAndANewFile) {
  CVixHttpPost poster;
  ASSERT_EQ(poster.Init(Host(), PortText(), kRequestPath, kFileTransferPath), S_OK);
  // A file that is not there locally is fetched without a question.
  bool done = false;
  // A local path that does not exist is fetched without a question.
  EXPECT_EQ(poster.DownloadFile(Local("fresh.txt"), L"f1.txt", &done), S_OK);
  EXPECT_TRUE(done);
  EXPECT_EQ(ReadFile(local_ / "fresh.txt"), "new 1");
  // A file the server lacks ends in the server-error box and E_FAIL.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
  // A file the server lacks shows the server-error box and answers E_FAIL. No local file is left
  // behind.
  EXPECT_EQ(poster.DownloadFile(Local("nothing.txt"), L"nothing.txt", &done), E_FAIL);
  EXPECT_FALSE(done);
  EXPECT_FALSE(poster.GetLastErrorText().empty());
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_FALSE(hubtest::fs::exists(local_ / "nothing.txt"));
}

// ---- Connection information --------------------------------------------------------------------------------------

class ConnectionInfoTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    registry_ = hubtest::MakeTempDir("hubrelay-registry");
    previousRegistry_ = GetRegistryFolder();
    SetRegistryFolder(registry_.string());
    standins_ = std::make_unique<outside::ScopedOutsideStandins>();
    ASSERT_EQ(standins_->Result(), S_OK);
  }
  void TearDown() override {
    standins_.reset();
    outside::ForgetConnectState();
    SetRegistryFolder(previousRegistry_);
    std::error_code ec;
    hubtest::fs::remove_all(registry_, ec);
    HubTest::TearDown();
  }
  hubtest::fs::path registry_;
  std::string previousRegistry_;
  std::unique_ptr<outside::ScopedOutsideStandins> standins_;
};

TEST_F(ConnectionInfoTest, AConnectedComponentGivesServerPortAndSessionBlock) {
  outside::ConnectSettings s;
  s.loggedIn = {L"QK"};
  s.info = kSession;
  // The table holds a lower-case "servername" row before the "ServerName" row. The server comes
  // from the row written "ServerName".
  s.configDetails = {{L"servername", L"wrong"}, {L"ServerName", L"pdm.example.com"}, {L"PortNumber", L"9090"}};
  outside::SetConnectState(s);
  std::wstring server, port, info;
  EXPECT_EQ(GetConnectionInfo(&server, &port, &info), S_OK);
  EXPECT_EQ(server, L"pdm.example.com");
  EXPECT_EQ(port, L"9090");
  EXPECT_EQ(info, kSession);
}

// The component's table may start at any index, up to the largest: exactly its rows are read.
TEST_F(ConnectionInfoTest, AConfigurationTableWithAnyBoundsIsReadByItsRows) {
  // The ConfigDetails result becomes a two-row table whose bounds start at each lower bound the
  // test support gives. It must be read by its own bounds, not from 0.
  for (LONG lower : testarrays::LowerBoundsFor(2)) {
    SCOPED_TRACE(lower);
    outside::ConnectSettings s;
    s.loggedIn = {L"QK"};
    s.info = kSession;
    outside::SetConnectState(s);
    outside::Standin(outside::kConnectProgId)
        .SetResult(L"ConfigDetails", testarrays::MakeTable(lower, lower, {{L"ServerName", L"pdm.example.com"},
                                                                          {L"PortNumber", L"9090"}},
                                                           VT_VARIANT));
    std::wstring server, port, info;
    EXPECT_EQ(GetConnectionInfo(&server, &port, &info), S_OK);
    EXPECT_EQ(server, L"pdm.example.com");
    EXPECT_EQ(port, L"9090");
  }
}

// Neither "QK" is logged in nor a session open. S_OK still comes back, and all three outs, preset
// to "x", are cleared.
TEST_F(ConnectionInfoTest, WithoutASessionTheOutsStayEmpty) {
  outside::ConnectSettings s;
  s.info = kSession;
  s.configDetails = {{L"ServerName", L"pdm.example.com"}};
  outside::SetConnectState(s);
  std::wstring server = L"x", port = L"x", info = L"x";
  EXPECT_EQ(GetConnectionInfo(&server, &port, &info), S_OK);
  EXPECT_TRUE(server.empty());
  EXPECT_TRUE(port.empty());
  EXPECT_TRUE(info.empty());
}

// An open session of the client alone counts as connected. With no PortNumber row the port text
// stays empty.
TEST_F(ConnectionInfoTest, TheClientsOwnSessionCountsAsConnected) {
  outside::ConnectSettings s;
  s.sessionOpen = true;
  s.info = kSession;
  s.configDetails = {{L"ServerName", L"host"}};
  outside::SetConnectState(s);
  std::wstring server, port, info;
  EXPECT_EQ(GetConnectionInfo(&server, &port, &info), S_OK);
  EXPECT_EQ(server, L"host");
  EXPECT_TRUE(port.empty());
  EXPECT_EQ(info, kSession);
}

}  // namespace vix_http_post_test
}  // namespace

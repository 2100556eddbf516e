/*
 * Exercises the hub's utility layer through gtest. It covers the trace file switched on by
 * environment variables, the masking that hides session blocks, passwords and tickets in texts,
 * and the assertion macro with its message box. It also covers reporting errors to a COM caller or
 * to a reporter, owner windows and resource messages, and the folder, file-search, date and name
 * helpers. The trace and UI tests use fixtures that save and restore the process state they touch.
 * The test that remembers logins changes masking state that, by its own comment, lasts for the
 * life of the process.
 */
#include "Hubrelay/Utils/HubUtils.h"

#include <gtest/gtest.h>

#include <clocale>

#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Process.h"
#include "Platform/Win/testsupport/TestForeignFiles.h"
#include "Shared/testsupport/TestDispatch.h"

namespace {
namespace hub_utils_test {

using namespace hubrelay;
namespace fs = std::filesystem;

// ---- Trace ------------------------------------------------------------------------------------------

class TraceTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder to stand in for TMP, and the previous TMP and trace
  // flag are kept so TearDown can put them back; an unset variable is kept as nullopt, so it ends
  // up unset again rather than set to empty.
  void SetUp() override {
    folder_ = hubtest::MakeTempDir("hubrelay-trace");
    oldTmp_ = GetEnvironmentVariable(L"TMP");
    oldFlag_ = GetEnvironmentVariable(L"VIX_HUBRELAY_TRACE");
  }
  void TearDown() override {
    // The trace is closed first, so the log file in the folder is no longer open when the
    // environment is restored and the folder removed.
    CloseTrace();
    SetEnvironmentVariable(L"TMP", oldTmp_ ? std::optional<std::wstring_view>(*oldTmp_) : std::nullopt);
    SetEnvironmentVariable(L"VIX_HUBRELAY_TRACE",
                           oldFlag_ ? std::optional<std::wstring_view>(*oldFlag_) : std::nullopt);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(folder_, ec);
  }
  void Configure(std::optional<std::wstring> flag, std::optional<std::wstring> tmp) {
    // A nullopt argument unsets the variable, while an empty string sets it to empty; the tests
    // treat these as two different cases.
    SetEnvironmentVariable(L"VIX_HUBRELAY_TRACE", flag ? std::optional<std::wstring_view>(*flag) : std::nullopt);
    SetEnvironmentVariable(L"TMP", tmp ? std::optional<std::wstring_view>(*tmp) : std::nullopt);
  }
  // Reads the log at the name TracePathFor gives for this fixture's folder.
  std::string Log() { return hubtest::ReadFile(folder_ / "Hubrelay.log"); }

  fs::path folder_;
  std::optional<std::wstring> oldTmp_;
  std::optional<std::wstring> oldFlag_;
};

TEST(TracePath, TheLogFileNameJoinsTmpWithOrWithoutItsSeparator) {
  // A trailing backslash or slash is used as it stands; otherwise a forward slash is added, even
  // after a Windows path, so C:\Temp gives C:\Temp/Hubrelay.log.
  EXPECT_EQ(TracePathFor("C:\\Temp\\"), "C:\\Temp\\Hubrelay.log");
  EXPECT_EQ(TracePathFor("C:\\Temp"), "C:\\Temp/Hubrelay.log");
  EXPECT_EQ(TracePathFor("/tmp/"), "/tmp/Hubrelay.log");
  EXPECT_EQ(TracePathFor("/tmp"), "/tmp/Hubrelay.log");
  EXPECT_EQ(TracePathFor(""), "") << "an empty TMP never means the root";
}

TEST_F(TraceTest, OnlyTheExactWordOnWithTmpSetSwitchesTracingOn) {
  struct Case {
    std::optional<std::wstring> flag;
    bool tmpSet;
    bool on;
  } cases[] = {
      {L"ON", true, true}, {L"on", true, false}, {L"On", true, false}, {L"ON ", true, false},
      {std::nullopt, true, false}, {L"ON", false, false},
  };
  // Each case sets the flag and TMP afresh, and the log must exist exactly when tracing is on; the
  // file is removed after each case so the next check starts from nothing.
  for (const Case& c : cases) {
    std::optional<std::wstring> tmp;
    // tmp stays nullopt when tmpSet is false, which unsets TMP for that case.
    if (c.tmpSet) tmp = Utf8ToWide(folder_.string());
    Configure(c.flag, tmp);
    InitTrace();
    EXPECT_EQ(IsTraceOn(), c.on) << (c.flag ? WideToUtf8(*c.flag) : "(unset)") << " tmp " << c.tmpSet;
    EXPECT_EQ(fs::exists(folder_ / "Hubrelay.log"), c.on);
    CloseTrace();
    fs::remove(folder_ / "Hubrelay.log");
  }
  // An empty TMP is refused as well, even with the flag ON, matching the empty result TracePathFor
  // gives for it.
  Configure(L"ON", L"");
  InitTrace();
  EXPECT_FALSE(IsTraceOn());
}

TEST_F(TraceTest, LinesAreWrittenAndAnOverlongLineIsCutCleanly) {
  Configure(L"ON", Utf8ToWide(folder_.string()) + L"/");
  InitTrace();
  ASSERT_TRUE(IsTraceOn());
  LogMessage("first %d %s", 42, "line");
  std::string huge(40000, 'z');
  LogMessage("%s", huge.c_str());
  HubAssert(true, "a == b", "C:\\src\\Hub\\Addin2Xml.cpp", 77);
  CloseTrace();
  std::string log = Log();
  // The first 14 characters are "first 42 line\n", so the 40000-character line starts at offset
  // 14.
  EXPECT_EQ(log.substr(0, 16), "first 42 line\nzz");
  std::size_t zs = log.find_first_not_of('z', 14);
  // The overlong line is cut to 16383 'z's, so the first character that is not 'z' after offset 14
  // lies 16383 further on.
  EXPECT_EQ(zs - 14, 16383u);
  // A HubAssert with a true condition still writes a tab-led line, naming only the file part of
  // the path.
  EXPECT_NE(log.find("\t(a == b) is true, File:Addin2Xml.cpp, line:77\n"), std::string::npos);
  // Off again: nothing more is written.
  LogMessage("after");
  EXPECT_EQ(Log().find("after"), std::string::npos);
}

TEST_F(TraceTest, AStartingTraceReplacesTheEarlierFile) {
  // The existing log is replaced, not appended to, and the new file gets mode 0600.
  hubtest::WriteFile(folder_ / "Hubrelay.log", "old content\n");
  Configure(L"ON", Utf8ToWide(folder_.string()));
  InitTrace();
  LogMessage("new");
  CloseTrace();
  EXPECT_EQ(Log(), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "Hubrelay.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the trace is the user's alone";
}

// The temporary folder is everybody's: what another user put under the trace's name is neither
// written through nor handed the trace.
TEST_F(TraceTest, ALinkOrAnotherUsersFileUnderTheTraceNameGetsNoTrace) {
  // The folder is made world-writable with the sticky bit, like a shared temporary folder.
  ASSERT_EQ(::chmod(folder_.c_str(), 01777), 0);
  const fs::path elsewhere = hubtest::MakeTempDir("hubrelay-trace-target");
  const fs::path target = elsewhere / "precious.txt";
  hubtest::WriteFile(target, "precious");
  // A symlink at the log's name is not followed: its target keeps its content and tracing stays
  // off.
  ASSERT_EQ(::symlink(target.c_str(), (folder_ / "Hubrelay.log").c_str()), 0);
  Configure(L"ON", Utf8ToWide(folder_.string()));
  InitTrace();
  EXPECT_FALSE(IsTraceOn());
  LogMessage("secret");
  CloseTrace();
  EXPECT_EQ(hubtest::ReadFile(target), "precious");
  // The link is removed so the second half can place another user's file under the same name.
  fs::remove(folder_ / "Hubrelay.log");
  fs::remove_all(elsewhere);

  // The second half needs root to create a file owned by another user; without root the test is
  // reported as skipped after the symlink checks have already run.
  if (!testforeign::CanMakeForeignFiles()) GTEST_SKIP() << "only root can make another user's file";
  ASSERT_TRUE(testforeign::MakeForeignFile((folder_ / "Hubrelay.log").string(), "theirs"));
  InitTrace();
  EXPECT_FALSE(IsTraceOn());
  LogMessage("secret");
  CloseTrace();
  // The other user's file is left exactly as it was.
  EXPECT_EQ(Log(), "theirs");
}

// ---- Secrets and bounds --------------------------------------------------------------------------------------

TEST(Masking, SessionBlocksAreHiddenAndTheMethodsKept) {
  // Everything between a request's start and the first following method is replaced by one marker.
  // A request with no method loses all that follows its start, and each request in the text is
  // masked on its own.
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"<Request><S>pw</S><Method><Name>A</Name></Method></Request>",
       L"<Request><!-- session block hidden --><Method><Name>A</Name></Method></Request>"},
      {L"<Request><Method></Method></Request>", L"<Request><Method></Method></Request>"},
      {L"x<Request>a<Method></Method></Request><Request>b<Method></Method></Request>",
       L"x<Request><!-- session block hidden --><Method></Method></Request><Request><!-- session block hidden -->"
       L"<Method></Method></Request>"},
      {L"<Request><S>pw</S>", L"<Request><!-- session block hidden -->"},
      {L"no request here", L"no request here"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSessionBlocks(c.in), c.out) << WideToUtf8(c.in);
}

// The forms in which a text may quote a request XML-escaped: the '<' and '>' of its tags.
struct QuotedBrackets {
  const wchar_t* open;
  const wchar_t* close;
};
// The forms include named and numeric references in either case and with leading zeros, and
// escaped opens paired with a plain '>'. Each pair is used to build every tag of a quoted request.
const QuotedBrackets kQuotedBrackets[] = {
    {L"&lt;", L"&gt;"},         {L"&LT;", L"&Gt;"},           {L"&#60;", L"&#62;"},
    {L"&#0060;", L"&#00062;"},  {L"&#x3C;", L"&#x3E;"},       {L"&#X3c;", L"&#x3e;"},
    {L"&#x0003c;", L"&#X03E;"}, {L"&lt;", L">"},             {L"&#60;", L">"},
};

TEST(Masking, SessionBlocksQuotedEscapedAreHiddenInEveryFormOfTheirBrackets) {
  for (const QuotedBrackets& f : kQuotedBrackets) {
    // Wraps a tag name in this form's brackets; with &lt; and &gt; the name Method becomes
    // &lt;Method&gt;.
    auto tag = [&](const std::wstring& name) { return f.open + name + f.close; };
    const std::wstring method = tag(L"Method") + tag(L"Name") + L"A" + tag(L"/Name") + tag(L"/Method");
    const std::wstring quoted = L"Refused: " + tag(L"Request") + tag(L"Session") + tag(L"Password") + L"hunter2" +
                                tag(L"/Password") + tag(L"/Session") + method + tag(L"/Request") + L" (ticket 7)";
    SCOPED_TRACE(WideToUtf8(quoted));
    EXPECT_EQ(MaskSessionBlocks(quoted),
              L"Refused: " + tag(L"Request") + L"<!-- session block hidden -->" + method + tag(L"/Request") +
                  L" (ticket 7)");
    // Without a method after it, all that follows the request's start is hidden.
    EXPECT_EQ(MaskSessionBlocks(L"x " + tag(L"Request") + tag(L"Password") + L"hunter2"),
              L"x " + tag(L"Request") + L"<!-- session block hidden -->");
  }
}

TEST(Masking, OnlyABracketWrittenInFullEndsOrStartsASessionBlock) {
  // References that are malformed or name some other character, a plain '<' paired with an escaped
  // '>', and a lowercase tag name all leave the text unchanged.
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      // A login that holds the text "<Method>" carries it escaped: the block goes on to the real method.
      {L"<Request><S>&lt;Method&gt;hunter2</S><Method></Method>",
       L"<Request><!-- session block hidden --><Method></Method>"},
      // In a quoted request the escaped method ends the block, whatever stands as it is before it.
      {L"&lt;Request&gt;&lt;S&gt;a<Method>hunter2&lt;Method&gt;x",
       L"&lt;Request&gt;<!-- session block hidden -->&lt;Method&gt;x"},
      // What is no reference to a bracket starts nothing.
      {L"&#60Request&gt;pw&lt;Method&gt;", L"&#60Request&gt;pw&lt;Method&gt;"},
      {L"&#;Request&gt;pw", L"&#;Request&gt;pw"},
      {L"&#x;Request&gt;pw", L"&#x;Request&gt;pw"},
      {L"&lt Request&gt;pw", L"&lt Request&gt;pw"},
      {L"&#62;Request&gt;pw", L"&#62;Request&gt;pw"},
      {L"&#0;Request&gt;pw", L"&#0;Request&gt;pw"},
      {L"&#x11003C;Request&gt;pw", L"&#x11003C;Request&gt;pw"},
      {L"<Request&gt;pw", L"<Request&gt;pw"},
      {L"&lt;request&gt;pw", L"&lt;request&gt;pw"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskSessionBlocks(c.in), c.out) << WideToUtf8(c.in);
}

TEST(Masking, TheSessionBlockIsHiddenWhereItStandsAndWhereItIsQuotedEscaped) {
  const std::wstring block = L"<Session><User>jdoe</User><Password>hunter2&amp;'\"</Password></Session>";
  for (const QuotedBrackets& f : kQuotedBrackets) {
    // The quoted form escapes the brackets with this form's pair and also escapes '&' and '"', as
    // a second layer of XML escaping would; both this form and the raw block in the same text must
    // be hidden.
    std::wstring quoted;
    for (wchar_t c : block) {
      if (c == L'<') quoted += f.open;
      else if (c == L'>') quoted += f.close;
      else if (c == L'&') quoted += L"&amp;";
      else if (c == L'"') quoted += L"&quot;";
      else quoted += c;
    }
    SCOPED_TRACE(WideToUtf8(quoted));
    EXPECT_EQ(MaskQuotedSessionBlock(L"a " + quoted + L" b " + block + L" c", block),
              L"a <!-- session block hidden --> b <!-- session block hidden --> c");
  }
  // Overlapping occurrences are hidden as one; a text without the block stays as it is.
  EXPECT_EQ(MaskQuotedSessionBlock(L"x abab ab y", L"abab"), L"x <!-- session block hidden --> ab y");
  // ababab holds abab at offsets 0 and 2; the two matches overlap, so one marker covers all six
  // letters.
  EXPECT_EQ(MaskQuotedSessionBlock(L"x ababab y", L"abab"), L"x <!-- session block hidden --> y");
  EXPECT_EQ(MaskQuotedSessionBlock(L"&lt;S&gt;other&lt;/S&gt;", block), L"&lt;S&gt;other&lt;/S&gt;");
  // An empty known block hides nothing rather than matching everywhere.
  EXPECT_EQ(MaskQuotedSessionBlock(L"text", L""), L"text");
}

// Every form in which a text may quote the login: the session block by its place in a quoted request
// (escaped twice, "<Request>" with an attribute, a blank or a prefix, the methods before it, cut
// short, URL-encoded, JSON-escaped), the known block alone or cut, and its password and ticket values
// as sent, escaped once or more, URL-encoded, JSON-escaped, and cut short from 4 characters on.
const std::wstring kLoginBlock =
    L"<Session><User>jdoe</User><Password>hunter2&amp;x</Password><Ticket>T-0042-secret</Ticket></Session>";
// A password of only three characters, used to show that so short a value is hidden only by its
// place inside a block, not on its own.
const std::wstring kShortBlock = L"<Session><Password>abc</Password></Session>";

// form labels the case in SCOPED_TRACE. known points at one of the two block constants, so a later
// test can select the kLoginBlock cases by address.
struct LoginForm {
  const char* form;
  std::wstring in, out;
  const std::wstring* known;  // the session block the text is masked with
};

// hidden marks a masked session block and value a masked password or ticket; the short block's two
// cases come last.
std::vector<LoginForm> LoginForms() {
  const std::wstring& block = kLoginBlock;
  const std::wstring& shortBlock = kShortBlock;
  const std::wstring hidden = L"<!-- session block hidden -->", value = L"<!-- value hidden -->";
  return {
      {"a request escaped twice", L"E: &amp;lt;Request&amp;gt;&amp;lt;S&amp;gt;pw&amp;lt;/S&amp;gt;&amp;lt;Method&amp;gt;x",
       L"E: &amp;lt;Request&amp;gt;" + hidden + L"&amp;lt;Method&amp;gt;x", &block},
      {"an attribute on the request", L"<Request id=\"7\"><S>pw</S><Method>x</Method></Request>",
       L"<Request id=\"7\">" + hidden + L"<Method>x</Method></Request>", &block},
      {"a blank in the request's tag", L"<Request ><S>pw</S><Method>x", L"<Request >" + hidden + L"<Method>x", &block},
      {"a prefix on the request", L"<q:Request><S>pw</S><q:Method>x</q:Method></q:Request>",
       L"<q:Request>" + hidden + L"<q:Method>x</q:Method></q:Request>", &block},
      {"the methods before the session", L"<Request><Method>x</Method><S>pw</S></Request>",
       L"<Request><Method>x</Method>" + hidden + L"</Request>", &block},
      {"methods apart, blanks between", L"<Request><Method>x</Method>\n <Method>y</Method></Request>",
       L"<Request><Method>x</Method>\n <Method>y</Method></Request>", &block},
      {"the block alone", L"bad: " + block + L" end", L"bad: " + hidden + L" end", &block},
      {"a request cut short", L"HTTP 500: <Request><Session><User>jd", L"HTTP 500: <Request>" + hidden, &block},
      {"the block alone, cut short", L"HTTP 500: <Session><User>jd", L"HTTP 500: " + hidden, &block},
      {"a request URL-encoded", L"q=%3CRequest%3E%3CS%3Epw%3C%2FS%3E%3CMethod%3Ex",
       L"q=%3CRequest%3E" + hidden + L"%3CMethod%3Ex", &block},
      {"a request in JSON", L"{\"r\":\"<Request><S>pw<\\/S><Method>x\"}",
       L"{\"r\":\"<Request>" + hidden + L"<Method>x\"}", &block},
      {"a request JSON-escaped", L"\\u003cRequest\\u003e\\u003cS\\u003epw\\u003c/S\\u003e\\u003cMethod\\u003e",
       L"\\u003cRequest\\u003e" + hidden + L"\\u003cMethod\\u003e", &block},
      {"the password as sent", L"wrong password hunter2&amp;x!", L"wrong password " + value + L"!", &block},
      {"the password as it is", L"pw hunter2&x.", L"pw " + value + L".", &block},
      {"the password escaped twice", L"pw hunter2&amp;amp;x.", L"pw " + value + L".", &block},
      {"the password in numeric references", L"pw &#104;unter2&#x26;x.", L"pw " + value + L".", &block},
      {"the password URL-encoded", L"pw=hunter2%26x&y=1", L"pw=" + value + L"&y=1", &block},
      {"the password JSON-escaped", L"{\"pw\":\"\\u0068unter2&x\"}", L"{\"pw\":\"" + value + L"\"}", &block},
      {"the ticket as sent", L"ticket T-0042-secret expired", L"ticket " + value + L" expired", &block},
      {"the ticket cut short, 4 characters", L"ticket T-00", L"ticket " + value, &block},
      {"the ticket cut short, 3 characters", L"ticket T-0", L"ticket T-0", &block},
      {"a short password outside a block", L"abc is fine", L"abc is fine", &shortBlock},
      {"a short password inside a block", L"<Request><P>abc</P><Method>", L"<Request>" + hidden + L"<Method>", &shortBlock},
  };
}

TEST(Masking, TheLoginIsHiddenInEveryFormATextMayQuoteIt) {
  for (const LoginForm& c : LoginForms()) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(MaskQuotedSessionBlock(c.in, *c.known), c.out) << WideToUtf8(c.in);
  }
}

// The logins' secrets are remembered for the life of the process: after a login, a second one and
// forty other session blocks (each with a ticket of its own), every form of the first login is still
// hidden from a text masked with no block given, and so is the second login's password and block.
TEST(Masking, TheLoginsStayHiddenHoweverManySessionBlocksFollowThem) {
  const std::wstring secondBlock = L"<Session><User>jroe</User><Ticket>T-0077-second</Ticket></Session>";
  // Remembers twenty further blocks numbered from the given start, each with its own user,
  // password and ticket, so forty in all follow the first login.
  auto otherBlocks = [](int from) {
    for (int i = from; i < from + 20; ++i)
      RememberSessionBlock(L"<Session><User>user" + std::to_wstring(i) + L"</User><Password>pw-" + std::to_wstring(i) +
                           L"-other</Password><Ticket>T-" + std::to_wstring(1000 + i) + L"-other</Ticket></Session>");
  };
  // The password is remembered as sent, unescaped, while the block holds it XML-escaped; both are
  // remembered separately.
  RememberPassword(L"hunter2&x");
  RememberLoginBlock(kLoginBlock);
  otherBlocks(0);
  RememberPassword(L"swordfish-2");
  RememberLoginBlock(secondBlock);
  otherBlocks(20);

  // Only the kLoginBlock cases are replayed, now through MaskSessionBlocks with no block given, so
  // they depend wholly on what was remembered.
  for (const LoginForm& c : LoginForms()) {
    if (c.known != &kLoginBlock) continue;
    SCOPED_TRACE(c.form);
    EXPECT_EQ(MaskSessionBlocks(c.in), c.out) << WideToUtf8(c.in);
  }
  const std::wstring hidden = L"<!-- session block hidden -->", value = L"<!-- value hidden -->";
  EXPECT_EQ(MaskSessionBlocks(L"pw swordfish-2."), L"pw " + value + L".");
  EXPECT_EQ(MaskSessionBlocks(L"bad: " + secondBlock), L"bad: " + hidden);
  EXPECT_EQ(MaskSessionBlocks(L"ticket T-0077-second"), L"ticket " + value);
  // The first of the other blocks' passwords and tickets as well.
  EXPECT_EQ(MaskSessionBlocks(L"pw pw-0-other, T-1000-other"), L"pw " + value + L", " + value);
}

// ---- Assertion ---------------------------------------------------------------------------------------------------

TEST(Assertion, FileNamePartOfAPath) {
  // Backslashes are looked for first; a path is cut at its last slash only when it has no
  // backslash, which is why the third case keeps dir/sub/file.cpp.
  EXPECT_EQ(FileNameFromPath("C:\\a\\b/c\\Addin2Xml.cpp"), "Addin2Xml.cpp");
  EXPECT_EQ(FileNameFromPath("/src/hub/VixHttpPost.cpp"), "VixHttpPost.cpp");
  EXPECT_EQ(FileNameFromPath("C:\\dir/sub/file.cpp"), "dir/sub/file.cpp") << "a backslash counts first";
  EXPECT_EQ(FileNameFromPath("Plain"), "Plain");
}

TEST(Assertion, TheTextIsTheExpressionTheFileNameAndTheLine) {
  // The text is "( ", the expression, ")", then the file name part and the line number, with no
  // blank before the number.
  EXPECT_EQ(AssertionText("C:\\src\\UserProfile.cpp", 46, "SUCCEEDED(hRes)"), L"( SUCCEEDED(hRes)), UserProfile.cpp,46");
}

class AssertionBox : public hubtest::HubTest {};

TEST_F(AssertionBox, AFailingAssertionShowsTheBoxAndRaisesEFail) {
  // The script expects one box with this caption and text and answers it with IDOK; the assertion
  // still raises E_FAIL after the answer.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!", L"( false && \"m_bInit\"), VixHttpPost,159"), IDOK));
  try {
    HUBRELAY_ASSERT(false && "m_bInit", "VixHttpPost", 159);
    ADD_FAILURE() << "must raise";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
  }
  // The macro quotes the expression as written.
  Script().Reset();
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
  EXPECT_THROW(HUBRELAY_ASSERT(1 == 2, "src/Thing.cpp", 9), _com_error);
  const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
  ASSERT_NE(box, nullptr);
  // The box shows only the file name of the path, with an error icon, and is task-modal.
  EXPECT_EQ(box->text, L"( 1 == 2), Thing.cpp,9");
  EXPECT_EQ(box->icon, ui::Icon::Kind::Error);
  EXPECT_EQ(box->modality, ui::Modality::Task);
  // A holding assertion shows nothing.
  Script().Reset();
  HUBRELAY_ASSERT(2 == 2, "src/Thing.cpp", 10);
  EXPECT_TRUE(Shown().empty());
  // A box nobody can answer fails at once: the assertion still raises its E_FAIL.
  Script().Reset();
  try {
    HUBRELAY_ASSERT(1 == 3, "src/Thing.cpp", 11);
    ADD_FAILURE() << "must raise";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_FAIL);
  } catch (...) {
    ADD_FAILURE() << "the assertion raised something other than its COM error";
  }
  // With no answer scripted, the one box shown counts as a failure of the script, yet the
  // assertion raises its E_FAIL and nothing else.
  EXPECT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Script().Failures().size(), 1u);
}

// ---- Reporting errors ----------------------------------------------------------------------------------------------

struct RecordingReporter : CErrorReporter {
  // Each ReportError call's caption, type and message ids are kept in order, so tests can compare
  // them as tuples.
  std::vector<std::tuple<long, UINT, long>> reports;
  void ReportError(long caption, UINT type, long message) override { reports.emplace_back(caption, type, message); }
};

TEST(ReportError, WithoutACallerTheReporterShowsAllButInformationAndCancel) {
  struct Case {
    long code;
    bool shown;
  } cases[] = {{70005, false}, {70008, false}, {40038, true}, {70006, true}};
  // With a null caller the result is always S_FALSE; codes that are shown reach the reporter as
  // caption 40002, type 0x10 and the code as the message.
  for (const Case& c : cases) {
    RecordingReporter reporter;
    EXPECT_EQ(ReportErrorToCaller(nullptr, c.code, L"text", L"source", &reporter), S_FALSE);
    if (c.shown) {
      ASSERT_EQ(reporter.reports.size(), 1u) << c.code;
      EXPECT_EQ(reporter.reports[0], std::make_tuple(40002L, 0x10u, c.code));
    } else {
      EXPECT_TRUE(reporter.reports.empty()) << c.code;
    }
  }
  // A null reporter is accepted as well, and the result is still S_FALSE.
  EXPECT_EQ(ReportErrorToCaller(nullptr, 40038, L"text", L"source", nullptr), S_FALSE);
}

TEST(ReportError, ACallerGetsSetErrorWithCodeTextAndSource) {
  auto caller = CreateInstance<RecordingDispatch>();
  // SetError is scripted to succeed. The call must carry the code as VT_I4 and the text and source
  // as BSTRs, and the reporter stays unused when the caller takes the error.
  caller->Returns(L"SetError", _variant_t(), S_OK);
  RecordingReporter reporter;
  EXPECT_EQ(ReportErrorToCaller(caller.get(), 70005, L"Invoking CAD application ", L"Hubrelay", &reporter), S_OK);
  ASSERT_EQ(caller->Calls().size(), 1u);
  const RecordedCall& call = caller->Calls()[0];
  EXPECT_EQ(call.name, L"SetError");
  EXPECT_EQ(call.types, (std::vector<VARTYPE>{VT_I4, VT_BSTR, VT_BSTR}));
  EXPECT_EQ(static_cast<long>(call.args[0]), 70005);
  EXPECT_EQ(_bstr_t(call.args[1]).str(), L"Invoking CAD application ");
  EXPECT_EQ(_bstr_t(call.args[2]).str(), L"Hubrelay");
  EXPECT_TRUE(reporter.reports.empty());

  // The failing HRESULT of SetError is passed back as the result.
  caller->Returns(L"SetError", _variant_t(), E_ACCESSDENIED);
  EXPECT_EQ(ReportErrorToCaller(caller.get(), 1, L"t", L"s", nullptr), E_ACCESSDENIED);

  auto silent = CreateInstance<RecordingDispatch>();
  // A caller with nothing scripted for SetError records no call, yet the result is S_OK and the
  // reporter is not used.
  EXPECT_EQ(ReportErrorToCaller(silent.get(), 1, L"t", L"s", &reporter), S_OK);
  EXPECT_TRUE(silent->Calls().empty());
  EXPECT_TRUE(reporter.reports.empty());
}

// ---- Owner windows and messages ------------------------------------------------------------------------------------

class Messages : public hubtest::HubTest {};

TEST_F(Messages, OwnerWindowsCarryTheirMessageAndAreMadeOnce) {
  HWND window = 0;
  // CreateOwnerWindow makes a window only while the handle is 0 and otherwise keeps it.
  // DestroyOwnerWindow destroys the window and zeroes the handle, so a second destroy meets 0.
  CreateOwnerWindow(14473, window);
  ASSERT_NE(window, 0);
  EXPECT_EQ(GetWindowCaption(window), L"Wrenlox Message");
  HWND same = window;
  CreateOwnerWindow(14473, window);
  EXPECT_EQ(window, same);
  DestroyOwnerWindow(window);
  EXPECT_EQ(window, 0);
  EXPECT_FALSE(IsWindow(same));
  DestroyOwnerWindow(window);  // twice is harmless
}

// The owner is a shown, focused top-level "BUTTON" window with caption, system menu and sizing
// border at 0,0 without size, so that the task bar names the box that follows; one made earlier and
// hidden is shown and focused again.
TEST_F(Messages, OwnerWindowsAreShownFocusedCaptionedButtonWindows) {
  HWND window = 0;
  CreateOwnerWindow(14473, window);
  ASSERT_NE(window, 0);
  EXPECT_EQ(GetWindowCaption(window), L"Wrenlox Message");
  EXPECT_EQ(GetWindowClassName(window), L"BUTTON");
  EXPECT_EQ(GetWindowOwner(window), 0);
  EXPECT_EQ(GetParent(window), 0);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetFocus(), window);
  // Only these three style bits are required; others may be set too.
  const DWORD frame = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
  EXPECT_EQ(static_cast<DWORD>(GetWindowLong(window, GWL_STYLE)) & frame, frame);
  RECT place{};
  ASSERT_TRUE(GetWindowRect(window, &place));
  EXPECT_EQ(place, (RECT{0, 0, 0, 0}));

  // After the window is hidden and loses focus, calling CreateOwnerWindow on the existing handle
  // must show and focus the same window, not make a new one.
  ShowWindow(window, SW_HIDE);
  SetFocus(0);
  HWND same = window;
  CreateOwnerWindow(14473, window);
  EXPECT_EQ(window, same);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetFocus(), window);
  DestroyOwnerWindow(window);
  EXPECT_EQ(window, 0);
  EXPECT_FALSE(IsWindow(same));
  DestroyOwnerWindow(window);  // twice is harmless
}

TEST_F(Messages, FormattingFillsThePlaceholdersAndNeverReadsPastTheArguments) {
  // Placeholders are filled from the list. A missing argument fills nothing, an extra one is
  // ignored, an id absent from the table gives an empty text, and a 5000-character argument is
  // kept whole.
  EXPECT_EQ(FormatResourceMessage(40048, {L"why"}), L"Server Action Error!\nwhy");
  EXPECT_EQ(FormatResourceMessage(40048), L"Server Action Error!\n");
  EXPECT_EQ(FormatResourceMessage(40002, {L"unused"}), L"Server Error!");
  EXPECT_EQ(FormatResourceMessage(1), L"") << "a message the table lacks";
  const std::wstring longWhy(5000, L'w');
  EXPECT_EQ(FormatResourceMessage(40048, {longWhy.c_str()}), L"Server Action Error!\n" + longWhy) << "never cut";
}

// ---- Folders, files, dates -----------------------------------------------------------------------------------------

TEST(Folders, TheProgramFolderHoldsTheRunningProgram) {
  // The program folder ends in a separator and is a prefix of the running program's full path.
  std::wstring folder = GetProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(IsPathSeparator(folder.back()));
  EXPECT_EQ(GetProgramFilePath().rfind(folder, 0), 0u);
  std::wstring appData = GetShellFolderPath(CSIDL_APPDATA);
  ASSERT_FALSE(appData.empty());
  EXPECT_TRUE(IsPathSeparator(appData.back()));
  // The id 0x7777 yields an empty string.
  EXPECT_EQ(GetShellFolderPath(0x7777), L"");
}

TEST(Files, MatchingFilesComeOneByOneSkippingFoldersThenNothing) {
  fs::path dir = hubtest::MakeTempDir("hubrelay-find");
  std::wstring folder = Utf8ToWide(dir.string()) + L"/";
  // A folder whose name matches the pattern must be skipped.
  fs::create_directories(dir / "sub.xml");
  hubtest::WriteFile(dir / "Hubrelay_AddinA.xml", "a");
  hubtest::WriteFile(dir / "Hubrelay_AddinB.xml", "b");
  hubtest::WriteFile(dir / "other.txt", "c");
  HANDLE search = nullptr;
  WIN32_FIND_DATA data{};
  std::vector<std::wstring> names;
  std::wstring name;
  // There are at most five rounds. The first call starts the search (i == 0) and returns only the
  // name; later calls return the folder joined to the name, and an empty result ends the loop.
  for (int i = 0; i < 5; ++i) {
    std::wstring found = FindNextMatchingFile(search, data, folder, L"*.xml", i == 0, &name);
    if (found.empty()) break;
    EXPECT_EQ(found, i == 0 ? name : folder + name);
    names.push_back(name);
  }
  // A directory search returns files in no fixed order, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Hubrelay_AddinA.xml", L"Hubrelay_AddinB.xml"}));
  // Once the search is exhausted, even a call asking to start again returns empty and clears the
  // name.
  EXPECT_EQ(FindNextMatchingFile(search, data, folder, L"*.xml", true, &name), L"") << "a finished search stays done";
  EXPECT_EQ(name, L"");

  fs::path onlyFolders = dir / "only";
  fs::create_directories(onlyFolders / "a");
  fs::create_directories(onlyFolders / "b");
  HANDLE second = nullptr;
  // A folder holding only subfolders yields nothing.
  EXPECT_EQ(FindNextMatchingFile(second, data, Utf8ToWide(onlyFolders.string()) + L"/", L"*", true, &name), L"");
  HANDLE none = nullptr;
  EXPECT_EQ(FindNextMatchingFile(none, data, folder, L"*.none", true, &name), L"");
  // A pattern that matches nothing leaves the handle at INVALID_HANDLE_VALUE.
  EXPECT_EQ(none, INVALID_HANDLE_VALUE);
  fs::remove_all(dir);
}

TEST(Dates, DateAndTimeTexts) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = 7;
  t.wHour = 9;
  t.wMinute = 5;
  t.wSecond = 59;
  EXPECT_EQ(DateTextOf(t), L"03/07/2026");
  EXPECT_EQ(TimeTextOf(t), L"09:05");
  t.wYear = 2105;
  // The year is printed as 20 followed by its last two digits, so 2105 gives 2005.
  EXPECT_EQ(DateTextOf(t), L"03/07/2005") << "always 20 before the two-digit year";
  // The current date and time have fixed widths: MM/DD/YYYY is 10 characters and HH:MM is 5.
  EXPECT_EQ(GetDateText().size(), 10u);
  EXPECT_EQ(GetTimeText().size(), 5u);
}

TEST(Names, ContainsNameComparesExactly) {
  std::set<std::wstring> names{L"DOC.DOC_KEY", L"ITEM.REVISION"};
  // Lookup follows the set's exact ordering, so a difference in case misses.
  EXPECT_TRUE(ContainsName(names, L"DOC.DOC_KEY"));
  EXPECT_FALSE(ContainsName(names, L"doc.doc_key"));
}

TEST(Names, NamesFromOutsideAreTheHubsInAnyCaseOfTheirAsciiLetters) {
  // The test program keeps the C locale, as a hub without windows does; a hub that shows windows
  // takes the user's locale (a UTF-8 one below), and the names must compare alike there too.
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  struct Case {
    const wchar_t* given;
    const wchar_t* name;
    bool same;
  } cases[] = {
      {L"edit_major", L"EDIT_MAJOR", true},
      {L"General Administrator", L"GENERAL ADMINISTRATOR", true},
      {L"EDIT", L"EDIT_MAJOR", false},
      {L"", L"", true},
      // Letters outside ASCII are compared as they stand: a dotless i is no I, a long s no S, and
      // an accented letter matches only itself.
      {L"ed\u0131t", L"EDIT", false},
      {L"de\u017figner", L"DESIGNER", false},
      {L"\u00e9T\u00e9", L"\u00e9t\u00e9", true},
  };
  // Runs every case under the named locale and labels each failure with that locale.
  auto compareAll = [&cases](const char* locale) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(locale) + ": " + WideToUtf8(std::wstring(c.given) + L" ~ " + c.name));
      EXPECT_EQ(SameWithoutCase(c.given, c.name), c.same);
    }
  };
  compareAll("C");
  // The current locale name is copied, because the string setlocale returns may be overwritten by
  // the next call.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  // Skipping leaves the test here, so the locale is still C.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale on this machine";
  compareAll("C.UTF-8");
  // Restores the locale so later tests run under C again.
  std::setlocale(LC_CTYPE, before.c_str());
}

}  // namespace hub_utils_test
}  // namespace

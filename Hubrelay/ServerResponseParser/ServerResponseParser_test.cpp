/*
 * Tests CServerResponseParser in two ways: against replies a scripted test server sends through a
 * real CVixHttpPost (ReplyTest), and against reply text handed straight to the constructor
 * (ParserReads). Script() records every box the code shows and answers it as each case says. A
 * case expects one of three outcomes: no box, exactly one "Server Error!" box for a reply the
 * server got wrong, or an "Assertion Failed!" box for a node the caller passed wrongly. Case
 * tables run in loops under SCOPED_TRACE, and each loop resets the script and the server's answers
 * so one case's boxes and replies stay out of the next.
 */
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Hubrelay/testsupport/HubTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"
#include "Platform/Win/testsupport/ScopedVariable.h"

namespace {
namespace server_response_parser_test {

using namespace hubrelay;
using hubtest::HubTest;

class ReplyTest : public HubTest {
 protected:
  // Each ReplyTest starts with a poster aimed at the test server's host and port, so Post goes
  // through the same HTTP path the hub uses.
  void SetUp() override {
    HubTest::SetUp();
    RegisterAdapter();
    poster_ = std::make_unique<CVixHttpPost>();
    // ASSERT in SetUp ends the test here if Init fails, rather than posting through a poster that
    // cannot reach the server.
    ASSERT_EQ(poster_->Init(Host(), PortText(), kRequestPath, kFileTransferPath), S_OK);
  }
  // Posts a request of the named methods and answers the reply text the server sent.
  std::wstring Post(const std::vector<std::wstring>& methods) {
    // Builds one Method per name, and the server answers each name with the reply scripted for it;
    // for example {L"A", L"B"} posts
    // "<Request><Method><Name>A</Name></Method><Method><Name>B</Name></Method></Request>".
    std::wstring request = L"<Request>";
    for (const std::wstring& m : methods) request += L"<Method><Name>" + m + L"</Name></Method>";
    request += L"</Request>";
    return poster_->PostData(request, L"<Session/>");
  }
  std::unique_ptr<CVixHttpPost> poster_;
};

// A failed reply whose first message carries kServerIsBlocked; its Desc is the text the box shows
// after "Server Action Error!".
const std::string kBlocked =
    "<Response><ResultCode>Failed</ResultCode><Messages><Message ID=\"E-060006-SERVER_IS_BLOCKED\" "
    "Desc=\"Down for maintenance\"/></Messages></Response>";

TEST_F(ReplyTest, TheSuccessDecisionOfRepliesAsTheServerSendsThem) {
  // ok and messageAfterOk are what Ok() and GetLastMessage() give on one parser; allOk and
  // messageAfterAll are what AllMethodsOk() and GetLastMessage() give on a second parser of the
  // same reply. For "multi-method mixed", the failing methods A, C and D each give a line, and C
  // has no message, so the result is "E-A\n\nE-D\n". "lower-case ok" fails because "ok" is not
  // exactly "Ok".
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> answers;  // method, whole reply
    bool ok;
    std::wstring messageAfterOk;
    bool allOk;
    std::wstring messageAfterAll;
  } cases[] = {
      {"ok", {{"A", pdmserver::OkReply("<x/>")}}, true, L"", false, L"\n"},
      {"cdata-wrapped ok", {{"A", "<![CDATA[" + pdmserver::OkReply("<x/>") + "]]>"}}, true, L"", false, L"\n"},
      {"cdata-wrapped ok between line breaks",
       {{"A", "\r\n<![CDATA[" + pdmserver::OkReply("<x/>") + "]]>\r\n"}}, true, L"", false, L"\n"},
      {"warning", {{"A", pdmserver::MethodResponse("Warning", "", "W-1", "careful")}}, true, L"", false, L"\n"},
      {"lower-case ok", {{"A", pdmserver::MethodResponse("ok", "")}}, false, L"", false, L"\n"},
      {"failed with a message", {{"A", pdmserver::FailedReply("E-1", "bad")}}, false, L"E-1", false, L"\n"},
      {"failed without messages", {{"A", pdmserver::MethodResponse("Failed", "")}}, false, L"", false, L"\n"},
      // The first result code in the document decides, wherever it stands.
      {"result code after a comment",
       {{"A", "<MethodResponse><!-- first --><ResultCode>Ok</ResultCode></MethodResponse>"}}, true, L"", false,
       L"\n"},
      {"leading result code before a nested one",
       {{"A", "<MethodResponse><ResultCode>Ok</ResultCode><UvoResult><MethodResponse><ResultCode>Failed"
              "</ResultCode></MethodResponse></UvoResult></MethodResponse>"}},
       true, L"", false, L"\n"},
      {"nested method before the result code",
       {{"A", "<MethodResponse><UvoResult><MethodResponse><ResultCode>Failed</ResultCode><Messages>"
              "<Message ID=\"E-N\" Desc=\"n\"/></Messages></MethodResponse></UvoResult>"
              "<ResultCode>Ok</ResultCode></MethodResponse>"}},
       false, L"E-N", false, L"\n"},
      {"multi-method all ok", {{"A", pdmserver::OkReply("")}, {"B", pdmserver::MethodResponse("Warning", "")}},
       false, L"", true, L""},
      {"multi-method mixed",
       {{"A", pdmserver::FailedReply("E-A", "a")},
        {"B", pdmserver::OkReply("")},
        {"C", pdmserver::MethodResponse("Failed", "")},
        {"D", pdmserver::FailedReply("E-D", "d")}},
       false, L"", false, L"E-A\n\nE-D\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without clearing, the answers scripted for an earlier case would still answer this case's
    // methods.
    server_.ClearScripts();
    std::vector<std::wstring> methods;
    for (const auto& [method, reply] : c.answers) {
      server_.Answer(method, reply);
      methods.push_back(Utf8ToWide(method));
    }
    std::wstring reply = Post(methods);
    // Two parsers, so the last message read after Ok() does not carry over into what
    // AllMethodsOk() leaves behind.
    CServerResponseParser parser(reply);
    EXPECT_EQ(parser.Ok(), c.ok);
    EXPECT_EQ(parser.GetLastMessage(), c.messageAfterOk);
    // A one-method reply has no MethodResponse below a Response: AllMethodsOk answers false.
    CServerResponseParser all(reply);
    EXPECT_EQ(all.AllMethodsOk(), c.allOk);
    // After AllMethodsOk() fails on a one-method reply, the last message stays empty.
    if (!c.allOk && c.answers.size() == 1) {
      EXPECT_EQ(all.GetLastMessage(), L"");
    } else {
      EXPECT_EQ(all.GetLastMessage(), c.messageAfterAll);
    }
  }
  // None of these replies is blocked or unreadable, so no box may have been shown in any case.
  EXPECT_TRUE(Shown().empty());
}

TEST_F(ReplyTest, ABlockedServerIsToldToTheUser) {
  server_.Answer("A", kBlocked);
  std::wstring reply = Post({L"A"});
  // The box appears during Ok(), so the press must be scripted before the parser decides; button 1
  // is what the box's result of 1 reflects.
  Script().Then(ui::Step::Press(ui::Expect::Dialog(IDD_MESSAGE_BOX, L"Server Error!"), IDC_MSGBOX_BUTTON1));
  CServerResponseParser parser(reply);
  EXPECT_FALSE(parser.Ok());
  EXPECT_EQ(parser.GetLastMessage(), kServerIsBlocked);
  EXPECT_TRUE(Script().Failures().empty());
  const ui::ShownRecord* box = Script().Last(ui::ShownKind::Dialog);
  ASSERT_NE(box, nullptr);
  // The box text is the fixed prefix followed by the message's Desc; the number and owner caption
  // are fixed values of this box.
  EXPECT_EQ(box->Control(IDC_MSGBOX_TEXT)->text, L"Server Action Error!\nDown for maintenance");
  EXPECT_EQ(box->Control(IDC_MSGBOX_NUMBER)->text, L"#40048");
  EXPECT_EQ(box->ownerCaption, L"Wrenlox Message");
  EXPECT_EQ(box->result, 1);
}

// The box shows the server's text whole, however long, as every other server message is shown.
TEST_F(ReplyTest, ABlockedServersLongTextIsShownWhole) {
  // 5000 characters, so any cutting of the Desc before it reaches the box would show in the
  // comparison.
  const std::string longText(5000, 'w');
  server_.Answer("A", "<Response><ResultCode>Failed</ResultCode><Messages><Message ID=\"E-060006-SERVER_IS_BLOCKED\" "
                      "Desc=\"" + longText + "\"/></Messages></Response>");
  std::wstring reply = Post({L"A"});
  Script().Then(ui::Step::Press(ui::Expect::Dialog(IDD_MESSAGE_BOX, L"Server Error!"), IDC_MSGBOX_BUTTON1));
  CServerResponseParser parser(reply);
  EXPECT_FALSE(parser.Ok());
  const ui::ShownRecord* box = Script().Last(ui::ShownKind::Dialog);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Control(IDC_MSGBOX_TEXT)->text, L"Server Action Error!\n" + std::wstring(5000, L'w'));
}

// Whether the user was shown an internal assertion.
bool ShowedAssertion(const std::vector<ui::ShownRecord>& shown) {
  // Looks for an assertion by caption alone, whatever its text.
  for (const ui::ShownRecord& r : shown)
    if (r.caption == L"Assertion Failed!") return true;
  return false;
}

// Each fault makes the poster show its own "Server Error!" box and return kFailedPostReply; the
// parser must then raise E_FAIL without showing a second box.
TEST_F(ReplyTest, AFailedPostFailsTheParserWithoutASecondBox) {
  struct Case {
    const char* name;
    std::function<void(pdmserver::PdmServer&)> fault;
  } cases[] = {
      {"connection cut", [](pdmserver::PdmServer& s) { s.CloseConnection("A"); }},
      {"HTTP 500", [](pdmserver::PdmServer& s) { s.AnswerHttpError("A", 500, "down"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset so that Shown() counts only this case's boxes, which the check of exactly one box
    // needs.
    Script().Reset();
    server_.ClearScripts();
    c.fault(server_);
    // Scripted before Post, because here the box is shown by the poster while it posts, not by the
    // parser.
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    std::wstring reply = Post({L"A"});
    EXPECT_EQ(reply, CVixHttpPost::kFailedPostReply);
    // If the constructor returns, ADD_FAILURE records it; the catch checks the error code.
    try {
      CServerResponseParser parser(reply);
      ADD_FAILURE() << "a failed post must fail the parser";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), E_FAIL);
    }
    // Script failures are steps that were expected but never matched, or boxes nobody expected;
    // each is turned into a test failure.
    for (const std::wstring& f : Script().Failures()) ADD_FAILURE() << WideToUtf8(f);
    EXPECT_EQ(Script().Shown().size(), 1u) << "the poster's box, and no other";
    EXPECT_FALSE(ShowedAssertion(Script().Shown()));
  }
}

// A reply the server sends that cannot be read is told as a server error, never as an internal
// assertion, and fails with E_FAIL: in the constructor when it is no XML, in the success decision
// when it carries no result code.
TEST_F(ReplyTest, AnUnreadableReplyIsAServerErrorNotAnAssertion) {
  // Each case's read is the step that should fail: the constructor for empty, blank, CDATA-only or
  // non-XML text; Ok() or AllMethodsOk() for XML that lacks a result code. The empty CDATA wrapper
  // is unwrapped first and then counts as empty.
  struct Case {
    const char* name;
    std::string reply;
    std::function<void(const std::wstring&)> read;
    std::wstring why;
  } cases[] = {
      {"empty body", "", [](const std::wstring& r) { CServerResponseParser p(r); }, L"the reply is empty"},
      {"blank body", "\r\n  ", [](const std::wstring& r) { CServerResponseParser p(r); }, L"the reply is empty"},
      {"malformed body", "<Reply><Result", [](const std::wstring& r) { CServerResponseParser p(r); },
       L"the reply is not XML"},
      {"plain text", "Internal error", [](const std::wstring& r) { CServerResponseParser p(r); },
       L"the reply is not XML"},
      {"empty CDATA wrapper", "<![CDATA[]]>", [](const std::wstring& r) { CServerResponseParser p(r); },
       L"the reply is empty"},
      {"no result code", "<Other/>", [](const std::wstring& r) { CServerResponseParser(r).Ok(); },
       L"the reply has no result code"},
      {"a method without its result code",
       "<Response><MethodResponse><ResultCode>Ok</ResultCode></MethodResponse><MethodResponse/></Response>",
       [](const std::wstring& r) { CServerResponseParser(r).AllMethodsOk(); },
       L"a method of the reply has no result code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script().Reset();
    server_.ClearScripts();
    server_.Answer("A", c.reply);
    std::wstring reply = Post({L"A"});
    // Scripted after Post: these posts succeed, so the only box comes from the parser.
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    try {
      c.read(reply);
      ADD_FAILURE() << "an unreadable reply must fail";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), E_FAIL);
    }
    for (const std::wstring& f : Script().Failures()) ADD_FAILURE() << WideToUtf8(f);
    EXPECT_FALSE(ShowedAssertion(Script().Shown()));
    const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
    ASSERT_NE(box, nullptr);
    // rfind(prefix, 0) == 0 tests that the text starts with the prefix and the reason; for "not
    // XML" the box may carry further detail after the reason.
    EXPECT_EQ(box->text.rfind(L"The reply of the server cannot be read: " + c.why, 0), 0u) << WideToUtf8(box->text);
  }
}

// A reply that reads well is not checked further by the constructor: a caller that reads a node of
// a reply without a result code gets the node.
TEST_F(ReplyTest, AReadableReplyWithoutResultCodeStillServesItsNodes) {
  // The text is passed directly with no server involved; the constructor checks only that it
  // loads.
  CServerResponseParser parser(L"<Other><Value>v</Value></Other>");
  EXPECT_EQ(parser.GetNodeValue(L"//Value"), L"v");
  EXPECT_TRUE(Shown().empty());
}

// ---- Reads ----------------------------------------------------------------------------------------------------

class ParserReads : public HubTest {};

// Declares the rs and z prefixes used by the XPaths; row 2 carries EXTRA, which row 1 lacks; Item
// repeats Key so the map test can see that the later value wins.
const wchar_t* kRows =
    L"<MethodResponse><ResultCode>Ok</ResultCode><UvoResult><xml><rs:data xmlns:rs='r' xmlns:z='z'>"
    L"<z:row DOC_KEY='D1' REV='A'/><z:row DOC_KEY='D2' REV='B' EXTRA='x'/></rs:data></xml>"
    L"<Item><Key>I1</Key><Name>First</Name><Key>I2</Key></Item></UvoResult></MethodResponse>";

TEST_F(ParserReads, NodeAndAttributeReadsFindWhatIsThere) {
  CServerResponseParser parser(kRows);
  EXPECT_EQ(parser.GetNodeValue(L"//Item/Name"), L"First");
  EXPECT_EQ(parser.GetAttributeAt(L"//MethodResponse/UvoResult/xml/rs:data/z:row[2]", L"DOC_KEY"), L"D2");
  // The document element here is MethodResponse; "//" searches the whole document from it.
  Xml::Node row = parser.GetResponse().selectSingleNode(L"//z:row[1]");
  EXPECT_EQ(parser.GetAttribute(row, L"REV"), L"A");
  // Row 1 has no EXTRA: the OrEmpty read gives "" and shows no box, which the empty Shown() check
  // at the end confirms.
  EXPECT_EQ(parser.GetAttributeOrEmpty(row, L"EXTRA"), L"");
  EXPECT_EQ(parser.GetElementAttribute(row, _bstr_t(L"DOC_KEY")), L"D1");
  EXPECT_EQ(parser.GetElementAttributeOrEmpty(row, _bstr_t(L"NONE")), L"");
  // The XPath is relative, so it is read below the response element:
  // MethodResponse/UvoResult/Item/Name.
  EXPECT_EQ(parser.GetNodeValueOrEmpty(parser.GetResponse(), L"UvoResult/Item/Name"), L"First");
  EXPECT_EQ(parser.GetNodeValueOrEmpty(parser.GetResponse(), L"UvoResult/Nothing"), L"");
  EXPECT_TRUE(parser.HasNode(L"//z:row"));
  EXPECT_FALSE(parser.HasNode(L"//Nothing"));
  EXPECT_TRUE(Shown().empty());
}

// The checks of a reply that hold write the trace lines of passed assertions: the reply is there, its
// result code is there, a method's result code is there.
TEST_F(ParserReads, ChecksThatHoldAreTraced) {
  // The capture collects trace lines from its creation on; the inner block destroys both parsers
  // before the lines are taken.
  tracetest::TraceCapture trace;
  {
    // "Success" is not exactly "Ok" or "Warning", so Ok() answers false, but the result code is
    // present and its check is traced as held.
    CServerResponseParser whole(L"<Response><ResultCode>Success</ResultCode></Response>");
    EXPECT_FALSE(whole.Ok());
    CServerResponseParser methods(
        L"<Response><MethodResponse><ResultCode>Ok</ResultCode></MethodResponse></Response>");
    // A null message pointer is passed, since the identifier is not wanted.
    EXPECT_TRUE(methods.IsMethodOk(methods.GetResponse().selectSingleNode(L"MethodResponse"), nullptr));
  }
  // Takes the passed-assertion lines, which begin with a tab and a parenthesis, in the order
  // written: the first parser's response check, its result-code check, then the same two checks
  // for the second parser.
  const std::vector<std::string> lines = trace.Take("\t(");
  const std::vector<std::string> expected = {
      "\t(m_spResponse != NULL) is true, File:ServerResponseParser, line:287",
      "\t(spResultCodeNode != NULL) is true, File:ServerResponseParser, line:122",
      "\t(m_spResponse != NULL) is true, File:ServerResponseParser, line:287",
      "\t(spResultCodeNode != NULL) is true, File:ServerResponseParser, line:62",
  };
  EXPECT_EQ(lines, expected);
}

// A node or attribute the reply lacks is the server's fault: the server-error box names it and the
// read fails with E_FAIL, without an assertion.
TEST_F(ParserReads, MissingNodesAndAttributesAreServerErrors) {
  // The lambdas below capture parser and row by reference, so every case reads the same loaded
  // reply.
  CServerResponseParser parser(kRows);
  Xml::Node row = parser.GetResponse().selectSingleNode(L"//z:row[1]");
  struct Case {
    const char* name;
    std::function<std::wstring()> read;
    const wchar_t* shown;
  } cases[] = {
      {"node value", [&] { return parser.GetNodeValue(L"//Nothing"); }, L"the reply has no node \"//Nothing\"."},
      {"attribute at a missing node", [&] { return parser.GetAttributeAt(L"//Nothing", L"X"); },
       L"the reply has no node \"//Nothing\"."},
      {"attribute at a node without it", [&] { return parser.GetAttributeAt(L"//z:row[2]", L"NONE"); },
       L"the node \"z:row\" of the reply has no attribute \"NONE\"."},
      {"attribute", [&] { return parser.GetAttribute(row, L"LOCK_BY"); },
       L"the node \"z:row\" of the reply has no attribute \"LOCK_BY\"."},
      {"element attribute", [&] { return parser.GetElementAttribute(row, _bstr_t(L"NONE")); },
       L"the node \"z:row\" of the reply has no attribute \"NONE\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script().Reset();
    // Every case expects exactly one "Server Error!" box, answered IDOK, and then E_FAIL.
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    try {
      c.read();
      ADD_FAILURE() << "a missing node or attribute must fail the read";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), E_FAIL);
    }
    for (const std::wstring& f : Script().Failures()) ADD_FAILURE() << WideToUtf8(f);
    EXPECT_FALSE(ShowedAssertion(Script().Shown()));
    ASSERT_EQ(Script().Shown().size(), 1u);
    // The whole text is compared: a missing node is named by its XPath, a missing attribute by the
    // node's own name ("z:row") and the attribute's name.
    EXPECT_EQ(Script().Shown().front().text, std::wstring(L"The reply of the server cannot be read: ") + c.shown);
  }
}

// A node the caller passes that is null or no element is the caller's own fault: it stays asserted.
TEST_F(ParserReads, ANodeTheCallerPassesWronglyFailsItsAssertion) {
  CServerResponseParser parser(kRows);
  // text() selects a text node, which is a node but not an element; the ASSERT makes sure the
  // third case really passes one.
  Xml::Node text = parser.GetResponse().selectSingleNode(L"//Item/Name/text()");
  ASSERT_TRUE(static_cast<bool>(text));
  struct Case {
    const char* name;
    std::function<void()> read;
    const wchar_t* assertion;
  } cases[] = {
      {"attribute of no node", [&] { parser.GetAttribute(Xml::Node(), L"X"); }, L"ServerResponseParser,402"},
      {"attribute or empty of no node", [&] { parser.GetAttributeOrEmpty(Xml::Node(), L"X"); },
       L"ServerResponseParser,402"},
      {"element attribute of a text node", [&] { parser.GetElementAttribute(text, _bstr_t(L"X")); },
       L"ServerResponseParser,411"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script().Reset();
    // The caller's fault shows "Assertion Failed!" rather than "Server Error!", and still ends in
    // a thrown _com_error.
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Assertion Failed!"), IDOK));
    EXPECT_THROW(c.read(), _com_error);
    const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
    ASSERT_NE(box, nullptr);
    // The assertion box's text names the source file and place of the failed assertion; the check
    // only looks for that substring.
    EXPECT_NE(box->text.find(c.assertion), std::wstring::npos) << WideToUtf8(box->text);
  }
}

TEST_F(ParserReads, AttributeMapFromChildrenOrAttributesLaterNamesWin) {
  CServerResponseParser parser(kRows);
  // The stale entry is missing from both expected maps, so GetAttributeMap replaces the map's
  // contents rather than adding to them.
  std::map<std::wstring, std::wstring> map{{L"stale", L"x"}};
  Xml::Node item = parser.GetResponse().selectSingleNode(L"//Item");
  ASSERT_EQ(parser.GetAttributeMap(item, map, true), S_OK);
  // Item holds Key I1, Name First, Key I2: the second Key overwrites the first, giving Key=I2.
  EXPECT_EQ(map, (std::map<std::wstring, std::wstring>{{L"Key", L"I2"}, {L"Name", L"First"}}));
  Xml::Node row = parser.GetResponse().selectSingleNode(L"//z:row[2]");
  // The same map refilled from row 2's attributes keeps none of Item's names.
  ASSERT_EQ(parser.GetAttributeMap(row, map, false), S_OK);
  EXPECT_EQ(map, (std::map<std::wstring, std::wstring>{{L"DOC_KEY", L"D2"}, {L"EXTRA", L"x"}, {L"REV", L"B"}}));
}

TEST_F(ParserReads, AFailedReplyWithoutMessagesKeepsTheEarlierMessage) {
  CServerResponseParser parser(
      L"<MethodResponse><ResultCode>Failed</ResultCode><Messages><Message ID='E-1' Desc='d'/>"
      L"<Message ID='E-2' Desc='e'/></Messages></MethodResponse>");
  EXPECT_FALSE(parser.Ok());
  // With two messages, the identifier of the first is the one kept.
  EXPECT_EQ(parser.GetLastMessage(), L"E-1") << "the first message is the one kept";
  CServerResponseParser bare(L"<MethodResponse><ResultCode>Failed</ResultCode></MethodResponse>");
  EXPECT_FALSE(bare.Ok());
  EXPECT_EQ(bare.GetLastMessage(), L"");
}

// A table about to be made from a reply is checked against HUBRELAY_MAX_TABLE_CELLS by its rows and
// columns, without multiplying them (their product may not fit): a table of as many cells as the
// bound passes, one cell more is refused in the "Server Error!" box with E_FAIL, and a table without
// rows or columns always passes.
TEST_F(ParserReads, ATableIsCheckedAgainstTheBoundOnItsCells) {
  // kHuge is max/2 + 2; times 2, that is 2^64 + 2 on a 64-bit size_t, which wraps to 2, below the
  // bound of 12. A check that multiplied would let this table through, so its refusal shows that
  // rows and columns are compared without multiplying.
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max() / 2 + 2;
  struct Case {
    const char* name;
    std::size_t rows, columns;
    bool refused;
  } cases[] = {
      {"at the bound", 4, 3, false},
      {"at the bound, rows and columns swapped", 3, 4, false},
      {"fewer cells than the bound", 5, 2, false},
      {"one row past the bound", 13, 1, true},
      {"one column past the bound", 1, 13, true},
      {"a cell past the bound", 5, 3, true},
      {"no rows", 0, kHuge, false},
      {"no columns", kHuge, 0, false},
      {"a product that does not fit", kHuge, 2, true},
  };
  // The bound of 12 is set for this test only; 4x3 and 3x4 sit exactly at it, while 5x3 (15 cells)
  // and 13x1 exceed it.
  ScopedVariable bound(L"HUBRELAY_MAX_TABLE_CELLS", L"12");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script().Reset();
    Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    HRESULT hr = S_OK;
    try {
      // The source name and number passed here are only what the refusal is attributed to.
      CheckTableCells(c.rows, c.columns, "Table.cpp", 7);
    } catch (const _com_error& e) {
      hr = e.Error();
    }
    EXPECT_EQ(hr, c.refused ? E_FAIL : S_OK);
    ASSERT_EQ(Script().Shown().size(), c.refused ? 1u : 0u);
    if (c.refused) {
      // The message names the bound, the rows and the columns exactly as they were passed, even
      // for kHuge.
      EXPECT_EQ(Script().Shown()[0].text, L"The reply of the server holds a table of more than 12 cells (" +
                                              std::to_wstring(c.rows) + L" rows, at least " +
                                              std::to_wstring(c.columns) +
                                              L" columns), the most HUBRELAY_MAX_TABLE_CELLS allows; the table was "
                                              L"not read.");
    }
  }
}

}  // namespace server_response_parser_test
}  // namespace

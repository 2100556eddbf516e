// Members of the request object that post a request, against the PDM test server answering with
// an HTTP error, with a body that is no XML, with nothing at all, or with XML that carries no result
// code: each member fails as its own failures do (its failure code or success flag), the user is
// told once in the hub's server-error box what went wrong, no internal assertion is ever shown, and
// the server's store is left alone. The same holds for a well-formed reply that lacks a node or an
// attribute the member reads: the box names what is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "Hubrelay/testsupport/ObjectTestSupport.h"

namespace {
namespace bad_replies_test {

using namespace object_test;

// What a member answered: its HRESULT and its success flag (VARIANT_FALSE for members whose
// outcome is their HRESULT alone).
struct Outcome {
  HRESULT hr = S_OK;
  VARIANT_BOOL ok = VARIANT_FALSE;
};

struct Fault {
  const char* name;
  std::function<void(pdmserver::PdmServer&, const std::string& method)> script;
  const wchar_t* shown;  // what the text of the server-error box tells
};

const Fault kFaults[] = {
    {"HTTP 500", [](pdmserver::PdmServer& s, const std::string& m) { s.AnswerHttpError(m, 500, "The server broke."); },
     L"HTTP 500"},
    {"malformed body", [](pdmserver::PdmServer& s, const std::string& m) { s.Answer(m, "<Reply><Result"); },
     L"The reply of the server cannot be read: the reply is not XML"},
    {"empty body", [](pdmserver::PdmServer& s, const std::string& m) { s.Answer(m, ""); },
     L"The reply of the server cannot be read: the reply is empty"},
    {"XML without a result code", [](pdmserver::PdmServer& s, const std::string& m) { s.Answer(m, "<Reply/>"); },
     L"The reply of the server cannot be read: the reply has no result code"},
};

class BadRepliesTest : public ObjectTest {
 protected:
  // Forgets what an earlier case left: the server's scripts and requests, and the boxes.
  void StartAfresh() {
    server_.ClearScripts();
    server_.ClearRequests();
    Script().Reset();
  }
  // Runs `call`, a member whose request `method` the server was made to answer badly, with one
  // server-error box answered (or, with `answered` false, with nobody there to answer it: the box
  // cannot be shown): the member answers `hr` and a false flag, its request reached the server, and
  // exactly one box was shown, the server error, whose text `shownText` accepts.
  void ExpectOneServerError(const std::string& method, HRESULT hr, const std::function<Outcome()>& call,
                            const std::function<void(const std::wstring&)>& shownText, bool answered = true) {
    if (answered) Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
    const Outcome o = call();
    EXPECT_EQ(o.hr, hr);
    EXPECT_EQ(o.ok, VARIANT_FALSE);
    const std::vector<std::string> posted = MethodsPosted();
    EXPECT_NE(std::find(posted.begin(), posted.end(), method), posted.end()) << "the request reached the server";
    if (answered) {
      for (const std::wstring& failure : Script().Failures()) ADD_FAILURE() << WideToUtf8(failure);
    } else {
      EXPECT_EQ(Script().Failures().size(), 1u) << "the box nobody could answer, and nothing else";
    }
    // One box, the server error, telling what went wrong; never an assertion.
    ASSERT_EQ(Script().Shown().size(), 1u);
    const ui::ShownRecord& box = Script().Shown().front();
    EXPECT_EQ(box.caption, L"Server Error!") << WideToUtf8(box.Describe());
    shownText(box.text);
  }
};

TEST_F(BadRepliesTest, EveryMemberFailsCleanlyOnABadReply) {
  PutDocument("part.prt", "D-P", "A", "UNDEFINED");
  PutItem("I-1", "D-P", "A", "UNDEFINED");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  ASSERT_FALSE(header.empty());
  const std::wstring itemHeader =
      L"<PdmDocHeader><EDITABLE>1</EDITABLE><ITEM><ITEM_KEY>I-1</ITEM_KEY><REVISION>A</REVISION>"
      L"<STATUS>UNDEFINED</STATUS></ITEM></PdmDocHeader>";
  const _variant_t none;

  struct Member {
    const char* name;
    std::string method;  // the request the server is made to answer badly
    HRESULT hr;          // what the member answers then
    std::function<Outcome()> call;
  };
  const Member members[] = {
      {"DoesObjectExist", "DoesObjectExist", E_FAIL,
       [&] {
         Outcome o;
         o.ok = VARIANT_TRUE;
         o.hr = jsmith->DoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(L"I-1"), _bstr_t(L""), &o.ok);
         return o;
       }},
      {"tmpDoesObjectExist", "DoesObjectExist", E_FAIL,
       [&] {
         Outcome o;
         o.ok = VARIANT_TRUE;
         Text status;
         o.hr = jsmith->tmpDoesObjectExist(_bstr_t(L"ITEM"), _bstr_t(L"I-1"), _bstr_t(L""), status.Out(), &o.ok);
         return o;
       }},
      {"CreatePdmObject", "CreateObj", E_FAIL,
       [&] {
         Outcome o;
         o.ok = VARIANT_TRUE;
         Text key(L"I-5"), revision(L"A");
         o.hr = jsmith->CreatePdmObject(_bstr_t(L"ITEM"), &key.bstr, &revision.bstr, &o.ok);
         EXPECT_EQ(key.Str(), L"I-5") << "the key the caller gave stays";
         return o;
       }},
      {"ObjectCreate", "CreateObj", S_OK,
       [&] {
         Outcome o;
         _variant_t out;
         o.hr = jsmith->ObjectCreate(_bstr_t(L"ITEM"), FieldTable({{L"ITEM.ITEM_KEY", L"I-6"}, {L"ITEM.REVISION", L"A"}}),
                                     VARIANT_FALSE, &out.GetVARIANT(), &o.ok);
         return o;
       }},
      {"ObjectCheckIn", "ITEM_CheckIn", S_OK,
       [&] {
         Outcome o;
         o.hr = jsmith->ObjectCheckIn(_bstr_t(L"ITEM"), _bstr_t(L"I-1"), _bstr_t(L"A"), VARIANT_FALSE, &o.ok);
         return o;
       }},
      {"ProcessXmlCmd", "Echo", S_OK,
       [&] {
         Outcome o;
         _bstr_t reply;
         o.hr = jsmith->ProcessXmlCmd(_bstr_t(L"<Request><Method><Name>Echo</Name></Method></Request>"),
                                      reply.GetAddress(), &o.ok);
         return o;
       }},
      {"QueryTable", "HalvoQuery", S_OK,
       [&] {
         Outcome o;
         _variant_t result, names;
         _bstr_t reply;
         o.hr = jsmith->QueryTable(_bstr_t(L"DOC"), none, none, none, none, &result.GetVARIANT(),
                                   &names.GetVARIANT(), reply.GetAddress(), &o.ok);
         return o;
       }},
      {"GetPartList", "HalvoPartList", E_FAIL,
       [&] {
         Outcome o;
         Text name;
         _variant_t list;
         o.hr = jsmith->GetPartList(_bstr_t(itemHeader.c_str()), name.Out(), &list.GetVARIANT());
         EXPECT_EQ(list.vt, VT_EMPTY) << "no part list";
         return o;
       }},
      {"ChangeOwner", "ChangeOwnership", E_FAIL,
       [&] {
         Outcome o;
         Text newHeader;
         o.hr = jsmith->ChangeOwner(_bstr_t(L"part.prt"), _bstr_t(header.c_str()), _bstr_t(L"mbrown"),
                                    newHeader.Out(), &o.ok);
         EXPECT_EQ(newHeader.bstr, nullptr);
         return o;
       }},
      {"GetCurrentPdmDocHeader", "SyncCadHeader", E_FAIL,
       [&] {
         Outcome o;
         Text out;
         o.hr = jsmith->GetCurrentPdmDocHeader(_bstr_t(L"part.prt"), _bstr_t(header.c_str()), out.Out());
         EXPECT_EQ(out.bstr, nullptr);
         return o;
       }},
      {"GetTableFields", "GetTableFields", E_FAIL,
       [&] {
         Outcome o;
         _variant_t names;
         o.hr = jsmith->GetTableFields(_bstr_t(L"DOC"), 1, &names.GetVARIANT());
         return o;
       }},
      {"ImpactSummary", "ImpactAnalysis", E_FAIL,
       [&] {
         Outcome o;
         Text description;
         _variant_t report;
         o.hr = jsmith->ImpactSummary(_bstr_t(header.c_str()), description.Out(), &report.GetVARIANT());
         return o;
       }},
      {"ReadTitleBlockInfo", "ReadTitleBlock", E_FAIL,
       [&] {
         Outcome o;
         _variant_t values(L"untouched");
         o.hr = jsmith->ReadTitleBlockInfo(_bstr_t(L"part.prt"), _bstr_t(header.c_str()),
                                           checkout_test::List({L"DOC:DESCRIPTION"}), &values.GetVARIANT());
         EXPECT_EQ(values, _variant_t(L"untouched")) << "no values";
         return o;
       }},
      {"LaunchBusinessProcess", "EO_Launch", S_OK,
       [&] {
         Outcome o;
         o.hr = jsmith->LaunchBusinessProcess(_bstr_t(L"EO-1"), &o.ok);
         return o;
       }},
  };

  // The member answers alike when nobody is there to answer the box (a hub serving a program without
  // a user): the server error still ends it with its own failure.
  for (const Member& m : members) {
    for (const Fault& f : kFaults) {
      for (bool answered : {true, false}) {
        SCOPED_TRACE(std::string(m.name) + ", " + f.name + (answered ? "" : ", nobody to answer the box"));
        StartAfresh();
        f.script(server_, m.method);
        ExpectOneServerError(
            m.method, m.hr, m.call,
            [&](const std::wstring& text) { EXPECT_NE(text.find(f.shown), std::wstring::npos) << WideToUtf8(text); },
            answered);
      }
    }
  }
  // The store is as it was: nothing was created, and the document kept its owner.
  EXPECT_FALSE(Stored("Item", "I-5", "A"));
  EXPECT_FALSE(Stored("Item", "I-6", "A"));
}

TEST_F(BadRepliesTest, EveryMemberNamesTheNodeOrAttributeItsReplyLacks) {
  PutDocument("part.prt", "D-P", "A", "UNDEFINED");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  ASSERT_FALSE(header.empty());

  struct Member {
    const char* name;
    std::string method;  // the request whose reply lacks something
    std::string result;  // what the Ok reply carries
    HRESULT hr;          // what the member answers then
    const wchar_t* shown;
    std::function<Outcome()> call;
  };
  const Member members[] = {
      {"CreatePdmObject, missing node", "CreateObj", "<ITEM/>", E_FAIL,
       L"the reply has no node \"//MethodResponse/UvoResult/ITEM/ITEM.ITEM_KEY\"",
       [&] {
         Outcome o;
         o.ok = VARIANT_TRUE;
         Text key(L"I-5"), revision(L"A");
         o.hr = jsmith->CreatePdmObject(_bstr_t(L"ITEM"), &key.bstr, &revision.bstr, &o.ok);
         EXPECT_EQ(key.Str(), L"I-5") << "the key the caller gave stays";
         EXPECT_EQ(revision.Str(), L"A");
         return o;
       }},
      {"ImpactSummary, missing attribute", "ImpactAnalysis",
       "<IMPACT-ANALYSIS><Document DOC_KEY=\"D-1\" REVISION=\"B\" DOC_NAME=\"one\" LINK_TYPE=\"DOC_TREE\" "
       "IS_LATEST_CREATED=\"true\" STATUS=\"RELEASED\"/></IMPACT-ANALYSIS>",
       E_FAIL, L"the node \"Document\" of the reply has no attribute \"LOCK_BY\"",
       [&] {
         Outcome o;
         Text description;
         _variant_t report(L"untouched");
         o.hr = jsmith->ImpactSummary(_bstr_t(header.c_str()), description.Out(), &report.GetVARIANT());
         EXPECT_EQ(report, _variant_t(L"untouched"));
         return o;
       }},
      {"GetCurrentTask, missing row", "EO_GetAttributes", "", S_OK, L"the reply gives no process status",
       [&] {
         Outcome o;
         Text route, step, user;
         LONG status = 0, type = 0;
         o.ok = VARIANT_TRUE;
         o.hr = jsmith->GetCurrentTask(_bstr_t(L"EO-1"), route.Out(), &status, step.Out(), &type, user.Out(), &o.ok);
         return o;
       }},
      {"SetUserForBusinessProcessFirstStep, missing link", "HalvoQueryEOMap", "<EOMap><Steps/><Links/></EOMap>", S_OK,
       L"the step map of the reply has no link from step \"step_BEGIN\"",
       [&] {
         Outcome o;
         o.ok = VARIANT_TRUE;
         o.hr = jsmith->SetUserForBusinessProcessFirstStep(_bstr_t(L"EO-1"), nullptr, &o.ok);
         return o;
       }},
  };

  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    StartAfresh();
    server_.AnswerResult(m.method, m.result);
    ExpectOneServerError(m.method, m.hr, m.call, [&](const std::wstring& text) {
      EXPECT_EQ(text, L"The reply of the server cannot be read: " + std::wstring(m.shown) + L".");
    });
  }
  EXPECT_FALSE(Stored("Item", "I-5", "A"));
}

// The members that read a table from their reply refuse one of more cells (rows x columns) than
// HUBRELAY_MAX_TABLE_CELLS allows, by default two million. Each reply below is a few hundred
// kilobytes and would make a table of about 144 million cells: 12,000 rows that each bring an
// attribute name of their own; one row of 12,000 attributes (the design variants' columns, or the
// columns of the header list of a file's synchronisation) over 12,000 rows; or, for the released
// files of every area, one area's row of 12,000 columns and another area's 12,000 rows. The member
// fails as on any other bad reply, the box says why, and nothing of the table is handed back.
TEST_F(BadRepliesTest, EveryMemberThatReadsATableRefusesOneOfMoreCellsThanTheBound) {
  PutDocument("part.prt", "D-P", "A", "UNDEFINED");
  auto jsmith = Login(L"jsmith");
  const std::wstring header = CurrentHeader(jsmith.get(), L"part.prt");
  ASSERT_FALSE(header.empty());
  const _variant_t none;
  const std::string rowset = "<xml xmlns:rs=\"urn:schemas-microsoft-com:rowset\" xmlns:z=\"#RowsetSchema\"><rs:data>";
  const std::string rowsetEnd = "</rs:data></xml>";
  // `count` attributes named prefix0, prefix1, ...
  auto attributes = [](const std::string& prefix, int count) {
    std::string text;
    for (int c = 0; c < count; ++c) text += " " + prefix + std::to_string(c) + "=\"v\"";
    return text;
  };
  auto repeated = [](const std::string& element, int count) {
    std::string text;
    for (int r = 0; r < count; ++r) text += element;
    return text;
  };
  std::string ownNames;
  for (int r = 0; r < 12000; ++r) ownNames += "<z:row A" + std::to_string(r) + "=\"v\"/>";
  const std::string ownNamesTable = rowset + ownNames + rowsetEnd;
  const std::string wideFirstRow = rowset + "<z:row" + attributes("A", 12000) + "/>" + repeated("<z:row/>", 11999) + rowsetEnd;
  // The task's related items (or documents): neither the values nor their header are handed back.
  auto taskRelatedObjects = [&](VARIANT_BOOL items) {
    return [&, items] {
      Outcome o;
      _variant_t values, header;
      o.hr = jsmith->QueryTaskRelatedObjects(_bstr_t(L"EO-1"), _bstr_t(L"R-EO-1"), _bstr_t(L"check"), items,
                                             &values.GetVARIANT(), &header.GetVARIANT(), &o.ok);
      EXPECT_EQ(values.vt, VT_EMPTY);
      EXPECT_EQ(header.vt, VT_EMPTY);
      return o;
    };
  };
  const std::string wideFirstFile = "<FILE" + attributes("A", 12000) + "><DOC DOC_KEY=\"D-P\"/></FILE>" +
                                    repeated("<FILE/>", 11999) + "<HeaderDoesNotMatch>true</HeaderDoesNotMatch>";
  // The released files: the areas; A-1 has one file of 12,000 fields, A-2 12,000 files.
  auto releasedFiles = [&](const pugi::xml_node& method, pdmserver::Context&) {
    std::ostringstream text;
    method.print(text);
    const std::string body = text.str();
    if (body.find("\"AREA\"") != std::string::npos)
      return pdmserver::OkReply(rowset + "<z:row AREA.AREA_KEY=\"A-1\"/><z:row AREA.AREA_KEY=\"A-2\"/>" + rowsetEnd);
    if (body.find("A-1") != std::string::npos)
      return pdmserver::OkReply(rowset + "<z:row" + attributes("FILE.F", 12000) + "/>" + rowsetEnd);
    return pdmserver::OkReply(rowset + repeated("<z:row FILE.F0=\"v\"/>", 12000) + rowsetEnd);
  };

  struct Member {
    const char* name;
    std::string method;                 // the request whose reply holds the table
    std::function<void()> answer;       // makes the server answer it so
    HRESULT hr;                         // what the member answers then
    int rows, columns;                  // what the box tells
    std::function<Outcome()> call;
  };
  auto answerResult = [&](const std::string& method, const std::string& result) {
    return [&, method, result] { server_.AnswerResult(method, result); };
  };
  const Member members[] = {
      {"QueryTable", "HalvoQuery", answerResult("HalvoQuery", ownNamesTable), S_OK, 12000, 167,
       [&] {
         Outcome o;
         _variant_t table, names;
         _bstr_t reply;
         o.hr = jsmith->QueryTable(_bstr_t(L"DOC"), none, none, none, none, &table.GetVARIANT(), &names.GetVARIANT(),
                                   reply.GetAddress(), &o.ok);
         EXPECT_EQ(table.vt, VT_EMPTY);
         EXPECT_EQ(names.vt, VT_EMPTY);
         EXPECT_EQ(static_cast<BSTR>(reply), nullptr) << "no reply is handed back";
         return o;
       }},
      {"QueryTaskRelatedObjects, items", "EO_GetStepAttachedItems",
       answerResult("EO_GetStepAttachedItems", ownNamesTable), S_OK, 12000, 167, taskRelatedObjects(VARIANT_TRUE)},
      {"QueryTaskRelatedObjects, documents", "EO_GetStepAttachedDocs",
       answerResult("EO_GetStepAttachedDocs", ownNamesTable), S_OK, 12000, 167, taskRelatedObjects(VARIANT_FALSE)},
      {"GetDesignVariantItems", "QueryDesignVariants", answerResult("QueryDesignVariants", wideFirstRow), E_FAIL, 12000,
       12000,
       [&] {
         Outcome o;
         _variant_t names(L"untouched"), variants(L"untouched");
         o.hr = jsmith->GetDesignVariantItems(_bstr_t(L"part.prt"), _bstr_t(header.c_str()), &names.GetVARIANT(),
                                              &variants.GetVARIANT());
         EXPECT_EQ(names, _variant_t(L"untouched")) << "the outputs stay as they came";
         EXPECT_EQ(variants, _variant_t(L"untouched"));
         return o;
       }},
      {"GetCurrentPdmDocHeader, the header list", "SyncCadHeader", answerResult("SyncCadHeader", wideFirstFile),
       E_FAIL, 12000, 12001,  // the document's key is a column too
       [&] {
         Outcome o;
         Text out;
         o.hr = jsmith->GetCurrentPdmDocHeader(_bstr_t(L"part.prt"), _bstr_t(header.c_str()), out.Out());
         EXPECT_EQ(out.bstr, nullptr);
         return o;
       }},
      {"QueryForAllReleasedFiles", "HalvoQuery", [&] { server_.Handle("HalvoQuery", releasedFiles); }, S_OK, 12001,
       12000,
       [&] {
         Outcome o;
         _variant_t result, names;
         o.hr = jsmith->QueryForAllReleasedFiles(_bstr_t(L""), none, none, &result.GetVARIANT(), &names.GetVARIANT(),
                                                 &o.ok);
         EXPECT_EQ(result.vt, VT_EMPTY);
         EXPECT_EQ(names.vt, VT_EMPTY);
         return o;
       }},
  };
  for (const Member& m : members) {
    SCOPED_TRACE(m.name);
    StartAfresh();
    m.answer();
    ExpectOneServerError(m.method, m.hr, m.call, [&](const std::wstring& text) {
      EXPECT_EQ(text, L"The reply of the server holds a table of more than 2000000 cells (" + std::to_wstring(m.rows) +
                          L" rows, at least " + std::to_wstring(m.columns) +
                          L" columns), the most HUBRELAY_MAX_TABLE_CELLS allows; the table was not read.");
    });
  }
}

// A reply past what the hub reads (its bytes, PLATFORM_HTTP_MAX_REPLY_MB; its elements and
// attributes, PLATFORM_XML_MAX_NODES) fails the member as a server error naming the setting, before
// the reply is held whole or its tree built: whether the member reads the reply's bytes or hands
// its text back (QueryTable).
TEST_F(BadRepliesTest, AReplyPastTheBoundsOfWhatTheHubReadsFailsNamingTheSetting) {
  struct Bound {
    const char* setting;
    const char* value;
    std::string reply;
    const wchar_t* shown;
  };
  std::string elements;
  for (int i = 0; i < 60; ++i) elements += "<a b=\"1\"/>";
  const Bound bounds[] = {
      {"PLATFORM_XML_MAX_NODES", "100", "<MethodResponse><ResultCode>Ok</ResultCode><UvoResult>" + elements +
                                            "</UvoResult></MethodResponse>",
       L"The reply of the server cannot be read: the reply is too large to read (The document holds more than 100 "
       L"elements and attributes, the most PLATFORM_XML_MAX_NODES allows)."},
      {"PLATFORM_HTTP_MAX_REPLY_MB", "1", std::string(1024 * 1024 + 1, ' '),
       L"is larger than 1 MiB, the most PLATFORM_HTTP_MAX_REPLY_MB allows; the transfer was stopped"},
  };
  const _variant_t none;
  for (const Bound& bound : bounds) {
    SCOPED_TRACE(bound.setting);
    setenv(bound.setting, bound.value, 1);
    auto jsmith = Login(L"jsmith");
    for (const char* method : {"Echo", "HalvoQuery"}) {
      SCOPED_TRACE(method);
      StartAfresh();
      server_.Answer(method, bound.reply);
      ExpectOneServerError(method, S_OK, [&] {
        Outcome o;
        if (std::string(method) == "Echo") {
          _bstr_t reply;
          o.hr = jsmith->ProcessXmlCmd(_bstr_t(L"<Request><Method><Name>Echo</Name></Method></Request>"),
                                       reply.GetAddress(), &o.ok);
        } else {
          _variant_t table, names;
          _bstr_t reply;
          o.hr = jsmith->QueryTable(_bstr_t(L"DOC"), none, none, none, none, &table.GetVARIANT(), &names.GetVARIANT(),
                                    reply.GetAddress(), &o.ok);
          EXPECT_EQ(table.vt, VT_EMPTY);
          EXPECT_EQ(reply.length(), 0u);
        }
        return o;
      }, [&](const std::wstring& text) {
        EXPECT_NE(text.find(bound.shown), std::wstring::npos) << WideToUtf8(text);
      });
    }
    jsmith = nullptr;
    unsetenv(bound.setting);
  }
}

}  // namespace bad_replies_test
}  // namespace

// The header record: what it reads from a reply's FILE element, what it makes of a header text,
// the rights and status it derives, the header text it regenerates, and the cache and header holder
// it goes through.
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"

#include <gtest/gtest.h>

#include "Hubrelay/PdmDocHeader/HeaderCache.h"
#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"
#include "Hubrelay/RequestTemplates/RequestTemplates.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/testsupport/HeaderTestSupport.h"
#include "Hubrelay/testsupport/TraceCapture.h"

namespace {
namespace header_info_test {

using namespace header_test;
using hubrelay::CHeaderInfo;

class HeaderRecordTest : public HeaderTest {
 protected:
  // Builds a record from a named fixture's FILE element with vendor "PE" and empty connection
  // info. The reply is stored in reply_ rather than in a local, so its document outlives this
  // call. withLinkedItems defaults to true here, so linked items and additional attributes are
  // read unless a test says otherwise.
  std::unique_ptr<CHeaderInfo> FromFixture(const std::string& name, bool withLinkedItems = true) {
    reply_ = std::make_unique<Reply>(Fixture(name));
    // Only reported: a fixture that failed to load still yields a record built from whatever
    // File() returns, and the later expectations show the damage.
    EXPECT_TRUE(reply_->loaded) << name;
    return std::make_unique<CHeaderInfo>(poster_.get(), L"", L"PE", reply_->File(), withLinkedItems);
  }
  std::unique_ptr<Reply> reply_;
};

// An undefined document whose dataset is locked by the user: status kind 0 and no denial. The
// regenerated header is editable and names the lock owner as author. The single item already
// carries the main-item mark, so nothing is posted.
TEST_F(HeaderRecordTest, AnEditableFileOwnedByTheUserIsReadWithItsItemAndReasons) {
  auto record = FromFixture("EditableOwned.xml");
  EXPECT_EQ(record->GetCancelCode(), 0);
  EXPECT_EQ(record->GetDocKey(), L"D-100");
  EXPECT_EQ(record->GetDocRevision(), L"A");
  EXPECT_EQ(record->GetDocName(), L"Bracket");
  EXPECT_EQ(record->GetAppFormatType(), L"PRT");
  EXPECT_EQ(record->GetDateEffFrom(), L"01/15/2026");
  EXPECT_EQ(record->GetDateEffThru(), L"FOREVER");
  EXPECT_EQ(record->GetDatasetKey(), L"S-100");
  // Reading keeps the server's letter case; UpperCaseDatasetName is a separate step.
  EXPECT_EQ(record->GetDatasetName(), L"Bracket.prt") << "the server's letter case is kept";
  EXPECT_EQ(record->GetLockedByUser(), L"jsmith");
  EXPECT_EQ(record->GetItemKey(), L"I-100");
  EXPECT_EQ(record->GetFileServer(), L"files.local");
  EXPECT_EQ(record->GetFilePort(), L"8081");
  EXPECT_EQ(record->GetFileFullPath(), L"vault/0001/Bracket.prt");
  // Attributes without a getter are still reachable by their OBJECT.FIELD name through
  // GetAttribute.
  EXPECT_EQ(record->GetAttribute(L"ITEM.ITEM_NAME"), L"Bracket item") << "unnamed attributes stay visible";
  EXPECT_TRUE(record->IsDocDatasetEditAllowed());
  EXPECT_EQ(record->GetDocStatusKind(), 0);
  EXPECT_EQ(record->GetEditDeniedMessageId(), 0);

  // Each additional attribute is one row of name and value; an empty value stays as an empty cell
  // rather than dropping the row.
  EXPECT_EQ(Rows(record->GetAdditionalAttributes()),
            (std::vector<std::vector<std::wstring>>{{L"Driver", L"Frame.asm"}, {L"Drawing", L""}}));
  // The column names of the linked-item table, in the same order as the cells of each row checked
  // next.
  EXPECT_EQ(Names(record->GetLinkedItemsHeader()),
            (std::vector<std::wstring>{L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ORIGINATING_ITEM", L"ITEM.ITEM_KEY",
                                       L"ITEM.REVISION", L"ITEM.STATUS", L"ITEM.ORIGINATING_APP",
                                       L"ITEM.ITEM_NAME"}));
  EXPECT_EQ(Rows(record->GetLinkedItems()),
            (std::vector<std::vector<std::wstring>>{
                {L"Bracket-1", L"Yes", L"I-100", L"A", L"UNDEFINED", L"PE", L"Bracket item"}}));

  // The regenerated header: editable, the lock owner as author, the dataset's name as the server has it.
  hubrelay::CPdmDocHeaderRef header(record->GetHeaderText());
  // The FileEditable flag of the regenerated header follows the edit right; it is "1" only when
  // the record may be edited.
  EXPECT_EQ(header.GetFileEditable(), L"1");
  EXPECT_EQ(header.GetDocId(), L"D-100");
  EXPECT_EQ(header.GetDocAuthor(), L"jsmith");
  EXPECT_EQ(header.GetItemId(), L"I-100");
  EXPECT_EQ(header.GetItemStatus(), L"UNDEFINED");
  EXPECT_EQ(header.GetDatasetId(), L"S-100");
  EXPECT_EQ(header.GetDatasetName(), L"Bracket.prt");
  EXPECT_TRUE(Posts("SetMainItem").empty()) << "the single item was already the main item";
}

// A released document locked by someone else, read without linked items. Status kind 1 gives
// denial 40012. The main item is already marked in the reply, so no selection dialog is shown and
// nothing is posted.
TEST_F(HeaderRecordTest, AReleasedFileOfAnotherOwnerTakesTheMarkedItemWithoutAsking) {
  auto record = FromFixture("ReleasedOtherOwner.xml", false);
  EXPECT_EQ(record->GetDocStatusKind(), 1);
  // The parser hands back the decoded text, ampersand included; escaping happens only when a
  // request is built.
  EXPECT_EQ(record->GetDocName(), L"Housing & cover");
  EXPECT_EQ(record->GetEoId(), L"EO-7");
  EXPECT_EQ(record->GetDateEffThru(), L"12/31/2030");
  EXPECT_EQ(record->GetItemKey(), L"I-202");
  EXPECT_EQ(record->GetItemRevision(), L"B");
  EXPECT_TRUE(record->LatestUndefinedExists());
  EXPECT_TRUE(record->IsLatestUndefinedEditable());
  // IsDocDatasetEditAllowed is false: the flag is not "true" and the record has attributes, so
  // HasNoHeader cannot stand in for it.
  EXPECT_FALSE(record->IsDocDatasetEditAllowed());
  EXPECT_FALSE(record->IsAuthorizedForProject());
  EXPECT_EQ(record->GetEditDeniedMessageId(), 40012);
  // withLinkedItems was false, so neither variant was filled and both stay VT_EMPTY.
  EXPECT_EQ(record->GetLinkedItems().vt, VT_EMPTY) << "linked items only when asked for";
  EXPECT_EQ(record->GetAdditionalAttributes().vt, VT_EMPTY);
  EXPECT_TRUE(Dialogs(mainpick::IDD_SELECT_ORIGINATING_ITEM).empty());
  EXPECT_TRUE(Posts("SetMainItem").empty());
  hubrelay::CPdmDocHeaderRef header(record->GetHeaderText());
  EXPECT_EQ(header.GetFileEditable(), L"0");
  EXPECT_EQ(header.GetDocAuthor(), L"mbrown");
}

// A lone item without the main-item mark is made the main item on the server while the record is
// constructed. The record then reads the new mark.
TEST_F(HeaderRecordTest, ASingleItemNotYetMainIsMadeTheMainItemOnTheServer) {
  // Scripts an accepted SetMainItem reply. ApplyMainItem marks the items only when the server
  // agrees, so without this the record would keep "No".
  server_.AnswerResult("SetMainItem", "");
  Reply reply(
      "<MethodResponse><ResultCode>Ok</ResultCode><UvoResult><FILE><DOC DOC_KEY=\"D\" REVISION=\"A\"/>"
      "<DATASET DSET_KEY=\"S\" DSET_NAME=\"a.prt\"/><ITEM ITEM_KEY=\"I&amp;1\" REVISION=\"A\" ORIGINATING_ITEM=\"No\"/>"
      "</FILE></UvoResult></MethodResponse>");
  CHeaderInfo record(poster_.get(), L"", L"PE", reply.File(), false);
  auto posts = Posts("SetMainItem");
  ASSERT_EQ(posts.size(), 1u);
  // The reply's "I&amp;1" was decoded to "I&1" on reading and is escaped again when the request is
  // filled.
  EXPECT_NE(posts[0].find("id=\"ITEM.ITEM_KEY\" value=\"I&amp;1\""), std::string::npos) << posts[0];
  EXPECT_NE(posts[0].find("id=\"ITEM.ORIGINATING_ITEM\" value=\"Yes\""), std::string::npos) << posts[0];
  EXPECT_EQ(record.GetAttribute(L"ITEM.ORIGINATING_ITEM"), L"Yes") << "the record reads the new mark";
  // One line, no white space between the tags, the values in double quotes (escaped here).
  EXPECT_EQ(posts[0],
            "<Request><Method><Name>SetMainItem</Name><IN_OBJECT id=\"ITEM\"><ATTRS>"
            "<ATTR id=\"ITEM.ITEM_KEY\" value=\"I&amp;1\"/><ATTR id=\"ITEM.REVISION\" value=\"A\"/>"
            "<ATTR id=\"ITEM.ORIGINATING_ITEM\" value=\"Yes\"/></ATTRS></IN_OBJECT></Method></Request>");
}

// Three sets of two names leave two entries. A lower-case name or a prefix of a stored name finds
// nothing and yields "".
TEST(AttributeMap, NamesAreLookedUpExactlyAndALaterValueReplacesTheFormer) {
  hubrelay::CAttributeMap map;
  map.SetAttribute(L"DOC.DOC_KEY", L"D-1");
  map.SetAttribute(L"DOC.DOC_KEY", L"D-2");
  map.SetAttribute(L"DOC.REVISION", L"A");
  EXPECT_EQ(map.GetCount(), 2);
  EXPECT_EQ(map.GetAttribute(L"DOC.DOC_KEY"), L"D-2");
  EXPECT_EQ(map.GetAttribute(L"doc.doc_key"), L"") << "no match without regard to case";
  EXPECT_EQ(map.GetAttribute(L"DOC.DOC_KE"), L"") << "no match of a prefix";
}

// A FILE element with one attribute and no children gives exactly one entry,
// FILE.AllowDocDatasetEdit. Linked items stay empty even though they were asked for.
TEST_F(HeaderRecordTest, AFileElementWithoutChildrenLeavesTheirAttributesEmpty) {
  Reply reply("<MethodResponse><UvoResult><FILE AllowDocDatasetEdit=\"true\"/></UvoResult></MethodResponse>");
  CHeaderInfo record(poster_.get(), L"", L"PE", reply.File(), true);
  EXPECT_EQ(record.GetDocKey(), L"");
  EXPECT_EQ(record.GetDatasetName(), L"");
  EXPECT_EQ(record.GetItemKey(), L"");
  EXPECT_EQ(record.GetLinkedItems().vt, VT_EMPTY);
  EXPECT_EQ(record.GetCount(), 1);
}

// An empty header text gives no attributes and no generated header, so HasNoHeader holds (fewer
// than two entries). That grants the edit right and no denial, and even a forced GetPdmDocHeader
// returns "". A filled header maps each nested element to OBJECT.FIELD, e.g. DOC/STATUS to
// DOC.STATUS. UNDER_CHANGE then gives status kind 2.
TEST_F(HeaderRecordTest, AHeaderTextGivesItsAttributesAndAnEmptyOneNone) {
  auto empty = FromHeader(L"");
  EXPECT_EQ(empty->GetCount(), 0);
  EXPECT_TRUE(empty->HasNoHeader());
  EXPECT_TRUE(empty->IsDocDatasetEditAllowed());
  EXPECT_EQ(empty->GetEditDeniedMessageId(), 0);
  EXPECT_EQ(empty->GetPdmDocHeader(true), L"");

  auto record = FromHeader(
      L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY>D-9</DOC_KEY><REVISION>B</REVISION><STATUS>UNDER_CHANGE"
      L"</STATUS><AUTHOR>amy</AUTHOR></DOC><ITEM><ITEM_KEY>I-9</ITEM_KEY><REVISION>A</REVISION><STATUS>RELEASED"
      L"</STATUS></ITEM><DATASET><DSET_KEY>S-9</DSET_KEY><REVISION>4</REVISION><DSET_NAME>Mixed.Prt</DSET_NAME>"
      L"</DATASET></PdmDocHeader>");
  EXPECT_EQ(record->GetDocKey(), L"D-9");
  EXPECT_EQ(record->GetDocRevision(), L"B");
  EXPECT_EQ(record->GetDocStatusKind(), 2);
  EXPECT_EQ(record->GetAttribute(L"DOC.AUTHOR"), L"amy");
  EXPECT_EQ(record->GetItemKey(), L"I-9");
  EXPECT_EQ(record->GetAttribute(L"ITEM.STATUS"), L"RELEASED");
  EXPECT_EQ(record->GetDatasetKey(), L"S-9");
  EXPECT_EQ(record->GetDatasetRevision(), L"4");
  EXPECT_EQ(record->GetDatasetName(), L"Mixed.Prt");
}

TEST_F(HeaderRecordTest, AHeaderTextThatIsNoPdmDocHeaderIsRefused) {
  // Three texts that are not PdmDocHeader documents: an unclosed one, one with another root, and
  // one that is not XML. ADD_FAILURE is reached only if construction returns normally.
  for (const wchar_t* text : {L"<PdmDocHeader><DOC>", L"<Other/>", L"plain text"}) {
    try {
      FromHeader(text);
      ADD_FAILURE() << WideToUtf8(text) << " was taken";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), E_INVALIDARG);
    }
  }
  EXPECT_TRUE(Shown().empty()) << "refused before the generator saw it";
}

// Table-driven: each case sets its attributes on an empty record and checks status kind, denial id
// and the regenerated header's FileEditable. Values are compared as exact texts.
TEST_F(HeaderRecordTest, RightsAndStatusFollowTheExactTexts) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::wstring, std::wstring>> attributes;
    int statusKind;
    long deniedId;
    std::wstring editable;  // FileEditable of the regenerated header
  };
  // The baseline case names treat as the user's own lock: undefined status, locked by jsmith,
  // authorised for the project.
  const std::vector<std::pair<std::wstring, std::wstring>> undefinedOwned = {
      {L"DOC.DOC_KEY", L"D"}, {L"DOC.STATUS", L"UNDEFINED"}, {L"DATASET.LOCKED_BY", L"jsmith"},
      {L"FILE.AuthorizedForProject", L"true"}};
  // Copies the baseline and overwrites a name already present, otherwise appends it. For example,
  // with({{DOC.STATUS, Released}}) keeps four entries with only the status changed.
  auto with = [&](std::vector<std::pair<std::wstring, std::wstring>> extra) {
    auto all = undefinedOwned;
    for (auto& e : extra) {
      bool replaced = false;
      for (auto& a : all) {
        if (a.first == e.first) a.second = e.second, replaced = true;
      }
      if (!replaced) all.push_back(e);
    }
    return all;
  };
  // Among these cases: only the exact text "true" grants editing. Any status other than UNDEFINED
  // or UNDER_CHANGE, empty included, is kind 1 with 40012. A lock owner in another letter case
  // gives 40021, and any EO_ID gives 40024. Lacking authorisation gives 40018 for project P9 and
  // 40015 for P1. An allowed edit on another user's lock has no denial, yet the header is not
  // editable.
  const Case cases[] = {
      {"undefined, own lock, edit allowed", with({{L"FILE.AllowDocDatasetEdit", L"true"}}), 0, 0, L"1"},
      {"undefined, own lock, edit not allowed", undefinedOwned, 0, 40015, L"0"},
      {"edit flag in upper case does not allow", with({{L"FILE.AllowDocDatasetEdit", L"TRUE"}}), 0, 40015, L"0"},
      {"released in mixed case counts as released", with({{L"DOC.STATUS", L"Released"}}), 1, 40012, L"0"},
      {"empty status counts as released", with({{L"DOC.STATUS", L""}}), 1, 40012, L"0"},
      {"under change", with({{L"DOC.STATUS", L"UNDER_CHANGE"}}), 2, 40027, L"0"},
      {"locked by the same name in another case", with({{L"DATASET.LOCKED_BY", L"JSmith"}}), 0, 40021, L"0"},
      {"locked by the business process", with({{L"DOC.EO_ID", L"EO-1"}}), 0, 40024, L"0"},
      {"not authorised, other project",
       with({{L"FILE.AuthorizedForProject", L"false"}, {L"DATASET.PROJECT_ID", L"P9"}}), 0, 40018, L"0"},
      {"not authorised, current project",
       with({{L"FILE.AuthorizedForProject", L"false"}, {L"DATASET.PROJECT_ID", L"P1"}}), 0, 40015, L"0"},
      {"edit allowed, locked by another user",
       with({{L"FILE.AllowDocDatasetEdit", L"true"}, {L"DATASET.LOCKED_BY", L"mbrown"}}), 0, 0, L"0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record for each case, so no attribute leaks from one case into the next.
    auto record = FromHeader(L"");
    for (const auto& [name, value] : c.attributes) record->SetAttribute(name, value);
    EXPECT_EQ(record->GetDocStatusKind(), c.statusKind);
    EXPECT_EQ(record->GetEditDeniedMessageId(), c.deniedId);
    // Forced, so the text is rebuilt from the attributes just set rather than taken from the held
    // one.
    hubrelay::CPdmDocHeaderRef header(record->GetPdmDocHeader(true));
    EXPECT_EQ(header.GetFileEditable(), c.editable);
  }
}

// A record with no attributes beyond the edit flag and the lock owner regenerates to "", never to
// a header holding only EDITABLE. Once a document key exists the text is built. Unforced calls
// then return that held text until a forced call rebuilds it.
TEST_F(HeaderRecordTest, TheRegeneratedHeaderIsEmptyWhenItWouldHoldOnlyTheEditableFlag) {
  auto record = FromHeader(L"");
  record->SetDocDatasetEditAllowed(true);
  record->SetLockedBy(L"jsmith");
  EXPECT_EQ(record->GetPdmDocHeader(true), L"") << "never <PdmDocHeader><EDITABLE>1</EDITABLE></PdmDocHeader>";

  record->SetAttribute(L"DOC.DOC_KEY", L"D-1");
  std::wstring first = record->GetPdmDocHeader(true);
  EXPECT_NE(first.find(L"<DOC_KEY>D-1</DOC_KEY>"), std::wstring::npos);
  record->SetAttribute(L"DOC.DOC_KEY", L"D-2");
  EXPECT_EQ(record->GetPdmDocHeader(false), first) << "unforced: the held text";
  EXPECT_NE(record->GetPdmDocHeader(true).find(L"<DOC_KEY>D-2</DOC_KEY>"), std::wstring::npos);
}

// ResetToNewFile on a fully read record leaves one entry, the dataset name. The held header
// becomes empty, so even the unforced GetPdmDocHeader returns "".
TEST_F(HeaderRecordTest, ResetToNewFileKeepsOnlyTheName) {
  auto record = FromFixture("EditableOwned.xml");
  record->ResetToNewFile(L"Bracket.prt");
  EXPECT_EQ(record->GetCount(), 1);
  EXPECT_EQ(record->GetDatasetName(), L"Bracket.prt");
  EXPECT_EQ(record->GetHeaderText(), L"");
  EXPECT_EQ(record->GetPdmDocHeader(false), L"");
}

// Creates the generator directly to learn its own text for a header made from a null argument.
// Holders made from a null and from an empty text must read every field empty and write exactly
// that text.
TEST_F(HeaderRecordTest, TheHolderOfAnEmptyHeaderReadsEmptyAndWritesTheGeneratorsEmptyText) {
  // The generator's own text of a header made from nothing.
  ComPtr<ILinkweaveCreator> creator;
  ASSERT_EQ(CoCreateInstance(CLSID_LinkweaveCreator, nullptr, CLSCTX_ALL, IID_ILinkweaveCreator,
                             reinterpret_cast<void**>(creator.put())),
            S_OK);
  ComPtr<IPdmDocHeader> nothing;
  ASSERT_EQ(creator->NewPdmDocHeader(nullptr, nothing.put()), S_OK);
  _bstr_t generated;
  ASSERT_EQ(nothing->GetPdmDocHeader(generated.GetAddress()), S_OK);
  // A holder of a null text and one of an empty text hold that same empty header.
  for (const wchar_t* text : {static_cast<const wchar_t*>(nullptr), L""}) {
    SCOPED_TRACE(text ? "empty text" : "null text");
    hubrelay::CPdmDocHeaderRef holder(text);
    for (const std::wstring& value :
         {holder.GetDocId(), holder.GetDocRevision(), holder.GetDocStatus(), holder.GetDocAuthor(), holder.GetItemId(),
          holder.GetItemRevision(), holder.GetItemStatus(), holder.GetDatasetId(), holder.GetDatasetRevision(),
          holder.GetDatasetName(), holder.GetFileEditable()}) {
      EXPECT_EQ(value, L"");
    }
    // A null _bstr_t has length 0; the check avoids building a std::wstring from a null pointer.
    EXPECT_EQ(holder.GetPdmDocHeader(), std::wstring(generated.length() ? static_cast<const wchar_t*>(generated) : L""));
  }
  hubrelay::CPdmDocHeaderRef empty;
  EXPECT_EQ(empty.GetDocId(), L"");
  EXPECT_EQ(empty.GetDatasetName(), L"");
  EXPECT_EQ(empty.GetFileEditable(), L"");
  empty.SetFileEditable(L"0");
  // Unlike the record's GetPdmDocHeader, the holder writes a header containing only the EDITABLE
  // flag.
  EXPECT_EQ(empty.GetPdmDocHeader(), L"<PdmDocHeader><EDITABLE>0</EDITABLE></PdmDocHeader>");
  // SetPdmDocHeader replaces the held header, so the later reads see the new document's values.
  empty.SetPdmDocHeader(
      L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY>X</DOC_KEY><REVISION>A</REVISION><STATUS>RELEASED</STATUS>"
      L"</DOC></PdmDocHeader>");
  EXPECT_EQ(empty.GetDocId(), L"X");
  EXPECT_EQ(empty.GetDocStatus(), L"RELEASED");
  EXPECT_EQ(empty.GetFileEditable(), L"1");
}

// The holder checks the header object it got; the trace names the check as the assertion box would.
TEST_F(HeaderRecordTest, TheHolderTracesTheCheckOfItsHeaderObject) {
  tracetest::TraceCapture trace;
  ASSERT_TRUE(trace.IsOn());
  hubrelay::CPdmDocHeaderRef holder(L"");
  std::vector<std::string> lines = trace.Take("\t(m_spPdmDocHdr");
  ASSERT_EQ(lines.size(), 1u);
  // rfind at position 0 is a starts-with test; the line number after "line:" is left unchecked.
  EXPECT_EQ(lines[0].rfind("\t(m_spPdmDocHdr != NULL) is true, File:PdmDocHeader, line:", 0), 0u) << lines[0];
}

// With the registry folder pointed at a new empty directory, the holder cannot be created and
// raises a failed HRESULT. A record from a valid header text fails the same way, since it builds a
// holder. Both calls to SetRegistryFolder("") bracket the test.
TEST_F(HeaderRecordTest, WithoutTheGeneratorTheHolderRaisesTheCreationError) {
  SetRegistryFolder("");
  auto fresh = hubtest::MakeTempDir("header-empty-registry");
  SetRegistryFolder(fresh.string());
  try {
    hubrelay::CPdmDocHeaderRef ref(L"");
    ADD_FAILURE() << "a holder without a generator was made";
  } catch (const _com_error& e) {
    EXPECT_TRUE(FAILED(e.Error()));
  }
  EXPECT_THROW(FromHeader(L"<PdmDocHeader/>"), _com_error);
  SetRegistryFolder("");
  std::error_code ec;
  // The error_code overload of remove_all does not throw; a failed cleanup is ignored.
  fs::remove_all(fresh, ec);
}

// A record whose destruction can be seen.
class WatchedRecord : public CHeaderInfo {
 public:
  // An empty header text gives a record with no attributes; the null poster is never reached in
  // this test.
  WatchedRecord(bool* destroyed) : CHeaderInfo(nullptr, L"", L"PE", std::wstring()), destroyed_(destroyed) {}
  // CAttributeMap's destructor is virtual, so deleting through a CHeaderInfo* in the cache still
  // runs this one and sets the flag.
  ~WatchedRecord() override { *destroyed_ = true; }

 private:
  // Not owned; it must outlive the record.
  bool* destroyed_;
};

// The cache keeps nothing: Find returns null before and after a Release. Release deletes the
// record at once whatever the letter case of the name. A null record is accepted without effect.
TEST(HeaderCache, HoldsNothingAndReleaseDestroysTheRecordWhateverTheNamesCase) {
  hubrelay::CHeaderCache& cache = hubrelay::CHeaderCache::Instance();
  EXPECT_EQ(&cache, &hubrelay::CHeaderCache::Instance()) << "one cache per process";
  EXPECT_EQ(cache.Find(L"Bracket.prt"), nullptr);
  bool destroyed = false;
  auto* record = new WatchedRecord(&destroyed);
  cache.Release(L"bracket.prt", record);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(cache.Find(L"BRACKET.PRT"), nullptr);
  EXPECT_FALSE(cache.Contains(L"bracket.prt"));
  cache.Release(L"none", nullptr);
}

// CUpperBstrKey upper-cases when it is constructed, so keys differing only in case compare equal.
// A null pointer gives an empty key.
TEST(HeaderCache, KeysAreUpperCasedWhenMade) {
  EXPECT_EQ(hubrelay::CUpperBstrKey(L"Bracket-1.prt").Value(), L"BRACKET-1.PRT");
  EXPECT_EQ(hubrelay::CUpperBstrKey(L"bracket.prt"), hubrelay::CUpperBstrKey(std::wstring(L"BRACKET.PRT")));
  EXPECT_EQ(hubrelay::CUpperBstrKey(static_cast<const wchar_t*>(nullptr)).Value(), L"");
  // The system's upper-casing: letters beyond ASCII too.
  const struct {
    const wchar_t* name;
    const wchar_t* key;
  } cases[] = {
      {L"caf\u00e9.prt", L"CAF\u00c9.PRT"},
      {L"\u0434\u0435\u0442\u0430\u043b\u044c.prt", L"\u0414\u0415\u0422\u0410\u041b\u042c.PRT"},
      {L"\u03b1\u03be\u03bf\u03bd\u03b1\u03c2.asm", L"\u0391\u039e\u039f\u039d\u0391\u03a3.ASM"},
  };
  // Cache keys and UpperCase must agree, including on non-ASCII letters, or a name upper-cased in
  // the record would not match its key.
  for (const auto& c : cases) {
    EXPECT_EQ(hubrelay::CUpperBstrKey(c.name).Value(), c.key) << WideToUtf8(c.name);
    EXPECT_EQ(hubrelay::UpperCase(c.name), c.key) << WideToUtf8(c.name);
  }
}

// The check admits an empty text or exactly one well-formed PdmDocHeader document. A text that
// closes the enclosing Method and opens another is refused, as are a foreign root and plain text.
TEST(HeaderText, OnlyAPdmDocHeaderDocumentMayTravelInARequest) {
  EXPECT_TRUE(hubrelay::IsPdmDocHeaderFragment(L""));
  EXPECT_TRUE(hubrelay::IsPdmDocHeaderFragment(L"<PdmDocHeader><EDITABLE>1</EDITABLE></PdmDocHeader>"));
  EXPECT_FALSE(hubrelay::IsPdmDocHeaderFragment(L"<Other/>"));
  EXPECT_FALSE(hubrelay::IsPdmDocHeaderFragment(L"<PdmDocHeader/></Method><Method><Name>DeleteObj</Name>"));
  EXPECT_FALSE(hubrelay::IsPdmDocHeaderFragment(L"plain text"));
  // A document with a prolog parses on its own but cannot stand inside a request: it is refused
  // here rather than making the request itself malformed.
  for (const wchar_t* prolog : {L"<?xml version=\"1.0\"?><PdmDocHeader/>",
                                L"<!DOCTYPE PdmDocHeader><PdmDocHeader/>",
                                L"<!-- note --><PdmDocHeader/>",
                                L"<?target data?><PdmDocHeader/>"}) {
    EXPECT_FALSE(hubrelay::IsPdmDocHeaderFragment(prolog)) << WideToUtf8(prolog);
  }
  // White space around the root is accepted.
  EXPECT_TRUE(hubrelay::IsPdmDocHeaderFragment(L"  <PdmDocHeader>\n<EDITABLE>0</EDITABLE></PdmDocHeader>\n"));
  // The root name must match in full, not merely as a prefix.
  EXPECT_FALSE(hubrelay::IsPdmDocHeaderFragment(L"<PdmDocHeaderX/>"));
  // Whatever the check lets through fills a request that is still well-formed.
  for (const wchar_t* header : {L"<PdmDocHeader/>", L"<PdmDocHeader a='1'><!-- c --></PdmDocHeader><!-- after -->"}) {
    ASSERT_TRUE(hubrelay::IsPdmDocHeaderFragment(header));
    std::wstring request;
    // The header goes in through TemplateField::Raw; S_OK is taken here as the filled request
    // still being well-formed.
    EXPECT_EQ(hubrelay::FillTemplate(L"<Request><Method><Name>SyncCadHeader</Name>%r</Method></Request>",
                                     {hubrelay::TemplateField::Raw(header)}, &request),
              S_OK)
        << WideToUtf8(header);
  }
  // Only ampersands are escaped; "<" and ">" pass through unchanged.
  EXPECT_EQ(hubrelay::EscapeAmpersand(L"A&B<C>&"), L"A&amp;B<C>&amp;");
}

}  // namespace header_info_test
}  // namespace

// The document header object: properties, header text, comparison, and its creation by the
// creator.
#include "Linkweave/PdmDocHeader.h"

#include <gtest/gtest.h>

#include "Linkweave/LinkweaveCreator.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Ui/MessageBox.h"

using linkweave_test::PrintTo;

namespace {
namespace linkweave_pdm_doc_header_test {

// A full header with all three groups. Each of its three REVISION values differs, so Variant can
// pick out one revision by including its value.
const wchar_t kHeaderA[] =
    L"<PdmDocHeader><EDITABLE>1</EDITABLE><LOCKED_DATE>12/01/2026</LOCKED_DATE><LOCKED_TIME>10:00:00</LOCKED_TIME>"
    L"<DOC><DOC_KEY>D1</DOC_KEY><REVISION>A</REVISION><STATUS>RELEASED</STATUS><AUTHOR>jdoe</AUTHOR></DOC>"
    L"<ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>B</REVISION><STATUS>UNDER_CHANGE</STATUS></ITEM>"
    L"<DATASET><DSET_KEY>S1</DSET_KEY><REVISION>1</REVISION><DSET_NAME>part.prt</DSET_NAME></DATASET>"
    L"</PdmDocHeader>";

// Header A with one piece replaced.
std::wstring Variant(const std::wstring& from, const std::wstring& to) {
  // Only the first occurrence is replaced. A piece that is not found fails the test and returns
  // header A unchanged.
  std::wstring text = kHeaderA;
  size_t at = text.find(from);
  EXPECT_NE(at, std::wstring::npos) << WideToUtf8(from);
  if (at != std::wstring::npos) text.replace(at, from.size(), to);
  return text;
}

class PdmDocHeaderTest : public linkweave_test::LinkweaveTest {
 protected:
  // Goes through the creator, as clients do, rather than making the object directly.
  ComPtr<IPdmDocHeader> NewHeader(const wchar_t* text) {
    ComPtr<CLinkweaveCreator> creator = CreateInstance<CLinkweaveCreator>();
    ComPtr<IPdmDocHeader> header;
    _bstr_t b(text);
    EXPECT_EQ(creator->NewPdmDocHeader(b.GetBSTR(), header.put()), S_OK);
    return header;
  }
  static std::wstring Get(IPdmDocHeader* h, HRESULT (IPdmDocHeader::*getter)(BSTR*)) {
    BSTR out = nullptr;
    EXPECT_EQ((h->*getter)(&out), S_OK);
    EXPECT_NE(out, nullptr);
    // Takes ownership of the returned BSTR so it is freed when this function returns.
    _bstr_t owned(out, false);
    return owned.str();
  }
  static std::wstring Text(IPdmDocHeader* h) { return Get(h, &IPdmDocHeader::GetPdmDocHeader); }
};

TEST_F(PdmDocHeaderTest, PropertiesMirrorTheHeaderFields) {
  ComPtr<IPdmDocHeader> h = NewHeader(kHeaderA);
  struct Case {
    HRESULT (IPdmDocHeader::*get)(BSTR*);
    const wchar_t* value;
  } cases[] = {
      {&IPdmDocHeader::get_DocId, L"D1"},           {&IPdmDocHeader::get_DocRevision, L"A"},
      {&IPdmDocHeader::get_DocStatus, L"RELEASED"}, {&IPdmDocHeader::get_DocAuthor, L"jdoe"},
      {&IPdmDocHeader::get_ItemId, L"I1"},          {&IPdmDocHeader::get_ItemRevision, L"B"},
      {&IPdmDocHeader::get_ItemStatus, L"UNDER_CHANGE"}, {&IPdmDocHeader::get_DatasetId, L"S1"},
      {&IPdmDocHeader::get_DatasetRevision, L"1"},  {&IPdmDocHeader::get_DatasetName, L"part.prt"},
      {&IPdmDocHeader::get_FileEditable, L"1"},     {&IPdmDocHeader::get_LockedDate, L"12/01/2026"},
      {&IPdmDocHeader::get_LockedTime, L"10:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(h, c.get), c.value);
  // Writing the record back reproduces the input text exactly, with the same groups in the same
  // order.
  EXPECT_EQ(Text(h), kHeaderA);
  EXPECT_EQ(h->get_DocId(nullptr), E_POINTER);
}

TEST_F(PdmDocHeaderTest, PutsChangeOneFieldAndTheWrittenText) {
  ComPtr<IPdmDocHeader> h = NewHeader(kHeaderA);
  EXPECT_EQ(h->put_DocId(nullptr), S_OK);  // a null text empties the field: the DOC group goes
  EXPECT_EQ(Get(h, &IPdmDocHeader::get_DocId), L"");
  // Emptying the key does not erase the group's other fields. They stay readable even though the
  // group is left out of the text.
  EXPECT_EQ(Get(h, &IPdmDocHeader::get_DocRevision), L"A");
  _bstr_t name(L"a&b<c>.prt");
  EXPECT_EQ(h->put_DatasetName(name.GetBSTR()), S_OK);
  // The written text escapes &, < and > as entities, and it leaves out the DOC group because that
  // group's key is now empty.
  EXPECT_EQ(Text(h),
            L"<PdmDocHeader><EDITABLE>1</EDITABLE><LOCKED_DATE>12/01/2026</LOCKED_DATE><LOCKED_TIME>10:00:00"
            L"</LOCKED_TIME><ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>B</REVISION><STATUS>UNDER_CHANGE</STATUS></ITEM>"
            L"<DATASET><DSET_KEY>S1</DSET_KEY><REVISION>1</REVISION><DSET_NAME>a&amp;b&lt;c&gt;.prt</DSET_NAME>"
            L"</DATASET></PdmDocHeader>");
  // A value the header text could not carry is refused and changes nothing.
  _bstr_t bell(L"bell\x07");
  // The control character is refused and the author keeps its old value.
  EXPECT_EQ(h->put_DocAuthor(bell.GetBSTR()), E_INVALIDARG);
  EXPECT_EQ(Get(h, &IPdmDocHeader::get_DocAuthor), L"jdoe");
  // The text reads back into the same name.
  ComPtr<IPdmDocHeader> again = NewHeader(Text(h).c_str());
  EXPECT_EQ(Get(again, &IPdmDocHeader::get_DatasetName), L"a&b<c>.prt");
}

TEST_F(PdmDocHeaderTest, EmptyOrNullTextGivesTheEmptyHeader) {
  // A null text and an empty text both give the empty header.
  for (const wchar_t* text : {static_cast<const wchar_t*>(nullptr), L""}) {
    ComPtr<IPdmDocHeader> h = NewHeader(text);
    EXPECT_EQ(Text(h), L"<PdmDocHeader><EDITABLE></EDITABLE></PdmDocHeader>");
    EXPECT_EQ(Get(h, &IPdmDocHeader::get_ItemId), L"");
  }
  // An object made directly, without the creator, starts with the same empty header.
  ComPtr<CPdmDocHeader> direct = CreateInstance<CPdmDocHeader>();
  EXPECT_EQ(Text(direct.get()), L"<PdmDocHeader><EDITABLE></EDITABLE></PdmDocHeader>");
  // Unlike text that is not XML, empty text shows no message box.
  EXPECT_TRUE(Ui().Shown().empty());
}

// A header text set on a filled header replaces the whole record, an empty one included; a value
// set on a group without its key is held but stays out of the text.
TEST_F(PdmDocHeaderTest, SettingATextReplacesTheRecordAndAGroupWithoutKeyStaysOutOfTheText) {
  ComPtr<IPdmDocHeader> h = NewHeader(kHeaderA);
  ComPtr<IDispatch> disp = h.As<IDispatch>();
  ASSERT_TRUE(disp);
  // Late-bound, as the Office side calls it.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"SetPdmDocHeader", DISPATCH_METHOD, {_variant_t(L"")}, nullptr), S_OK);
  // Empty text replaces the filled record completely, as the getters below confirm field by field.
  EXPECT_EQ(Text(h), L"<PdmDocHeader><EDITABLE></EDITABLE></PdmDocHeader>");
  for (auto get : {&IPdmDocHeader::get_DocId, &IPdmDocHeader::get_DocAuthor, &IPdmDocHeader::get_ItemId,
                   &IPdmDocHeader::get_DatasetName, &IPdmDocHeader::get_FileEditable, &IPdmDocHeader::get_LockedTime}) {
    EXPECT_EQ(Get(h, get), L"");
  }

  EXPECT_EQ(DispatchInvoke(disp.get(), L"DocRevision", DISPATCH_PROPERTYPUT, {_variant_t(L"B")}, nullptr), S_OK);
  EXPECT_EQ(Get(h, &IPdmDocHeader::get_DocRevision), L"B");
  // The revision is held but not written, because the DOC group has no key yet.
  EXPECT_EQ(Text(h), L"<PdmDocHeader><EDITABLE></EDITABLE></PdmDocHeader>");
  // Once the key is set the group is written, with the revision set before.
  _bstr_t key(L"D7");
  EXPECT_EQ(h->put_DocId(key.GetBSTR()), S_OK);
  // The group is written with empty elements for the fields that were never set.
  EXPECT_EQ(Text(h), L"<PdmDocHeader><EDITABLE></EDITABLE><DOC><DOC_KEY>D7</DOC_KEY><REVISION>B</REVISION>"
                     L"<STATUS></STATUS><AUTHOR></AUTHOR></DOC></PdmDocHeader>");
  EXPECT_TRUE(Ui().Shown().empty());
}

TEST_F(PdmDocHeaderTest, EqualComparesKeysAndRevisionsOnly) {
  struct Case {
    const char* name;
    std::wstring other;
    bool equal;
  } cases[] = {
      {"same", kHeaderA, true},
      {"document status", Variant(L"RELEASED", L"OBSOLETE"), true},
      {"author", Variant(L"jdoe", L"other"), true},
      {"dataset name", Variant(L"part.prt", L"renamed.prt"), true},
      {"editable", Variant(L"<EDITABLE>1", L"<EDITABLE>0"), true},
      {"lock date and time", Variant(L"<LOCKED_DATE>12/01/2026</LOCKED_DATE><LOCKED_TIME>10:00:00</LOCKED_TIME>", L""),
       true},
      {"item status", Variant(L"UNDER_CHANGE", L"RELEASED"), true},
      {"document key case", Variant(L"<DOC_KEY>D1", L"<DOC_KEY>d1"), false},
      {"document revision", Variant(L"<REVISION>A", L"<REVISION>A2"), false},
      {"item key", Variant(L"<ITEM_KEY>I1", L"<ITEM_KEY>I9"), false},
      {"item revision", Variant(L"<REVISION>B", L"<REVISION>C"), false},
      {"dataset key", Variant(L"<DSET_KEY>S1", L"<DSET_KEY>S2"), false},
      {"dataset revision", Variant(L"<REVISION>1", L"<REVISION>2"), false},
      {"no header", L"", false},
  };
  // The "no header" case compares false because header A has keys while the empty text gives empty
  // ones.
  ComPtr<IPdmDocHeader> h = NewHeader(kHeaderA);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A value that is neither true nor false, so the test sees that Equal always writes its
    // result.
    VARIANT_BOOL equal = 7;
    _bstr_t other(c.other);
    EXPECT_EQ(h->Equal(other.GetBSTR(), &equal), S_OK);
    EXPECT_EQ(equal, c.equal ? VARIANT_TRUE : VARIANT_FALSE);
  }
  EXPECT_EQ(h->Equal(nullptr, nullptr), E_POINTER);
}

TEST_F(PdmDocHeaderTest, EqualWithTextThatIsNotXmlShowsTheCheckAndComparesWithEmptyKeys) {
  // Each Equal call below parses the junk text once and shows one assertion box. The first box is
  // answered Ignore and the second Abort.
  Ui().Then(ui::Step::Answer(ui::Expect::Box(kAssertionCaption, L"( bLoadOk), DocHdr,31"), IDIGNORE))
      .Then(ui::Step::Answer(ui::Expect::Box(kAssertionCaption, L"( bLoadOk), DocHdr,31"), IDABORT));
  _bstr_t junk(L"not a header");
  VARIANT_BOOL equal = VARIANT_TRUE;
  ComPtr<IPdmDocHeader> h = NewHeader(kHeaderA);
  EXPECT_EQ(h->Equal(junk.GetBSTR(), &equal), S_OK);
  // Header A's keys differ from the empty keys the junk text gives.
  EXPECT_EQ(equal, VARIANT_FALSE);
  ComPtr<IPdmDocHeader> empty = NewHeader(L"<PdmDocHeader><EDITABLE>1</EDITABLE></PdmDocHeader>");
  EXPECT_EQ(empty->Equal(junk.GetBSTR(), &equal), S_OK);
  // A header without keys compares equal to the junk text, since both have empty keys.
  EXPECT_EQ(equal, VARIANT_TRUE);
  EXPECT_TRUE(Ui().Failures().empty());
  // Both expected boxes were shown, and nothing else was.
  EXPECT_EQ(Ui().PendingSteps(), 0u);
}

TEST_F(PdmDocHeaderTest, AreHeaderEqualKeepsTheFirstHeader) {
  ComPtr<IPdmDocHeader> h = NewHeader(L"");
  _bstr_t a(kHeaderA), b(Variant(L"<DOC_KEY>D1", L"<DOC_KEY>D2"));
  VARIANT_BOOL equal = VARIANT_TRUE;
  // The first call holds header A: the document keys differ, and afterwards the held document key
  // is D1.
  EXPECT_EQ(h->AreHeaderEqual(a.GetBSTR(), b.GetBSTR(), &equal), S_OK);
  EXPECT_EQ(equal, VARIANT_FALSE);
  EXPECT_EQ(Get(h, &IPdmDocHeader::get_DocId), L"D1");
  // After this call the second text is held, and the header compares equal with itself.
  EXPECT_EQ(h->AreHeaderEqual(b.GetBSTR(), b.GetBSTR(), &equal), S_OK);
  EXPECT_EQ(equal, VARIANT_TRUE);
  EXPECT_EQ(Get(h, &IPdmDocHeader::get_DocId), L"D2");
}

TEST_F(PdmDocHeaderTest, ReachableByNameThroughIDispatch) {
  ComPtr<IPdmDocHeader> h = NewHeader(kHeaderA);
  ComPtr<IDispatch> disp = h.As<IDispatch>();
  ASSERT_TRUE(disp);
  _variant_t result;
  EXPECT_EQ(DispatchInvoke(disp.get(), L"ItemRevision", DISPATCH_PROPERTYGET, {}, &result), S_OK);
  EXPECT_EQ(_bstr_t(result).str(), L"B");
  EXPECT_EQ(DispatchInvoke(disp.get(), L"ItemRevision", DISPATCH_PROPERTYPUT, {_variant_t(L"C")}, nullptr), S_OK);
  EXPECT_EQ(Get(h, &IPdmDocHeader::get_ItemRevision), L"C");

  BSTR text = nullptr;
  // Late-bound GetPdmDocHeader takes its result through a by-reference BSTR argument.
  VARIANT ref = ByRef(&text);
  EXPECT_EQ(DispatchInvoke(disp.get(), L"GetPdmDocHeader", DISPATCH_METHOD, std::span<const VARIANT>(&ref, 1), nullptr),
            S_OK);
  _bstr_t owned(text, false);
  EXPECT_NE(owned.str().find(L"<REVISION>C</REVISION>"), std::wstring::npos);

  VARIANT_BOOL equal = VARIANT_FALSE;
  VARIANT args[2];
  args[0] = _variant_t(kHeaderA).Detach();
  args[1] = ByRef(&equal, VT_BOOL);
  EXPECT_EQ(DispatchInvoke(disp.get(), L"Equal", DISPATCH_METHOD, std::span<const VARIANT>(args, 2), nullptr), S_OK);
  EXPECT_EQ(equal, VARIANT_FALSE);  // the item revision now differs
  // Only the first argument owns memory, the detached BSTR; the second refers to a local.
  VariantClear(&args[0]);
}

TEST_F(PdmDocHeaderTest, ErrorInfoIsSupportedForItsOwnInterfaceOnly) {
  ComPtr<IPdmDocHeader> h = NewHeader(L"");
  ComPtr<ISupportErrorInfo> support = h.As<ISupportErrorInfo>();
  ASSERT_TRUE(support);
  // Error info is claimed for IID_IPdmDocHeader and refused for another library interface.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IPdmDocHeader), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IPdmObjectGen), S_FALSE);
}

}  // namespace linkweave_pdm_doc_header_test
}  // namespace

// The PDM document header: writing, reading back, and what survives a malformed header text.
#include "Linkweave/DocHdr/DocHdr.h"

#include <gtest/gtest.h>

#include <array>

#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Ui/MessageBox.h"

using linkweave_test::PrintTo;

namespace {
namespace doc_hdr_test {

// The thirteen fields in record order.
using Fields = std::array<std::wstring, 13>;
// Positions in Fields, in the same order as the record's members and the getters Read calls.
enum { DocId, DocRevision, DocStatus, DocAuthor, DatasetId, DatasetRevision, DatasetName, ItemId, ItemRevision,
       ItemStatus, FileEditable, LockedDate, LockedTime };

// Builds a record only through the setters, so the expected texts never depend on parsing to set
// fields.
CDocHdr Make(const Fields& f) {
  CDocHdr h;
  h.SetDocId(f[DocId]);
  h.SetDocRevision(f[DocRevision]);
  h.SetDocStatus(f[DocStatus]);
  h.SetDocAuthor(f[DocAuthor]);
  h.SetDatasetId(f[DatasetId]);
  h.SetDatasetRevision(f[DatasetRevision]);
  h.SetDatasetName(f[DatasetName]);
  h.SetItemId(f[ItemId]);
  h.SetItemRevision(f[ItemRevision]);
  h.SetItemStatus(f[ItemStatus]);
  h.SetFileEditable(f[FileEditable]);
  h.SetLockedDate(f[LockedDate]);
  h.SetLockedTime(f[LockedTime]);
  return h;
}

// Reads back through the getters in enum order, the inverse of Make.
Fields Read(const CDocHdr& h) {
  return {h.GetDocId(), h.GetDocRevision(), h.GetDocStatus(), h.GetDocAuthor(), h.GetDatasetId(),
          h.GetDatasetRevision(), h.GetDatasetName(), h.GetItemId(), h.GetItemRevision(), h.GetItemStatus(),
          h.GetFileEditable(), h.GetLockedDate(), h.GetLockedTime()};
}

// Brackets each value after UTF-8 conversion, so empty values stay visible and a mismatch prints
// all thirteen side by side; for example {D1, empty, ...} shows as [D1][]...
std::string Show(const Fields& f) {
  std::string s;
  for (const auto& v : f) s += "[" + WideToUtf8(v) + "]";
  return s;
}

// Every field is set, so a write covers every element and group.
const Fields kFull = {L"D1", L"A", L"RELEASED", L"jdoe", L"S1", L"1", L"part.prt", L"I1", L"B", L"UNDER_CHANGE",
                      L"1", L"12/01/2026", L"10:00:00"};

// The tests call Ui() to script and inspect the message boxes the parse shows.
class DocHdrTest : public linkweave_test::LinkweaveTest {};

// Each case checks the exact text Write gives for a field set and that parsing that text returns
// the same thirteen values.
TEST_F(DocHdrTest, WritesAndReadsBackUnchanged) {
  struct Case {
    const char* name;
    Fields fields;
    std::wstring text;
  } cases[] = {
      {"all groups", kFull,
       L"<PdmDocHeader><EDITABLE>1</EDITABLE><LOCKED_DATE>12/01/2026</LOCKED_DATE><LOCKED_TIME>10:00:00</LOCKED_TIME>"
       L"<DOC><DOC_KEY>D1</DOC_KEY><REVISION>A</REVISION><STATUS>RELEASED</STATUS><AUTHOR>jdoe</AUTHOR></DOC>"
       L"<ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>B</REVISION><STATUS>UNDER_CHANGE</STATUS></ITEM>"
       L"<DATASET><DSET_KEY>S1</DSET_KEY><REVISION>1</REVISION><DSET_NAME>part.prt</DSET_NAME></DATASET>"
       L"</PdmDocHeader>"},
      {"none", {}, L"<PdmDocHeader><EDITABLE></EDITABLE></PdmDocHeader>"},
      {"editable only", {L"", L"", L"", L"", L"", L"", L"", L"", L"", L"", L"0", L"", L""},
       L"<PdmDocHeader><EDITABLE>0</EDITABLE></PdmDocHeader>"},
      {"document without author, no item",
       {L"D1", L"A", L"WIP", L"", L"S1", L"2", L"a.prt", L"", L"", L"", L"0", L"", L""},
       L"<PdmDocHeader><EDITABLE>0</EDITABLE><DOC><DOC_KEY>D1</DOC_KEY><REVISION>A</REVISION><STATUS>WIP</STATUS>"
       L"<AUTHOR></AUTHOR></DOC><DATASET><DSET_KEY>S1</DSET_KEY><REVISION>2</REVISION><DSET_NAME>a.prt</DSET_NAME>"
       L"</DATASET></PdmDocHeader>"},
      {"markup in values",
       {L"R&D-1", L"A", L"S", L"Smith & <Jones>", L"S1", L"1", L"x<y&z>.prt", L"", L"", L"", L"1", L"", L""},
       L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY>R&amp;D-1</DOC_KEY><REVISION>A</REVISION>"
       L"<STATUS>S</STATUS><AUTHOR>Smith &amp; &lt;Jones&gt;</AUTHOR></DOC><DATASET><DSET_KEY>S1</DSET_KEY>"
       L"<REVISION>1</REVISION><DSET_NAME>x&lt;y&amp;z&gt;.prt</DSET_NAME></DATASET></PdmDocHeader>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring text = Make(c.fields).Write();
    EXPECT_EQ(text, c.text);
    // Parse takes the text as a view, so this round trip does not go through the BSTR constructor.
    EXPECT_EQ(Show(Read(CDocHdr::Parse(text))), Show(c.fields));
  }
  // No case lacks a required child, so no assertion box may have been shown.
  EXPECT_TRUE(Ui().Shown().empty());
}

// Only a non-empty key decides whether a group is written; its other values, all set from kFull,
// do not keep it in.
TEST_F(DocHdrTest, GroupsWithoutKeyAreLeftOutOfTheText) {
  Fields f = kFull;
  f[DocId] = L"";
  f[ItemId] = L"";
  f[DatasetId] = L" ";  // blanks count as a value
  // DOC and ITEM vanish along with their other values, while DATASET stays because its key holds a
  // blank.
  EXPECT_EQ(Make(f).Write(),
            L"<PdmDocHeader><EDITABLE>1</EDITABLE><LOCKED_DATE>12/01/2026</LOCKED_DATE><LOCKED_TIME>10:00:00"
            L"</LOCKED_TIME><DATASET><DSET_KEY> </DSET_KEY><REVISION>1</REVISION><DSET_NAME>part.prt</DSET_NAME>"
            L"</DATASET></PdmDocHeader>");
}

// A group read from a text whose key element is empty keeps its other values, but the text written
// back leaves the whole group out.
TEST_F(DocHdrTest, AGroupReadWithAnEmptyKeyIsLeftOutWhenWrittenBack) {
  const std::wstring doc = L"<DOC><DOC_KEY>D1</DOC_KEY><REVISION>A</REVISION><STATUS>RELEASED</STATUS>"
                           L"<AUTHOR>jdoe</AUTHOR></DOC>";
  const std::wstring item = L"<ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>B</REVISION><STATUS>S</STATUS></ITEM>";
  const std::wstring dataset = L"<DATASET><DSET_KEY>S1</DSET_KEY><REVISION>1</REVISION><DSET_NAME>n.prt</DSET_NAME>"
                               L"</DATASET>";
  // Fields with eleven values leave LockedDate and LockedTime empty, which matches texts that have
  // no lock elements.
  struct Case {
    const char* name;
    std::wstring text;
    Fields fields;
    std::wstring written;
  } cases[] = {
      {"document", L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY></DOC_KEY><REVISION>A</REVISION>"
                   L"<STATUS>RELEASED</STATUS><AUTHOR>jdoe</AUTHOR></DOC>" + item + L"</PdmDocHeader>",
       {L"", L"A", L"RELEASED", L"jdoe", L"", L"", L"", L"I1", L"B", L"S", L"1"},
       L"<PdmDocHeader><EDITABLE>1</EDITABLE>" + item + L"</PdmDocHeader>"},
      {"item", L"<PdmDocHeader><EDITABLE>1</EDITABLE>" + doc +
                   L"<ITEM><ITEM_KEY/><REVISION>B</REVISION><STATUS>S</STATUS></ITEM></PdmDocHeader>",
       {L"D1", L"A", L"RELEASED", L"jdoe", L"", L"", L"", L"", L"B", L"S", L"1"},
       L"<PdmDocHeader><EDITABLE>1</EDITABLE>" + doc + L"</PdmDocHeader>"},
      {"dataset", L"<PdmDocHeader><EDITABLE>0</EDITABLE>" + item +
                      L"<DATASET><DSET_KEY></DSET_KEY><REVISION>1</REVISION><DSET_NAME>n.prt</DSET_NAME></DATASET>"
                      L"</PdmDocHeader>",
       {L"", L"", L"", L"", L"", L"1", L"n.prt", L"I1", L"B", L"S", L"0"},
       L"<PdmDocHeader><EDITABLE>0</EDITABLE>" + item + L"</PdmDocHeader>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty key element, written in full or self-closed as in the item case, is still present,
    // so Required gives empty text and no box appears.
    CDocHdr h = CDocHdr::Parse(c.text);
    EXPECT_EQ(Show(Read(h)), Show(c.fields));
    EXPECT_EQ(h.Write(), c.written);
  }
  // With every key set, the groups read back write out identically, because the input lists them
  // in the order Write emits them: EDITABLE, DOC, ITEM, DATASET.
  EXPECT_EQ(CDocHdr::Parse(L"<PdmDocHeader><EDITABLE></EDITABLE>" + doc + item + dataset + L"</PdmDocHeader>").Write(),
            L"<PdmDocHeader><EDITABLE></EDITABLE>" + doc + item + dataset + L"</PdmDocHeader>");
  EXPECT_TRUE(Ui().Shown().empty());
}

// Every element the header is read from is found inside any other element, as if it stood under the
// root.
TEST_F(DocHdrTest, EveryGroupAndFlagIsReadFromAnyDepth) {
  // Order in the text does not matter either: DATASET comes before ITEM and ITEM after
  // LOCKED_DATE, while reading still goes DOC, ITEM, DATASET.
  CDocHdr h = CDocHdr::Parse(
      L"<Outer><A><B><DOC><DOC_KEY>D1</DOC_KEY><REVISION>A</REVISION><STATUS>S</STATUS><AUTHOR>jdoe</AUTHOR></DOC>"
      L"</B></A><C><DATASET><DSET_KEY>S1</DSET_KEY><REVISION>2</REVISION><DSET_NAME>p.prt</DSET_NAME></DATASET></C>"
      L"<D><E><LOCKED_DATE>01/02/2026</LOCKED_DATE></E><ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>B</REVISION>"
      L"<STATUS>R</STATUS></ITEM></D><F><EDITABLE>0</EDITABLE></F><G><H><LOCKED_TIME>08:30</LOCKED_TIME></H></G>"
      L"</Outer>");
  EXPECT_EQ(Show(Read(h)), Show(Fields{L"D1", L"A", L"S", L"jdoe", L"S1", L"2", L"p.prt", L"I1", L"B", L"R", L"0",
                                       L"01/02/2026", L"08:30"}));
  EXPECT_TRUE(Ui().Shown().empty());
}

TEST_F(DocHdrTest, ReadsElementsAtAnyDepthUnderAnyRootAndOnlyTheFirstOfEach) {
  CDocHdr h = CDocHdr::Parse(
      L"<Other><Wrap><ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>A</REVISION><STATUS>S1</STATUS></ITEM></Wrap>"
      L"<ITEM><ITEM_KEY>I2</ITEM_KEY><REVISION>B</REVISION><STATUS>S2</STATUS></ITEM>"
      L"<Deep><EDITABLE> 1 </EDITABLE><LOCKED_TIME>09:00</LOCKED_TIME></Deep></Other>");
  // Two ITEM elements exist; the first in document order is the nested I1, so the values of I2 are
  // never read.
  EXPECT_EQ(h.GetItemId(), L"I1");
  EXPECT_EQ(h.GetItemStatus(), L"S1");
  // The text holds blanks around 1, and the test expects them gone from the value read.
  EXPECT_EQ(h.GetFileEditable(), L"1");
  EXPECT_EQ(h.GetLockedTime(), L"09:00");
  // LOCKED_DATE is empty and so left out, and the root name Other is not kept, since Write always
  // writes PdmDocHeader.
  EXPECT_EQ(h.Write(),
            L"<PdmDocHeader><EDITABLE>1</EDITABLE><LOCKED_TIME>09:00</LOCKED_TIME><ITEM><ITEM_KEY>I1</ITEM_KEY>"
            L"<REVISION>A</REVISION><STATUS>S1</STATUS></ITEM></PdmDocHeader>");
  EXPECT_TRUE(Ui().Shown().empty());
}

// Reading stops at the first failed check, in the order DOC, ITEM, DATASET, then EDITABLE and the
// lock values; each case lists what was read before it.
TEST_F(DocHdrTest, MalformedHeadersKeepWhatWasReadBeforeTheFailedCheck) {
  const std::wstring doc = L"<DOC><DOC_KEY>D1</DOC_KEY><REVISION>A</REVISION><STATUS>RELEASED</STATUS></DOC>";
  const std::wstring item = L"<ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>B</REVISION><STATUS>UNDER_CHANGE</STATUS></ITEM>";
  const std::wstring tail = L"<EDITABLE>1</EDITABLE><LOCKED_DATE>d</LOCKED_DATE><LOCKED_TIME>t</LOCKED_TIME>";
  // A short Fields list leaves the later fields empty, so {L"D1"} means only DocId was read.
  struct Case {
    const char* name;
    std::wstring text;
    std::wstring box;  // empty: no box
    Fields fields;
  } cases[] = {
      {"not XML", L"<PdmDocHeader><DOC>", L"( bLoadOk), DocHdr,31", {}},
      {"plain text", L"R&D <header>", L"( bLoadOk), DocHdr,31", {}},
      {"document without key", L"<H><DOC><REVISION>A</REVISION><STATUS>S</STATUS></DOC>" + item + tail + L"</H>",
       L"( spDocKeyNode != NULL), DocHdr,45", {}},
      {"document without revision", L"<H><DOC><DOC_KEY>D1</DOC_KEY><STATUS>S</STATUS></DOC>" + tail + L"</H>",
       L"( spDocRevisionNode != NULL), DocHdr,50", {L"D1"}},
      {"document without status", L"<H><DOC><DOC_KEY>D1</DOC_KEY><REVISION>A</REVISION></DOC>" + tail + L"</H>",
       L"( spDocStatusNode != NULL), DocHdr,55", {L"D1", L"A"}},
      {"item without key", L"<H>" + doc + L"<ITEM><REVISION>B</REVISION><STATUS>S</STATUS></ITEM>" + tail + L"</H>",
       L"( spItemKeyNode != NULL), DocHdr,74", {L"D1", L"A", L"RELEASED"}},
      {"item without revision", L"<H>" + doc + L"<ITEM><ITEM_KEY>I1</ITEM_KEY><STATUS>S</STATUS></ITEM>" + tail + L"</H>",
       L"( spItemRevisionNode != NULL), DocHdr,79",
       {L"D1", L"A", L"RELEASED", L"", L"", L"", L"", L"I1"}},
      {"item without status",
       L"<H>" + doc + L"<ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>B</REVISION></ITEM>"
           L"<DATASET><DSET_KEY>S1</DSET_KEY><REVISION>1</REVISION><DSET_NAME>n</DSET_NAME></DATASET>" + tail + L"</H>",
       L"( spItemStatusNode != NULL), DocHdr,84",
       {L"D1", L"A", L"RELEASED", L"", L"", L"", L"", L"I1", L"B"}},
      {"dataset without key", L"<H>" + doc + item + L"<DATASET><REVISION>1</REVISION><DSET_NAME>n</DSET_NAME></DATASET>" + tail + L"</H>",
       L"( spDatasetKeyNode != NULL), DocHdr,95",
       {L"D1", L"A", L"RELEASED", L"", L"", L"", L"", L"I1", L"B", L"UNDER_CHANGE"}},
      {"dataset without revision", L"<H>" + doc + item + L"<DATASET><DSET_KEY>S1</DSET_KEY><DSET_NAME>n</DSET_NAME></DATASET>" + tail + L"</H>",
       L"( spDatasetRevisionNode != NULL), DocHdr,100",
       {L"D1", L"A", L"RELEASED", L"", L"S1", L"", L"", L"I1", L"B", L"UNDER_CHANGE"}},
      {"dataset without name", L"<H>" + doc + item + L"<DATASET><DSET_KEY>S1</DSET_KEY><REVISION>1</REVISION></DATASET>" + tail + L"</H>",
       L"( spDatasetNameNode != NULL), DocHdr,105",
       {L"D1", L"A", L"RELEASED", L"", L"S1", L"1", L"", L"I1", L"B", L"UNDER_CHANGE"}},
      {"document without author", L"<H>" + doc + tail + L"</H>", L"",
       {L"D1", L"A", L"RELEASED", L"", L"", L"", L"", L"", L"", L"", L"1", L"d", L"t"}},
      {"empty text", L"", L"", {}},
  };
  // For document without status, DOC_KEY and REVISION are assigned and STATUS is missing. The box
  // shows ( spDocStatusNode != NULL), DocHdr,55, and the throw skips ITEM, DATASET and the tail,
  // so EDITABLE, LOCKED_DATE and LOCKED_TIME stay empty although the text has them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the boxes and steps left by the previous case, since every case in the loop shares
    // one fixture.
    Ui().Reset();
    // Queues one step expecting the assertion box with this text and answering IDIGNORE; the parse
    // ends the same whatever the answer, since FailCheck does not read it.
    if (!c.box.empty()) Ui().Then(ui::Step::Answer(ui::Expect::Box(kAssertionCaption, c.box), IDIGNORE));
    // A _bstr_t gives a real BSTR with a length, so these cases go through the BSTR constructor;
    // the empty text gives length 0 and returns before loading.
    _bstr_t text(c.text);
    CDocHdr h(text.GetBSTR());
    EXPECT_EQ(Show(Read(h)), Show(c.fields));
    // No failures and no pending steps mean the one box matched the queued step and nothing else
    // was asked.
    EXPECT_TRUE(Ui().Failures().empty());
    EXPECT_EQ(Ui().PendingSteps(), 0u);
    if (c.box.empty()) {
      EXPECT_TRUE(Ui().Shown().empty());
    } else {
      // The box must use the buttons, icon and task modality that FailCheck passes.
      ASSERT_EQ(Ui().Shown().size(), 1u);
      const ui::ShownRecord& box = Ui().Shown()[0];
      EXPECT_EQ(box.kind, ui::ShownKind::MessageBox);
      EXPECT_EQ(box.type & MB_TYPEMASK, MB_ABORTRETRYIGNORE);
      EXPECT_EQ(box.type & MB_ICONMASK, MB_ICONERROR);
      EXPECT_EQ(box.modality, ui::Modality::Task);
    }
  }
}

// A null BSTR is taken as empty text, so there is nothing to load and no box.
TEST_F(DocHdrTest, NullTextGivesEmptyRecordWithoutBox) {
  CDocHdr h(static_cast<BSTR>(nullptr));
  EXPECT_EQ(Show(Read(h)), Show(Fields{}));
  // Even an empty record writes the EDITABLE element, and nothing else.
  EXPECT_EQ(h.Write(), L"<PdmDocHeader><EDITABLE></EDITABLE></PdmDocHeader>");
  EXPECT_TRUE(Ui().Shown().empty());
}

}  // namespace doc_hdr_test
}  // namespace

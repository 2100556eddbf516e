// The generator's stages one by one: each CAD call with each failing outcome, the quantities of the
// component stage, the server's replies, the downloads, and the properties file and launcher.
#include <algorithm>

#include "Platform/OleAuto/Locale.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Treesmith/testsupport/TreesmithTestSupport.h"

namespace treesmith_test {
namespace {
namespace stages_test {

using cadstandin::Outcome;

// An assembly on the server holding nothing yet, and a new part below it.
class CadFailureTest : public TreesmithTest {
 protected:
  // PRT-1 has no file of its own, so a run must create it and add it to TOP.ASM. That takes the
  // run through every CAD call the cases fail.
  void SetUp() override {
    TreesmithTest::SetUp();
    Item("ASM-1", {{"CAD_FILE", "Yes"}});
    Item("PRT-1", {{"CAD_FILE", "Yes"}});
    PartOf("ASM-1", "PRT-1", "2");
    FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1"});
  }
};

// One case: the CAD call to fail, how it fails, whether Run must still succeed, and a report line
// to look for.
struct FailureCase {
  const char* method;
  Outcome outcome;
  bool runSucceeds;
  const char* line;  // a line the report holds ("" for none beyond the run's own)
  // The E_NOTIMPL case of Close is the only one that sets a different value; the report prints it
  // as -2147467263.
  HRESULT failure = E_FAIL;  // the HRESULT of a failing call
};

// E_FAIL as a signed decimal, which is how the report writes HRESULTs.
const char* const kE_FAIL = "-2147467259";

// For each CAD call, the faults lambda adds five cases: the flag set to 1, the flag set to 0, the
// flag left unwritten, a failing HRESULT, and an exception.
std::vector<FailureCase> FailureCases() {
  std::vector<FailureCase> cases;
  auto faults = [&](const char* method, bool succeeds, const char* faultLine, const char* hrLine,
                    const char* exceptionLine) {
    // A flag of 1 and a flag of 0 both count as a fault: both expect the fault line and the same
    // run result.
    cases.push_back({method, Outcome::FlagOne, succeeds, faultLine});
    cases.push_back({method, Outcome::FlagZero, succeeds, faultLine});
    // A call that returns without writing its flag counts as a success: the run succeeds and no
    // line is expected.
    cases.push_back({method, Outcome::FlagUnwritten, true, ""});
    // hrLine is the line a failing HRESULT writes, and an empty one means the call writes none.
    cases.push_back({method, Outcome::FailingHr, succeeds && hrLine[0] == 0, hrLine});
    cases.push_back({method, Outcome::Exception, succeeds, exceptionLine});
  };
  faults("Init", false, "#ERROR CAD API Init returned fault\n", "#ERROR CAD API Init returned fault(hr = -2147467259 )\n",
         "#ERROR during CAD API Init\n");
  // GetWorkingDirectory is failed only by HRESULT and by exception. Its failing HRESULT fails the
  // run without writing a line of its own.
  cases.push_back({"GetWorkingDirectory", Outcome::FailingHr, false, ""});
  cases.push_back({"GetWorkingDirectory", Outcome::Exception, false, "#ERROR during CAD API GetWorkingDirectory\n"});
  faults("SetHeaderInformation", false, "#ERROR CAD API SetHeaderInformation for<WORK>TOP.ASM returned fault\n", "",
         "#ERROR during CAD API SetHeaderInformation for<WORK>TOP.ASM\n");
  // A failed CreatePart also shows as a "Create Part ... Failed" row. A failing HRESULT writes
  // only that row.
  faults("CreatePart", false, "#ERROR CAD API CreatePart forPRT-1 returned fault\nCreate Part\t\tFailed\n\n\n",
         "Create Part\t\tFailed\n\n\n", "#ERROR during CAD API CreatePart forPRT-1\nCreate Part\t\tFailed\n\n\n");
  faults("SetTopDownItemInfo", false, "#ERROR CAD API SetTopDownItemInfo for<WORK>PRT-1.PRT returned fault\n", "",
         "#ERROR during CAD API SetTopDownItemInfo for<WORK>PRT-1.PRT\n");
  faults("GetChildrenList", false, "#ERROR CAD API GetChildrenList for<WORK>TOP.ASM returned fault\n", "",
         "#ERROR during CAD API GetChildrenList for<WORK>TOP.ASM\n");
  faults("AddComponent", false,
         "#ERROR CAD API AddComponent for<WORK>TOP.ASM component <WORK>PRT-1.PRT returned fault\n", "",
         "#ERROR during CAD API AddComponent for<WORK>TOP.ASM component <WORK>PRT-1.PRT\n");
  // doOpen's faults leave the run successful.
  faults("doOpen", true, "#ERROR CAD API doOpen for root file<WORK>TOP.ASM returned fault\n", "",
         "#ERROR during CAD API doOpen for root file<WORK>TOP.ASM\n");
  faults("SaveToITarvoPDM", false, "#ERROR CAD API SaveToITarvoPDM returned fault\n",
         "#ERROR CAD API SaveToITarvoPDM returned fault(hr = -2147467259 )\n", "#ERROR during CAD API SaveToITarvoPDM\n");
  faults("Close", false, "#ERROR CAD API Close returned fault\n",
         "#ERROR CAD API Close returned fault(hr = -2147467259 )\n", "#ERROR during CAD API Close\n");
  // A failing HRESULT of a call that writes no line still fails the run; only doOpen's is ignored.
  for (FailureCase& c : cases)
    if (c.outcome == Outcome::FailingHr) c.runSucceeds = std::string(c.method) == "doOpen";
  // An integration that does not implement Close fails the run as any other failure of Close does.
  cases.push_back({"Close", Outcome::FailingHr, false, "#ERROR CAD API Close returned fault(hr = -2147467263 )\n",
                   E_NOTIMPL});
  return cases;
}

// Gives the outcome a name for SCOPED_TRACE. The final return covers a value outside the
// enumerators.
std::string OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::Success: return "success";
    case Outcome::FlagUnwritten: return "flag unwritten";
    case Outcome::FlagOne: return "flag 1";
    case Outcome::FlagZero: return "flag 0";
    case Outcome::FailingHr: return "failing HRESULT";
    case Outcome::Exception: return "exception";
  }
  return "";
}

TEST_F(CadFailureTest, EachCallWithEachOutcome) {
  (void)kE_FAIL;
  for (const FailureCase& c : FailureCases()) {
    SCOPED_TRACE(std::string(c.method) + ", " + OutcomeName(c.outcome));
    // The map is replaced for each case, so only the named method fails and no earlier outcome
    // carries over.
    cad_->GetScript().outcomes = {{Utf8ToWide(c.method), c.outcome}};
    cad_->GetScript().failure = c.failure;
    cad_->ClearCalls();
    // The files of an earlier case are overwritten.
    std::error_code ignored;
    // Removing the downloaded TOP.ASM keeps the download stage from finding a local copy and
    // asking the overwrite question, which no case answers. Removing the record starts each run
    // without the previous case's CAD state.
    fs::remove(dir_ / "work" / "TOP.ASM", ignored);
    fs::remove(dir_ / "work" / "CadRecord.xml", ignored);
    EXPECT_EQ(Run(L"SW", L"ASM-1", -1, true), c.runSucceeds);
    const std::string report = Report();
    if (c.line[0]) {
      EXPECT_NE(report.find(c.line), std::string::npos) << report;
    }
    // Only Init, the save and Close report their failing HRESULT; the other calls write no line for it.
    if (c.outcome == Outcome::FailingHr && std::string(c.method) != "Init" &&
        std::string(c.method) != "SaveToITarvoPDM" && std::string(c.method) != "Close") {
      EXPECT_EQ(report.find("returned fault(hr = "), std::string::npos) << report;
    }
    std::vector<std::string> calls = Calls();
    ASSERT_FALSE(calls.empty());
    // Close is always the last call; a failure before the open step leads straight to it. The CAD
    // object is let go whatever Close answered.
    EXPECT_EQ(calls.back(), "Close(-1)");
    EXPECT_EQ(cad_->LiveObjects(), 0);
    if (std::string(c.method) == "doOpen") {
      EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                              [](const std::string& call) { return call.rfind("SaveToITarvoPDM(", 0) == 0; }))
          << "a failing doOpen does not stop the save";
    }
    // When a case fails the run at a call before the save and Close, that call must come right
    // before Close. For example, Init with flag 0 ends with "Init()" followed by "Close(-1)".
    const bool early = !c.runSucceeds && std::string(c.method) != "SaveToITarvoPDM" && std::string(c.method) != "Close";
    if (early && c.outcome != Outcome::FlagUnwritten) {
      ASSERT_GE(calls.size(), 2u);
      EXPECT_EQ(calls[calls.size() - 2].rfind(c.method, 0), 0u) << calls[calls.size() - 2];
    }
    EXPECT_TRUE(Script().Failures().empty());
  }
}

// ---- quantities ---------------------------------------------------------------------------------

// An assembly whose file is on the server and already holds components (the CAD record is written
// before the run), with children whose files are on the server too.
class QuantityTest : public TreesmithTest {
 protected:
  // An empty inCad means the CAD record lists no component for that child; pdm is the quantity
  // text on the PDM link.
  struct Child {
    std::string key;
    std::optional<double> inCad;  // components the CAD file holds
    std::string pdm;              // the server's quantity
    std::string asRequired = "No";
  };

  // Runs with the children; the component section of the report and the AddComponent calls.
  void RunWith(const std::vector<Child>& children, const std::string& lockedBy = "ann",
               std::vector<std::string> strangers = {}, const std::string& otherFiles = "") {
    // lockedBy is the lock holder of the assembly's dataset. strangers are added as configurations
    // of TOP.ASM held as components, and otherFiles is extra File elements pasted into the CAD
    // record.
    Item("ASM-1", {{"CAD_FILE", "Yes"}});
    // The CAD record lists TOP.ASM's components before the run starts.
    std::string record = "<CadRecord><File path=\"" + (dir_ / "work").string() + "/TOP.ASM\" kind=\"file\">";
    int n = 0;
    for (const Child& c : children) {
      Item(c.key, {{"CAD_FILE", "Yes"}});
      // Find numbers run 10, 20, 30 in child order.
      PartOf("ASM-1", c.key, c.pdm, std::to_string(10 * ++n), c.asRequired);
      FileOf("DOC-" + c.key, "DS-" + c.key, c.key + ".prt", {c.key});
      // std::to_string of a double writes six decimals, so a count of 2 is recorded as "2.000000".
      if (c.inCad)
        record += "<Component configuration=\"\" child=\"" + (dir_ / "work").string() + "/" + c.key +
                  ".PRT\" childConfiguration=\"\" quantity=\"" + std::to_string(*c.inCad) + "\"/>";
    }
    // A stranger is an item the assembly's own file carries in another configuration: the CAD file
    // holds it as a component, the PDM structure does not.
    std::vector<std::string> carried = {"ASM-1"};
    for (const std::string& s : strangers) {
      Item(s, {{"CAD_FILE", "Yes"}, {"CAD_INSTANCE_NAME", s + "-CONF"}});
      carried.push_back(s);
      record += "<Component configuration=\"\" child=\"" + (dir_ / "work").string() +
                "/TOP.ASM\" childConfiguration=\"" + s + "-CONF\" quantity=\"1\"/>";
    }
    record += "</File>" + otherFiles + "</CadRecord>";
    std::ofstream(dir_ / "work" / "CadRecord.xml") << record;
    // top.asm carries the root item and each stranger. With the default lock holder, the fixture's
    // own user, the parent is editable.
    FileOf("DOC-1", "DS-1", "top.asm", carried, lockedBy);
    // An ASSERT here returns only from RunWith, so the caller's following lines still run.
    ASSERT_TRUE(Run(L"SW", L"ASM-1"));
    std::string report = Report();
    std::size_t header = report.find("Action\tParent File");
    // The section is everything after the column header line up to the end of the report. It is
    // empty when no header was written.
    section_ = header == std::string::npos ? std::string() : report.substr(report.find('\n', header) + 1);
    adds_.clear();
    for (const std::string& call : Calls())
      if (call.rfind("AddComponent(", 0) == 0) adds_.push_back(call);
  }
  std::string Row(const char* action, const std::string& child, const std::string& cad, const std::string& pdm,
                  const std::string& remark) {
    // Columns are action, parent file, an empty parent configuration, child file, an empty child
    // configuration, CAD count, PDM quantity and remark. The working folder is shown as <WORK>.
    return std::string(action) + "\t<WORK>TOP.ASM\t\t<WORK>" + child + ".PRT\t\t" + cad + "\t" + pdm + "\t" + remark;
  }
  std::string Add(const std::string& child, const std::string& quantity) {
    // The fifth argument is 0 in every expected call, and the last is the quantity added.
    return "AddComponent(<WORK>TOP.ASM, , <WORK>" + child + ".PRT, , 0, " + quantity + ")";
  }

  std::string section_;
  std::vector<std::string> adds_;
};

// P1 has 2 in CAD against 5, so 3 are added. P2 has 5 against 2, so a mismatch is reported and
// nothing is removed. P3 is equal and gets no row. P4 is absent with quantity 0 and gets nothing.
// P5 is absent with 1.5, so 1.5 is added with an empty CAD cell.
TEST_F(QuantityTest, FewerInCadAreAddedMoreAreReportedEqualAreLeft) {
  RunWith({{"P1", 2, "5"}, {"P2", 5, "2"}, {"P3", 2, "2"}, {"P4", std::nullopt, "0"}, {"P5", std::nullopt, "1.5"}});
  EXPECT_EQ(section_, Row("Added Component", "P1", "2", "5", "\n") + Row("Quantity Mismatch", "P2", "5", "2", "\n") +
                          Row("Added Component", "P5", "", "1.5", "\n") + "\n\n");
  EXPECT_EQ(adds_, (std::vector<std::string>{Add("P1", "3"), Add("P5", "1.5")}));
}

// With As required "Yes", P1 (absent, 3) gets one component and a remark, and P2 (absent, 0) still
// gets one. P3 (1 against 3) is a mismatch that is ignored, and P4 (3 against 1) gives no row.
TEST_F(QuantityTest, AsRequiredChildrenAreAddedOnceAndNeverCounted) {
  RunWith({{"P1", std::nullopt, "3", "Yes"}, {"P2", std::nullopt, "0", "Yes"}, {"P3", 1, "3", "Yes"},
           {"P4", 3, "1", "Yes"}});
  EXPECT_EQ(section_, Row("Added Component", "P1", "", "3", "Adding only 1 Component due to As required = 'Yes'\n") +
                          Row("Added Component", "P2", "", "0", "\n") +
                          Row("Quantity Mismatch", "P3", "1", "3", "Ignored due to As required = 'Yes'\n") + "\n\n");
  EXPECT_EQ(adds_, (std::vector<std::string>{Add("P1", "1"), Add("P2", "1")}));
}

// The parent's dataset is locked by another user, so the parent is not editable. The rows carry
// PARENT NOT EDITABLE, nothing is added, and the stranger S1's configuration is listed for removal
// with "?" as its PDM quantity.
TEST_F(QuantityTest, AParentTheUserMayNotEditIsReportedButNotChanged) {
  RunWith({{"P1", 2, "5"}, {"P2", std::nullopt, "1"}}, "bob", {"S1"});
  EXPECT_EQ(section_, Row("Added Component", "P1", "2", "5", "PARENT NOT EDITABLE\n") +
                          Row("Added Component", "P2", "", "1", "PARENT NOT EDITABLE\n") +
                          "Remove Component\t<WORK>TOP.ASM\t\t<WORK>TOP.ASM\tS1-CONF\t1\t?\tPARENT NOT EDITABLE\n" +
                          "\n\n");
  EXPECT_TRUE(adds_.empty());
}

TEST_F(QuantityTest, NumericCellsAreReadAsTheirNumberUnderAGermanLocale) {
  SetUserLocale(LCID_DE_DE);
  cad_->GetScript().quantitiesAsNumbers = true;
  RunWith({{"P1", 2.5, "5"}, {"P2", 2.5, "2.5"}});
  // The locale is reset before the checks, and RunWith's assertions return only from RunWith, so
  // the locale is restored even if the run fails.
  SetUserLocale(LCID_EN_US);
  // The report shows the cell as the layer writes a number under the locale.
  EXPECT_EQ(section_, Row("Added Component", "P1", "2,500000", "5", "\n") + "\n\n");
  EXPECT_EQ(adds_, (std::vector<std::string>{Add("P1", "2.5")}));
}

// Text cells such as "2.500000" are read with a point whatever the locale, so the result matches
// the numeric case.
TEST_F(QuantityTest, TextCellsAreReadWithAPointUnderAGermanLocale) {
  SetUserLocale(LCID_DE_DE);
  RunWith({{"P1", 2.5, "5"}, {"P2", 2.5, "2.5"}});
  SetUserLocale(LCID_EN_US);
  EXPECT_EQ(section_, Row("Added Component", "P1", "2.5", "5", "\n") + "\n\n");
  EXPECT_EQ(adds_, (std::vector<std::string>{Add("P1", "2.5")}));
}

// This link (quantity 1, find number 90) exists before RunWith adds P1's own link with quantity 1.
// Together they make 2, which matches the CAD count of 2, so there is no row and no add.
TEST_F(QuantityTest, TwoFindNumbersOfOneChildShareOneCadCount) {
  Item("P1", {{"CAD_FILE", "Yes"}});
  PartOf("ASM-1", "P1", "1", "90");
  RunWith({{"P1", 2, "1"}});
  EXPECT_EQ(section_, "");
  EXPECT_TRUE(adds_.empty());
}

// A run that has nothing to create and nothing to change ends each of its two sections with two
// empty lines and writes neither header.
TEST_F(QuantityTest, ARunWithNoRowsEndsBothSectionsWithoutTheirHeaders) {
  RunWith({{"P1", 2, "2"}});
  // Only the title, the download lines and the two empty pairs that end the sections remain.
  EXPECT_EQ(Report(),
            "Load TopDown Report\n"
            "\n"
            "Download File\t<WORK>P1.PRT\n"
            "Download File\t<WORK>TOP.ASM\n"
            "\n\n"
            "\n\n");
  EXPECT_TRUE(adds_.empty());
}

// A downloaded file that is no parent in the structure but holds a component: one removal row with
// an empty parent configuration, and the file is left as it is.
TEST_F(QuantityTest, AComponentOfAFileThatIsNoParentIsReportedForRemoval) {
  // P1.PRT is no parent in the PDM structure, but the CAD record gives it P2.PRT as a component.
  // The result is a removal row with "?" as the PDM quantity, and P1.PRT's children are still read
  // with GetChildrenList.
  const std::string work = (dir_ / "work").string();
  RunWith({{"P1", 1, "1"}, {"P2", 1, "1"}}, "ann", {},
          "<File path=\"" + work + "/P1.PRT\" kind=\"file\"><Component configuration=\"\" child=\"" + work +
              "/P2.PRT\" childConfiguration=\"\" quantity=\"1\"/></File>");
  EXPECT_EQ(section_, "Remove Component\t<WORK>P1.PRT\t\t<WORK>P2.PRT\t\t1\t?\t\n\n\n");
  EXPECT_TRUE(adds_.empty());
  std::vector<std::string> calls = Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "GetChildrenList(<WORK>P1.PRT, )"), calls.end());
}

// Reads the leading number with a point: "3 pcs" gives 3, "2,5" stops at the comma and gives 2,
// and text with no leading number gives 0.
TEST(Quantity, TextIsReadAsItsLeadingNumberWithAPoint) {
  EXPECT_EQ(treesmith::ReadQuantity(L"2.5"), 2.5);
  EXPECT_EQ(treesmith::ReadQuantity(L"3 pcs"), 3);
  EXPECT_EQ(treesmith::ReadQuantity(L"2,5"), 2);
  EXPECT_EQ(treesmith::ReadQuantity(L""), 0);
  EXPECT_EQ(treesmith::ReadQuantity(L"many"), 0);
}

// ---- the server's replies -----------------------------------------------------------------------

class ReplyTest : public TreesmithTest {
 protected:
  void SetUp() override {
    TreesmithTest::SetUp();
    Item("ASM-1", {{"CAD_FILE", "Yes"}});
  }
};

// Each case answers TopDownFiles with its own reply. "Warning" is accepted and the run reaches the
// creation rows; "OK" fails because the code is compared case-sensitively. A failed code names
// only the first message ID, or none, and an empty reply fails the post itself.
TEST_F(ReplyTest, ResultCodesAndMessages) {
  struct Case {
    std::string reply;
    bool succeeds;
    std::string line;
  };
  const std::string items = "<UvoResult><ITEM><ITEM.ITEM_KEY>ASM-1</ITEM.ITEM_KEY><ITEM.REVISION>A</ITEM.REVISION>"
                            "<ITEM.CAD_FILE>Yes</ITEM.CAD_FILE><PARENT_KEY>**ROOT**</PARENT_KEY></ITEM></UvoResult>";
  const std::vector<Case> cases = {
      {"<MethodResponse><ResultCode>Warning</ResultCode>" + items + "</MethodResponse>", true, "Create Part\t"},
      {"<MethodResponse><ResultCode>OK</ResultCode>" + items + "</MethodResponse>", false, "#ERROR MethodResponse \n"},
      {"<MethodResponse><ResultCode>Failed</ResultCode><Messages><Message ID=\"E-1\"/><Message ID=\"E-2\"/></Messages>"
       "</MethodResponse>",
       false, "#ERROR MethodResponse E-1\n"},
      {"<MethodResponse><ResultCode>Failed</ResultCode></MethodResponse>", false, "#ERROR MethodResponse \n"},
      {"", false, "#ERROR Server request TopDownFiles failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    server_->Answer("TopDownFiles", c.reply);
    cad_->ClearCalls();
    EXPECT_EQ(Run(L"SW", L"ASM-1"), c.succeeds);
    EXPECT_NE(Report().find(c.line), std::string::npos) << Report();
  }
}

// top.asm carries two items, so its header names an item only when exactly one is marked. The
// linked items table still has both rows.
TEST_F(ReplyTest, TheChosenItemAndTheEditFlagOfAnOpenedFile) {
  Item("PRT-1", {{"CAD_FILE", "Yes"}});
  Item("PRT-2", {{"CAD_FILE", "Yes"}});
  PartOf("ASM-1", "PRT-1", "1");
  PartOf("ASM-1", "PRT-2", "1");
  // One file carrying two items, neither or both marked as the main one: the header names no item.
  FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1", "PRT-1"});
  // A file the user holds, but whose server answer spells the edit flag with a capital.
  FileOf("DOC-2", "DS-2", "b.prt", {"PRT-2"}, "ann", {{"FILE.AllowDocDatasetEdit", "True"}});
  for (const char* mark : {"No", "Yes"}) {
    SCOPED_TRACE(std::string("both items marked ") + mark);
    {
      // The store is changed while its mutex is held.
      std::lock_guard lock(server_->StoreMutex());
      for (const char* key : {"ASM-1", "PRT-1"}) server_->GetStore().Find("Item", key, "A")->attributes["ORIGINATING_ITEM"] = mark;
    }
    // Removing the work folder also removes the read-only B.PRT from the first pass, so no
    // overwrite question is asked.
    fs::remove_all(dir_ / "work");  // each case downloads afresh
    fs::create_directories(dir_ / "work");
    ASSERT_TRUE(Run(L"SW", L"ASM-1"));
    std::map<std::string, cadstandin::FileRecord> files;
    for (auto& f : cad_->ReadRecord()) files[fs::path(WideToUtf8(f.path)).filename().string()] = f;
    for (const wchar_t* key : {L"ASM-1", L"PRT-1"})
      EXPECT_EQ(files["TOP.ASM"].header.find(key), std::wstring::npos) << WideToUtf8(files["TOP.ASM"].header);
    EXPECT_EQ(files["TOP.ASM"].linkedItems.size(), 2u);
    EXPECT_NE(files["B.PRT"].header.find(L"PRT-2"), std::wstring::npos);
    // "True" is not the exact "true", so B.PRT is made read-only even though the user holds it.
    // TOP.ASM is editable and stays writable.
    EXPECT_EQ(fs::status(dir_ / "work" / "B.PRT").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_NE(fs::status(dir_ / "work" / "TOP.ASM").permissions() & fs::perms::owner_write, fs::perms::none);
  }
}

// The dataset's application differs from the run's, so it is reported but not downloaded, and no
// header is set for it.
TEST_F(ReplyTest, AFileOfAnotherApplicationIsReportedAndNeverDownloaded) {
  FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1"}, "ann", {{"ORIGINATING_APP", "Other"}});
  EXPECT_TRUE(Run(L"SW", L"ASM-1"));
  EXPECT_NE(Report().find("#INFO File ID [DS-1] Revision [1] doesn't belong to the integration\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "work" / "TOP.ASM"));
  for (const std::string& call : Calls()) EXPECT_EQ(call.rfind("SetHeaderInformation(", 0), std::string::npos) << call;
}

// The server opens a file together with the files its document links to. A file that an earlier
// answer of the run covered is not asked for again; a file of another application is reported in
// every answer that holds it and never downloaded.
TEST_F(ReplyTest, AFileAnEarlierAnswerCoveredIsNotAskedForAgain) {
  for (const char* key : {"PRT-1", "PRT-2", "PRT-3"}) {
    Item(key, {{"CAD_FILE", "Yes"}});
    PartOf("ASM-1", key, "1");
  }
  FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1"});
  FileOf("DOC-2", "DS-2", "b.prt", {"PRT-1"});
  FileOf("DOC-3", "DS-3", "c.prt", {"PRT-2"});
  FileOf("DOC-4", "DS-4", "d.prt", {"PRT-3"}, "ann", {{"ORIGINATING_APP", "Other"}});
  {
    std::lock_guard lock(server_->StoreMutex());
    // DS-1 links to DS-2 and DS-4, and DS-3 links to DS-4. Asking for DS-1 covers DS-2 and DS-4,
    // so only DS-1 and DS-3 are requested, and DS-4 is reported once in each of those two answers.
    for (auto [parent, child] : {std::pair{"DS-1", "DS-2"}, {"DS-1", "DS-4"}, {"DS-3", "DS-4"}})
      server_->GetStore().AddLink({"DOC_TREE", parent, "", child, "", {}});
  }
  ASSERT_TRUE(Run(L"SW", L"ASM-1"));
  std::vector<std::string> opened;
  for (const pdmserver::ReceivedRequest& r : server_->Requests())
    if (r.methodNames == std::vector<std::string>{"MultiSiteOpen"}) {
      const std::size_t at = r.body.find("<KEY>");
      // Takes the text between <KEY> and </KEY>; 5 is the length of "<KEY>".
      opened.push_back(r.body.substr(at + 5, r.body.find("</KEY>") - at - 5));
    }
  EXPECT_EQ(opened, (std::vector<std::string>{"DS-1", "DS-3"}));
  const std::string report = Report();
  const std::string info = "#INFO File ID [DS-4] Revision [1] doesn't belong to the integration\n";
  const std::size_t first = report.find(info);
  ASSERT_NE(first, std::string::npos) << report;
  EXPECT_NE(report.find(info, first + info.size()), std::string::npos) << "reported by each answer\n" << report;
  for (const char* file : {"TOP.ASM", "B.PRT", "C.PRT"}) EXPECT_TRUE(fs::exists(dir_ / "work" / file)) << file;
  EXPECT_FALSE(fs::exists(dir_ / "work" / "D.PRT"));
}

// An item used under two parents: it is made once, and each parent gets it as its component.
TEST_F(ReplyTest, AnItemUnderTwoParentsIsMadeOnceAndAddedToBoth) {
  // SUB-1 has no file and sits under PRT-1 with 3 and under ASM-1 with 2. That gives one
  // CreatePart; TOP.ASM then gets B.PRT (1) and SUB-1 (2), and B.PRT gets SUB-1 (3).
  Item("PRT-1", {{"CAD_FILE", "Yes"}});
  Item("SUB-1", {{"CAD_FILE", "Yes"}});
  PartOf("ASM-1", "PRT-1", "1");
  PartOf("PRT-1", "SUB-1", "3");
  PartOf("ASM-1", "SUB-1", "2");
  FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1"});
  FileOf("DOC-2", "DS-2", "b.prt", {"PRT-1"});
  ASSERT_TRUE(Run(L"SW", L"ASM-1"));
  std::vector<std::string> creates, adds;
  for (const std::string& call : Calls()) {
    if (call.rfind("Create", 0) == 0) creates.push_back(call);
    if (call.rfind("AddComponent(", 0) == 0) adds.push_back(call);
  }
  EXPECT_EQ(creates, std::vector<std::string>{"CreatePart(SUB-1, )"});
  EXPECT_EQ(adds, (std::vector<std::string>{"AddComponent(<WORK>TOP.ASM, , <WORK>B.PRT, , 0, 1)",
                                            "AddComponent(<WORK>TOP.ASM, , <WORK>SUB-1.PRT, , 0, 2)",
                                            "AddComponent(<WORK>B.PRT, , <WORK>SUB-1.PRT, , 0, 3)"}));
}

// An HTTP adapter that answers posts but has no download member: the driver says so, and the file
// that was not fetched is no download done: the run stops with its line in the report.
class AdapterWithoutDownload : public ComObject<IDispatch> {
 public:
  // Wraps a real adapter and forwards every IDispatch call to it.
  explicit AdapterWithoutDownload(ComPtr<IDispatch> real) : real_(std::move(real)) {}
  HRESULT GetTypeInfoCount(UINT* n) override { return real_->GetTypeInfoCount(n); }
  HRESULT GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override { return real_->GetTypeInfo(i, lcid, info); }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    // Only a single-name lookup of "download" is refused, with DISPID_UNKNOWN and
    // DISP_E_UNKNOWNNAME, so posting still works.
    if (count == 1 && std::wstring(names[0]) == L"download") {
      ids[0] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    return real_->GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* info,
                 UINT* argError) override {
    return real_->Invoke(id, riid, lcid, flags, params, result, info, argError);
  }

 private:
  ComPtr<IDispatch> real_;
};

TEST_F(ReplyTest, AnAdapterWithoutDownloadFetchesNothingAndStopsTheRun) {
  FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1"});
  // The default value under the ProgID's CLSID key holds the real adapter's CLSID.
  const std::wstring key = ClassIdKeyOf(kWininetPostProgId);
  std::wstring realText;
  ASSERT_EQ(RegGetString(HKEY_CLASSES_ROOT, key, L"", &realText), ERROR_SUCCESS);
  CLSID real{};
  ASSERT_EQ(CLSIDFromString(realText.c_str(), &real), S_OK);
  constexpr CLSID kWithoutDownload = MakeGuid("{3C0D7A52-9E14-4B6F-8A21-5D7E9F0B1C24}");
  DWORD cookie = 0;
  // The test's class object makes a real adapter and wraps it. Pointing the ProgID's CLSID value
  // at this class makes the generator's CLSIDFromProgID find the wrapper.
  ASSERT_EQ(CoRegisterClassObject(kWithoutDownload, MakeClassFactory([real](REFIID riid, void** ppv) {
                                    ComPtr<IDispatch> inner;
                                    HRESULT hr = CoCreateInstance(real, nullptr, CLSCTX_ALL, IidOf<IDispatch>(),
                                                                  reinterpret_cast<void**>(inner.put()));
                                    if (FAILED(hr)) return hr;
                                    return CreateInstance<AdapterWithoutDownload>(inner)->QueryInterface(riid, ppv);
                                  }).get(),
                                  CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
  RegSetString(HKEY_CLASSES_ROOT, key, L"", GuidToString(kWithoutDownload));
  // The dispatch driver shows this box when the name lookup fails, and the script answers it with
  // OK.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"CComDispatchDriverCached Error", L"Failed to find method download"), IDOK));
  const bool ran = Run(L"SW", L"ASM-1");
  // The real registration is restored before any check, so a failed expectation still leaves later
  // tests the real adapter.
  RegSetString(HKEY_CLASSES_ROOT, key, L"", realText);
  CoRevokeClassObject(cookie);
  EXPECT_FALSE(ran);
  EXPECT_NE(Report().find("Download File\t<WORK>TOP.ASM\n#ERROR: Failed to download file"), std::string::npos)
      << Report();
  EXPECT_FALSE(fs::exists(dir_ / "work" / "TOP.ASM"));
  // Downloads come before the CAD work, so after Init and GetWorkingDirectory the failure leads
  // straight to Close.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Init()", "GetWorkingDirectory()", "Close(-1)"}));
  EXPECT_TRUE(Script().Failures().empty());
}

// A FILE element whose dataset is of another application, or was covered by an earlier element of
// the run, is done before its DOC is read: a missing DOC there does not end the run.
TEST_F(ReplyTest, AFileElementThatIsDoneEarlyNeedsNoDoc) {
  FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1"});
  const std::string site =
      "Server=\"127.0.0.1\" Port=\"" + std::to_string(server_->Port()) + "\" FullPath=\"vault/DS-1\"";
  const std::string full = "<FILE " + site +
                           " AllowDocDatasetEdit=\"true\"><DATASET DSET_KEY=\"DS-1\" REVISION=\"1\" "
                           "ORIGINATING_APP=\"SW\" DSET_NAME=\"top.asm\" LOCKED_BY=\"ann\"/>"
                           "<DOC DOC_KEY=\"DOC-1\" REVISION=\"A\" STATUS=\"UNDEFINED\"/>"
                           "<ITEM ITEM_KEY=\"ASM-1\" REVISION=\"A\" STATUS=\"UNDEFINED\" CAD_INSTANCE_NAME=\"\" "
                           "ORIGINATING_ITEM=\"Yes\" ORIGINATING_APP=\"SW\"/></FILE>";
  // Builds a FILE element holding only its DATASET, for the given application.
  auto withoutDoc = [&](const std::string& app) {
    return "<FILE " + site + " AllowDocDatasetEdit=\"true\"><DATASET DSET_KEY=\"DS-1\" REVISION=\"1\" ORIGINATING_APP=\"" +
           app + "\" DSET_NAME=\"top.asm\" LOCKED_BY=\"ann\"/></FILE>";
  };
  struct Case {
    const char* name;
    std::string files;  // the FILE elements of the reply
    const char* line;   // a line the report holds
  };
  // In the second case the full element records DS-1 first. The element without a DOC that follows
  // is then covered and returns before its DOC is looked for.
  const std::vector<Case> cases = {
      {"another application", withoutDoc("Other"), "#INFO File ID [DS-1] Revision [1] doesn't belong to the integration\n"},
      {"covered earlier in the reply", full + withoutDoc("SW"), "Download File\t<WORK>TOP.ASM\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(dir_ / "work" / "TOP.ASM", ignored);
    server_->Answer("MultiSiteOpen",
                    "<MethodResponse><ResultCode>Ok</ResultCode><UvoResult>" + c.files + "</UvoResult></MethodResponse>");
    cad_->ClearCalls();
    EXPECT_TRUE(Run(L"SW", L"ASM-1"));
    const std::string report = Report();
    EXPECT_NE(report.find(c.line), std::string::npos) << report;
    EXPECT_EQ(report.find("#ERROR"), std::string::npos) << report;
  }
}

TEST_F(ReplyTest, ADatasetNameThatIsNoPlainFileNameStopsTheRun) {
  // A parent step, a subfolder, a drive-relative name and the dot names are all refused. Nothing
  // is written beside the work folder in either letter case.
  for (const char* name : {"../escape.asm", "sub/x.asm", "C:x.asm", "..", "."}) {
    SCOPED_TRACE(name);
    FileOf("DOC-1", "DS-1", name, {"ASM-1"});
    EXPECT_FALSE(Run(L"SW", L"ASM-1"));
    EXPECT_NE(Report().find("which is no plain file name"), std::string::npos) << Report();
    EXPECT_FALSE(fs::exists(dir_ / "escape.asm"));
    EXPECT_FALSE(fs::exists(dir_ / "ESCAPE.ASM"));
  }
}

// ---- downloads ----------------------------------------------------------------------------------

// The server and the user come from the connection component's tables, whatever their lower bounds:
// the run reaches the server, and the file the user holds is left writable.
TEST_F(ReplyTest, TheConnectionTablesAreReadFromTheirLowerBounds) {
  FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1"});
  outside::StandinClass& connect = outside::Standin(outside::kConnectProgId);
  const std::wstring port = std::to_wstring(server_->Port());
  // Each lower bound from the helper is used for both the rows and the columns of both tables.
  for (LONG lower : testarrays::LowerBoundsFor(2)) {
    SCOPED_TRACE(lower);
    std::error_code ignored;
    fs::remove(dir_ / "work" / "TOP.ASM", ignored);
    // ConfigDetails holds VARIANT cells, and ConnectionDetails has an extra row that the stage
    // skips.
    connect.SetResult(L"ConfigDetails",
                      testarrays::MakeTable(lower, lower, {{L"ServerName", L"127.0.0.1"}, {L"PortNumber", port}},
                                            VT_VARIANT));
    connect.SetResult(L"ConnectionDetails",
                      testarrays::MakeTable(lower, lower, {{L"USER_TYPE", L"Designer"}, {L"USER_NAME", L"ann"}}));
    ASSERT_TRUE(Run(L"SW", L"ASM-1"));
    EXPECT_EQ(ReadBytes(dir_ / "work" / "TOP.ASM"), "bytes of top.asm");
    // The user read from the table matches the dataset's lock holder, so the file stays writable.
    EXPECT_NE(fs::status(dir_ / "work" / "TOP.ASM").permissions() & fs::perms::owner_write, fs::perms::none);
  }
  connect.Reset();
}

TEST_F(ReplyTest, FilesComeFromTheSiteTheServerNames) {
  pdmserver::Options options;
  options.mode = pdmserver::Mode::Stateful;
  pdmserver::PdmServer other(options);
  other.Start();
  fs::create_directories(other.DataDir() / "far");
  std::ofstream(other.DataDir() / "far" / "b.prt") << "far bytes";
  Item("PRT-1", {{"CAD_FILE", "Yes"}});
  PartOf("ASM-1", "PRT-1", "1");
  FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1"});
  // The reply's FILE attributes are overridden to name the second server and its path, so B.PRT
  // can only come from there.
  FileOf("DOC-2", "DS-2", "b.prt", {"PRT-1"}, "ann",
         {{"FILE.Server", "127.0.0.1"}, {"FILE.Port", std::to_string(other.Port())}, {"FILE.FullPath", "far/b.prt"}});
  ASSERT_TRUE(Run(L"SW", L"ASM-1"));
  EXPECT_EQ(ReadBytes(dir_ / "work" / "B.PRT"), "far bytes");
  EXPECT_EQ(ReadBytes(dir_ / "work" / "TOP.ASM"), "bytes of top.asm");
  bool farServed = false;
  for (const auto& r : other.Requests()) farServed = farServed || r.remotePath == "far/b.prt";
  EXPECT_TRUE(farServed);
}

// A port number beyond a 32-bit long names no port: it never wraps round to a server's real port,
// neither the connection's nor a download site's.
TEST_F(ReplyTest, APortBeyondALongReachesNoServer) {
  FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1"});
  outside::StandinClass& connect = outside::Standin(outside::kConnectProgId);
  // The real port plus 2^32 would truncate back to the real port, but PortNumberOf gives 0, so no
  // request reaches the server.
  const std::wstring wrapped = std::to_wstring(server_->Port() + (1LL << 32));
  connect.SetResult(L"ConfigDetails",
                    testarrays::MakeTable(0, 0, {{L"ServerName", L"127.0.0.1"}, {L"PortNumber", wrapped}}, VT_VARIANT));
  EXPECT_FALSE(Run(L"SW", L"ASM-1"));
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_FALSE(fs::exists(dir_ / "work" / "TOP.ASM"));
  connect.Reset();
}

TEST_F(ReplyTest, APortBeyondALongReachesNoSite) {
  pdmserver::Options options;
  options.mode = pdmserver::Mode::Stateful;
  pdmserver::PdmServer other(options);
  other.Start();
  fs::create_directories(other.DataDir() / "far");
  std::ofstream(other.DataDir() / "far" / "b.prt") << "far bytes";
  Item("PRT-1", {{"CAD_FILE", "Yes"}});
  PartOf("ASM-1", "PRT-1", "1");
  FileOf("DOC-1", "DS-1", "top.asm", {"ASM-1"});
  // The same holds for a download site: the connection is correct, but B.PRT's site port reads as
  // 0, so the second server is never asked for far/b.prt.
  const long long wrapped = other.Port() + (1LL << 32);
  FileOf("DOC-2", "DS-2", "b.prt", {"PRT-1"}, "ann",
         {{"FILE.Server", "127.0.0.1"}, {"FILE.Port", std::to_string(wrapped)}, {"FILE.FullPath", "far/b.prt"}});
  EXPECT_FALSE(Run(L"SW", L"ASM-1"));
  EXPECT_FALSE(fs::exists(dir_ / "work" / "B.PRT"));
  for (const auto& r : other.Requests()) EXPECT_NE(r.remotePath, "far/b.prt");
}

TEST_F(ReplyTest, DecliningToOverwriteStopsTheDownloads) {
  Item("PRT-1", {{"CAD_FILE", "Yes"}});
  Item("PRT-2", {{"CAD_FILE", "Yes"}});
  PartOf("ASM-1", "PRT-1", "1");
  PartOf("ASM-1", "PRT-2", "1");
  FileOf("DOC-1", "DS-1", "a.asm", {"ASM-1"});
  FileOf("DOC-2", "DS-2", "b.prt", {"PRT-1"});
  FileOf("DOC-3", "DS-3", "c.prt", {"PRT-2"});
  // B.PRT already exists locally, so its download asks first, and the No answer ends the stage.
  // A.ASM was fetched before it, B.PRT keeps its bytes, and C.PRT is never fetched. The question
  // shows the whole path upper-cased.
  std::ofstream(dir_ / "work" / "B.PRT") << "mine";
  Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kDownloadCaption,
                                                 L"Local file " + ToUpper(Utf8ToWide((dir_ / "work").string())) +
                                                     L"/B.PRT already exists\nand will be overwritten. Do you want to "
                                                     L"continue ?"),
                                 IDNO));
  EXPECT_FALSE(Run(L"SW", L"ASM-1"));
  EXPECT_EQ(ReadBytes(dir_ / "work" / "A.ASM"), "bytes of a.asm");
  EXPECT_EQ(ReadBytes(dir_ / "work" / "B.PRT"), "mine");
  EXPECT_FALSE(fs::exists(dir_ / "work" / "C.PRT"));
  EXPECT_TRUE(Script().Failures().empty());
}

// The overwrite question names the whole local path, also one of more than a thousand characters.
TEST_F(ReplyTest, TheOverwriteQuestionNamesALongLocalPathWhole) {
  FileOf("DOC-1", "DS-1", "a.asm", {"ASM-1"});
  fs::path deep = dir_ / "work";
  // Six folders of 200 characters each make a path of over 1200 characters.
  for (char c : {'a', 'b', 'c', 'd', 'e', 'f'}) deep /= std::string(200, c);
  fs::create_directories(deep);
  cad_->GetScript().workingFolder = Utf8ToWide(deep.string()) + L"/";
  std::ofstream(deep / "A.ASM") << "mine";
  const std::wstring local = ToUpper(Utf8ToWide(deep.string())) + L"/A.ASM";
  ASSERT_GT(local.size(), 1023u);
  Script().Then(ui::Step::Answer(
      ui::Expect::Box(treesmith::kDownloadCaption,
                      L"Local file " + local + L" already exists\nand will be overwritten. Do you want to continue ?"),
      IDNO));
  EXPECT_FALSE(Run(L"SW", L"ASM-1"));
  EXPECT_EQ(ReadBytes(deep / "A.ASM"), "mine");
  EXPECT_TRUE(Script().Failures().empty());
}

// A request of more than two thousand characters goes to the server whole.
TEST_F(ReplyTest, ARequestOfMoreThanTwoThousandCharactersIsSentWhole) {
  // A 2100-character key makes the TopDownFiles request longer than two thousand characters. Only
  // the request body is checked, not the run's result.
  const std::string key(2100, 'K');
  Item(key, {{"CAD_FILE", "Yes"}});
  Run(L"SW", Utf8ToWide(key));
  bool sent = false;
  for (const pdmserver::ReceivedRequest& r : server_->Requests())
    sent = sent || (r.body.find("<Name>TopDownFiles</Name>") != std::string::npos && r.body.find(key) != std::string::npos);
  EXPECT_TRUE(sent);
}

TEST_F(ReplyTest, AFailedDownloadStopsTheRun) {
  FileOf("DOC-1", "DS-1", "a.asm", {"ASM-1"});
  // Removing the vault file makes the server's download fail, so the adapter returns a nonzero
  // status.
  fs::remove(server_->DataDir() / "vault" / "DS-1");
  EXPECT_FALSE(Run(L"SW", L"ASM-1"));
  EXPECT_NE(Report().find("Download File\t<WORK>A.ASM\n#ERROR: Failed to download file\n"), std::string::npos)
      << Report();
}

TEST_F(ReplyTest, AFailedDownloadOverAReadOnlyCopyLeavesItAsItWas) {
  FileOf("DOC-1", "DS-1", "a.asm", {"ASM-1"});
  fs::remove(server_->DataDir() / "vault" / "DS-1");
  const fs::path copy = dir_ / "work" / "A.ASM";
  std::ofstream(copy) << "mine";
  ASSERT_TRUE(SetFileAttributes(std::wstring_view(Utf8ToWide(copy.string())), FILE_ATTRIBUTE_READONLY));
  Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kDownloadCaption), IDYES));
  EXPECT_FALSE(Run(L"SW", L"ASM-1"));
  EXPECT_NE(Report().find("#ERROR: Failed to download file\n"), std::string::npos) << Report();
  EXPECT_EQ(ReadBytes(copy), "mine");
  EXPECT_EQ(GetFileAttributes(std::wstring_view(Utf8ToWide(copy.string()))), FILE_ATTRIBUTE_READONLY)
      << "the copy is read-only again";
  // Clears the read-only flag the test set.
  SetFileAttributes(std::wstring_view(Utf8ToWide(copy.string())), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(Script().Failures().empty());
}

// ---- properties and launcher --------------------------------------------------------------------

TEST(Properties, Lines) {
  struct Case {
    std::string bytes;
    treesmith::Properties expected;
  };
  // Covers CR LF, LF and no line end. Blanks and tabs after "=" are dropped but trailing ones are
  // kept, and a key keeps a blank before "=". Lines with no key, lines with no "=" and empty lines
  // are skipped. A later duplicate wins, and a value keeps any further "=".
  const std::vector<Case> cases = {
      {"SW=Cad.Api\r\n", {{"SW", "Cad.Api"}}},
      {"SW=Cad.Api\n", {{"SW", "Cad.Api"}}},
      {"SW=Cad.Api", {{"SW", "Cad.Api"}}},
      {"SW= \tCad.Api  \r\n", {{"SW", "Cad.Api  "}}},
      {"SW =Cad.Api\r\n", {{"SW ", "Cad.Api"}}},
      {"=x\r\nnothing\r\n\r\nA=1\r\n", {{"A", "1"}}},
      {"A=\n", {{"A", ""}}},
      {"A=1\r\nA=2\r\n", {{"A", "2"}}},
      {"A=b=c\r\n", {{"A", "b=c"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(treesmith::ParseTopDownProperties(c.bytes), c.expected) << c.bytes;
}

TEST(Launcher, SplitsAtBlanksOutsideQuotes) {
  using V = std::vector<std::wstring>;
  // Runs of blanks separate arguments. Quotes enclosing a whole argument are removed, but quotes
  // inside one are kept along with the blank between them. An empty line gives no arguments.
  EXPECT_EQ(treesmith::SplitCommandLine(L"  a b  c "), (V{L"a", L"b", L"c"}));
  EXPECT_EQ(treesmith::SplitCommandLine(L"\"C:\\My Files\\r.xls\" x"), (V{L"C:\\My Files\\r.xls", L"x"}));
  EXPECT_EQ(treesmith::SplitCommandLine(L"a\"b c\"d"), (V{L"a\"b c\"d"}));
  EXPECT_EQ(treesmith::SplitCommandLine(L""), V{});
  // No length limit: a quoted path and an argument of 300 characters each come back whole.
  const std::wstring longPath = L"C:\\" + std::wstring(300, L'x') + L" y\\r.xls";
  const std::wstring longArgument(300, L'a');
  EXPECT_EQ(treesmith::SplitCommandLine(L"\"" + longPath + L"\" " + longArgument), (V{longPath, longArgument}));
}

// The report keeps every character, as UTF-8, each line ended by CR LF.
TEST(ReportStream, EveryCharacterIsWrittenAsUtf8) {
  // mkdtemp replaces the X's to make a folder unique to this run.
  std::string pattern = (fs::temp_directory_path() / "treesmith-report-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path path = fs::path(pattern) / "TopDownReport.xls";
  {
    treesmith::COFStreamSync report;
    ASSERT_TRUE(report.Open(Utf8ToWide(path.string())));
    // Includes characters of two, three and four UTF-8 bytes, and a "\n" that must be written as
    // CR LF.
    report << L"Zahnrad \u00d8 \u20ac \U0001F527\n";
    report.Close();
  }
  EXPECT_EQ(ReadBytes(path), "Zahnrad \xC3\x98 \xE2\x82\xAC \xF0\x9F\x94\xA7\r\n");
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
}

// The trace of the server's texts leaves them nowhere, in any build: the connection block may carry
// the user's session.
TEST(Trace, TheTracedTextsReachNoOutput) {
  // Widths 1 and 0 are edge cases; nothing reaches stdout or stderr for any width.
  for (int width : {120, 80, 1, 0}) {
    SCOPED_TRACE(width);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    treesmith::PrintBuffer(L"Connection Info:\n", L"<Session><User>ann</User><Ticket>T-1</Ticket></Session>", width);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST_F(ReplyTest, TheLauncherOpensTheReportAndSaysWhenItCannot) {
  std::vector<StartRequest> seen;
  {
    // Records every start request and makes each one fail with ERROR_FILE_NOT_FOUND.
    ScopedStartInterceptor intercept([&](const StartRequest& r) {
      seen.push_back(r);
      StartResult result;
      result.error = ERROR_FILE_NOT_FOUND;
      return result;
    });
    Script().Then(ui::Step::Answer(ui::Expect::Box(treesmith::kLaunchCaption), IDOK));
    // The quoted first part is the file to open and is not passed as an argument; the rest splits
    // into "one" and "two words". The error is returned and also shown in a box whose text begins
    // with the message and the quoted path.
    EXPECT_EQ(treesmith::ShellOpenWithArgs(L"\"/no where/report.xls\" one \"two words\""), ERROR_FILE_NOT_FOUND);
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].arguments, (std::vector<std::wstring>{L"one", L"two words"}));
  bool shown = false;
  for (const ui::ShownRecord& r : backend_->Shown())
    if (r.kind == ui::ShownKind::MessageBox) {
      shown = true;
      EXPECT_EQ(r.text.rfind(L"The system was unable to run the requested action.\n\"/no where/report.xls\"\n", 0), 0u)
          << WideToUtf8(r.text);
    }
  EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace stages_test
}  // namespace treesmith_test

// Check out, Register and Register and unlock through a designer's menu, end to end over the host
// and hub programs, each a process of its own, and the stateful PDM test server: Word runs in this
// process with its add-in; the host program finds this process's Word window (it starts no Word of
// its own) and the hub program takes the user's pick in its file browser from the answers this test
// gives it; the checked-out copy opens editable in this process's Word.
#include "Lanternplug/testsupport/OverProgramsTest.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Dom.h"

namespace {
namespace check_out_reopen_test {

using endtoendtest::Field;
namespace fs = std::filesystem;

class CheckOutReopen : public overprogramstest::OverPrograms {
 protected:
  // Whether a process has a top-level window of the class.
  static bool HasWindowOf(DWORD process, const wchar_t* windowClass) {
    bool found = false;
    EnumWindows(
        [&](HWND h, LPARAM) {
          DWORD owner = 0;
          GetWindowThreadProcessId(h, &owner);
          found = found || (owner == process && GetWindowClassName(h) == windowClass);
          return TRUE;
        },
        0);
    return found;
  }

  // The document checked out from the menu, with the pick of the data set's next revision given to
  // the hub's file browser; the checked-out copy, open in this process's Word.
  ComPtr<IDispatch> CheckOut(IDispatch* word, const std::wstring& path, const std::wstring& file) {
    using namespace officetest;
    ComPtr<IDispatch> readOnly = Obj(Call(GetObj(word, L"Documents"), L"Open", {path.c_str()}));
    if (!readOnly) return nullptr;
    const std::wstring header = Header(readOnly.get());
    const std::string dataset = WideToUtf8(Field(header, L"//DATASET/DSET_KEY"));
    const long next = std::stol(WideToUtf8(Field(header, L"//DATASET/REVISION"))) + 1;
    readOnly = nullptr;
    std::ofstream(picks_, std::ios::app) << "vixfile2.iclsfile\tGetSelectedFileValues\t\tlist\t" << dataset << "\t"
                                         << next
                                         << "\nvixfile2.iclsfile\tGetAttributeValue\tFILE.ORIGINATING_APP\ttext\tOFFICE\n"
                                            "vixfile2.iclsfile\tGetSelectedFileName\t\ttext\t"
                                         << WideToUtf8(file) << "\n";
    Click(word, false, 8);
    if (Text(Get(word, L"StatusBar")) != mResources::Text(L"SBAR_CHECKOUT_DONE")) return nullptr;
    return GetObj(word, L"ActiveDocument");
  }

  // Who holds the server's data set of a header ("<none>" when the server has no such data set),
  // and a document variable of its stored bytes (the header among them).
  std::string LockedBy(const std::wstring& header) {
    std::lock_guard lock(server_->StoreMutex());
    const pdmserver::Object* dataset = server_->GetStore().Find(
        "Dataset", WideToUtf8(Field(header, L"//DATASET/DSET_KEY")), WideToUtf8(Field(header, L"//DATASET/REVISION")));
    return dataset ? dataset->lockedBy : "<none>";
  }
  std::wstring StoredVariable(const std::wstring& header, const std::string& name) {
    std::string remote;
    {
      std::lock_guard lock(server_->StoreMutex());
      const pdmserver::Object* dataset =
          server_->GetStore().Find("Dataset", WideToUtf8(Field(header, L"//DATASET/DSET_KEY")),
                                   WideToUtf8(Field(header, L"//DATASET/REVISION")));
      if (!dataset) return L"<no data set>";
      remote = dataset->remotePath;
    }
    const std::optional<fs::path> bytes = pdmserver::ResolveRemotePath(server_->DataDir(), remote);
    if (!bytes || !fs::exists(*bytes)) return L"<no bytes>";
    auto settings = officetest::UnzipXml(bytes->string(), "word/settings.xml");
    for (pugi::xml_node v : settings->document_element().child("w:docVars").children("w:docVar"))
      if (v.attribute("w:name").value() == name) return Utf8ToWide(v.attribute("w:val").value());
    return L"<no " + Utf8ToWide(name) + L">";
  }
};

TEST_F(CheckOutReopen, TheCheckedOutCopyOpensInTheWordThatRanTheCommand) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_TRUE(mApplRegistration::GetWordDesigner());
  ASSERT_NO_FATAL_FAILURE(Connect(word.get()));
  // The host sees this process's Word window as every process of the user does.
  const HWND main = FindWindow(L"OpusApp", nullptr);
  ASSERT_NE(main, 0);
  DWORD owner = 0;
  GetWindowThreadProcessId(main, &owner);
  EXPECT_EQ(owner, GetCurrentProcessId());

  // A new document checked in from the toolbar (Word asks for its name first).
  Call(GetObj(word, L"Documents"), L"Add");
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\report.doc"}));
  Click(word.get(), true, 6);
  ASSERT_EQ(Script().PendingSteps(), 0u);
  ASSERT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHECKIN_DONE"));
  ASSERT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 0);

  // Opened again read-only and checked out from the menu. The hub's file browser takes the pick of
  // the data set's revision that the check-out makes.
  ComPtr<IDispatch> readOnly = Obj(Call(GetObj(word, L"Documents"), L"Open", {L"C:\\docs\\report.doc"}));
  ASSERT_TRUE(readOnly);
  const std::wstring header = Header(readOnly.get());
  const std::string dataset = WideToUtf8(Field(header, L"//DATASET/DSET_KEY"));
  const long next = std::stol(WideToUtf8(Field(header, L"//DATASET/REVISION"))) + 1;
  readOnly = nullptr;
  std::ofstream(picks_, std::ios::app) << "vixfile2.iclsfile\tGetSelectedFileValues\t\tlist\t" << dataset << "\t" << next
                                       << "\nvixfile2.iclsfile\tGetAttributeValue\tFILE.ORIGINATING_APP\ttext\tOFFICE\n"
                                          "vixfile2.iclsfile\tGetSelectedFileName\t\ttext\treport.doc\n";
  Click(word.get(), false, 8);
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHECKOUT_DONE"));

  // The copy is open in this process's Word, editable, with the lock in its header; the host started
  // no Word of its own.
  ASSERT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 1) << Asked();
  ComPtr<IDispatch> edited = GetObj(word, L"ActiveDocument");
  const fs::path file = fs::path(WideToUtf8(ResolvePath(Text(Get(edited, L"FullName")))));
  EXPECT_EQ(file.parent_path(), fs::path(WideToUtf8(ResolvePath(mGlobals::strWorkDir()))));
  EXPECT_FALSE(Bool(Get(edited, L"ReadOnly")));
  const std::wstring editable = Header(edited.get());
  EXPECT_EQ(Field(editable, L"//EDITABLE"), L"1") << WideToUtf8(editable);
  EXPECT_EQ(Field(editable, L"//DATASET/REVISION"), std::to_wstring(next)) << WideToUtf8(editable);
  EXPECT_FALSE(HasWindowOf(hostPid_, L"OpusApp"));
  EXPECT_EQ(Asked(), "");  // the hub program asked nothing so far
  edited = nullptr;

  // The released revision checked out a second time: the server refuses, and the hub program shows
  // why; the answer this test adds to the hub's script closes it, and the hub's record says so.
  std::ofstream(questions_, std::ios::app) << "enter\n";
  ASSERT_TRUE(Obj(Call(GetObj(word, L"Documents"), L"Open", {L"C:\\docs\\report.doc"})));
  Click(word.get(), false, 8);
  const std::string asked = Asked();
  EXPECT_NE(asked.find("\tanswer "), std::string::npos) << asked;
  EXPECT_EQ(asked.find("failed"), std::string::npos) << asked;
  EXPECT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 2);  // nothing more was opened
}

// Register and unlock of a new document, and of a checked-out one changed and saved twice with
// Register first: every save stores the bytes as saved, the header they leave in the document
// among them; Register and unlock gives the data set up by the transfer that stores its bytes, and
// the header in the document and in the stored bytes says nobody holds it.
TEST_F(CheckOutReopen, EverySaveStoresItsBytesAndRegisterAndUnlockGivesTheDocumentUpAfterwards) {
  using namespace officetest;
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  Click(word.get(), false, 1);  // Connect: the add-in's host proxy starts the host program
  ASSERT_TRUE(mConnections::IsConnected());
  ASSERT_TRUE(SharedHost());
  ASSERT_EQ(GetObjectServerProcessId(SharedHost().get(), &hostPid_), S_OK);

  // One click on the menu's entry (4 Register, 5 Register and unlock) for the active document.
  auto registerOnce = [&](IDispatch* doc, long entry, const std::string& note, const char* lockedBy) {
    SCOPED_TRACE(entry == 5 ? "register and unlock" : "register");
    Put(word, L"StatusBar", L"");
    Click(word.get(), false, entry);
    ASSERT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE")) << Asked();
    const std::wstring header = Header(doc);
    EXPECT_EQ(Field(header, L"//EDITABLE"), *lockedBy ? L"1" : L"0") << WideToUtf8(header);
    EXPECT_EQ(WideToUtf8(Field(header, L"//DOC/AUTHOR")), lockedBy);
    EXPECT_EQ(LockedBy(header), lockedBy);
    EXPECT_EQ(StoredVariable(header, "PdmDocHeader"), header);
    if (!note.empty()) {
      EXPECT_EQ(WideToUtf8(StoredVariable(header, note)), note);
    }
  };

  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\given.doc"}));
  ASSERT_NO_FATAL_FAILURE(registerOnce(doc.get(), 5, "", ""));
  Call(doc, L"Close", {false});

  doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\kept.doc"}));
  Click(word.get(), true, 6);  // Check in
  ASSERT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHECKIN_DONE")) << Asked();
  doc = CheckOut(word.get(), L"C:\\docs\\kept.doc", L"kept.doc");
  ASSERT_TRUE(doc) << Asked();
  for (const char* note : {"first", "second"}) {
    Call(GetObj(doc, L"Variables"), L"Add", {Utf8ToWide(note).c_str(), Utf8ToWide(note).c_str()});
    ASSERT_NO_FATAL_FAILURE(registerOnce(doc.get(), 4, note, "jdoe"));
  }
  Call(GetObj(doc, L"Variables"), L"Add", {L"third", L"third"});
  ASSERT_NO_FATAL_FAILURE(registerOnce(doc.get(), 5, "third", ""));
}

}  // namespace check_out_reopen_test
}  // namespace

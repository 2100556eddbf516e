// End to end inside one process, driven by clicks on the add-ins' menus and toolbars: the Office
// stand-ins load the real designers, which reach the host over the real hub's classes and the PDM
// test server's store.
#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/ApplRegistration.h"
#include "Lanternplug/Core/CommandBars.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/LinkToObject.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/testsupport/EndToEndTest.h"
#include "Lanternplug/Designers/Excel.h"
#include "Lanternplug/Designers/PowerPoint.h"
#include "Lanternplug/Designers/FolderLink.h"
#include "Lanternplug/Designers/HeaderStorage.h"
#include "Lanternplug/Designers/Registration.h"
#include "Lanternplug/Designers/Word.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Excel.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/User.h"
#include "Platform/Office/testsupport/OfficeTest.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/QueryWindow.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Dom.h"

#include <httplib.h>

namespace {

namespace fs = std::filesystem;
using namespace officetest;

using endtoendtest::Click;
using endtoendtest::Entry;
using endtoendtest::Field;

class EndToEnd : public endtoendtest::OverHub {
 protected:
  EndToEnd() { wordTemplate_ = true; }
  void ReleaseDesigners(officecore::OfficeProcess& p) override { p.wordDesigner = p.excelDesigner = nullptr; }

  // The Word header of a saved package, read with unzip and pugixml.
  static std::wstring SavedWordHeader(const fs::path& file) {
    auto settings = UnzipXml(file.string(), "word/settings.xml");
    for (pugi::xml_node v : settings->document_element().child("w:docVars").children("w:docVar"))
      if (std::string(v.attribute("w:name").value()) == "PdmDocHeader") return Utf8ToWide(v.attribute("w:val").value());
    return L"<none>";
  }
  static std::wstring SavedPieces(const fs::path& file) {
    auto props = UnzipXml(file.string(), "docProps/custom.xml");
    std::wstring out;
    for (pugi::xml_node p : props->document_element().children("property"))
      if (std::string(p.attribute("name").value()).find("PdmDocHeader") != std::string::npos)
        out += Utf8ToWide(p.child("vt:lpwstr").text().get());
    return out;
  }
  static bool ReadOnlyFile(const fs::path& p) { return IsReadOnly(p); }
  static std::wstring GetPieces(IDispatch* book) { return designers::GetPiecesHeader(book); }
  // A document picked in the query window, as its header names it.
  static outside::QueryPick DocPick(const wchar_t* action, const std::wstring& header, const wchar_t* file) {
    outside::QueryPick pick{action, L"DOC", Field(header, L"//DOC/DOC_KEY"), Field(header, L"//DOC/REVISION"),
                            Field(header, L"//DOC/STATUS")};
    pick.selected = {{L"FILE.ORIGINATING_APP", L"OFFICE"}, {L"FILE.FILE_NAME", file}};
    return pick;
  }
};

TEST_F(EndToEnd, ANewWordDocumentIsCheckedInViewedAndCheckedOut) {
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  ASSERT_TRUE(mApplRegistration::GetWordDesigner());
  Click(word.get(), false, 1);  // Connect
  ASSERT_TRUE(mConnections::IsConnected());
  EXPECT_EQ(Text(Get(word, L"StatusBar")), L"Ready");

  // A new document, checked in from the toolbar: Word asks for its name first.
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\report.doc"}));
  Click(word.get(), true, 6);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  const fs::path saved = local_ / "docs" / "report.doc";
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 0);  // checked in: closed
  EXPECT_TRUE(ReadOnlyFile(saved));
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHECKIN_DONE"));
  const std::wstring header = SavedWordHeader(saved);
  const std::wstring key = Field(header, L"//DATASET/DSET_KEY"), revision = Field(header, L"//DATASET/REVISION");
  EXPECT_EQ(Field(header, L"//EDITABLE"), L"0") << WideToUtf8(header);
  const fs::path copy = ServerCopy(key, revision);
  ASSERT_FALSE(copy.empty()) << "the server holds no data set " << WideToUtf8(key) << " " << WideToUtf8(revision);
  EXPECT_EQ(SavedWordHeader(copy), header);

  // Get version: the user views the checked-in document from the host's query window; the copy
  // downloaded into the viewing folder opens read-only and the bars show the read-only state.
  PickFile(key, L"report.doc");
  Click(word.get(), false, 6);
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
  EXPECT_FALSE(officecore::Process().bApplAskedForGetVersion);
  ASSERT_EQ(outside::QueryWindowPick(DocPick(L"VIEW", header, L"report.doc")), S_OK);
  ASSERT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 1);
  ComPtr<IDispatch> viewed = GetObj(word, L"ActiveDocument");
  const fs::path viewedPath = fs::path(WideToUtf8(ResolvePath(Text(Get(viewed, L"FullName")))));
  EXPECT_EQ(viewedPath.parent_path(), fs::path(WideToUtf8(ResolvePath(mGlobals::strTempDir()))));
  EXPECT_TRUE(Bool(Get(viewed, L"ReadOnly")));
  EXPECT_TRUE(ReadOnlyFile(viewedPath));
  EXPECT_TRUE(Bool(Get(viewed, L"Saved")));
  EXPECT_EQ(Field(SavedWordHeader(viewedPath), L"//DATASET/DSET_KEY"), key);
  EXPECT_FALSE(Bool(Get(Entry(word.get(), false, 4), L"Enabled")));  // Register
  EXPECT_TRUE(Bool(Get(Entry(word.get(), false, 8), L"Enabled")));   // Check out
  ASSERT_EQ(outside::QueryWindowPick({L"UNLOAD", L"", L"", L"", L""}), S_OK);  // the user closes the window

  // Checked out from the read-only copy, changed in Word: it closes without saving and without a
  // question, and the checked-out file opens editable with the lock in its header.
  Call(GetObj(viewed, L"Variables"), L"Add", {L"Note", L"changed"});
  viewed = nullptr;
  const std::size_t shown = Script().Shown().size();
  PickFile(key, L"report.doc");
  Click(word.get(), false, 8);
  EXPECT_EQ(Script().Shown().size(), shown);
  ASSERT_TRUE(fs::exists(viewedPath));
  EXPECT_EQ(Unzip(viewedPath.string(), "word/settings.xml").find("Note"), std::string::npos);
  ASSERT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 1);
  ComPtr<IDispatch> edited = GetObj(word, L"ActiveDocument");

  EXPECT_FALSE(Bool(Get(edited, L"ReadOnly")));
  const std::wstring editable = Text(Get(GetObj(GetObj(edited, L"Variables"), L"Item", {L"PdmDocHeader"}), L"Value"));
  EXPECT_EQ(Field(editable, L"//EDITABLE"), L"1") << WideToUtf8(editable);
  // The lock: the header's author is the user who now holds the data set on the server.
  EXPECT_EQ(Field(editable, L"//DOC/AUTHOR"), L"jdoe") << WideToUtf8(editable);
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object* dataset = server_.GetStore().Find("Dataset", WideToUtf8(Field(editable, L"//DATASET/DSET_KEY")),
                                                         WideToUtf8(Field(editable, L"//DATASET/REVISION")));
    ASSERT_TRUE(dataset) << WideToUtf8(editable);
    EXPECT_EQ(dataset->lockedBy, "jdoe");
  }
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHECKOUT_DONE"));
}

}  // namespace

namespace {

TEST_F(EndToEnd, AnExcelWorkbookAndItsLinkedDocumentAreCheckedInAndCheckedOutTogether) {
  // The user's workbook with a linked Word document beside it.
  const std::wstring notes = L"C:\\docs\\notes.doc", book = L"C:\\docs\\book.xls";
  {
    ComPtr<IDispatch> word;
    ASSERT_EQ(office::GetObject(L"", L"Word.Application", word.put()), S_OK);
    Call(Obj(Call(GetObj(word, L"Documents"), L"Add")), L"SaveAs", {notes.c_str()});
    Call(word, L"Quit");
  }
  ComPtr<IDispatch> excel = office::StartApplication(office::AppKind::Excel);
  ASSERT_TRUE(mApplRegistration::GetExcelDesigner());
  Click(excel.get(), false, 1);  // Connect
  ComPtr<IDispatch> workbook = Obj(Call(GetObj(excel, L"Workbooks"), L"Add"));
  office::Native<office::Workbook>(workbook.get())->InsertObject(0, ResolvePath(notes), true);
  Call(workbook, L"SaveAs", {book.c_str()});

  // Checked in from the toolbar: both files are registered and sent, the workbook closes.
  Click(excel.get(), true, 6);
  EXPECT_EQ(Text(Get(excel, L"StatusBar")), mResources::Text(L"SBAR_CHECKIN_DONE"));
  EXPECT_EQ(Long(Get(GetObj(excel, L"Workbooks"), L"Count")), 0);
  const std::wstring header = SavedPieces(local_ / "docs" / "book.xls");
  const std::wstring key = Field(header, L"//DATASET/DSET_KEY");
  ASSERT_NE(key, L"<none>") << WideToUtf8(header);
  EXPECT_NE(SavedWordHeader(local_ / "docs" / "notes.doc"), L"<none>");  // the linked file has its own header

  // Checked out into the empty working folder: the workbook's link names the copy beside it.
  const fs::path work = fs::path(WideToUtf8(ResolvePath(mGlobals::strWorkDir())));
  for (const fs::directory_entry& e : fs::directory_iterator(work)) fs::remove_all(e.path());  // left by other tests
  // Get version: the workbook viewed from the host's query window opens read-only; Excel's link
  // question is as the user left it.
  Put(excel, L"AskToUpdateLinks", false);
  PickFile(key, L"book.xls");
  Click(excel.get(), false, 6);
  EXPECT_FALSE(officecore::Process().bApplAskedForGetVersion);
  EXPECT_FALSE(Bool(Get(excel, L"AskToUpdateLinks")));
  ASSERT_EQ(outside::QueryWindowPick(DocPick(L"VIEW", header, L"book.xls")), S_OK);
  ASSERT_EQ(Long(Get(GetObj(excel, L"Workbooks"), L"Count")), 1);
  ComPtr<IDispatch> viewed = GetObj(excel, L"ActiveWorkbook");
  EXPECT_TRUE(Bool(Get(viewed, L"ReadOnly")));
  EXPECT_EQ(Field(GetPieces(viewed.get()), L"//DATASET/DSET_KEY"), key);
  EXPECT_TRUE(Bool(Get(Entry(excel.get(), false, 8), L"Enabled")));   // Check out
  EXPECT_FALSE(Bool(Get(Entry(excel.get(), false, 7), L"Enabled")));  // Check in
  ASSERT_EQ(outside::QueryWindowPick({L"UNLOAD", L"", L"", L"", L""}), S_OK);
  PickFile(key, L"book.xls");
  Click(excel.get(), false, 8);
  EXPECT_EQ(Text(Get(excel, L"StatusBar")), mResources::Text(L"SBAR_CHECKOUT_DONE"));
  ComPtr<IDispatch> edited = GetObj(excel, L"ActiveWorkbook");
  const std::wstring editedPath = Text(Get(edited, L"FullName"));
  EXPECT_EQ(fs::path(WideToUtf8(editedPath)).parent_path(), work.parent_path() / work.filename());
  ComPtr<IDispatch> shape = GetObj(GetObj(GetObj(GetObj(edited, L"Sheets"), L"Item", {1L}), L"Shapes"), L"Item", {1L});
  const std::wstring source = Text(Get(GetObj(GetObj(shape, L"OLEFormat"), L"Object"), L"SourceName"));
  EXPECT_EQ(mGlobals::GetFileFolder(designers::GetLinkFileName(source)), mGlobals::GetFileFolder(editedPath))
      << WideToUtf8(source);
  // The saved file says so too.
  const std::string saved = WideToUtf8(editedPath);
  bool named = false;
  for (const std::string& entry : ZipEntries(saved))
    if (entry.starts_with("xl/externalLinks/_rels/"))
      named = named || Unzip(saved, entry).find(WideToUtf8(mGlobals::GetFileFolder(editedPath))) != std::string::npos;
  EXPECT_TRUE(named);
}

}  // namespace

namespace {

// Register, Check in and Check out as a table: the document's state, the outcome, what the server
// received and what the user saw.
TEST_F(EndToEnd, RegisterCheckInAndCheckOutInWord) {
  ComPtr<IDispatch> word;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Word, word));
  enum class Doc { New, Changed, Saved };
  struct Case {
    const char* name;
    Doc doc;
    long entry;           // menu position (4 Register, 7 Check in, 8 Check out)
    bool printPreview;
    bool cancelPicker;
    bool failSave;        // the document's folder is gone
    bool cutUploads;      // the server drops the upload
    bool registered;      // the server received a registration
    const wchar_t* status;
    bool open;            // the document is still open afterwards
    const wchar_t* box;   // the message shown, or null
  } cases[] = {
      {"register a new document", Doc::New, 4, false, false, false, false, true, L"SBAR_REG_DONE", true, nullptr},
      {"register a changed document", Doc::Changed, 4, false, false, false, false, true, L"SBAR_REG_DONE", true, nullptr},
      {"register in print preview", Doc::Saved, 4, true, false, false, false, false, nullptr, true,
       L"MSG_INVALID_IN_PRINTPRIVIEW"},
      {"check in, picker cancelled", Doc::New, 7, false, true, false, false, false, L"SBAR_IDLE", true, nullptr},
      {"check in, save failing", Doc::Changed, 7, false, false, true, false, false, L"SBAR_IDLE", true, nullptr},
      {"check in, upload refused", Doc::Saved, 7, false, false, false, true, true, L"SBAR_IDLE", false, nullptr},
      {"check in a saved document", Doc::Saved, 7, false, false, false, false, true, L"SBAR_CHECKIN_DONE", false, nullptr},
      {"check out, never registered", Doc::Saved, 8, false, false, false, false, false, L"SBAR_IDLE", true,
       L"MSG_NOT_SAVED_TO_PDM"},
      {"check out in print preview", Doc::Saved, 8, true, false, false, false, false, nullptr, true, nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const std::wstring path = L"C:\\docs\\case" + std::to_wstring(n) + L"\\doc" + std::to_wstring(n) + L".doc";
    fs::create_directories(local_ / "docs" / ("case" + std::to_string(n)));
    ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
    if (c.doc != Doc::New) Call(doc, L"SaveAs", {path.c_str()});
    if (c.doc == Doc::Changed) Call(GetObj(doc, L"Variables"), L"Add", {L"Note", L"changed"});
    if (c.failSave) fs::remove_all(local_ / "docs" / ("case" + std::to_string(n)));
    if (c.printPreview) Put(GetObj(GetObj(word, L"ActiveWindow"), L"View"), L"Type", 4L);
    if (c.doc == Doc::New)
      Script().Then(c.cancelPicker ? ui::Step::Cancel(ui::Expect::Any()) : ui::Step::PickFile(ui::Expect::Any(), {path}));
    if (c.box || (c.printPreview && c.entry == 8)) Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    if (c.cutUploads) {
      server_.CutUploadsAfter(0);
      Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));  // the hub's box about the upload
    }
    Put(word, L"StatusBar", L"");
    const std::size_t registrations = Posts("RegisterHalvo").size();
    const std::size_t shown = Script().Shown().size();
    // Check in is on the toolbar for every role that may check in.
    if (c.entry == 7)
      Click(word.get(), true, 6);
    else
      Click(word.get(), false, c.entry);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_EQ(Posts("RegisterHalvo").size() > registrations, c.registered);
    if (c.doc == Doc::New && c.registered) {
      // Registered under the name given in Save As (the file name in capitals, in its folder).
      const std::string request = Posts("RegisterHalvo").back();
      EXPECT_NE(request.find("\"FILE.FILE_NAME\" value=\"DOC" + std::to_string(n) + ".DOC\""), std::string::npos)
          << request;
      EXPECT_NE(request.find("/case" + std::to_string(n) + "/\""), std::string::npos) << request;
    }
    if (c.status) {
      EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(c.status));
    }
    if (c.box) {
      bool seen = false;
      for (std::size_t i = shown; i < Script().Shown().size(); ++i)
        seen = seen || Script().Shown()[i].text == mResources::Text(c.box);
      EXPECT_TRUE(seen) << WideToUtf8(c.box);
    }
    if (c.printPreview && c.entry == 8) {
      // Check out says so in a text of its own, with the information icon.
      ASSERT_EQ(Script().Shown().size(), shown + 1);
      EXPECT_EQ(Script().Shown().back().text, L"This action cannot be done in Print Preview mode.");
      EXPECT_EQ(Script().Shown().back().icon, ui::Icon::Kind::Information);
    }
    _variant_t saved;
    const bool open = SUCCEEDED(DispatchInvoke(doc.get(), L"Saved", DISPATCH_PROPERTYGET, {}, &saved));
    EXPECT_EQ(open, c.open);
    if (open && std::string(c.name).starts_with("register") && c.registered) {
      EXPECT_TRUE(Bool(saved));
    }
    if (c.cutUploads) server_.CutUploadsAfter(std::nullopt);
    if (open) Call(doc, L"Close", {false});
    SetErrorInfo(0, nullptr);
  }
}

}  // namespace

namespace {

// Word and Excel in one process share one link to the host: Excel quitting lets go of its own hold
// only, so Word stays connected and its Register goes through; Word quitting last ends the link.
TEST_F(EndToEnd, QuittingExcelLeavesWordOfTheSameProcessConnected) {
  ComPtr<IDispatch> word;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Word, word));
  ComPtr<IDispatch> excel = office::StartApplication(office::AppKind::Excel);
  ASSERT_TRUE(mApplRegistration::GetExcelDesigner());
  Call(excel, L"Quit");
  excel = nullptr;
  EXPECT_FALSE(mApplRegistration::GetExcelDesigner());
  ASSERT_TRUE(mConnections::IsConnected());

  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Call(doc, L"SaveAs", {L"C:\\docs\\shared.doc"});
  const std::size_t registrations = Posts("RegisterHalvo").size();
  const std::size_t shown = Script().Shown().size();
  Click(word.get(), false, 4);  // Register
  EXPECT_EQ(Posts("RegisterHalvo").size(), registrations + 1);
  EXPECT_EQ(Script().Shown().size(), shown);
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
  EXPECT_NE(Field(Text(Get(GetObj(GetObj(doc, L"Variables"), L"Item", {L"PdmDocHeader"}), L"Value")), L"//DOC/DOC_KEY"),
            L"");
  doc = nullptr;

  ASSERT_TRUE(officecore::Process().mobjVixOffice);
  Call(word, L"Quit");
  word = nullptr;
  EXPECT_FALSE(officecore::Process().mobjVixOffice) << "the last application lets go of the host";
}

TEST_F(EndToEnd, RegisterAndCheckInInExcel) {
  ComPtr<IDispatch> excel;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Excel, excel));
  struct Case {
    const char* name;
    bool checkin;
    bool cancelPicker;
    bool registered;
    const wchar_t* status;
    bool failedBox;  // MSG_CHECKIN_FAILED
  } cases[] = {
      {"register a new workbook through Excel's Save", false, false, true, L"SBAR_REG_DONE", false},
      {"check in, picker cancelled", true, true, false, L"SBAR_IDLE", false},
      {"register, picker cancelled", false, true, false, L"SBAR_IDLE", false},
      {"check in a new workbook", true, false, true, L"SBAR_CHECKIN_DONE", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const std::wstring path = L"C:\\docs\\book" + std::to_wstring(n) + L".xls";
    ComPtr<IDispatch> book = Obj(Call(GetObj(excel, L"Workbooks"), L"Add"));
    Script().Then(c.cancelPicker ? ui::Step::Cancel(ui::Expect::Any()) : ui::Step::PickFile(ui::Expect::Any(), {path}));
    if (c.failedBox) Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    const std::size_t registrations = Posts("RegisterHalvo").size();
    const std::size_t shown = Script().Shown().size();
    if (c.checkin)
      Click(excel.get(), true, 6);
    else
      Click(excel.get(), false, 4);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_EQ(Posts("RegisterHalvo").size() > registrations, c.registered);
    EXPECT_EQ(Text(Get(excel, L"StatusBar")), mResources::Text(c.status));
    bool failedBox = false;
    for (std::size_t i = shown; i < Script().Shown().size(); ++i)
      failedBox = failedBox || Script().Shown()[i].text == mResources::Text(L"MSG_CHECKIN_FAILED");
    EXPECT_EQ(failedBox, c.failedBox);
    if (c.registered && !c.checkin) {
      EXPECT_TRUE(Bool(Get(book, L"Saved")));
      EXPECT_NE(SavedPieces(fs::path(WideToUtf8(ResolvePath(path)))), L"");
    }
    _variant_t saved;
    if (SUCCEEDED(DispatchInvoke(book.get(), L"Saved", DISPATCH_PROPERTYGET, {}, &saved))) Call(book, L"Close", {false});
    SetErrorInfo(0, nullptr);
  }

  // A stored workbook, changed since, whose save fails (its folder went away behind Excel's back):
  // Check in sends nothing and shows its failure box, as it would for any other failure.
  ASSERT_TRUE(EnsureDirectory(L"C:\\docs\\gone"));
  const std::wstring path = L"C:\\docs\\gone\\stored.xls";
  ComPtr<IDispatch> book = Obj(Call(GetObj(excel, L"Workbooks"), L"Add"));
  Call(book, L"SaveAs", {path.c_str()});
  Put(book, L"Saved", false);
  fs::remove_all(fs::path(WideToUtf8(ResolvePath(L"C:\\docs\\gone"))));
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  const std::size_t registrations = Posts("RegisterHalvo").size();
  const std::size_t shown = Script().Shown().size();
  Click(excel.get(), true, 6);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(Posts("RegisterHalvo").size(), registrations);
  EXPECT_EQ(Text(Get(excel, L"StatusBar")), mResources::Text(L"SBAR_IDLE"));
  ASSERT_EQ(Script().Shown().size(), shown + 1);
  EXPECT_EQ(Script().Shown()[shown].text, mResources::Text(L"MSG_CHECKIN_FAILED"));
  EXPECT_FALSE(Bool(Get(book, L"Saved")));
  Call(book, L"Close", {false});
  SetErrorInfo(0, nullptr);
}

}  // namespace

namespace {

// PowerPoint: the saves PowerPoint reports while the user's commands run.
class PowerPointEndToEnd : public EndToEnd {
 protected:
  void Listen(IDispatch* ppt) {
    sink_ = CreateInstance<EventSink>(office::kPowerPointApplicationEventsIid, &office::kPowerPointApplicationEventsTable);
    sink_->On(office::kPowerPointPresentationSave, [this](std::span<VARIANT>) { ++saves_; });
    ASSERT_EQ(sink_->Connect(ppt), S_OK);
  }
  void TearDown() override {
    if (sink_) sink_->Disconnect();
    sink_ = nullptr;
    officecore::Process().powerPointDesigner = nullptr;
    EndToEnd::TearDown();
  }
  static ComPtr<IDispatch> Shapes(IDispatch* pres) {
    return GetObj(GetObj(GetObj(pres, L"Slides"), L"Item", {1L}), L"Shapes");
  }
  ComPtr<EventSink> sink_;
  std::size_t saves_ = 0;
};

TEST_F(PowerPointEndToEnd, ANewPresentationAndItsLinkedFileAreRegisteredCheckedInAndCheckedOut) {
  const std::wstring sheet = L"C:\\docs\\deck\\figures.xls", deck = L"C:\\docs\\deck\\deck.ppt";
  fs::create_directories(local_ / "docs" / "deck");
  {
    ComPtr<IDispatch> excel;
    ASSERT_EQ(office::GetObject(L"", L"Excel.Application", excel.put()), S_OK);
    Call(Obj(Call(GetObj(excel, L"Workbooks"), L"Add")), L"SaveAs", {sheet.c_str()});
    Call(excel, L"Quit");
  }
  ComPtr<IDispatch> ppt = office::StartApplication(office::AppKind::PowerPoint);
  ASSERT_TRUE(mApplRegistration::GetPowerPointDesigner());
  Click(ppt.get(), false, 1);  // Connect
  ASSERT_TRUE(mConnections::IsConnected());
  ComPtr<IDispatch> pres = Obj(Call(GetObj(ppt, L"Presentations"), L"Add"));
  Call(Shapes(pres.get()), L"AddOLEObject",
       {20.0, 30.0, 240.0, 160.0, L"", ResolvePath(sheet).c_str(), 0L, L"", 0L, L"", 1L});

  // Register: PowerPoint's Save As names the presentation, and its save registers it with its
  // linked file.
  const std::size_t before = Posts("RegisterHalvo").size();
  Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {deck}));
  Click(ppt.get(), false, 4);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(Posts("RegisterHalvo").size(), before + 1);
  const fs::path saved = local_ / "docs" / "deck" / "deck.ppt";
  const std::wstring header = SavedPieces(saved);
  const std::wstring key = Field(header, L"//DATASET/DSET_KEY");
  ASSERT_NE(key, L"<none>") << WideToUtf8(header);
  EXPECT_NE(SavedPieces(local_ / "docs" / "deck" / "figures.xls"), L"");  // the linked file has its own header
  EXPECT_TRUE(Bool(Get(pres, L"Saved")));

  // Checked in from the toolbar: the presentation closes, its file is read-only.
  Click(ppt.get(), true, 6);
  EXPECT_EQ(Long(Get(GetObj(ppt, L"Presentations"), L"Count")), 0);
  EXPECT_TRUE(ReadOnlyFile(saved));
  EXPECT_EQ(Field(SavedPieces(saved), L"//EDITABLE"), L"0");
  EXPECT_EQ(Field(SavedPieces(saved), L"//DOC/STATUS"), L"RELEASED");
  EXPECT_FALSE(Bool(Get(Entry(ppt.get(), false, 1), L"Enabled")));  // the no-presentation masks
  EXPECT_TRUE(Bool(Get(Entry(ppt.get(), false, 6), L"Enabled")));

  // Checked out from the read-only copy into the empty working folder: the copy closes, the
  // checked-out file opens with the lock in its header and its shape linked to the copy beside it.
  const fs::path work = fs::path(WideToUtf8(ResolvePath(mGlobals::strWorkDir())));
  for (const fs::directory_entry& e : fs::directory_iterator(work)) fs::remove_all(e.path());
  ComPtr<IDispatch> viewed = Obj(Call(GetObj(ppt, L"Presentations"), L"Open", {deck.c_str()}));
  EXPECT_TRUE(Bool(Get(viewed, L"ReadOnly")));
  PickFile(key, L"deck.ppt");
  Click(ppt.get(), false, 8);
  ASSERT_EQ(Long(Get(GetObj(ppt, L"Presentations"), L"Count")), 1);
  ComPtr<IDispatch> edited = GetObj(ppt, L"ActivePresentation");
  const std::wstring editedPath = Text(Get(edited, L"FullName"));
  EXPECT_EQ(fs::path(WideToUtf8(editedPath)).parent_path(), work.parent_path() / work.filename());
  EXPECT_FALSE(Bool(Get(edited, L"ReadOnly")));
  const std::wstring locked = SavedPieces(fs::path(WideToUtf8(editedPath)));
  EXPECT_EQ(Field(locked, L"//EDITABLE"), L"1") << WideToUtf8(locked);
  EXPECT_NE(Field(locked, L"//LOCKED_DATE"), L"") << WideToUtf8(locked);
  ComPtr<IDispatch> shapes = Shapes(edited.get());
  ASSERT_EQ(Long(Get(shapes, L"Count")), 1);
  ComPtr<IDispatch> shape = GetObj(shapes, L"Item", {1L});
  EXPECT_EQ(Long(Get(shape, L"Type")), 10);
  const std::wstring source = Text(Get(GetObj(shape, L"LinkFormat"), L"SourceFullName"));
  EXPECT_EQ(source, mGlobals::GetFileFolder(editedPath) + L"figures.xls");
  EXPECT_TRUE(mGlobals::FileExists(source));  // the downloaded copy
  // The saved file says so too.
  const std::string rels = Unzip(WideToUtf8(editedPath), "ppt/slides/_rels/slide1.xml.rels");
  EXPECT_NE(rels.find(WideToUtf8(fs::path(WideToUtf8(editedPath)).parent_path().filename().wstring())),
            std::string::npos)
      << rels;
}

// The pending save as a table: what the presentation is, the command; the command registers once
// and saves at most once itself.
TEST_F(PowerPointEndToEnd, EachCommandRegistersOnceThroughThePendingSave) {
  ComPtr<IDispatch> ppt;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::PowerPoint, ppt));
  Listen(ppt.get());
  auto* designer = static_cast<designers::PowerPointDesigner*>(
      office::Native<designers::PowerPointDesigner>(mApplRegistration::GetPowerPointDesigner().get()).get());
  ASSERT_TRUE(designer);
  enum class Pres { New, Changed, Unchanged };
  struct Case {
    const char* name;
    Pres pres;
    long entry;  // menu position: 4 Register, 5 Register and unlock; 6 on the toolbar: Check in
    bool toolbar;
    std::size_t saves;  // saves reported: the command's own, if any, and the core's with the header
                        // (a check-in that fails: a third, the header given back not released)
    bool open;          // still open afterwards (Check in closes it)
    bool refused = false;  // the server drops the upload: the check-in fails, the user is told once
  } cases[] = {
      {"register a new presentation, Save As completes", Pres::New, 4, false, 2, true},
      {"register a saved, unchanged presentation: no save of its own", Pres::Unchanged, 4, false, 1, true},
      {"register a changed presentation", Pres::Changed, 4, false, 2, true},
      {"register and unlock a changed presentation", Pres::Changed, 5, false, 2, true},
      {"check in a new presentation", Pres::New, 6, true, 2, false},
      {"check in a changed presentation: no second save", Pres::Changed, 6, true, 2, false},
      {"check in a saved, unchanged presentation: the second save", Pres::Unchanged, 6, true, 2, false},
      {"check in, the upload refused", Pres::Changed, 6, true, 3, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    const std::wstring path = L"C:\\docs\\pcase" + std::to_wstring(n) + L"\\deck" + std::to_wstring(n) + L".ppt";
    fs::create_directories(local_ / "docs" / ("pcase" + std::to_string(n)));
    ComPtr<IDispatch> pres = Obj(Call(GetObj(ppt, L"Presentations"), L"Add"));
    if (c.pres != Pres::New) Call(pres, L"SaveAs", {path.c_str()});
    if (c.pres == Pres::Changed) Call(GetObj(pres, L"CustomDocumentProperties"), L"Add", {L"Note", false, 4L, L"changed"});
    if (c.pres == Pres::New) Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {path}));
    if (c.refused) {
      server_.CutUploadsAfter(0);
      Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));  // the hub's box about the upload
      Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    }
    const std::size_t registrations = Posts("RegisterHalvo").size();
    const std::size_t shown = Script().Shown().size();
    saves_ = 0;
    Click(ppt.get(), c.toolbar, c.entry);
    if (c.refused) server_.CutUploadsAfter(std::nullopt);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    std::size_t failedBoxes = 0;
    for (std::size_t i = shown; i < Script().Shown().size(); ++i)
      if (Script().Shown()[i].text == mResources::Text(L"MSG_CHECKIN_FAILED")) ++failedBoxes;
    EXPECT_EQ(failedBoxes, c.refused ? 1u : 0u);
    EXPECT_EQ(Posts("RegisterHalvo").size(), registrations + 1);
    EXPECT_EQ(saves_, c.saves);
    EXPECT_EQ(designer->SaveAction(), L"");
    const std::wstring header = SavedPieces(fs::path(WideToUtf8(ResolvePath(path))));
    EXPECT_NE(Field(header, L"//DATASET/DSET_KEY"), L"<none>") << WideToUtf8(header);
    EXPECT_EQ(Field(header, L"//DOC/STATUS"), c.entry == 6 && !c.refused ? L"RELEASED" : L"UNDEFINED");
    _variant_t saved;
    const bool open = SUCCEEDED(DispatchInvoke(pres.get(), L"Saved", DISPATCH_PROPERTYGET, {}, &saved));
    EXPECT_EQ(open, c.open);
    if (open) {
      EXPECT_TRUE(Bool(saved));
      Call(pres, L"Close");
    }
    SetErrorInfo(0, nullptr);
  }
}

// Link to item with a folder chosen: the link the server stores, or the box when the chosen
// object's XML names no document or folder.
TEST_F(EndToEnd, AFolderChosenInLinkToItemIsLinkedToTheDocument) {
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object doc, folder;
    doc.type = "Document";
    doc.key = "DOC-7";
    doc.revision = "B";
    doc.status = "IN_WORK";
    folder.type = "Folder";
    folder.key = "FLD-3";
    folder.revision = "A";
    server_.GetStore().Put(doc);
    server_.GetStore().Put(folder);
  }
  ComPtr<IDispatch> word;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Word, word));
  const std::wstring doc = L"<DOC><DOC_KEY>DOC-7</DOC_KEY><REVISION>B</REVISION></DOC>";
  const std::wstring folder = L"<FOLDER><FOLDER_KEY>FLD-3</FOLDER_KEY><REVISION>A</REVISION></FOLDER>";
  struct Case {
    const char* name;
    std::wstring xml;
    bool made;
  } cases[] = {
      {"the document and the folder the header names", L"<PdmDocHeader>" + doc + folder + L"</PdmDocHeader>", true},
      {"XML that does not load", L"<PdmDocHeader>" + doc + folder, false},
      {"no folder key", L"<PdmDocHeader>" + doc + L"<FOLDER><REVISION>A</REVISION></FOLDER></PdmDocHeader>", false},
      {"no document", L"<PdmDocHeader>" + folder + L"</PdmDocHeader>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t shown = Script().Shown().size();
    if (!c.made) Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    std::size_t links = 0;
    {
      std::lock_guard lock(server_.StoreMutex());
      links = server_.GetStore().Links().size();
    }
    EXPECT_EQ(designers::CreateFolderLink(c.xml), c.made);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    std::lock_guard lock(server_.StoreMutex());
    const std::vector<pdmserver::Link>& stored = server_.GetStore().Links();
    if (c.made) {
      ASSERT_EQ(stored.size(), links + 1);
      const pdmserver::Link& made = stored.back();
      EXPECT_EQ(made.type, "RELATED_FLDR");
      EXPECT_EQ(made.fromKey + "/" + made.fromRevision, "DOC-7/B");
      EXPECT_EQ(made.toKey + "/" + made.toRevision, "FLD-3/A");
      EXPECT_EQ(Script().Shown().size(), shown);
    } else {
      EXPECT_EQ(stored.size(), links);
      ASSERT_EQ(Script().Shown().size(), shown + 1);
      EXPECT_EQ(Script().Shown().back().text, L"create link failed");
    }
  }
}

}  // namespace

namespace {

// After Register the workbook stays open and writable: the bars keep the role's masks (the role
// decides whether Check in is offered).
TEST_F(EndToEnd, AfterRegisterInExcelTheBarsShowTheRolesMasks) {
  struct Case {
    const wchar_t* userType;
    const wchar_t* role;
    bool checkin;
  } cases[] = {
      {L"GENERAL ADMINISTRATOR", L"8", true},
      {L"PROJECT ADMINISTRATOR", L"7", true},
      {L"DESIGNER", L"4", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.userType));
    outside::ConnectSettings connect = outside::GetConnectState();
    for (auto& [name, value] : connect.connectionDetails)
      if (name == L"USER_TYPE") value = c.userType;
    outside::SetConnectState(connect);
    ComPtr<IDispatch> excel;
    ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Excel, excel));
    ASSERT_EQ(mConnections::UserType(), c.role);
    ComPtr<IDispatch> book = Obj(Call(GetObj(excel, L"Workbooks"), L"Add"));
    Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\roles" + std::to_wstring(++n) + L".xls"}));
    Click(excel.get(), false, 4);  // Register
    ASSERT_EQ(Text(Get(excel, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
    std::wstring menu, toolbar;
    for (long i = 1; i <= 22; ++i) menu += Bool(Get(Entry(excel.get(), false, i), L"Enabled")) ? L'1' : L'0';
    for (long i = 1; i <= 13; ++i) toolbar += Bool(Get(Entry(excel.get(), true, i), L"Enabled")) ? L'1' : L'0';
    EXPECT_EQ(menu, mAuthorize::getCbarState(c.role, L"CONNECTED"));
    EXPECT_EQ(toolbar, mAuthorize::getTbarState(c.role, L"CONNECTED"));
    EXPECT_EQ(menu[6] == L'1', c.checkin);     // Check in in the menu
    EXPECT_EQ(toolbar[5] == L'1', c.checkin);  // and on the toolbar
    Call(book, L"Close", {false});
    Click(excel.get(), false, 2);  // Disconnect
    Call(excel, L"Quit");
  }
}

}  // namespace

namespace {

// The commands on a document the server does not know (no header): Link to item says so, the
// updates do nothing and show nothing.
TEST_F(EndToEnd, CommandsOnADocumentWithoutHeader) {
  ComPtr<IDispatch> word;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Word, word));
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Call(doc, L"SaveAs", {L"C:\\docs\\plain.doc"});
  struct Case {
    const char* name;
    long entry;          // menu position
    const wchar_t* box;  // the box shown, or null
    const wchar_t* status;
  } cases[] = {
      {"link to item", 12, L"MSG_LINK_NOT_REGISTERED", L"SBAR_IDLE"},
      {"update document", 17, nullptr, L""},
      {"update file", 18, nullptr, L""},
      {"update item", 19, nullptr, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(word, L"StatusBar", L"");
    const std::size_t shown = Script().Shown().size();
    const std::size_t posts = server_.Requests().size();
    if (c.box) Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Click(word.get(), false, c.entry);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    ASSERT_EQ(Script().Shown().size(), shown + (c.box ? 1 : 0));
    if (c.box) {
      EXPECT_EQ(Script().Shown().back().text, mResources::Text(c.box));
    }
    EXPECT_EQ(server_.Requests().size(), posts);  // nothing was asked of the server
    EXPECT_EQ(Text(Get(word, L"StatusBar")), *c.status ? mResources::Text(c.status) : L"");
    EXPECT_TRUE(Bool(Get(doc, L"Saved")));
  }
}

}  // namespace

namespace {

// SetLayout gives back the view a command took: print layout, normal, master document, web layout;
// any other view is left alone; the window state as the command found it.
TEST_F(EndToEnd, SetLayoutGivesBackTheViewACommandTook) {
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  Click(word.get(), false, 1);
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Call(doc, L"SaveAs", {L"C:\\docs\\layout.doc"});
  ComPtr<IDispatch> designer = mApplRegistration::GetWordDesigner();
  ASSERT_TRUE(designer);
  // The view is changed after the command; SetLayout puts back the one the command took.
  struct Case {
    long taken;  // the view when the command ran
    long changed;
    long after;
  } cases[] = {{3, 1, 3}, {1, 3, 1}, {5, 1, 5}, {6, 1, 6}, {2, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    ComPtr<IDispatch> window = GetObj(word, L"ActiveWindow");
    Put(GetObj(window, L"View"), L"Type", c.taken);
    Put(word, L"WindowState", 1L);
    // Link to item takes the view and the window state (and ends at once: the document has no header).
    Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    Click(word.get(), false, 12);
    Put(GetObj(window, L"View"), L"Type", c.changed);
    Put(word, L"WindowState", 2L);
    Call(designer, L"SetLayout");
    EXPECT_EQ(Long(Get(GetObj(GetObj(window, L"ActivePane"), L"View"), L"Type")), c.after);
    EXPECT_EQ(Long(Get(word, L"WindowState")), 1);
  }
}

}  // namespace

namespace {

// The mapping commands on the active document, through the host and the hub's mapping tool.
TEST_F(EndToEnd, TheMappingCommandsAssociateDisplayAndRemoveTheDocumentsTemplate) {
  ComPtr<IDispatch> word;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Word, word));
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Call(doc, L"SaveAs", {L"C:\\docs\\mapped.doc"});
  auto mapping = [&] {
    _variant_t props, item, value;
    if (FAILED(DispatchInvoke(doc.get(), L"CustomDocumentProperties", DISPATCH_PROPERTYGET, {}, &props)) ||
        FAILED(DispatchInvoke(props.pdispVal, L"Item", DISPATCH_PROPERTYGET | DISPATCH_METHOD,
                              {_variant_t(L"MappingTemplate")}, &item)) ||
        FAILED(DispatchInvoke(item.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &value))) {
      SetErrorInfo(0, nullptr);
      return std::wstring(L"<absent>");
    }
    return Text(value);
  };
  outside::StandinClass& tool = outside::Standin(outside::kMappingToolProgId);
  tool.SetOutArgument(L"showAssociateMappingRules", 2, _variant_t(L"Reports"));
  EXPECT_EQ(mapping(), L"<absent>");

  Click(word.get(), false, 10);  // Associate mapping
  EXPECT_EQ(tool.CallsOf(L"showAssociateMappingRules").size(), 1u);
  EXPECT_EQ(mapping(), L"Reports");

  Click(word.get(), false, 9);  // Display mapping: the tool shows the document's template
  EXPECT_EQ(tool.CallsOf(L"showDisplayMappingRules").size(), 1u);

  // A document that has a template is not associated again: the user hears which it has.
  const std::size_t shown = Script().Shown().size();
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  Click(word.get(), false, 10);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  ASSERT_EQ(Script().Shown().size(), shown + 1);
  EXPECT_NE(Script().Shown().back().text.find(L"Reports"), std::wstring::npos);
  EXPECT_EQ(tool.CallsOf(L"showAssociateMappingRules").size(), 1u);

  Click(word.get(), false, 11);  // Remove mapping: the property stays, empty
  EXPECT_EQ(mapping(), L"");
}

}  // namespace

namespace {

// The header a message file carries, read as the mail format's description gives it: the root
// MailItem in its namespace, the user property named "PdmDocHeader".
std::wstring MessageFileHeader(const fs::path& file) {
  pugi::xml_document doc;
  if (!doc.load_file(file.c_str())) return L"<unreadable>";
  pugi::xml_node root = doc.document_element();
  if (std::string(root.name()) != "MailItem" ||
      std::string(root.attribute("xmlns").value()) != "urn:pdmsuite:office:mail-item")
    return L"<no mail item>";
  for (pugi::xml_node p : root.child("UserProperties").children("UserProperty"))
    if (std::string(p.attribute("name").value()) == "PdmDocHeader") return Utf8ToWide(p.text().get());
  return L"<none>";
}

std::wstring UserText(IDispatch* item, const wchar_t* name) {
  _variant_t found = Call(GetObj(item, L"UserProperties"), L"Find", {name});
  if (found.vt != VT_DISPATCH || !found.pdispVal) return L"<none>";
  return Text(Get(found.pdispVal, L"Value"));
}

ComPtr<IDispatch> MailFolder(IDispatch* outlook, const wchar_t* name) {
  ComPtr<IDispatch> ns = Obj(Call(outlook, L"GetNamespace", {L"MAPI"}));
  ComPtr<IDispatch> root = GetObj(Obj(Call(ns, L"GetDefaultFolder", {6L})), L"Parent");
  ComPtr<IDispatch> folders = GetObj(root, L"Folders");
  for (long i = 1, n = Long(Get(folders, L"Count")); i <= n; ++i) {
    ComPtr<IDispatch> f = GetObj(folders, L"Item", {i});
    if (Text(Get(f, L"Name")) == name) return f;
  }
  return nullptr;
}

TEST_F(EndToEnd, AMailIsRegisteredCheckedInViewedAndCheckedOut) {
  ComPtr<IDispatch> outlook = office::StartApplication(office::AppKind::Outlook);
  ASSERT_TRUE(mApplRegistration::GetOutlookDesigner());
  ComPtr<IDispatch> item = Obj(Call(outlook, L"CreateItem", {0L}));
  Put(item, L"Subject", L"Bracket drawing: rev B");
  Put(item, L"Body", L"The drawing of the bracket, revision B.");
  Call(item, L"Display");
  ComPtr<IDispatch> window = GetObj(item, L"GetInspector");
  Click(window.get(), false, 1);  // Connect
  ASSERT_TRUE(mConnections::IsConnected());
  const fs::path temp = fs::path(WideToUtf8(ResolvePath(mGlobals::strTempDir())));

  // Register: the item is exported, registered and sent; the item and the server's copy carry the
  // header, and the export is gone.
  const std::size_t registrations = Posts("RegisterHalvo").size();
  Click(window.get(), false, 4);
  EXPECT_GT(Posts("RegisterHalvo").size(), registrations);
  const std::wstring registered = UserText(item, L"PdmDocHeader");
  const std::wstring key = Field(registered, L"//DATASET/DSET_KEY");
  ASSERT_NE(key, L"<none>") << WideToUtf8(registered);
  EXPECT_NE(UserText(item, L"PdmDataSetName"), L"<none>");
  const fs::path copy = ServerCopy(key, Field(registered, L"//DATASET/REVISION"));
  ASSERT_FALSE(copy.empty());
  EXPECT_EQ(MessageFileHeader(copy), registered);
  EXPECT_FALSE(fs::exists(temp / "Bracket drawing rev B.msg"));

  // Check in from the toolbar: marked read-only (the item stays where the user keeps it).
  Click(window.get(), true, 6);
  EXPECT_EQ(UserText(item, L"RWProperty"), L"RO");
  EXPECT_FALSE(Bool(Get(item, L"Saved")));  // marked, not saved for it
  const std::wstring checkedIn = UserText(item, L"PdmDocHeader");
  EXPECT_EQ(Field(checkedIn, L"//EDITABLE"), L"0") << WideToUtf8(checkedIn);
  EXPECT_EQ(MessageFileHeader(ServerCopy(key, Field(checkedIn, L"//DATASET/REVISION"))), checkedIn);
  EXPECT_FALSE(Bool(Get(GetObj(GetObj(GetObj(GetObj(window, L"CommandBars"), L"Item", {L"Oxa PDM"}), L"Controls"),
                               L"Item", {4L}),
                        L"Enabled")));  // Register

  // Get version: the user picks the mail in the query window; it opens read-only in "Oxa PDM Temp".
  outside::QueryPick pick{L"VIEW", L"FILE", key, Field(checkedIn, L"//DATASET/REVISION"), L"UNDEFINED"};
  pick.selected = {{L"FILE.ORIGINATING_APP", L"OFFICE"}, {L"FILE.FILE_NAME", L"Bracket drawing rev B.msg"}};
  outside::SetQueryPicksOnShow({pick, {L"UNLOAD", L"", L"", L"", L""}});
  Click(window.get(), false, 6);
  // The picks come while Outlook runs its messages.
  MSG msg;
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  ComPtr<IDispatch> tempFolder = MailFolder(outlook.get(), L"Oxa PDM Temp");
  ASSERT_TRUE(tempFolder);
  ASSERT_EQ(Long(Get(GetObj(tempFolder, L"Items"), L"Count")), 1);
  ComPtr<IDispatch> viewed = GetObj(GetObj(tempFolder, L"Items"), L"Item", {1L});
  EXPECT_EQ(UserText(viewed, L"RWProperty"), L"RO");
  EXPECT_EQ(Text(Get(viewed, L"Subject")), L"Bracket drawing: rev B");
  EXPECT_EQ(Field(UserText(viewed, L"PdmDocHeader"), L"//DATASET/DSET_KEY"), key);
  ComPtr<IDispatch> viewedWindow = GetObj(outlook, L"ActiveInspector");
  EXPECT_EQ(GetObj(viewedWindow, L"CurrentItem").get(), viewed.get());

  // Check out from the viewed mail's window: it closes, and the checked-out mail opens in
  // "Oxa PDM Work", writable (its header says so, and the server holds the lock).
  PickFile(key, L"Bracket drawing rev B.msg");
  Click(viewedWindow.get(), false, 8);
  ComPtr<IDispatch> workFolder = MailFolder(outlook.get(), L"Oxa PDM Work");
  ASSERT_TRUE(workFolder);
  ASSERT_EQ(Long(Get(GetObj(workFolder, L"Items"), L"Count")), 1);
  ComPtr<IDispatch> edited = GetObj(GetObj(workFolder, L"Items"), L"Item", {1L});
  EXPECT_EQ(UserText(edited, L"RWProperty"), L"RW");
  const std::wstring editable = UserText(edited, L"PdmDocHeader");
  EXPECT_EQ(Field(editable, L"//EDITABLE"), L"1") << WideToUtf8(editable);
  {
    // The server holds the data set locked for the user.
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object* dataset =
        server_.GetStore().Find("Dataset", WideToUtf8(key), WideToUtf8(Field(editable, L"//DATASET/REVISION")));
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->lockedBy, "jdoe");
  }
  ComPtr<IDispatch> editedWindow = GetObj(outlook, L"ActiveInspector");
  EXPECT_EQ(GetObj(editedWindow, L"CurrentItem").get(), edited.get());
  EXPECT_TRUE(Bool(Get(GetObj(GetObj(GetObj(GetObj(editedWindow, L"CommandBars"), L"Item", {L"Oxa PDM"}), L"Controls"),
                              L"Item", {6L}),
                       L"Enabled")));  // Check in

  // Checked in again from "Oxa PDM Work": the copy there goes.
  Click(editedWindow.get(), true, 6);
  EXPECT_EQ(Long(Get(GetObj(workFolder, L"Items"), L"Count")), 0);
}

}  // namespace

namespace {

// Register and Register and unlock, in Word and Excel, on a document of the user, new ("Create")
// and checked out ("Update"): both send the document with its bytes. Register leaves it the user's,
// its header editable; Register and unlock gives it up by the transfer that stores its bytes (no
// ownership request), and the header that went up with those bytes, and stays in the document,
// says nobody holds it.
TEST_F(EndToEnd, RegisterAndRegisterAndUnlockRegisterTheDocument) {
  struct Case {
    const char* name;
    office::AppKind kind;
    long entry;  // menu position: 4 Register, 5 Register and unlock
  } cases[] = {
      {"Word, register", office::AppKind::Word, 4},
      {"Word, register and unlock", office::AppKind::Word, 5},
      {"Excel, register", office::AppKind::Excel, 4},
      {"Excel, register and unlock", office::AppKind::Excel, 5},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool word = c.kind == office::AppKind::Word;
    const bool unlock = c.entry == 5;
    ComPtr<IDispatch> app;
    ASSERT_NO_FATAL_FAILURE(StartConnected(c.kind, app));
    ComPtr<IDispatch> docs = GetObj(app, word ? L"Documents" : L"Workbooks");
    ComPtr<IDispatch> doc;
    // The header of the open document, as it was saved.
    auto savedHeader = [&] {
      const fs::path saved = fs::path(WideToUtf8(ResolvePath(Text(Get(doc, L"FullName")))));
      return word ? SavedWordHeader(saved) : SavedPieces(saved);
    };
    // One click on an entry: what was sent for the document's own file, and what the server and the
    // saved header show afterwards.
    auto registerOnce = [&](long entry, const char* action) {
      SCOPED_TRACE(std::string("sent as ") + action);
      const bool unlocking = entry == 5;
      Put(app, L"StatusBar", L"");
      const std::size_t registrations = Posts("RegisterHalvo").size();
      const std::size_t ownerships = Posts("ChangeOwnership").size();
      const std::size_t unlockingUpdates = Posts("HalvoFileUpdateAndUnlock").size();
      Click(app.get(), false, entry);
      EXPECT_EQ(Script().PendingSteps(), 0u);
      ASSERT_EQ(Posts("RegisterHalvo").size(), registrations + 1) << WideToUtf8(Text(Get(app, L"StatusBar")));
      pugi::xml_document request;
      ASSERT_TRUE(request.load_string(Posts("RegisterHalvo").back().c_str()));
      EXPECT_STREQ(request.select_node("//WX_FILE[DOC]/DATASET/PARAMS/ATTR[@id='_ACTION']/@value").attribute().value(),
                   action);
      EXPECT_EQ(Posts("ChangeOwnership").size(), ownerships);  // nothing given up but by the transfer
      EXPECT_EQ(Posts("HalvoFileUpdateAndUnlock").size(), unlockingUpdates + (unlocking ? 1 : 0));
      EXPECT_EQ(Text(Get(app, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
      EXPECT_TRUE(Bool(Get(doc, L"Saved")));
      const std::wstring header = savedHeader();
      const std::wstring key = Field(header, L"//DATASET/DSET_KEY"), revision = Field(header, L"//DATASET/REVISION");
      EXPECT_EQ(Field(header, L"//DOC/AUTHOR"), unlocking ? L"" : L"jdoe") << WideToUtf8(header);
      EXPECT_EQ(Field(header, L"//EDITABLE"), unlocking ? L"0" : L"1") << WideToUtf8(header);
      const fs::path copy = ServerCopy(key, revision);
      ASSERT_TRUE(!copy.empty() && fs::exists(copy)) << "the document's bytes are on the server";
      EXPECT_EQ(word ? SavedWordHeader(copy) : SavedPieces(copy), header) << "the bytes as they were saved";
      const std::optional<pdmserver::Object> stored = StoredDataset(key, revision);
      ASSERT_TRUE(stored) << WideToUtf8(header);
      EXPECT_EQ(stored->lockedBy, unlocking ? "" : "jdoe");
    };
    // A new document saved under a name of its own.
    auto newDocument = [&] {
      doc = Obj(Call(docs, L"Add"));
      const std::string file = "unlock" + std::to_string(++n) + (word ? ".doc" : ".xls");
      const std::wstring path = L"C:\\docs\\" + Utf8ToWide(file);
      Script().Then(ui::Step::PickFile(ui::Expect::Any(), {path}));
    };

    newDocument();
    ASSERT_NO_FATAL_FAILURE(registerOnce(c.entry, "Create"));

    // A document checked out: registered (the user's), checked in from the toolbar (it closes),
    // opened again read-only and checked out.
    if (unlock) {
      Call(doc, L"Close", {false});
      newDocument();
      ASSERT_NO_FATAL_FAILURE(registerOnce(4, "Create"));
    }
    const std::wstring path = Text(Get(doc, L"FullName"));
    const std::wstring file = path.substr(path.find_last_of(L"\\/") + 1);
    const std::wstring key = Field(savedHeader(), L"//DATASET/DSET_KEY");
    Click(app.get(), true, 6);
    ASSERT_EQ(Text(Get(app, L"StatusBar")), mResources::Text(L"SBAR_CHECKIN_DONE"));
    ASSERT_EQ(Long(Get(docs, L"Count")), 0);
    doc = nullptr;
    ASSERT_TRUE(Obj(Call(docs, L"Open", {path.c_str()})));
    PickFile(key, file);
    Click(app.get(), false, 8);
    ASSERT_EQ(Text(Get(app, L"StatusBar")), mResources::Text(L"SBAR_CHECKOUT_DONE"));
    ASSERT_EQ(Long(Get(docs, L"Count")), 1);
    doc = GetObj(app, word ? L"ActiveDocument" : L"ActiveWorkbook");
    const std::wstring checkedOut =
        word ? Text(Get(GetObj(GetObj(doc, L"Variables"), L"Item", {L"PdmDocHeader"}), L"Value")) : GetPieces(doc.get());
    EXPECT_EQ(Field(checkedOut, L"//DATASET/DSET_KEY"), key);
    EXPECT_EQ(Field(checkedOut, L"//DOC/AUTHOR"), L"jdoe") << WideToUtf8(checkedOut);
    EXPECT_EQ(Field(checkedOut, L"//DOC/STATUS"), L"UNDEFINED") << WideToUtf8(checkedOut);
    EXPECT_EQ(Field(checkedOut, L"//EDITABLE"), L"1") << WideToUtf8(checkedOut);

    // Saved twice in a row with the entry: each time the bytes go up (the second save is built on
    // the header the first one left).
    ASSERT_NO_FATAL_FAILURE(registerOnce(c.entry, "Update"));
    EXPECT_EQ(Field(savedHeader(), L"//DATASET/DSET_KEY"), key);  // the same data set throughout
    if (!unlock) {
      ASSERT_NO_FATAL_FAILURE(registerOnce(c.entry, "Update"));
    }
    Call(doc, L"Close", {false});
    Call(app, L"Quit");
  }
}

}  // namespace

namespace {

// Register and unlock whose upload fails: the document keeps the header of a file the user holds, as
// the server still has it, so the next Register and unlock sends it with its bytes again and only
// then gives it up.
TEST_F(EndToEnd, RegisterAndUnlockWhoseUploadFailsLeavesTheDocumentTheUsers) {
  ComPtr<IDispatch> word;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Word, word));
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\retried.doc"}));
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"Server Error!"), IDOK));
  server_.CutUploadsAfter(16);
  Click(word.get(), false, 5);
  server_.CutUploadsAfter(std::nullopt);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_NE(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
  const fs::path saved = local_ / "docs" / "retried.doc";
  std::wstring header = SavedWordHeader(saved);
  EXPECT_EQ(Field(header, L"//EDITABLE"), L"1") << WideToUtf8(header);
  EXPECT_EQ(Field(header, L"//DOC/AUTHOR"), L"jdoe") << WideToUtf8(header);
  const std::wstring key = Field(header, L"//DATASET/DSET_KEY"), revision = Field(header, L"//DATASET/REVISION");
  ASSERT_TRUE(StoredDataset(key, revision));
  EXPECT_EQ(StoredDataset(key, revision)->lockedBy, "jdoe");

  const std::size_t registrations = Posts("RegisterHalvo").size();
  Click(word.get(), false, 5);
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
  ASSERT_EQ(Posts("RegisterHalvo").size(), registrations + 1);
  EXPECT_NE(Posts("RegisterHalvo").back().find("value=\"Update\""), std::string::npos) << Posts("RegisterHalvo").back();
  header = SavedWordHeader(saved);
  EXPECT_EQ(Field(header, L"//EDITABLE"), L"0") << WideToUtf8(header);
  EXPECT_EQ(StoredDataset(key, revision)->lockedBy, "");
  const fs::path copy = ServerCopy(key, revision);
  ASSERT_TRUE(!copy.empty() && fs::exists(copy));
  EXPECT_EQ(SavedWordHeader(copy), header);
  Call(doc, L"Close", {false});
}

}  // namespace

namespace {

// Register and unlock gives up the user's lock on a linked file that the registration only opens: a
// document released on the server while the user kept its lock (by a check-in that does not unlock
// the files) is sent as "Open" with the workbook that links it, and the server answers it held by
// the user, which the update gives up. Register keeps that lock. The workbook itself (sent as
// "Update") stays the user's with Register, and is given up by its transfer with Register and
// unlock.
TEST_F(EndToEnd, RegisterAndUnlockGivesUpALinkedFileItOnlyOpens) {
  struct Case {
    const char* name;
    long entry;          // menu position: 4 Register, 5 Register and unlock
    const char* locker;  // who holds the linked file and the workbook afterwards
  } cases[] = {
      {"register", 4, "jdoe"},
      {"register and unlock", 5, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string linked = "linked" + std::to_string(++n) + ".doc";
    const std::wstring notes = L"C:\\docs\\" + Utf8ToWide(linked);
    const std::wstring book = L"C:\\docs\\linking" + std::to_wstring(n) + L".xls";
    {
      ComPtr<IDispatch> word;
      ASSERT_EQ(office::GetObject(L"", L"Word.Application", word.put()), S_OK);
      Call(Obj(Call(GetObj(word, L"Documents"), L"Add")), L"SaveAs", {notes.c_str()});
      Call(word, L"Quit");
    }
    ComPtr<IDispatch> excel;
    ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Excel, excel));
    ComPtr<IDispatch> workbook = Obj(Call(GetObj(excel, L"Workbooks"), L"Add"));
    office::Native<office::Workbook>(workbook.get())->InsertObject(0, ResolvePath(notes), true);
    Call(workbook, L"SaveAs", {book.c_str()});
    Click(excel.get(), false, 4);  // Register: both files created, the user's
    ASSERT_EQ(Text(Get(excel, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
    const std::wstring header = SavedWordHeader(local_ / "docs" / linked);
    const std::string key = WideToUtf8(Field(header, L"//DATASET/DSET_KEY"));
    const std::string revision = WideToUtf8(Field(header, L"//DATASET/REVISION"));
    auto lockedBy = [&] {
      std::lock_guard lock(server_.StoreMutex());
      pdmserver::Object* dataset = server_.GetStore().Find("Dataset", key, revision);
      return dataset ? dataset->lockedBy : std::string("<no data set>");
    };
    ASSERT_EQ(lockedBy(), "jdoe") << WideToUtf8(header);
    {
      const std::string checkIn =
          "<Request><Session><User>jdoe</User><Ticket>T-1</Ticket></Session><Method><Name>HalvoCheckIn</Name>"
          "<IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"" +
          WideToUtf8(Field(header, L"//DOC/DOC_KEY")) + "\"/><ATTR id=\"DOC.REVISION\" value=\"" +
          WideToUtf8(Field(header, L"//DOC/REVISION")) +
          "\"/></ATTRS></IN_OBJECT><PARAMS><PARAM id=\"UnlockFiles\" value=\"False\"/></PARAMS></Method></Request>";
      httplib::Client client("127.0.0.1", server_.Port());
      auto reply = client.Post("/VIXServer/vix", checkIn, "text/xml");
      ASSERT_TRUE(reply);
      ASSERT_NE(reply->body.find("RELEASED"), std::string::npos) << reply->body;
    }
    ASSERT_EQ(lockedBy(), "jdoe");

    Put(excel, L"StatusBar", L"");
    const std::size_t registrations = Posts("RegisterHalvo").size();
    const std::size_t ownerships = Posts("ChangeOwnership").size();
    Click(excel.get(), false, c.entry);
    EXPECT_EQ(Text(Get(excel, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
    ASSERT_EQ(Posts("RegisterHalvo").size(), registrations + 1);
    pugi::xml_document request;
    ASSERT_TRUE(request.load_string(Posts("RegisterHalvo").back().c_str()));
    auto action = [&](const std::string& name) {
      const std::string path = "//WX_FILE/DATASET[ATTRS/ATTR[@id='FILE.FILE_NAME'][@value='" + name +
                               "']]/PARAMS/ATTR[@id='_ACTION']/@value";
      return std::string(request.select_node(path.c_str()).attribute().value());
    };
    std::string upper = linked;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(action(upper), "Open") << Posts("RegisterHalvo").back();
    EXPECT_EQ(action("LINKING" + std::to_string(n) + ".XLS"), "Update") << Posts("RegisterHalvo").back();
    EXPECT_EQ(Posts("ChangeOwnership").size(), ownerships + (c.entry == 5 ? 1 : 0));
    EXPECT_EQ(lockedBy(), c.locker);
    const std::wstring bookHeader = SavedPieces(local_ / "docs" / ("linking" + std::to_string(n) + ".xls"));
    EXPECT_EQ(Field(bookHeader, L"//EDITABLE"), c.entry == 5 ? L"0" : L"1") << WideToUtf8(bookHeader);
    {
      std::lock_guard lock(server_.StoreMutex());
      pdmserver::Object* dataset =
          server_.GetStore().Find("Dataset", WideToUtf8(Field(bookHeader, L"//DATASET/DSET_KEY")),
                                  WideToUtf8(Field(bookHeader, L"//DATASET/REVISION")));
      ASSERT_TRUE(dataset) << WideToUtf8(bookHeader);
      EXPECT_EQ(dataset->lockedBy, c.locker);
    }
    Call(workbook, L"Close", {false});
    Call(excel, L"Quit");
  }
}

}  // namespace

namespace {

// The keys of the server's data sets of that name, in the store's order.
std::vector<std::string> DatasetKeysNamed(pdmserver::PdmServer& server, const std::string& name) {
  std::lock_guard lock(server.StoreMutex());
  std::vector<std::string> keys;
  for (const pdmserver::Object* o : server.GetStore().Objects())
    if (o->type == "Dataset" && o->name == name) keys.push_back(o->key);
  return keys;
}

// A Word document that links a picture (a file without a header of its own, registered in neutral
// format with the document) is registered, registered again and checked in from the PDM menu: the
// picture keeps its one data set on the server, which gets its bytes with the check-in.
TEST_F(EndToEnd, ADocumentLinkingAPictureIsRegisteredAgainAndCheckedIn) {
  const std::wstring picture = L"C:\\docs\\sketch.bmp";
  hubtest::WriteFile(local_ / "docs" / "sketch.bmp", "BM-sketch");
  ComPtr<IDispatch> word;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Word, word));
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  ASSERT_EQ(office::user::InsertWordObject(doc.get(), picture, true, false), S_OK);
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\sketched.doc"}));
  std::vector<std::string> pictureKeys;
  for (const char* round : {"new", "registered before"}) {
    SCOPED_TRACE(round);
    const std::size_t registrations = Posts("RegisterHalvo").size();
    Put(word, L"StatusBar", L"");
    Click(word.get(), false, 4);  // Register
    EXPECT_EQ(Script().PendingSteps(), 0u);
    ASSERT_EQ(Posts("RegisterHalvo").size(), registrations + 1);
    EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
    pictureKeys = DatasetKeysNamed(server_, "SKETCH.BMP");
    ASSERT_EQ(pictureKeys.size(), 1u) << "the picture has one data set";
  }
  // The second registration sent the picture as changed with its document, under no key of its own.
  {
    pugi::xml_document second;
    ASSERT_TRUE(second.load_string(Posts("RegisterHalvo").back().c_str()));
    pugi::xml_node sketch =
        second.select_node("//WX_FILE/DATASET[ATTRS/ATTR[@id='FILE.FILE_NAME'][@value='SKETCH.BMP']]").node();
    ASSERT_TRUE(sketch);
    EXPECT_STREQ(sketch.select_node("ATTRS/ATTR[@id='FILE.FILE_ID']/@value").attribute().value(), "");
    EXPECT_STREQ(sketch.select_node("PARAMS/ATTR[@id='_ACTION']/@value").attribute().value(), "Update");
    EXPECT_TRUE(second.select_node("//NEUTRAL_LINK[@file1='SKETCHED.DOC'][@file2='SKETCH.BMP']"));
  }

  Click(word.get(), true, 6);  // Check in
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHECKIN_DONE"));
  EXPECT_EQ(Long(Get(GetObj(word, L"Documents"), L"Count")), 0);
  EXPECT_EQ(DatasetKeysNamed(server_, "SKETCH.BMP"), pictureKeys);
  std::string revision;
  {
    std::lock_guard lock(server_.StoreMutex());
    for (pdmserver::Object* o : server_.GetStore().FindAll("Dataset", pictureKeys[0])) revision = o->revision;
  }
  const fs::path copy = ServerCopy(Utf8ToWide(pictureKeys[0]), Utf8ToWide(revision));
  ASSERT_TRUE(!copy.empty() && fs::exists(copy));
  EXPECT_EQ(ReadBytes(copy.string()), "BM-sketch");
  Call(word, L"Quit");
}

}  // namespace

namespace {

// Change owner and Open in workspace on a registered document, through the hub: the owner the user
// picks is stored on the server and written into the open document (not saved); the document's
// structure workspace is handed to the client application.
TEST_F(EndToEnd, ChangeOwnerAndOpenInWorkspace) {
  ComPtr<IDispatch> word;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Word, word));
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\owned.doc"}));
  Click(word.get(), false, 4);  // Register
  ASSERT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
  const std::wstring header = SavedWordHeader(local_ / "docs" / "owned.doc");
  const std::wstring key = Field(header, L"//DATASET/DSET_KEY"), revision = Field(header, L"//DATASET/REVISION");
  const std::wstring docKey = Field(header, L"//DOC/DOC_KEY");

  // Open in workspace.
  outside::StandinClass& workspaces = outside::Standin(L"vix.WorkspaceMgr");
  const std::size_t added = workspaces.CallsOf(L"AddWorkspace").size();
  Click(word.get(), false, 14);
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_OPEN_IN_WS_DONE"));
  const auto handed = workspaces.CallsOf(L"AddWorkspace");
  ASSERT_EQ(handed.size(), added + 1);
  EXPECT_NE(BstrToWstring(handed.back().args[0].bstrVal).find(docKey), std::wstring::npos)
      << WideToUtf8(BstrToWstring(handed.back().args[0].bstrVal));

  // Change owner: the user picks the new owner in the list form.
  outside::StandinClass& form = outside::Standin(outside::kListFormProgId);
  form.SetResult(L"ArrSelected", outside::MakeTable({{L"row", L"mbrown"}}));
  Click(word.get(), false, 13);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_CHANGE_OWNER_DONE"));
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object* dataset = server_.GetStore().Find("Dataset", WideToUtf8(key), WideToUtf8(revision));
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->lockedBy, "mbrown");
  }
  const std::wstring changed =
      Text(Get(GetObj(GetObj(doc, L"Variables"), L"Item", {L"PdmDocHeader"}), L"Value"));
  EXPECT_EQ(Field(changed, L"//DOC/AUTHOR"), L"mbrown") << WideToUtf8(changed);
  EXPECT_EQ(Field(changed, L"//EDITABLE"), L"0");
  EXPECT_FALSE(Bool(Get(doc, L"Saved")));
  EXPECT_EQ(SavedWordHeader(local_ / "docs" / "owned.doc"), header);  // the file is as registered
  Call(doc, L"Close", {false});
}

}  // namespace

namespace {

// The user holds the document he registered (the server's data set is locked by him): its header
// says so, as a check-out leaves it.
void ExpectHeld(IDispatch* doc, bool word) {
  ComPtr<IDispatch> designer = word ? mApplRegistration::GetWordDesigner() : mApplRegistration::GetExcelDesigner();
  const std::wstring header = Text(Call(designer, L"GetPdmDocHeader", {_variant_t(doc)}));
  ASSERT_NE(header.find(L"<EDITABLE>1</EDITABLE>"), std::wstring::npos) << WideToUtf8(header);
}

// The updates on a registered document, through the hub: the attribute dialog sends the object's
// update to the server and the mapped properties are read back; Excel then recalculates every
// workbook. The document changes in memory only: its file stays as it was.
TEST_F(EndToEnd, TheUpdatesSendTheObjectAndLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    office::AppKind kind;
    long entry;  // menu position: 17 document, 18 file, 19 item
    const wchar_t* object;
  } cases[] = {
      {"Word, update document", office::AppKind::Word, 17, L"DOC"},
      {"Word, update file", office::AppKind::Word, 18, L"FILE"},
      {"Excel, update document", office::AppKind::Excel, 17, L"DOC"},
      {"Excel, update file", office::AppKind::Excel, 18, L"FILE"},
  };
  outside::StandinClass& dialog = outside::Standin(outside::kAttributesProgId);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool word = c.kind == office::AppKind::Word;
    ComPtr<IDispatch> app = office::StartApplication(c.kind);
    Click(app.get(), false, 1);
    ComPtr<IDispatch> doc = Obj(Call(GetObj(app, word ? L"Documents" : L"Workbooks"), L"Add"));
    const std::string file = "update" + std::to_string(++n) + (word ? ".doc" : ".xls");
    Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\" + Utf8ToWide(file)}));
    Click(app.get(), false, 4);  // Register
    ASSERT_EQ(Text(Get(app, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
    const fs::path saved = local_ / "docs" / file;
    ASSERT_NO_FATAL_FAILURE(ExpectHeld(doc.get(), word));
    const std::string bytes = ReadBytes(saved.string());
    const std::size_t shown = dialog.CallsOf(L"ShowByObject").size();
    const std::size_t updates = Posts("UpdateObj").size();
    const int calculations = word ? 0 : office::Native<office::ExcelApplication>(app.get())->Calculations();
    Click(app.get(), false, c.entry);
    EXPECT_EQ(Script().PendingSteps(), 0u);
    const auto shownNow = dialog.CallsOf(L"ShowByObject");
    ASSERT_EQ(shownNow.size(), shown + 1);
    EXPECT_EQ(BstrToWstring(shownNow.back().args[0].bstrVal), c.object);
    EXPECT_EQ(Posts("UpdateObj").size(), updates + 1);
    if (!word) {
      EXPECT_EQ(office::Native<office::ExcelApplication>(app.get())->Calculations(), calculations + 1);
    }
    EXPECT_EQ(ReadBytes(saved.string()), bytes);
    Call(doc, L"Close", {false});
    Call(app, L"Quit");
  }
}

}  // namespace

namespace {

// Link to item with an item chosen in the query window: the document is registered linked to the
// item; the server stores the item as the document's.
TEST_F(EndToEnd, AnItemChosenInLinkToItemIsLinkedToTheDocument) {
  fs::copy_file(fs::path(OFFICE_RESOURCES_PATH).parent_path() / "VIXOfficeConfig.xml", appDir_ / "VIXOfficeConfig.xml",
                fs::copy_options::overwrite_existing);
  {
    std::lock_guard lock(server_.StoreMutex());
    pdmserver::Object item;
    item.type = "Item";
    item.key = "I-7";
    item.revision = "A";
    item.status = "UNDEFINED";
    server_.GetStore().Put(item);
  }
  const outside::QueryPick picked{L"", L"ITEM", L"I-7", L"A", L"UNDEFINED"};
  outside::SetQueryObjects({picked});
  outside::SetQueryEventsOnShowDialog({{2, _variant_t(outside::QueryResultXml(picked).c_str())}});
  ComPtr<IDispatch> word;
  ASSERT_NO_FATAL_FAILURE(StartConnected(office::AppKind::Word, word));
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word, L"Documents"), L"Add"));
  Script().Then(ui::Step::PickFile(ui::Expect::Any(), {L"C:\\docs\\linked.doc"}));
  Click(word.get(), false, 4);  // Register
  ASSERT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_REG_DONE"));
  ASSERT_NO_FATAL_FAILURE(ExpectHeld(doc.get(), true));
  const std::wstring header = SavedWordHeader(local_ / "docs" / "linked.doc");
  const std::wstring docKey = Field(header, L"//DOC/DOC_KEY"), docRevision = Field(header, L"//DOC/REVISION");

  const ui::Expect form = ui::Expect::Dialog(officecore::kLinkToObjectDialogId, L"Link to Item");
  Script().Then(ui::Step::Press(form, officecore::kCmdQuery)).Then(ui::Step::Press(form, IDOK));
  Click(word.get(), false, 12);
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(Script().Failures().empty());
  EXPECT_EQ(Text(Get(word, L"StatusBar")), mResources::Text(L"SBAR_LINK_DONE"));
  // The server holds the item as the document's; the saved header names it.
  EXPECT_EQ(Field(SavedWordHeader(local_ / "docs" / "linked.doc"), L"//ITEM/ITEM_KEY"), L"I-7");
  std::lock_guard lock(server_.StoreMutex());
  pdmserver::Object* stored = server_.GetStore().Find("Item", "I-7", "A");
  ASSERT_TRUE(stored);
  EXPECT_EQ(Utf8ToWide(stored->attributes["doc"]), docKey);
  EXPECT_EQ(Utf8ToWide(stored->attributes["docRevision"]), docRevision);
}

}  // namespace

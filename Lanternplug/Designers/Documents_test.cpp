// What the Word and Excel designers do with their applications' documents: opening for the host,
// the view, repointing links to the files beside a document, and the events.
#include "Lanternplug/testsupport/DesignerTest.h"
#include "Platform/Office/Excel.h"
#include "Platform/Office/Word.h"
#include "Platform/Win/File.h"

namespace {
namespace documents_test {

using namespace designertest;
using office::AppKind;
using officetest::Narrow;

class Documents : public DesignerTest {
 protected:
  // A saved document (made through the stand-in) at `name` under the work folder.
  std::wstring MakeFile(const std::string& name) {
    const fs::path p = Work(name);
    fs::create_directories(p.parent_path());
    const bool excel = p.extension() == ".xls";
    ComPtr<IDispatch> app;
    EXPECT_EQ(office::GetObject(L"", excel ? L"Excel.Application" : L"Word.Application", app.put()), S_OK);
    ComPtr<IDispatch> doc = Obj(Call(GetObj(app.get(), excel ? L"Workbooks" : L"Documents").get(), L"Add"));
    const std::wstring path = Utf8ToWide(p.string());
    Call(doc.get(), L"SaveAs", {path.c_str()});
    Call(app.get(), L"Quit");
    return path;
  }
  static std::wstring LinkSource(IDispatch* shape) {
    return Text(Get(GetObj(shape, L"LinkFormat").get(), L"SourceFullName"));
  }
};

TEST_F(Documents, LinkNamesOfExcelSources) {
  struct Case {
    const wchar_t* source;
    const wchar_t* file;
    const wchar_t* name;  // BuildLinkName(source, "C:\x\new.doc")
  } cases[] = {
      {L"Word.Document.8|'C:\\a\\b.doc'!'OLE_LINK1'", L"C:\\a\\b.doc", L"Word.Document.8|'C:\\x\\new.doc'!'"},
      {L"Word.Document.8|C:\\a\\b.doc!OLE_LINK1", L"C:\\a\\b.doc", L"Word.Document.8|'C:\\x\\new.doc'!'"},
      {L"Package|'C:\\a\\whole.bin'", L"C:\\a\\whole.bin", L"Package|'C:\\x\\new.doc'!'"},  // no "!": the rest
      {L"'C:\\a\\plain.doc'", L"C:\\a\\plain.doc", L""},
      {L"A|B|'C:\\a\\c.doc'!x", L"C:\\a\\c.doc", L"A|B|'C:\\x\\new.doc'!'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(designers::GetLinkFileName(c.source), c.file) << Narrow(c.source);
    EXPECT_EQ(designers::BuildLinkName(c.source, L"C:\\x\\new.doc"), c.name) << Narrow(c.source);
  }
}

TEST_F(Documents, WordRepointsLinkedObjectsToTheFilesBesideTheDocument) {
  const std::wstring chart = MakeFile("elsewhere/chart.xls");
  const std::wstring table = MakeFile("elsewhere/table.xls");
  const std::wstring lost = MakeFile("elsewhere/lost.xls");
  const std::wstring embedded = MakeFile("elsewhere/embedded.xls");
  MakeFile("here/chart.xls");
  MakeFile("here/table.xls");
  MakeFile("here/embedded.xls");
  WriteText(Work("elsewhere/logo.bmp"), "BM");
  WriteText(Work("here/logo.bmp"), "BM");
  const std::wstring docPath = MakeFile("here/report.doc");
  ComPtr<IDispatch> word = Start(AppKind::Word);
  ComPtr<IDispatch> doc = Obj(Call(GetObj(word.get(), L"Documents").get(), L"Open", {docPath.c_str()}));
  ComPtr<office::WordDocument> native = office::Native<office::WordDocument>(doc.get());
  ASSERT_TRUE(native);
  native->InsertObject(chart, true, true, false);                            // floating, linked
  native->InsertObject(table, true, false, false);                           // inline, linked
  native->InsertObject(lost, true, false, false);                            // inline, nothing beside
  native->InsertObject(embedded, false, false, false);                       // inline, embedded
  native->InsertObject(Utf8ToWide(Work("elsewhere/logo.bmp").string()), true, false, true);  // linked picture
  std::wstring ret = L"before";
  // As the core calls it on a designer its application never loaded.
  ComPtr<IDispatch> fresh;
  ASSERT_EQ(CoCreateInstance(CLSID_dsrWord, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid,
                             reinterpret_cast<void**>(fresh.put())),
            S_OK);
  std::wstring status;
  ASSERT_EQ(UpdateLinkPathByName(fresh.get(), doc.get(), status), S_OK);
  EXPECT_EQ(status, L"OK");
  ComPtr<IDispatch> shapes = GetObj(doc.get(), L"Shapes");
  ComPtr<IDispatch> inlines = GetObj(doc.get(), L"InlineShapes");
  ASSERT_EQ(Long(Get(shapes.get(), L"Count")), 1);
  ASSERT_EQ(Long(Get(inlines.get(), L"Count")), 4);
  EXPECT_EQ(LinkSource(GetObj(shapes.get(), L"Item", {1L}).get()), Utf8ToWide(Work("here/chart.xls").string()));
  EXPECT_EQ(LinkSource(GetObj(inlines.get(), L"Item", {1L}).get()), Utf8ToWide(Work("here/table.xls").string()));
  EXPECT_EQ(LinkSource(GetObj(inlines.get(), L"Item", {2L}).get()), lost);  // nothing of that name beside
  EXPECT_EQ(Long(Get(GetObj(inlines.get(), L"Item", {3L}).get(), L"Type")), 1);  // embedded, untouched
  EXPECT_EQ(LinkSource(GetObj(inlines.get(), L"Item", {4L}).get()),
            Utf8ToWide(Work("elsewhere/logo.bmp").string()));  // a linked picture keeps its source
}

TEST_F(Documents, ExcelChangesTheLinksOfItsSheetsToTheFilesBesideTheWorkbook) {
  const std::wstring notes = MakeFile("elsewhere/notes.doc");
  const std::wstring gone = MakeFile("elsewhere/gone.doc");
  MakeFile("here/notes.doc");
  const std::wstring bookPath = MakeFile("here/plan.xls");
  ComPtr<IDispatch> excel = Start(AppKind::Excel);
  ComPtr<IDispatch> book = Obj(Call(GetObj(excel.get(), L"Workbooks").get(), L"Open", {bookPath.c_str()}));
  ComPtr<office::Workbook> native = office::Native<office::Workbook>(book.get());
  ASSERT_TRUE(native);
  native->InsertObject(0, notes, true);
  const std::size_t chart = native->AddSheet(L"Chart1", true);
  native->InsertObject(chart, gone, true);
  std::wstring ret;
  ExcelOf()->UpdateLinkPath(book.get(), ret);
  EXPECT_EQ(ret, L"OK");
  auto sourceOf = [&](long sheet) {
    ComPtr<IDispatch> shape = GetObj(GetObj(GetObj(GetObj(book.get(), L"Sheets").get(), L"Item", {sheet}).get(),
                                            L"Shapes").get(),
                                     L"Item", {1L});
    return designers::GetLinkFileName(Text(Get(GetObj(GetObj(shape.get(), L"OLEFormat").get(), L"Object").get(),
                                               L"SourceName")));
  };
  EXPECT_EQ(sourceOf(1), Utf8ToWide(Work("here/notes.doc").string()));
  EXPECT_EQ(sourceOf(2), gone);
}

TEST_F(Documents, WordOpensAViewedFileReadOnlyAndTheBarsFollow) {
  const std::wstring path = MakeFile("viewed.doc");
  ComPtr<IDispatch> word = Start(AppKind::Word);
  Click(Popup(word.get()).get(), 1);  // connect
  ASSERT_TRUE(connected_);
  ComPtr<designers::WordDesigner> d = WordOf();
  officecore::Process().bInPdmProcess = true;  // as the core opens it
  Call(static_cast<office::Object*>(d.get()), L"OpenFile", {1L, path.c_str(), false});
  officecore::Process().bInPdmProcess = false;
  EXPECT_TRUE(mGlobals::IsReadOnly(path));
  ComPtr<IDispatch> doc = GetObj(word.get(), L"ActiveDocument");
  EXPECT_TRUE(Bool(Get(doc.get(), L"ReadOnly")));
  EXPECT_TRUE(Bool(Get(doc.get(), L"Saved")));
  // The view type was never set: print layout.
  EXPECT_EQ(Long(Get(GetObj(GetObj(word.get(), L"ActiveWindow").get(), L"View").get(), L"Type")), 3);
  // The core's call after the open: the read-only masks.
  Call(static_cast<office::Object*>(d.get()), L"objWordApplication_DocumentChange");
  EXPECT_EQ(MenuEnabled(word.get()), designers::kMenuReadOnly);
  EXPECT_EQ(d->DocCount(), 1);
  // A second, writable document raises the count and applies the role's masks.
  Call(GetObj(word.get(), L"Documents").get(), L"Add");
  EXPECT_EQ(d->DocCount(), 2);
  EXPECT_EQ(MenuEnabled(word.get()), L"0111111111111111111111");
  // Closing one only lowers the count (the viewed one left active shows the read-only masks);
  // closing the last shows the no-document masks.
  Call(GetObj(word.get(), L"ActiveDocument").get(), L"Close", {false});
  EXPECT_EQ(d->DocCount(), 1);
  EXPECT_EQ(MenuEnabled(word.get()), designers::kMenuReadOnly);
  Call(GetObj(word.get(), L"ActiveDocument").get(), L"Close", {false});
  EXPECT_EQ(MenuEnabled(word.get()), L"0100010000000000000111");
  SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Documents, EventsKeepQuietWhileTheCoreWorks) {
  const std::wstring path = MakeFile("opened.xls");
  ComPtr<IDispatch> word = Start(AppKind::Word);
  ComPtr<IDispatch> excel = Start(AppKind::Excel);
  const std::size_t asked = host_->calls.size();
  officecore::Process().bInPdmProcess = true;
  Call(GetObj(word.get(), L"Documents").get(), L"Add");
  Call(GetObj(excel.get(), L"Workbooks").get(), L"Open", {path.c_str()});
  officecore::Process().bInPdmProcess = false;
  for (std::size_t i = asked; i < host_->calls.size(); ++i)
    EXPECT_NE(host_->calls[i], L"IIsConnected") << "an event handler asked the host";
  EXPECT_EQ(WordOf()->DocCount(), 0);
  // The workbook's open recalculated nonetheless.
  EXPECT_EQ(office::Native<office::ExcelApplication>(excel.get())->Calculations(), 1);
}

// An Excel made by automation, invisible, never loaded the designer: opening a workbook there
// recalculates nothing and sets no bars.
TEST_F(Documents, AnInvisibleExcelRunsNoHandler) {
  const std::wstring path = MakeFile("hidden.xls");
  ComPtr<IDispatch> excel;
  ASSERT_EQ(office::GetObject(L"", L"Excel.Application", excel.put()), S_OK);
  ASSERT_FALSE(Bool(Get(excel.get(), L"Visible")));
  Call(GetObj(excel.get(), L"Workbooks").get(), L"Open", {path.c_str()});
  EXPECT_EQ(office::Native<office::ExcelApplication>(excel.get())->Calculations(), 0);
  EXPECT_FALSE(ExcelOf());
  EXPECT_FALSE(Popup(excel.get()));
  Call(GetObj(excel.get(), L"ActiveWorkbook").get(), L"Close", {false});
  Call(excel.get(), L"Quit");
}

TEST_F(Documents, ExcelWindowsAndClosingWorkbooks) {
  const std::wstring path = MakeFile("viewed.xls");
  ComPtr<IDispatch> excel = Start(AppKind::Excel);
  Click(Popup(excel.get()).get(), 1);
  ComPtr<designers::ExcelDesigner> d = ExcelOf();
  EXPECT_EQ(d->WindowStateKept(), 0);
  Put(excel.get(), L"WindowState", -4137L);
  const bool ask = Bool(Get(excel.get(), L"AskToUpdateLinks"));
  Call(static_cast<office::Object*>(d.get()), L"OpenFile", {1L, path.c_str(), false});
  // No command kept a window state: normal.
  EXPECT_EQ(Long(Get(excel.get(), L"WindowState")), -4143);
  EXPECT_EQ(Bool(Get(excel.get(), L"AskToUpdateLinks")), ask);
  EXPECT_TRUE(mGlobals::IsReadOnly(path));
  ComPtr<IDispatch> book = GetObj(excel.get(), L"ActiveWorkbook");
  EXPECT_TRUE(Bool(Get(book.get(), L"ReadOnly")));
  // Activated while connected: the read-only masks.
  Call(static_cast<office::Object*>(d.get()), L"objExcelApplication_WindowActivate",
       {_variant_t(book.get()), _variant_t(GetObj(excel.get(), L"ActiveWindow").get())});
  EXPECT_EQ(MenuEnabled(excel.get()), designers::kMenuReadOnly);
  // A writable workbook activated: the role's masks (the connect kept them though no workbook was
  // open then). Closing it leaves the read-only one active; closing the last shows the
  // no-document masks.
  ComPtr<IDispatch> second = Obj(Call(GetObj(excel.get(), L"Workbooks").get(), L"Add"));
  EXPECT_EQ(MenuEnabled(excel.get()), L"0111111111111111111111");
  Call(second.get(), L"Close", {false});
  EXPECT_EQ(MenuEnabled(excel.get()), designers::kMenuReadOnly);
  Call(GetObj(excel.get(), L"ActiveWorkbook").get(), L"Close", {false});
  EXPECT_EQ(MenuEnabled(excel.get()), L"0100010000000000000111");
  SetFileAttributes(path, FILE_ATTRIBUTE_NORMAL);
}

// An open action beyond open, view and check-out (3, a major check-out) opens the file writable and
// unchanged, as an open does, in Word and Excel alike.
TEST_F(Documents, AMajorCheckOutOpensTheFileAsAnOpenDoes) {
  const std::wstring doc = MakeFile("major.doc");
  const std::wstring book = MakeFile("major.xls");
  ComPtr<IDispatch> word = Start(AppKind::Word);
  ComPtr<IDispatch> excel = Start(AppKind::Excel);
  struct Case {
    const char* name;
    office::Object* designer;
    IDispatch* app;
    std::wstring path;
    const wchar_t* active;
  } cases[] = {
      {"Word", static_cast<office::Object*>(WordOf().get()), word.get(), doc, L"ActiveDocument"},
      {"Excel", static_cast<office::Object*>(ExcelOf().get()), excel.get(), book, L"ActiveWorkbook"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call(c.designer, L"OpenFile", {3L, c.path.c_str(), false});
    EXPECT_FALSE(mGlobals::IsReadOnly(c.path));
    ComPtr<IDispatch> opened = GetObj(c.app, c.active);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Text(Get(opened.get(), L"FullName")), c.path);
    EXPECT_FALSE(Bool(Get(opened.get(), L"ReadOnly")));
    EXPECT_TRUE(Bool(Get(opened.get(), L"Saved")));
    Call(opened.get(), L"Close", {false});
  }
  EXPECT_TRUE(Script().Shown().empty());
}

TEST_F(Documents, AFileTheApplicationRefusesIsShownAndStaysOnDisk) {
  WriteText(Work("broken.xls"), officetest::BrokenWorkbookBytes());
  WriteText(Work("broken.doc"), "not a document");
  ComPtr<IDispatch> excel = Start(AppKind::Excel);
  ComPtr<IDispatch> word = Start(AppKind::Word);
  Put(excel.get(), L"AskToUpdateLinks", false);
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK)).Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  Call(static_cast<office::Object*>(ExcelOf().get()), L"OpenFile", {0L, WorkW("broken.xls").c_str(), false});
  Call(static_cast<office::Object*>(WordOf().get()), L"OpenFile", {0L, WorkW("broken.doc").c_str(), false});
  EXPECT_FALSE(Bool(Get(excel.get(), L"AskToUpdateLinks")));  // given back on the failing way out too
  EXPECT_EQ(Script().PendingSteps(), 0u);
  EXPECT_TRUE(fs::exists(Work("broken.xls")));
  EXPECT_TRUE(fs::exists(Work("broken.doc")));
}

}  // namespace documents_test
}  // namespace

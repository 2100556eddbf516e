// What the add-in core asks of the designers, with the real ones: the host's open request served
// by the loaded designer, and headers written into documents by designers made fresh.
#include "Interfaces/Hubrelay.h"
#include "Lanternhost/LinkScanners.h"
#include "Lanternplug/Core/PdmDocHeader.h"
#include "Lanternplug/testsupport/DesignerTest.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Win/File.h"

namespace {
namespace contract_test {

using namespace designertest;
using office::AppKind;

// Wraps the strings in one variant list, the form in which the host calls below take their paths
// and their headers.
_variant_t List(const std::vector<std::wstring>& items) { return testarrays::MakeList(0, items, VT_VARIANT); }

// A released, non-editable header that differs only in its dataset name, so each test can check
// that a designer stored the exact header it was sent.
std::wstring HeaderFor(const std::wstring& name) {
  return L"<PdmDocHeader><EDITABLE>0</EDITABLE><DOC><DOC_KEY>D-1</DOC_KEY><REVISION>A</REVISION>"
         L"<STATUS>RELEASED</STATUS></DOC><DATASET><DSET_NAME>" +
         name + L"</DSET_NAME></DATASET></PdmDocHeader>";
}

class Contract : public DesignerTest {
 protected:
  // Runs the fixture against the real host instead of a test one.
  bool RealHost() const override { return true; }
  // Makes an empty Word or Excel document, chosen by the ".xls" extension, saves it under the work
  // folder and quits the application, so the file is closed before a test opens it. The wide path
  // is returned for comparison with FullName.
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
  // Reads the header back through the host's link scanner, with no Office application involved.
  // The markers "(no scanner)" and "(none)" make a failed comparison show why nothing was read.
  static std::wstring Scanned(const std::wstring& path) {
    std::unique_ptr<lanternhost::LinkScanner> scanner = lanternhost::mUtils::CreateLinkScanner(path);
    if (!scanner) return L"(no scanner)";
    std::vector<std::wstring> headers, templates;
    std::wstring status;
    scanner->ChkIsLinkedFiles(path, &headers, &templates, &status);
    return headers.empty() ? L"(none)" : headers.front();
  }
};

TEST_F(Contract, TheHostsOpenRequestIsServedByTheLoadedWordDesigner) {
  const std::wstring doc = MakeFile("viewed.doc");
  ComPtr<IDispatch> word = Start(AppKind::Word);
  ASSERT_TRUE(WordOf());
  mConnections::VixOffice();
  ComPtr<_CMain> host = SharedHost();
  ASSERT_TRUE(host);
  // QUERY_VIEW is expected to open the document read-only, with the header stored in it.
  ASSERT_EQ(host->CallApp2OpenFile(QUERY_VIEW, List({doc}), List({HeaderFor(L"viewed.doc")})), S_OK);
  // The in-process flag must be cleared once the request returns.
  EXPECT_FALSE(officecore::Process().bInPdmProcess);
  ComPtr<IDispatch> opened = GetObj(word.get(), L"ActiveDocument");
  EXPECT_EQ(Text(Get(opened.get(), L"FullName")), doc);
  EXPECT_TRUE(Bool(Get(opened.get(), L"ReadOnly")));
  EXPECT_TRUE(mGlobals::IsReadOnly(doc));
  EXPECT_EQ(Text(WordOf()->GetPdmDocHeader(opened.get())), HeaderFor(L"viewed.doc"));
  // A second count would mean the document was counted twice.
  EXPECT_EQ(WordOf()->DocCount(), 1);  // the core's own DocumentChange call counted it
  // The view leaves the file read-only, so the attribute is reset to let the work folder be
  // written or removed afterwards.
  SetFileAttributes(doc, FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Contract, TheHostsOpenRequestForAWorkbookReachesTheExcelDesigner) {
  const std::wstring xls = MakeFile("plan.xls");
  ComPtr<IDispatch> excel = Start(AppKind::Excel);
  ASSERT_TRUE(ExcelOf());
  mConnections::VixOffice();
  // QUERY_OPEN is an open, not a view; the workbook must stay Saved after its header is stored.
  ASSERT_EQ(SharedHost()->CallApp2OpenFile(QUERY_OPEN, List({xls}), List({HeaderFor(L"plan.xls")})), S_OK);
  ComPtr<IDispatch> book = GetObj(excel.get(), L"ActiveWorkbook");
  EXPECT_EQ(Text(Get(book.get(), L"FullName")), xls);
  EXPECT_EQ(Text(ExcelOf()->GetPdmDocHeader(book.get())), HeaderFor(L"plan.xls"));
  EXPECT_TRUE(Bool(Get(book.get(), L"Saved")));
}

TEST_F(Contract, FreshDesignersWriteHeadersIntoClosedDocuments) {
  const std::wstring doc = MakeFile("a.doc");
  const std::wstring xls = MakeFile("b.xls");
  std::wstring status;
  // A Word document and an Excel workbook share one call, with each header paired to its path by
  // position.
  officecore::WritePdmDocHeaderToDoc(List({doc, xls}), List({HeaderFor(L"a.doc"), HeaderFor(L"b.xls")}), true, true,
                                     L"", status);
  EXPECT_EQ(status, L"OK");
  EXPECT_EQ(Scanned(doc), HeaderFor(L"a.doc"));
  EXPECT_EQ(Scanned(xls), HeaderFor(L"b.xls"));
  EXPECT_FALSE(officecore::Process().bInPdmProcess);
}

TEST_F(Contract, TheHostsOpenRequestForAPresentationReachesThePowerPointDesigner) {
  const fs::path p = Work("deck.ppt");
  fs::create_directories(p.parent_path());
  const std::wstring ppt = Utf8ToWide(p.string());
  ComPtr<IDispatch> app = Start(AppKind::PowerPoint);
  // PowerPoint's file is made in the started application itself, and only its presentation is
  // closed, so PowerPoint stays running for the open request.
  Call(Obj(Call(GetObj(app.get(), L"Presentations").get(), L"Add")).get(), L"SaveAs", {ppt.c_str()});
  Call(GetObj(app.get(), L"ActivePresentation").get(), L"Close");
  ASSERT_TRUE(mApplRegistration::GetPowerPointDesigner());
  mConnections::VixOffice();
  ASSERT_EQ(SharedHost()->CallApp2OpenFile(QUERY_VIEW, List({ppt}), List({HeaderFor(L"deck.ppt")})), S_OK);
  EXPECT_FALSE(officecore::Process().bInPdmProcess);
  ComPtr<IDispatch> opened = GetObj(app.get(), L"ActivePresentation");
  EXPECT_EQ(Text(Get(opened.get(), L"FullName")), ppt);
  EXPECT_TRUE(Bool(Get(opened.get(), L"ReadOnly")));
  EXPECT_TRUE(Bool(Get(opened.get(), L"Saved")));
  // Exactly one presentation means the request opened the file once and made no extra one.
  EXPECT_EQ(Long(Get(GetObj(app.get(), L"Presentations").get(), L"Count")), 1);
  Call(opened.get(), L"Close");
  SetFileAttributes(ppt, FILE_ATTRIBUTE_NORMAL);
  // Written with no PowerPoint running (the core opens the file in one of its own): the host's
  // scanner reads the header.
  Call(app.get(), L"Quit");
  // With PowerPoint quit, no PowerPoint designer is registered, so the write must work with no
  // designer loaded.
  ASSERT_FALSE(mApplRegistration::GetPowerPointDesigner());
  std::wstring status;
  officecore::WritePdmDocHeaderToDoc(List({ppt}), List({HeaderFor(L"again.ppt")}), true, true, L"", status);
  EXPECT_EQ(status, L"OK");
  EXPECT_EQ(Scanned(ppt), HeaderFor(L"again.ppt"));
}

}  // namespace contract_test
}  // namespace

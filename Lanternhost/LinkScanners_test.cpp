// The link scanners and mUtils: the file-name functions and format tables, the kinds of shape each
// scanner counts as linked, Excel's link sources, its "ask to update links" setting and the saved
// mark of the workbooks it opens.
#include "Lanternhost/testsupport/RegistrationTest.h"
#include "Platform/Office/Package.h"

namespace {
namespace link_scanners_test {

using namespace lanternhost;
using hosttest::DocumentsTest;
using hosttest::Put;

// Each case gives a path and what every mUtils name function should answer for it; the answers
// show that the extension is whatever follows the last dot, even across a backslash
// ("C:\d.x\README" gives "x\readme"), and that a path with no dot gives its whole text
// lower-cased.
TEST(mUtils, FileNamesAndFormatTables) {
  struct Case {
    const wchar_t* path;
    const wchar_t* extension;
    bool office, officeWithMsg;
    const wchar_t *format, *appType, *origin;
  };
  // Office extensions are matched whole, so "docx" is plain text; "msg" counts only when asked for
  // with `withMsg`; BMP keeps its own format name, but it still gets "<NO VALUE>" for the
  // application type and origin, like every kind that is not Office.
  const Case cases[] = {
      {L"C:\\d\\a.doc", L"doc", true, true, L"MS Word", L"MS Word", L"MSWord"},
      {L"C:\\d\\A.DOT", L"dot", true, true, L"MS Word", L"MS Word", L"MSWord"},
      {L"C:\\d\\b.Xls", L"xls", true, true, L"MS Excel", L"MS Excel", L"MSExcel"},
      {L"C:\\d\\b.xlt", L"xlt", true, true, L"MS Excel", L"MS Excel", L"MSExcel"},
      {L"C:\\d\\c.ppt", L"ppt", true, true, L"MS PowerPoint", L"MS PowerPoint", L"MSPowerPoint"},
      {L"C:\\d\\c.PPS", L"pps", true, true, L"MS PowerPoint", L"MS PowerPoint", L"MSPowerPoint"},
      {L"C:\\d\\c.pot", L"pot", true, true, L"MS PowerPoint", L"MS PowerPoint", L"MSPowerPoint"},
      {L"C:\\d\\m.msg", L"msg", false, true, L"MS Outlook", L"MS Outlook", L"MSOutlook"},
      {L"C:\\d\\p.BMP", L"bmp", false, false, L"BMP", L"<NO VALUE>", L"<NO VALUE>"},
      {L"C:\\d\\n.txt", L"txt", false, false, L"TEXT", L"<NO VALUE>", L"<NO VALUE>"},
      {L"C:\\d\\a.docx", L"docx", false, false, L"TEXT", L"<NO VALUE>", L"<NO VALUE>"},
      {L"C:\\d.x\\README", L"x\\readme", false, false, L"TEXT", L"<NO VALUE>", L"<NO VALUE>"},
      {L"NOTES", L"notes", false, false, L"TEXT", L"<NO VALUE>", L"<NO VALUE>"},
      // A character beyond ASCII never lower-cases into an Office extension.
      {L"C:\\d\\a.D\u00D6C", L"d\u00f6c", false, false, L"TEXT", L"<NO VALUE>", L"<NO VALUE>"},
      {L"C:\\d\\b.\u0130ls", L"\u0130ls", false, false, L"TEXT", L"<NO VALUE>", L"<NO VALUE>"},
      {L"C:\\d\\c.\uFF30PT", L"\uFF50pt", false, false, L"TEXT", L"<NO VALUE>", L"<NO VALUE>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.path));
    EXPECT_EQ(mUtils::GetFileExtension(c.path), c.extension);
    EXPECT_EQ(mUtils::IsOfficeFile(c.path, false), c.office);
    EXPECT_EQ(mUtils::IsOfficeFile(c.path, true), c.officeWithMsg);
    EXPECT_EQ(mUtils::GetFormatName(c.path), c.format);
    EXPECT_EQ(mUtils::GetAppFormatType(c.path), c.appType);
    EXPECT_EQ(mUtils::GetOriginatingApplication(c.path), c.origin);
  }
  // A folder keeps its trailing backslash, so folder plus name gives back the path; without a
  // backslash the name is the whole text and the folder is empty.
  EXPECT_EQ(mUtils::GetFileName(L"C:\\d\\a.doc"), L"a.doc");
  EXPECT_EQ(mUtils::GetFileName(L"a.doc"), L"a.doc");
  EXPECT_EQ(mUtils::GetFileFolder(L"C:\\d\\a.doc"), L"C:\\d\\");
  EXPECT_EQ(mUtils::GetFileFolder(L"a.doc"), L"");

  // Project plans count only in the program named exactly "Lanternhost".
  for (const auto& [program, project] : {std::pair{L"Lanternhost", true}, {L"Lanternplug", false}, {L"LANTERNHOST", false}}) {
    // The program name is compared exactly, so "LANTERNHOST" does not count. The path "plan.MPP"
    // at the next lines checks that the extension is lower-cased before that comparison.
    SCOPED_TRACE(WideToUtf8(program));
    SetHostProgramNameForTesting(std::wstring(program));
    EXPECT_EQ(mUtils::IsOfficeFile(L"C:\\d\\plan.MPP", false), project);
    EXPECT_EQ(mUtils::GetFormatName(L"C:\\d\\plan.mpp"), project ? L"MS Project" : L"TEXT");
    EXPECT_EQ(mUtils::GetAppFormatType(L"C:\\d\\plan.mpp"), project ? L"MS Project" : L"<NO VALUE>");
    EXPECT_EQ(mUtils::GetOriginatingApplication(L"C:\\d\\plan.mpp"), project ? L"MSProject" : L"<NO VALUE>");
  }
  // Clears the name set in the loop, so that it does not carry over into later tests.
  SetHostProgramNameForTesting(std::nullopt);
}

// Both tables compare paths exactly, and a link has a direction. Both refuse an entry once they
// hold kMaxTableEntries.
TEST(mUtils, TablesFindPathsAndLinksExactly) {
  FileTable files;
  LinkTable links;
  EXPECT_TRUE(files.Add(0, L"C:\\a.doc"));
  EXPECT_TRUE(files.Add(2, L"C:\\b.xls"));
  EXPECT_TRUE(mUtils::IsInFileList(L"C:\\b.xls", files));
  // A difference in case alone is a different path.
  EXPECT_FALSE(mUtils::IsInFileList(L"C:\\B.XLS", files));
  EXPECT_EQ(mUtils::GetFileLevel(L"C:\\b.xls", files), 2);
  // A missing path gives level 0, the same answer as a file added at level 0, so the level cannot
  // tell whether a path is present.
  EXPECT_EQ(mUtils::GetFileLevel(L"C:\\c.xls", files), 0);
  EXPECT_TRUE(links.Add(L"C:\\a.doc", L"C:\\b.xls"));
  EXPECT_TRUE(mUtils::IsInLinkList(L"C:\\a.doc", L"C:\\b.xls", links));
  // The reversed pair is a different link.
  EXPECT_FALSE(mUtils::IsInLinkList(L"C:\\b.xls", L"C:\\a.doc", links));
  // The parent and child never run into each other.
  EXPECT_FALSE(mUtils::IsInLinkList(L"C:\\a.docC:", L"\\b.xls", links));

  // Adding 32,767 distinct paths fills the table without overflowing it; only the refused one
  // after that sets the mark, and the count stays at the limit.
  FileTable full;
  for (std::size_t i = 0; i < kMaxTableEntries; ++i) ASSERT_TRUE(full.Add(1, std::to_wstring(i)));
  EXPECT_FALSE(full.Overflowed());
  EXPECT_FALSE(full.Add(1, L"one more"));
  EXPECT_TRUE(full.Overflowed());
  EXPECT_EQ(full.Count(), kMaxTableEntries);

  // Adding when new: a known path or link is found in a full table, a new one overflows it.
  FileTable once;
  LinkTable linksOnce;
  // Both tables are filled to the limit through AddIfNew, the link table with links from "P" to
  // each number.
  for (std::size_t i = 0; i < kMaxTableEntries; ++i) {
    ASSERT_TRUE(once.AddIfNew(1, std::to_wstring(i)));
    ASSERT_TRUE(linksOnce.AddIfNew(L"P", std::to_wstring(i)));
  }
  // In a full table, a known path is found and not added: the call succeeds, the table does not
  // overflow, and the level 3 given here is dropped.
  EXPECT_TRUE(once.AddIfNew(3, L"7"));
  EXPECT_EQ(once.Level(L"7"), 1);  // the first column of a path keeps its level
  EXPECT_TRUE(linksOnce.AddIfNew(L"P", L"7"));
  EXPECT_FALSE(once.Overflowed() || linksOnce.Overflowed());
  EXPECT_FALSE(once.AddIfNew(1, L"one more"));
  // Both ends are already known paths, but "7" to "P" is a new link in the other direction, so it
  // needs a new entry and overflows the full table.
  EXPECT_FALSE(linksOnce.AddIfNew(L"7", L"P"));
  EXPECT_TRUE(once.Overflowed() && linksOnce.Overflowed());
  EXPECT_EQ(once.Count(), kMaxTableEntries);
  EXPECT_EQ(linksOnce.Count(), kMaxTableEntries);
}

// The link table keeps every end's path once, among the others in blocks (a path longer than a
// block in one of its own), with the file-table column it was given; room made ahead changes
// nothing of what the tables hold. A registration path is the path itself until one that differs
// is given.
TEST(mUtils, TablesKeepEveryPathAndColumnWhateverTheirLengthsAndRoom) {
  // The whole scenario runs twice, once letting the tables grow and once reserving room for 3000
  // more first; every check below must hold the same way both times.
  for (const bool reserved : {false, true}) {
    SCOPED_TRACE(reserved ? "room made ahead" : "grown");
    FileTable files;
    LinkTable links;
    const std::wstring parent = L"C:\\d\\parent.doc";
    // The parent takes column 0, which is why each link below is given parent column 0 and why the
    // checks expect 0 back.
    ASSERT_TRUE(files.AddIfNew(0, parent));
    if (reserved) {
      files.Reserve(3000);
      links.Reserve(3000);
    }
    std::vector<std::wstring> children;
    for (int i = 0; i < 3000; ++i) {
      // Short paths, one longer than a whole block, one of the block's size, an empty one.
      std::wstring child = i == 500    ? L"C:\\" + std::wstring(20000, L'x') + L".txt"
                           : i == 1000 ? std::wstring(16384, L'y')
                           : i == 1500 ? std::wstring()
                                       : L"C:\\d\\child" + std::to_wstring(i) + (i % 3 ? L".txt" : L".xls");
      // AddIfNew reports the column of the new path, and the next line checks that it is the same
      // column Find returns.
      std::uint32_t column = TextIndex::kNone;
      ASSERT_TRUE(files.AddIfNew(1, child, &column));
      EXPECT_EQ(column, files.Find(child));
      ASSERT_TRUE(links.AddIfNew(parent, child, 0, column));
      children.push_back(std::move(child));
    }
    ASSERT_EQ(links.Count(), children.size());
    // The links come back in the order they were added, and each end returns its exact path,
    // including the 20,000-character one and the empty one.
    for (std::size_t i = 0; i < children.size(); ++i) {
      const LinkEntry& link = links.Links()[i];
      EXPECT_EQ(links.Path(link.parent), parent);
      ASSERT_EQ(links.Path(link.child), children[i]) << i;
      EXPECT_EQ(links.Column(link.child), files.Find(children[i]));
      EXPECT_EQ(links.Column(link.parent), 0u);
      // Only the ".xls" children count as Office, and the odd children do not. For i = 3 the child
      // is "child3.xls", which counts; for i = 4 it is "child4.txt", which does not. Child 1500
      // would have been ".xls" (1500 % 3 is 0) but is empty instead, so it is left out; children
      // 500 and 1000 are not ".xls" either.
      EXPECT_EQ(files.IsOffice(files.Find(children[i]), true), i % 3 == 0 && i != 500 && i != 1000 && i != 1500);
      EXPECT_TRUE(links.Contains(parent, children[i]));
    }
    // A link given no columns keeps the ones its ends have; a new end has none.
    ASSERT_TRUE(links.AddIfNew(L"C:\\d\\other.doc", children[7]));
    EXPECT_EQ(links.Column(links.Links().back().child), files.Find(children[7]));
    EXPECT_EQ(links.Column(links.Links().back().parent), TextIndex::kNone);
    // A child under more parents: each link is listed once, and found.
    const std::size_t count = links.Count();
    // "other.doc" was linked just above and appears twice here, so of these three calls only
    // "third.doc" adds a link.
    for (const wchar_t* other : {L"C:\\d\\other.doc", L"C:\\d\\third.doc", L"C:\\d\\other.doc"})
      ASSERT_TRUE(links.AddIfNew(other, children[7]));
    EXPECT_EQ(links.Count(), count + 1);
    // The first parent of children[7] is held with the child's end and not in the pair set, and it
    // is still found as already listed.
    EXPECT_TRUE(links.AddIfNew(parent, children[7]));
    EXPECT_EQ(links.Count(), count + 1);
    for (const wchar_t* linked : {L"C:\\d\\other.doc", L"C:\\d\\third.doc"}) {
      EXPECT_TRUE(links.Contains(linked, children[7]));
      EXPECT_FALSE(links.Contains(linked, children[8]));
      // A child is never its parent's parent: the reversed pair is not found.
      EXPECT_FALSE(links.Contains(children[7], linked));
    }

    // Column 1 is the first child (column 0 is the parent). Its registration path is its own path
    // until a different one is set. Setting it back to the path itself reads as the path again.
    EXPECT_EQ(files.RegistrationPath(1), children[0]);
    files.SetRegistrationPath(1, L"C:\\d\\PI_child0.txt");
    EXPECT_EQ(files.RegistrationPath(1), L"C:\\d\\PI_child0.txt");
    EXPECT_EQ(files.RegistrationPath(2), children[1]);
    files.SetRegistrationPath(1, children[0]);
    EXPECT_EQ(files.RegistrationPath(1), children[0]);
  }
}

// For "=Package|'C:\d\x|y.bin'!''", the last "|" falls inside the path, so the text between it and
// the last "!" is "y.bin'"; dropping the trailing quote gives "y.bin". Without a "|", the whole
// text is kept, "!" included, with one quote taken off each end.
TEST(CExcel, ParseLinkSource) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"Excel.Sheet.8|'C:\\d\\b.xls'!Sheet1", L"C:\\d\\b.xls"},
      {L"Word.Document.8|C:\\d\\a.doc!_1234", L"C:\\d\\a.doc"},
      {L"=Package|'C:\\d\\x|y.bin'!''", L"y.bin"},  // the last "|" counts
      {L"Package|C:\\d\\no-item.bin", L"C:\\d\\no-item.bin"},
      {L"'C:\\d\\plain.bin'", L"C:\\d\\plain.bin"},
      {L"C:\\d\\a!b.bin", L"C:\\d\\a!b.bin"},
      {L"''", L""},
      {L"", L""},
  };
  for (const auto& [source, path] : cases) EXPECT_EQ(CExcel::ParseLinkSource(source), path) << WideToUtf8(source);
}

// The fixture builds documents from parts and reads back what one scan of a document appends.
class Scanners : public DocumentsTest {
 protected:
  struct Found {
    bool linked = false;
    std::wstring checkStatus, addStatus;
    std::vector<std::wstring> headers, templates, files, links;
  };
  // One visit of the file as the walk makes it.
  Found Scan(const std::wstring& path) {
    Found f;
    // When the document cannot be opened, no scanner comes back, and the Found stays at its
    // defaults: not linked, empty statuses and lists.
    std::unique_ptr<LinkScanner> scanner = mUtils::CreateLinkScanner(path);
    if (!scanner) return f;
    f.linked = scanner->ChkIsLinkedFiles(path, &f.headers, &f.templates, &f.checkStatus);
    FileTable files;
    LinkTable links;
    // The document itself goes in at level 0 before the scan, as a walk would add it; it is then
    // left out of `files` below, so only linked files show, each written as "name@level".
    files.Add(0, path);
    // Linked files are added at level 1, one below the document.
    scanner->AddLinkedFilesAndLinksToArrays(1, path, &files, &links, &f.addStatus);
    for (const FileEntry& e : files.Files())
      if (e.path != path) f.files.push_back(mUtils::GetFileName(e.path) + L"@" + std::to_wstring(e.level));
    // Each link is written as "parent name>child name", read back through the link table's end
    // numbers.
    for (const LinkEntry& l : links.Links())
      f.links.push_back(mUtils::GetFileName(std::wstring(links.Path(l.parent))) + L">" +
                        mUtils::GetFileName(std::wstring(links.Path(l.child))));
    return f;
  }
};

TEST_F(Scanners, WhatEachScannerCountsAsLinked) {
  // Writes the target files that the documents below link to or embed.
  for (const wchar_t* name : {L"a.doc", L"b.xls", L"pic.bmp", L"clip.avi", L"blob.bin"}) Plain(Doc(name), "BMxx");
  struct Case {
    const char* name;
    const wchar_t* document;
    std::vector<std::pair<std::wstring, Put>> parts;
    bool linked;
    std::vector<std::wstring> files;
  };
  // Embedded objects, and Word's inline linked picture, make a document count as not linked and
  // list nothing. PowerPoint's linked picture and linked media are listed. In the case "one file
  // twice", b.xls is listed once, and files come in the order they first appear.
  const Case cases[] = {
      {"word floating link (10)", L"w1.doc", {{Doc(L"b.xls"), Put::WordFloatingLink}}, true, {L"b.xls@1"}},
      {"word inline link (2)", L"w2.doc", {{Doc(L"b.xls"), Put::WordInlineLink}}, true, {L"b.xls@1"}},
      {"word floating embedded (7)", L"w3.doc", {{Doc(L"blob.bin"), Put::WordFloatingEmbedded}}, false, {}},
      {"word inline embedded (1)", L"w4.doc", {{Doc(L"blob.bin"), Put::WordInlineEmbedded}}, false, {}},
      {"word inline linked picture (4)", L"w5.doc", {{Doc(L"pic.bmp"), Put::WordInlinePicture}}, false, {}},
      {"word both kinds, one file twice", L"w6.doc",
       {{Doc(L"b.xls"), Put::WordFloatingLink}, {Doc(L"b.xls"), Put::WordInlineLink}, {Doc(L"a.doc"), Put::WordInlineLink}},
       true, {L"b.xls@1", L"a.doc@1"}},
      {"excel link on a sheet (10)", L"e1.xls", {{Doc(L"a.doc"), Put::ExcelLink}}, true, {L"a.doc@1"}},
      {"excel link on a chart sheet", L"e2.xls", {{Doc(L"blob.bin"), Put::ExcelChartLink}}, true, {L"blob.bin@1"}},
      {"excel embedded (7)", L"e3.xls", {{Doc(L"blob.bin"), Put::ExcelEmbedded}}, false, {}},
      {"powerpoint linked object (10)", L"p1.ppt", {{Doc(L"b.xls"), Put::PptOleLink}}, true, {L"b.xls@1"}},
      {"powerpoint linked picture (11)", L"p2.ppt", {{Doc(L"pic.bmp"), Put::PptPictureLink}}, true, {L"pic.bmp@1"}},
      {"powerpoint linked media (16)", L"p3.ppt", {{Doc(L"clip.avi"), Put::PptMediaLink}}, true, {L"clip.avi@1"}},
      {"powerpoint picture (13)", L"p4.ppt", {{Doc(L"pic.bmp"), Put::PptPictureEmbedded}}, false, {}},
      {"nothing", L"w7.doc", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = Doc(c.document);
    const std::wstring ext = mUtils::GetFileExtension(path);
    // Each document is built by the helper for its extension; only Word takes a template, here
    // "Report".
    if (ext == L"doc") Word(path, L"<H/>", L"Report", c.parts);
    if (ext == L"xls") Excel(path, L"<H/>", c.parts);
    if (ext == L"ppt") PowerPoint(path, L"<H/>", c.parts);
    Found f = Scan(path);
    EXPECT_EQ(f.checkStatus, L"OK");
    EXPECT_EQ(f.addStatus, L"OK");
    EXPECT_EQ(f.linked, c.linked);
    EXPECT_EQ(f.headers, std::vector<std::wstring>{L"<H/>"});
    EXPECT_EQ(f.files, c.files);
    // Each file is linked from the document alone, so there is one link for every listed file.
    EXPECT_EQ(f.links.size(), c.files.size());
  }
}

// Excel and PowerPoint list the links of every sheet and every slide, in order, each linked file
// and link once however often it is linked, with more links than the tables first had room for.
TEST_F(Scanners, ExcelAndPowerPointListTheLinksOfEverySheetAndSlideOnceInOrder) {
  // Every fourth name is ".doc" and the rest are ".txt": f0.doc, f1.txt, f2.txt, f3.txt, f4.doc.
  auto name = [](int i) { return L"f" + std::to_wstring(i) + (i % 4 ? L".txt" : L".doc"); };
  for (int i = 0; i < 60; ++i) Plain(Doc(name(i)));
  Plain(Doc(L"blob.bin"));
  Plain(Doc(L"pic.bmp"), "BMxx");
  std::vector<std::wstring> expected;
  // Each of the 60 files is expected once, in index order, at level 1, however often it is linked.
  for (int i = 0; i < 60; ++i) expected.push_back(name(i) + L"@1");

  // Excel: 40 links (and an embedded object) on the first sheet, then chart sheets linking the
  // other 20, and again three files of the first sheet.
  std::vector<std::pair<std::wstring, Put>> cells;
  for (int i = 0; i < 40; ++i) {
    cells.emplace_back(Doc(name(i)), Put::ExcelLink);
    // The embedded object placed after link 17 must not appear in the list.
    if (i == 17) cells.emplace_back(Doc(L"blob.bin"), Put::ExcelEmbedded);
  }
  for (int i = 40; i < 60; ++i) cells.emplace_back(Doc(name(i)), Put::ExcelChartLink);
  // Files 3, 0 and 39 are linked again on a chart sheet; since they are already listed, they must
  // not appear again.
  for (int i : {3, 0, 39}) cells.emplace_back(Doc(name(i)), Put::ExcelChartLink);
  Excel(Doc(L"many.xls"), L"<H/>", cells);

  // PowerPoint: 40 linked objects and a linked picture on the first slide, the other 20 and three
  // files again on the second.
  std::vector<std::pair<std::wstring, Put>> first;
  for (int i = 0; i < 40; ++i) {
    first.emplace_back(Doc(name(i)), Put::PptOleLink);
    // The linked picture comes right after f9, so it is expected at position 10 of the list (see
    // the insert below).
    if (i == 9) first.emplace_back(Doc(L"pic.bmp"), Put::PptPictureLink);
  }
  PowerPoint(Doc(L"many.ppt"), L"<H/>", first);
  {
    using namespace officetest;
    ComPtr<IDispatch> pres;
    // Opens the saved presentation through its moniker, to put the second slide's linked objects
    // on it.
    ASSERT_EQ(office::GetObject(Doc(L"many.ppt").c_str(), nullptr, pres.put()), S_OK);
    ComPtr<IDispatch> shapes = GetObj(GetObj(GetObj(pres, L"Slides"), L"Item", {2L}), L"Shapes");
    std::vector<int> second;
    for (int i = 40; i < 60; ++i) second.push_back(i);
    for (int i : {3, 0, 39}) second.push_back(i);
    for (int i : second)
      Call(shapes, L"AddOLEObject", {0.0, 0.0, 50.0, 50.0, L"", Doc(name(i)).c_str(), false, L"", 0L, L"", -1L});
    // Saves so that the objects added on the second slide are in the file that the scan opens.
    Call(pres, L"Save");
  }
  std::vector<std::wstring> withPicture = expected;
  withPicture.insert(withPicture.begin() + 10, L"pic.bmp@1");

  for (const auto& [file, files] : {std::pair{L"many.xls", expected}, std::pair{L"many.ppt", withPicture}}) {
    SCOPED_TRACE(WideToUtf8(file));
    Found f = Scan(Doc(file));
    EXPECT_EQ(f.addStatus, L"OK");
    EXPECT_TRUE(f.linked);
    EXPECT_EQ(f.files, files);
    ASSERT_EQ(f.links.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(f.links[i], std::wstring(file) + L">" + files[i].substr(0, files[i].find(L'@'))) << i;
  }
}

TEST_F(Scanners, HeadersAndTemplatesAsEachApplicationKeepsThem) {
  // Sets the program name so that ".mpp" counts as an Office file here and the plan gets a
  // scanner.
  SetHostProgramNameForTesting(std::wstring(L"Lanternhost"));
  // A header of more than 600 characters checks that long texts come back whole.
  const std::wstring longHeader = L"<PdmDocHeader>" + std::wstring(600, L'x') + L"</PdmDocHeader>";
  Word(Doc(L"h.doc"), longHeader, L"Drawing");
  Excel(Doc(L"h.xls"), longHeader);
  // An empty header, and no template property at all, both read as empty text.
  PowerPoint(Doc(L"h.ppt"), L"");
  Plan(Doc(L"h.mpp"), L"<Plan/>", L"Schedule");
  // Excel: another property whose name holds "PdmDocHeader" is joined; one differing in case is not.
  {
    using namespace officetest;
    ComPtr<IDispatch> book;
    ASSERT_EQ(office::GetObject(Doc(L"h.xls").c_str(), nullptr, book.put()), S_OK);
    // A second property whose name holds "PdmDocHeader" is joined after the first, in listing
    // order; "pdmdocheader_9" differs in case and is ignored.
    Call(GetObj(book, L"CustomDocumentProperties"), L"Add", {L"PdmDocHeader_extra", false, 4L, L"+tail"});
    Call(GetObj(book, L"CustomDocumentProperties"), L"Add", {L"pdmdocheader_9", false, 4L, L"ignored"});
    Call(GetObj(book, L"CustomDocumentProperties"), L"Add", {L"MappingTemplate", false, 4L, L"Sheet map"});
    Call(book, L"Save");
  }
  struct Case {
    const wchar_t* file;
    std::wstring header, mapping;
  };
  const Case cases[] = {
      {L"h.doc", longHeader, L"Drawing"},
      {L"h.xls", longHeader + L"+tail", L"Sheet map"},
      {L"h.ppt", L"", L""},
      {L"h.mpp", L"<Plan/>", L"Schedule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.file));
    // The waiting counter is reset for each case, so only the Project scan shows a wait.
    slept_ = 0;
    Found f = Scan(Doc(c.file));
    EXPECT_EQ(f.checkStatus, L"OK");
    // None of these documents holds a linked object.
    EXPECT_FALSE(f.linked);
    EXPECT_EQ(f.headers, std::vector<std::wstring>{c.header});
    EXPECT_EQ(f.templates, std::vector<std::wstring>{c.mapping});
    // Project lets a second pass before it answers.
    EXPECT_EQ(slept_, mUtils::GetFileExtension(c.file) == L"mpp" ? 1000u : 0u);
  }
}

TEST_F(Scanners, ADocumentThatCannotBeOpenedGivesNoScanner) {
  // A file that is not a valid package cannot be opened, so no scanner comes back, and the reason
  // is filled in.
  Plain(Doc(L"broken.doc"), "not a package");
  std::wstring why;
  EXPECT_EQ(mUtils::CreateLinkScanner(Doc(L"broken.doc"), &why), nullptr);
  EXPECT_FALSE(why.empty());
  // A missing workbook and a file that is not Office also give no scanner.
  EXPECT_EQ(mUtils::CreateLinkScanner(Doc(L"missing.xls"), &why), nullptr);
  EXPECT_EQ(mUtils::CreateLinkScanner(Doc(L"notes.txt"), &why), nullptr);

  // A scanner whose document went away in between says "Error" and appends nothing.
  Word(Doc(L"gone.doc"), L"<H/>", L"");
  std::unique_ptr<LinkScanner> scanner = mUtils::CreateLinkScanner(Doc(L"gone.doc"));
  ASSERT_NE(scanner, nullptr);
  // Ends the applications and deletes the file after the scanner was made, so that its next open
  // fails.
  office::EndAllApplications();
  ASSERT_TRUE(DeleteFile(Doc(L"gone.doc").c_str()));
  std::vector<std::wstring> headers, templates;
  std::wstring status;
  // The failed open gives false and "Error", and nothing is appended.
  EXPECT_FALSE(scanner->ChkIsLinkedFiles(Doc(L"gone.doc"), &headers, &templates, &status));
  EXPECT_EQ(status, L"Error");
  EXPECT_TRUE(headers.empty());
  FileTable files;
  LinkTable links;
  // Listing links fails the same way, with "Error" as its status.
  scanner->AddLinkedFilesAndLinksToArrays(1, Doc(L"gone.doc"), &files, &links, &status);
  EXPECT_EQ(status, L"Error");
}

// A linked object whose link names no file any more (its relationship is gone) is passed over; the
// scan goes on with the next object.
TEST_F(Scanners, WordAndPowerPointPassOverALinkWhosePathCannotBeRead) {
  for (const wchar_t* name : {L"a.doc", L"b.xls"}) Plain(Doc(name), "BMxx");
  Word(Doc(L"w.doc"), L"<H/>", L"", {{Doc(L"b.xls"), Put::WordFloatingLink}, {Doc(L"a.doc"), Put::WordFloatingLink}});
  PowerPoint(Doc(L"p.ppt"), L"<H/>", {{Doc(L"b.xls"), Put::PptOleLink}, {Doc(L"a.doc"), Put::PptOleLink}});
  const struct {
    const wchar_t* document;
    const char* part;
  } cases[] = {{L"w.doc", "word/document.xml"}, {L"p.ppt", "ppt/slides/slide1.xml"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.document));
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(Doc(c.document), &bytes));
    // Removes from the document part every relationship whose target names b.xls, so that link can
    // no longer name its file, and writes the package back.
    office::Package package = office::Package::Read(bytes, Doc(c.document));
    bool removed = false;
    for (const office::Relationship& rel : package.Rels(c.part)) {
      if (rel.target.find("b.xls") == std::string::npos) continue;
      package.RemoveRel(c.part, rel.id);
      removed = true;
    }
    ASSERT_TRUE(removed);
    ASSERT_TRUE(WriteFileBytes(Doc(c.document), package.Write()));
    Found f = Scan(Doc(c.document));
    EXPECT_EQ(f.checkStatus, L"OK");
    EXPECT_EQ(f.addStatus, L"OK");
    // The scan still ends with "OK" and lists only the link that kept its file.
    EXPECT_EQ(f.files, std::vector<std::wstring>{L"a.doc@1"});
    EXPECT_EQ(f.links, std::vector<std::wstring>{std::wstring(c.document) + L">a.doc"});
  }
}

TEST_F(Scanners, ExcelPutsTheUsersUpdatePromptBackAndKeepsUnsavedEdits) {
  Plain(Doc(L"blob.bin"));
  Excel(Doc(L"links.xls"), L"<H/>", {{Doc(L"blob.bin"), Put::ExcelLink}});
  Excel(Doc(L"plain.xls"), L"<H/>");
  Plain(Doc(L"broken.xls"), officetest::BrokenWorkbookBytes());
  // For each setting of the user's update prompt, and each workbook, including one that cannot be
  // opened, the setting after the scan must equal the one before it.
  for (bool ask : {true, false}) {
    for (const wchar_t* file : {L"links.xls", L"plain.xls", L"broken.xls"}) {
      SCOPED_TRACE(WideToUtf8(file) + (ask ? " asking" : " not asking"));
      office::ExcelApplication::SetAskToUpdateLinks(ask);
      Scan(Doc(file));
      EXPECT_EQ(office::ExcelApplication::AskToUpdateLinks(), ask);
    }
  }
  // Puts the prompt setting back to true for later tests.
  office::ExcelApplication::SetAskToUpdateLinks(true);

  // A workbook the scan opened is marked saved; one the user had open with unsaved changes keeps
  // its mark.
  using namespace officetest;
  // The scan leaves the workbook open in its application, so it can be reached again by its
  // moniker.
  Scan(Doc(L"links.xls"));
  ComPtr<IDispatch> book;
  ASSERT_EQ(office::GetObject(Doc(L"links.xls").c_str(), nullptr, book.put()), S_OK);
  EXPECT_TRUE(Bool(Get(book, L"Saved")));
  // Adding a property gives the open workbook an unsaved change.
  Call(GetObj(book, L"CustomDocumentProperties"), L"Add", {L"Edited", false, 4L, L"yes"});
  ASSERT_FALSE(Bool(Get(book, L"Saved")));
  // The second scan meets a workbook that already holds unsaved changes: it still lists the linked
  // file, but it must not mark the workbook saved.
  Found f = Scan(Doc(L"links.xls"));
  EXPECT_EQ(f.files, std::vector<std::wstring>{L"blob.bin@1"});
  EXPECT_FALSE(Bool(Get(book, L"Saved")));
}

}  // namespace link_scanners_test
}  // namespace

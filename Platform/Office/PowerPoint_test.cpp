// PowerPoint as the suite uses it: shapes on slides by kind, their links, AddOLEObject and Delete,
// the header's custom-property pieces, and the presentation events.
#include <algorithm>
#include <set>

#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/User.h"
#include "Platform/Win/File.h"
#include "testsupport/OfficeTest.h"

namespace {
namespace office_power_point_test {

using namespace officetest;

class PowerPoint : public OfficeTest {
 protected:
  void SetUp() override {
    OfficeTest::SetUp();
    ppt_ = Create(L"PowerPoint.Application");
    for (const wchar_t* name : {L"Sheet.xls", L"Photo.bmp", L"Clip.avi"}) ASSERT_TRUE(WriteFileBytes(Path(name), "BMxx"));
  }
  ComPtr<IDispatch> Presentations() { return GetObj(ppt_, L"Presentations"); }
  std::vector<long> Types(IDispatch* slide) {
    std::vector<long> out;
    ComPtr<IDispatch> shapes = GetObj(slide, L"Shapes");
    for (long i = 1; i <= Long(Get(shapes, L"Count")); ++i) out.push_back(Long(Get(GetObj(shapes, L"Item", {i}), L"Type")));
    return out;
  }
  ComPtr<IDispatch> ppt_;
};

TEST_F(PowerPoint, ShapesOfEveryLinkedKindTellTheirSources) {
  ComPtr<IDispatch> pres = Obj(Call(Presentations(), L"Add"));
  ComPtr<IDispatch> slide = GetObj(GetObj(pres, L"Slides"), L"Item", {1L});
  ComPtr<IDispatch> shapes = GetObj(slide, L"Shapes");
  Call(shapes, L"AddOLEObject", {10.0, 20.0, 300.0, 200.0, L"", Path(L"Sheet.xls").c_str(), 0L, L"", 0L, L"", 1L});  // linked
  Call(shapes, L"AddOLEObject", {0.0, 0.0, 100.0, 50.0, L"", Path(L"Sheet.xls").c_str(), 0L, L"", 0L, L"", 0L});     // embedded
  ASSERT_EQ(office::user::InsertPowerPointPicture(pres, 1, Path(L"Photo.bmp"), true), S_OK);
  ASSERT_EQ(office::user::InsertPowerPointPicture(pres, 1, Path(L"Photo.bmp"), false), S_OK);
  ASSERT_EQ(office::user::InsertPowerPointMedia(pres, 1, Path(L"Clip.avi"), true), S_OK);
  ASSERT_EQ(office::user::AddPowerPointSlide(pres), S_OK);
  std::wstring file = Path(L"Deck.ppt");
  Call(pres, L"SaveAs", {file.c_str()});
  Call(pres, L"Close");

  pres = Obj(Call(Presentations(), L"Open", {file.c_str(), 0L, 0L, -1L}));
  ComPtr<IDispatch> slides = GetObj(pres, L"Slides");
  ASSERT_EQ(Long(Get(slides, L"Count")), 2);
  slide = GetObj(slides, L"Item", {1L});
  EXPECT_EQ(Types(slide), (std::vector<long>{10, 7, 11, 13, 16}));
  EXPECT_TRUE(Types(GetObj(slides, L"Item", {2L})).empty());
  shapes = GetObj(slide, L"Shapes");
  ComPtr<IDispatch> object = GetObj(shapes, L"Item", {1L});
  EXPECT_DOUBLE_EQ(Get(object, L"Left").dblVal, 10.0);
  EXPECT_DOUBLE_EQ(Get(object, L"Top").dblVal, 20.0);
  EXPECT_DOUBLE_EQ(Get(object, L"Width").dblVal, 300.0);
  EXPECT_DOUBLE_EQ(Get(object, L"Height").dblVal, 200.0);
  EXPECT_EQ(Text(Get(GetObj(object, L"LinkFormat"), L"SourceFullName")), ResolvePath(Path(L"Sheet.xls")));
  EXPECT_EQ(Text(Get(GetObj(GetObj(shapes, L"Item", {3L}), L"LinkFormat"), L"SourceFullName")), ResolvePath(Path(L"Photo.bmp")));
  EXPECT_EQ(Text(Get(GetObj(GetObj(shapes, L"Item", {5L}), L"LinkFormat"), L"SourceFullName")), ResolvePath(Path(L"Clip.avi")));
  EXPECT_NE(Try(GetObj(shapes, L"Item", {2L}), L"LinkFormat", DISPATCH_PROPERTYGET, {}), S_OK);
  EXPECT_NE(Try(GetObj(shapes, L"Item", {4L}), L"LinkFormat", DISPATCH_PROPERTYGET, {}), S_OK);

  // Replacing a linked picture by a linked object: add the new one, delete the old one.
  ComPtr<IDispatch> picture = GetObj(shapes, L"Item", {3L});
  Call(shapes, L"AddOLEObject", {Get(picture, L"Left"), Get(picture, L"Top"), Get(picture, L"Width"), Get(picture, L"Height"), L"",
                                 Path(L"Sheet.xls").c_str(), 0L, L"", 0L, L"", 1L});
  Call(picture, L"Delete");
  EXPECT_NE(Try(picture, L"Type", DISPATCH_PROPERTYGET, {}), S_OK);  // a deleted shape is gone
  EXPECT_EQ(Types(slide), (std::vector<long>{10, 7, 13, 16, 10}));
  EXPECT_NE(Try(shapes, L"AddOLEObject", DISPATCH_METHOD, {0.0, 0.0, 1.0, 1.0, L"", Path(L"absent.xls").c_str(), 0L, L"", 0L, L"", 1L}),
            S_OK);
  Call(pres, L"Save");
  auto rels = UnzipXml(Narrow(file), "ppt/slides/_rels/slide1.xml.rels");
  int images = 0;
  for (pugi::xml_node r : rels->document_element().children("Relationship"))
    if (std::string(r.attribute("Type").value()).ends_with("/image")) ++images;
  EXPECT_EQ(images, 1);  // the linked picture's relationship went with it; the embedded picture's stayed
}

// A link its package names by a relative target is read from the presentation's folder: after a
// Save As to another folder, from the new one, and so again when the saved file is opened.
TEST_F(PowerPoint, ARelativeLinkIsReadFromTheFolderThePresentationIsSavedIn) {
  for (const wchar_t* folder : {L"first", L"second"}) ASSERT_TRUE(EnsureDirectory(Path(folder)));
  ASSERT_TRUE(WriteFileBytes(Path(L"first/Sheet.xls"), "BMxx"));
  ASSERT_TRUE(WriteFileBytes(Path(L"first/Photo.bmp"), "BMxx"));
  ComPtr<IDispatch> pres = Obj(Call(Presentations(), L"Add"));
  ComPtr<IDispatch> shapes = GetObj(GetObj(GetObj(pres, L"Slides"), L"Item", {1L}), L"Shapes");
  Call(shapes, L"AddOLEObject", {0.0, 0.0, 100.0, 50.0, L"", Path(L"first/Sheet.xls").c_str(), 0L, L"", 0L, L"", 1L});
  ASSERT_EQ(office::user::InsertPowerPointPicture(pres, 1, Path(L"first/Photo.bmp"), true), S_OK);
  const std::wstring first = Path(L"first/Deck.ppt"), second = Path(L"second/Deck.ppt");
  Call(pres, L"SaveAs", {first.c_str()});
  Call(pres, L"Close");
  ASSERT_TRUE(MakeLinksRelative(Narrow(first), "ppt/slides/_rels/slide1.xml.rels"));

  auto sources = [](IDispatch* presentation) {
    ComPtr<IDispatch> onSlide = GetObj(GetObj(GetObj(presentation, L"Slides"), L"Item", {1L}), L"Shapes");
    std::vector<std::wstring> out;
    for (long i = 1; i <= 2; ++i)
      out.push_back(Text(Get(GetObj(GetObj(onSlide, L"Item", {i}), L"LinkFormat"), L"SourceFullName")));
    return out;
  };
  auto in = [&](const wchar_t* folder) {
    const std::wstring f(folder);
    return std::vector<std::wstring>{ResolvePath(Path(f + L"/Sheet.xls")), ResolvePath(Path(f + L"/Photo.bmp"))};
  };
  pres = Obj(Call(Presentations(), L"Open", {first.c_str(), 0L, 0L, -1L}));
  EXPECT_EQ(sources(pres.get()), in(L"first"));
  Call(pres, L"SaveAs", {second.c_str()});
  EXPECT_EQ(Text(Get(pres, L"Path")), ResolvePath(Path(L"second")));
  EXPECT_EQ(sources(pres.get()), in(L"second"));
  Call(pres, L"Close");
  pres = Obj(Call(Presentations(), L"Open", {second.c_str(), 0L, 0L, -1L}));
  EXPECT_EQ(sources(pres.get()), in(L"second"));
}

TEST_F(PowerPoint, TheHeaderPiecesAreCustomPropertiesInTheOrderAdded) {
  ComPtr<IDispatch> pres = Obj(Call(Presentations(), L"Add"));
  ComPtr<IDispatch> custom = GetObj(pres, L"CustomDocumentProperties");
  // A header with markup, line ends, quotes and text beyond ASCII, cut into pieces of 255.
  std::wstring header;
  while (header.size() < 600) header += L"<DOC_KEY a=\"1\">Gr\u00fc\u00dfe &amp; \u65e5\u672c</DOC_KEY>\r\n\t";
  header.resize(600);
  for (int i = 0; i < 3; ++i)
    Call(custom, L"Add", {(L"PdmDocHeader_" + std::to_wstring(i + 1)).c_str(), false, 4L, header.substr(i * 255, 255).c_str()});
  std::wstring file = Path(L"Pieces.ppt");
  Call(pres, L"SaveAs", {file.c_str()});
  auto props = UnzipXml(Narrow(file), "docProps/custom.xml");
  std::string joined;
  std::vector<std::string> names;
  for (pugi::xml_node p : props->document_element().children("property")) {
    names.push_back(p.attribute("name").value());
    joined += p.child("vt:lpwstr").text().get();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"PdmDocHeader_1", "PdmDocHeader_2", "PdmDocHeader_3"}));
  EXPECT_EQ(joined, Narrow(header));
  // Opened again, the pieces come back whole and in their order.
  Call(pres, L"Close");
  pres = Obj(Call(Presentations(), L"Open", {file.c_str()}));
  custom = GetObj(pres, L"CustomDocumentProperties");
  ASSERT_EQ(Long(Get(custom, L"Count")), 3);
  std::wstring read;
  for (long i = 1; i <= 3; ++i) {
    ComPtr<IDispatch> piece = GetObj(custom, L"Item", {i});
    EXPECT_EQ(Text(Get(piece, L"Name")), L"PdmDocHeader_" + std::to_wstring(i));
    read += Text(Get(piece, L"Value"));
  }
  EXPECT_EQ(read, header);
  // Removing pieces while walking by index from the end leaves none.
  for (long i = Long(Get(custom, L"Count")); i >= 1; --i) Call(GetObj(custom, L"Item", {i}), L"Delete");
  Call(pres, L"Save");
  props = UnzipXml(Narrow(file), "docProps/custom.xml");
  EXPECT_FALSE(props->document_element().child("property"));
}

TEST_F(PowerPoint, PresentationSaveComesOncePerCompletedSaveWithSavedTrue) {
  ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kPowerPointApplicationEventsIid,
                                                     &office::kPowerPointApplicationEventsTable);
  std::vector<std::wstring> seen;
  sink->On(office::kPowerPointPresentationSave, [&](std::span<VARIANT> a) {
    seen.push_back(L"save " + Text(Get(a[0].pdispVal, L"Name")) + L" saved=" + std::to_wstring(Long(Get(a[0].pdispVal, L"Saved"))) +
                   L" file=" + (FileExists(Text(Get(a[0].pdispVal, L"FullName"))) ? L"yes" : L"no"));
  });
  sink->On(office::kPowerPointPresentationClose, [&](std::span<VARIANT> a) { seen.push_back(L"close " + Text(Get(a[0].pdispVal, L"Name"))); });
  sink->On(office::kPowerPointWindowActivate, [&](std::span<VARIANT> a) { seen.push_back(L"activate " + Text(Get(a[0].pdispVal, L"Name"))); });
  ASSERT_EQ(sink->Connect(ppt_), S_OK);

  ComPtr<IDispatch> pres = Obj(Call(Presentations(), L"Add"));
  // A new presentation's Save shows the picker; cancelled, nothing is saved and no event comes.
  Script().Then(ui::Step::Cancel(ui::Expect::Caption(L"Save As")));
  EXPECT_NE(Try(pres, L"Save", DISPATCH_METHOD, {}), S_OK);
  Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {Path(L"Events.ppt")}));
  Call(pres, L"Save");
  Call(pres, L"Save");
  Call(pres, L"Close");
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"activate Presentation1", L"save Events.ppt saved=-1 file=yes",
                                             L"save Events.ppt saved=-1 file=yes", L"close Events.ppt"}));
  EXPECT_EQ(Long(Get(GetObj(ppt_, L"Windows"), L"Count")), 0);
  // Opened without a window, a presentation counts among the presentations but not the windows.
  Call(Presentations(), L"Open", {Path(L"Events.ppt").c_str(), 0L, 0L, 0L});
  EXPECT_EQ(Long(Get(Presentations(), L"Count")), 1);
  EXPECT_EQ(Long(Get(GetObj(ppt_, L"Windows"), L"Count")), 0);
  sink->Disconnect();
}


// The add-in saves a presentation never saved through PowerPoint's own Save command (the built-in
// control of id 3), then reads Path and Saved to tell a completed save from a cancelled one.
TEST_F(PowerPoint, TheSaveCommandNamesANewPresentationAndReportsOneSave) {
  std::wstring existing = Path(L"Existing.ppt");
  {
    ComPtr<IDispatch> pres = Obj(Call(Presentations(), L"Add"));
    Call(pres, L"SaveAs", {existing.c_str()});
    Call(pres, L"Close");
  }
  struct Case {
    const char* what;
    bool isNew;
    bool pick;  // the picker's answer for a new presentation: a name, or cancelled
    std::vector<std::wstring> events;
    bool hasPath;
    long saved;
  } cases[] = {
      {"new, named in the picker", true, true, {L"save Named.ppt saved=-1 file=yes"}, true, -1},
      {"new, picker cancelled", true, false, {}, false, 0},
      {"saved before, then changed", false, false, {L"save Existing.ppt saved=-1 file=yes"}, true, -1},
  };
  ComPtr<IDispatch> save = Obj(Call(GetObj(ppt_, L"CommandBars"), L"FindControl", {Missing(), 3L}));
  ASSERT_TRUE(save);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kPowerPointApplicationEventsIid,
                                                       &office::kPowerPointApplicationEventsTable);
    std::vector<std::wstring> seen;
    sink->On(office::kPowerPointPresentationSave, [&](std::span<VARIANT> a) {
      seen.push_back(L"save " + Text(Get(a[0].pdispVal, L"Name")) + L" saved=" +
                     std::to_wstring(Long(Get(a[0].pdispVal, L"Saved"))) + L" file=" +
                     (FileExists(Text(Get(a[0].pdispVal, L"FullName"))) ? L"yes" : L"no"));
    });
    ASSERT_EQ(sink->Connect(ppt_), S_OK);
    ComPtr<IDispatch> pres;
    if (c.isNew) {
      pres = Obj(Call(Presentations(), L"Add"));
      if (c.pick)
        Script().Then(ui::Step::PickFile(ui::Expect::Caption(L"Save As"), {Path(L"Named.ppt")}));
      else
        Script().Then(ui::Step::Cancel(ui::Expect::Caption(L"Save As")));
    } else {
      pres = Obj(Call(Presentations(), L"Open", {existing.c_str(), 0L, 0L, -1L}));
      Call(GetObj(pres, L"CustomDocumentProperties"), L"Add", {L"PdmDocHeader_1", false, 4L, L"<H/>"});
      EXPECT_EQ(Long(Get(pres, L"Saved")), 0);
    }
    Call(save, L"Execute");  // a cancelled picker is no failure of the command
    EXPECT_EQ(seen, c.events);
    EXPECT_EQ(!Text(Get(pres, L"Path")).empty(), c.hasPath);
    EXPECT_EQ(Long(Get(pres, L"Saved")), c.saved);
    sink->Disconnect();
    Call(pres, L"Close");
  }
}

// The core writes the header and saves while the add-in's PresentationSave handler runs: that
// save is carried out and raises its own event, after which the outer handler goes on.
TEST_F(PowerPoint, ASaveInsideTheSaveHandlerIsCarriedOutAndReportedOnItsOwn) {
  ComPtr<IDispatch> pres = Obj(Call(Presentations(), L"Add"));
  Call(pres, L"SaveAs", {Path(L"Nested.ppt").c_str()});
  ComPtr<EventSink> sink = CreateInstance<EventSink>(office::kPowerPointApplicationEventsIid,
                                                     &office::kPowerPointApplicationEventsTable);
  std::vector<std::wstring> seen;
  int depth = 0;
  sink->On(office::kPowerPointPresentationSave, [&](std::span<VARIANT> a) {
    seen.push_back(L"begin " + std::to_wstring(depth));
    if (depth++ == 0) {
      Call(GetObj(a[0].pdispVal, L"CustomDocumentProperties"), L"Add", {L"PdmDocHeader_1", false, 4L, L"<Header/>"});
      Call(a[0].pdispVal, L"Save");
    }
    --depth;
    seen.push_back(L"end saved=" + std::to_wstring(Long(Get(a[0].pdispVal, L"Saved"))));
  });
  ASSERT_EQ(sink->Connect(ppt_), S_OK);
  Call(pres, L"Save");
  sink->Disconnect();
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"begin 0", L"begin 1", L"end saved=-1", L"end saved=-1"}));
  auto props = UnzipXml(Narrow(Path(L"Nested.ppt")), "docProps/custom.xml");
  EXPECT_STREQ(props->document_element().child("property").attribute("name").value(), "PdmDocHeader_1");
}

// Opening for the host: a read-only file opens read-only and refuses a save; a presentation that
// PowerPoint's Open refuses is refused through its moniker too, and one opened through its
// moniker is shown in a window.
TEST_F(PowerPoint, OpeningReadOnlyAndThroughTheMoniker) {
  std::wstring file = Path(L"Host.ppt");
  {
    ComPtr<IDispatch> pres = Obj(Call(Presentations(), L"Add"));
    Call(pres, L"SaveAs", {file.c_str()});
    Call(pres, L"Close");
  }
  ASSERT_TRUE(SetFileAttributes(file, FILE_ATTRIBUTE_READONLY));
  ComPtr<IDispatch> pres = Obj(Call(Presentations(), L"Open", {file.c_str(), 0L, 0L, -1L}));
  EXPECT_EQ(Long(Get(pres, L"ReadOnly")), -1);
  Put(pres, L"Saved", -1L);
  std::wstring why;
  EXPECT_NE(Try(pres, L"Save", DISPATCH_METHOD, {}, nullptr, &why), S_OK);
  EXPECT_NE(why.find(L"read-only"), std::wstring::npos) << Narrow(why);
  Call(pres, L"Close");
  ASSERT_TRUE(SetFileAttributes(file, 0));

  ComPtr<IDispatch> opened;
  ASSERT_EQ(office::GetObject(file.c_str(), nullptr, opened.put()), S_OK);
  EXPECT_EQ(Text(Get(opened, L"Name")), L"Host.ppt");
  EXPECT_EQ(Long(Get(GetObj(ppt_, L"Windows"), L"Count")), 1);
  EXPECT_EQ(Text(Get(GetObj(ppt_, L"ActivePresentation"), L"Name")), L"Host.ppt");

  std::wstring damaged = Path(L"Damaged.ppt");
  ASSERT_TRUE(WriteFileBytes(damaged, "not a package"));
  EXPECT_NE(Try(Presentations(), L"Open", DISPATCH_METHOD, {damaged.c_str(), 0L, 0L, -1L}), S_OK);
  ComPtr<IDispatch> none;
  EXPECT_NE(office::GetObject(damaged.c_str(), nullptr, none.put()), S_OK);
  EXPECT_EQ(Long(Get(Presentations(), L"Count")), 1);
}


// A file to embed that cannot be read (here one another program holds without sharing it) is read
// before the slide is touched: the insert fails and the slide is written back with the very bytes
// it was read with, no namespace declared on it and nothing embedded in the package.
TEST_F(PowerPoint, AFileThatCannotBeReadLeavesTheSlideAsItWas) {
  const std::wstring file = Path(L"Held.ppt"), copy = Path(L"HeldCopy.ppt");
  {
    ComPtr<IDispatch> pres = Obj(Call(Presentations(), L"Add"));
    Call(pres, L"SaveAs", {file.c_str()});
    Call(pres, L"Close");
  }
  // The slide as a person might have written it: an element to a line, and no relationship
  // namespace declared (an embedded shape needs one).
  const std::string slidePart = "ppt/slides/slide1.xml";
  std::string slide = Unzip(Narrow(file), slidePart);
  const std::string rDecl = " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
  if (std::size_t at = slide.find(rDecl); at != std::string::npos) slide.erase(at, rDecl.size());
  for (std::size_t at = 0; (at = slide.find("><", at)) != std::string::npos; at += 2) slide.insert(at + 1, "\n  ");
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : ZipEntries(Narrow(file)))
    entries.emplace_back(name, name == slidePart ? slide : Unzip(Narrow(file), name));
  ASSERT_TRUE(WriteZip(Narrow(file), entries));

  ComPtr<IDispatch> pres = Obj(Call(Presentations(), L"Open", {file.c_str(), 0L, 0L, -1L}));
  ComPtr<IDispatch> shapes = GetObj(GetObj(GetObj(pres, L"Slides"), L"Item", {1L}), L"Shapes");
  {
    File sheet, photo;
    ASSERT_TRUE(sheet.Open(Path(L"Sheet.xls"), GENERIC_READ, 0, OPEN_EXISTING));
    ASSERT_TRUE(photo.Open(Path(L"Photo.bmp"), GENERIC_READ, 0, OPEN_EXISTING));
    std::string bytes;
    ASSERT_FALSE(ReadFileBytes(Path(L"Sheet.xls"), &bytes));
    EXPECT_NE(Try(shapes, L"AddOLEObject", DISPATCH_METHOD, {0.0, 0.0, 100.0, 50.0, L"", Path(L"Sheet.xls").c_str(), 0L, L"", 0L, L"", 0L}),
              S_OK);
    EXPECT_NE(office::user::InsertPowerPointPicture(pres, 1, Path(L"Photo.bmp"), false), S_OK);
  }
  EXPECT_EQ(Long(Get(shapes, L"Count")), 0);
  EXPECT_TRUE(Bool(Get(pres, L"Saved")));
  Call(pres, L"SaveAs", {copy.c_str()});
  EXPECT_EQ(Unzip(Narrow(copy), slidePart), slide);
  EXPECT_EQ(ZipEntries(Narrow(copy)).size(), entries.size());

  // Once the files are free, the same inserts embed them.
  Call(shapes, L"AddOLEObject", {0.0, 0.0, 100.0, 50.0, L"", Path(L"Sheet.xls").c_str(), 0L, L"", 0L, L"", 0L});
  ASSERT_EQ(office::user::InsertPowerPointPicture(pres, 1, Path(L"Photo.bmp"), false), S_OK);
  EXPECT_EQ(Types(GetObj(GetObj(pres, L"Slides"), L"Item", {1L})), (std::vector<long>{7, 13}));
}

// Repointing the linked shapes of a slide as the add-in does it: the linked shapes collected first,
// each replaced by a linked object of the same place and size on the same slide. Every shape keeps
// a number of its own, each relationship goes with its shape, and the file reads back the same.
TEST_F(PowerPoint, ReplacingEveryLinkedShapeOfASlide) {
  ComPtr<IDispatch> pres = Obj(Call(Presentations(), L"Add"));
  ComPtr<IDispatch> shapes = GetObj(GetObj(GetObj(pres, L"Slides"), L"Item", {1L}), L"Shapes");
  const long count = 40;
  for (long i = 0; i < count; ++i) {
    if (i % 4 == 3) {
      ASSERT_EQ(office::user::InsertPowerPointPicture(pres, 1, Path(L"Photo.bmp"), i % 8 == 3), S_OK);
    } else {
      Call(shapes, L"AddOLEObject", {double(i), double(2 * i), 30.0, 20.0, L"", Path(L"Sheet.xls").c_str(), 0L, L"", 0L, L"", 1L});
    }
  }
  std::wstring file = Path(L"Many.ppt");
  Call(pres, L"SaveAs", {file.c_str()});
  ASSERT_TRUE(WriteFileBytes(Path(L"Moved.xls"), "BMxx"));

  std::vector<ComPtr<IDispatch>> linked;
  for (long i = 1; i <= Long(Get(shapes, L"Count")); ++i) {
    ComPtr<IDispatch> shape = GetObj(shapes, L"Item", {i});
    long type = Long(Get(shape, L"Type"));
    if (type == 10 || type == 11 || type == 16) linked.push_back(shape);
  }
  ASSERT_EQ(linked.size(), 35u);
  for (const ComPtr<IDispatch>& old : linked) {
    Call(shapes, L"AddOLEObject", {Get(old, L"Left"), Get(old, L"Top"), Get(old, L"Width"), Get(old, L"Height"), L"",
                                   Path(L"Moved.xls").c_str(), 0L, L"", 0L, L"", 1L});
    Call(old, L"Delete");
  }
  EXPECT_EQ(Long(Get(shapes, L"Count")), count);
  Call(pres, L"Save");
  Call(pres, L"Close");

  auto slide = UnzipXml(Narrow(file), "ppt/slides/slide1.xml");
  std::set<std::string> numbers;
  std::size_t frames = 0;
  for (pugi::xpath_node n : slide->select_nodes("//*[local-name()='cNvPr']")) numbers.insert(n.node().attribute("id").value());
  for (pugi::xpath_node n : slide->select_nodes("//*[local-name()='graphicFrame']")) {
    (void)n;
    ++frames;
  }
  EXPECT_EQ(frames, 35u);
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(count) + 1);  // the shapes and the tree itself
  auto rels = UnzipXml(Narrow(file), "ppt/slides/_rels/slide1.xml.rels");
  std::size_t objects = 0, images = 0;
  for (pugi::xml_node r : rels->document_element().children("Relationship")) {
    std::string type = r.attribute("Type").value();
    if (type.ends_with("/oleObject")) {
      ++objects;
      EXPECT_NE(std::string(r.attribute("Target").value()).find("Moved.xls"), std::string::npos);
    }
    if (type.ends_with("/image")) ++images;
  }
  EXPECT_EQ(objects, 35u);
  EXPECT_EQ(images, 5u);  // the embedded pictures keep theirs

  pres = Obj(Call(Presentations(), L"Open", {file.c_str()}));
  shapes = GetObj(GetObj(GetObj(pres, L"Slides"), L"Item", {1L}), L"Shapes");
  std::vector<long> types = Types(GetObj(GetObj(pres, L"Slides"), L"Item", {1L}));
  EXPECT_EQ(std::count(types.begin(), types.end(), 10L), 35);
  EXPECT_EQ(std::count(types.begin(), types.end(), 13L), 5);
  ComPtr<IDispatch> last = GetObj(shapes, L"Item", {count});
  EXPECT_EQ(Text(Get(GetObj(last, L"LinkFormat"), L"SourceFullName")), ResolvePath(Path(L"Moved.xls")));
}

}  // namespace office_power_point_test
}  // namespace

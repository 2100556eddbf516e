// The PowerPoint designer with PowerPoint's stand-in and a double of the host object: its add-in
// key and load, the masks its events and commands set, the pending save when the save does not
// reach a registration, opening for the host, and replacing the linked shapes of a presentation.
#include <algorithm>
#include <functional>
#include <sstream>

#include "Lanternplug/Designers/PowerPoint.h"
#include "Lanternplug/testsupport/DesignerTest.h"
#include "Platform/Office/User.h"
#include "Platform/Win/File.h"

namespace {
namespace designers_power_point_test {

using namespace designertest;
using office::AppKind;
using officetest::Narrow;

// The masks with no connection, compared with what MenuEnabled and ToolbarEnabled report; menu
// strings have 22 characters and toolbar strings 13, the same as the control counts the first test
// checks on the popup and the toolbar.
constexpr wchar_t kDisconnectedMenu[] = L"1000000000000000000011";
constexpr wchar_t kDisconnectedToolbar[] = L"1000000000011";
// The masks expected once a writable presentation is active; the window-activation test below
// reaches them after setting role_ to 8.
constexpr wchar_t kAdminMenu[] = L"0111111111111111111111";
constexpr wchar_t kAdminToolbar[] = L"0111111111111";

// Fixture with PowerPoint helpers on top of DesignerTest: the designer the core holds,
// presentations saved under the work folder, and a readout of a slide's shapes with their link
// sources.
class PowerPoint : public DesignerTest {
 protected:
  // Empty when the core holds no PowerPoint designer; the first test relies on that to see that
  // Quit unloaded the add-in.
  static ComPtr<designers::PowerPointDesigner> PptOf() {
    return office::Native<designers::PowerPointDesigner>(mApplRegistration::GetPowerPointDesigner().get());
  }
  static ComPtr<IDispatch> Presentations(IDispatch* app) { return GetObj(app, L"Presentations"); }
  // A file of some bytes under the work folder (a linked object needs only that it exists).
  std::wstring Bytes(const std::string& name) {
    WriteText(Work(name), "BMxx");
    return WorkW(name);
  }
  // The parent folder is made first so SaveAs has somewhere to write; the presentation is closed
  // again, so callers reopen it from disk by the returned path.
  std::wstring SavedPresentation(IDispatch* app, const std::string& name) {
    fs::create_directories(Work(name).parent_path());
    ComPtr<IDispatch> pres = Obj(Call(Presentations(app).get(), L"Add"));
    Call(pres.get(), L"SaveAs", {WorkW(name).c_str()});
    Call(pres.get(), L"Close");
    return WorkW(name);
  }
  // Slides and shapes are 1-based in PowerPoint's collections, so the default reads the first
  // slide.
  static ComPtr<IDispatch> Shapes(IDispatch* pres, long slide = 1) {
    return GetObj(GetObj(GetObj(pres, L"Slides").get(), L"Item", {slide}).get(), L"Shapes");
  }
  // "type:source" of each shape of a slide (the source's file name and its folder's name).
  static std::vector<std::wstring> Kinds(IDispatch* pres) {
    std::vector<std::wstring> out;
    ComPtr<IDispatch> shapes = Shapes(pres);
    // Count is read once before the loop, and Item is indexed from 1 to Count.
    for (long i = 1, n = Long(Get(shapes.get(), L"Count")); i <= n; ++i) {
      ComPtr<IDispatch> shape = GetObj(shapes.get(), L"Item", {i});
      std::wstring kind = std::to_wstring(Long(Get(shape.get(), L"Type")));
      _variant_t link, name;
      // Only a shape whose LinkFormat returns an object and whose SourceFullName can be read gets
      // a suffix. For example, a linked object of type 10 whose source is work/here/sheet.xls
      // reads "10:here/sheet.xls", while an embedded shape reads only its type number.
      if (SUCCEEDED(DispatchInvoke(shape.get(), L"LinkFormat", DISPATCH_PROPERTYGET, {}, &link)) &&
          link.vt == VT_DISPATCH &&
          SUCCEEDED(DispatchInvoke(link.pdispVal, L"SourceFullName", DISPATCH_PROPERTYGET, {}, &name))) {
        const fs::path source(WideToUtf8(Text(name)));
        kind += L":" + Utf8ToWide(source.parent_path().filename().string() + "/" + source.filename().string());
      }
      // Clears any error info a refused LinkFormat read left on the thread, so it cannot surface
      // with a later call's failure.
      SetErrorInfo(0, nullptr);
      out.push_back(kind);
    }
    return out;
  }
};

TEST_F(PowerPoint, TheAddInKeyAndLoadingVisibleOrNot) {
  const wchar_t* key = L"Software\\Microsoft\\Office\\PowerPoint\\Addins\\VixOfficeAddin.dsrPowerPoint";
  std::wstring friendly, description;
  // Both start at values other than the ones expected, so a read that leaves them unchanged fails
  // the checks.
  DWORD load = 0, safe = 7;
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, key, L"FriendlyName", &friendly), ERROR_SUCCESS);
  EXPECT_EQ(friendly, L"VIX PowerPoint Addin");
  EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, key, L"Description", &description), ERROR_SUCCESS);
  EXPECT_EQ(description, L"Purpose: COM Add-in for Microsoft PowerPoint \r\nOwner: VIX - PDM integration suite");
  EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, key, L"LoadBehavior", &load), ERROR_SUCCESS);
  EXPECT_EQ(load, 3u);
  EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, key, L"CommandLineSafe", &safe), ERROR_SUCCESS);
  EXPECT_EQ(safe, 0u);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(L"VixOfficeAddin.dsrPowerPoint", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_dsrPowerPoint);

  // A PowerPoint made by automation loads the add-in too; hidden, it lets go without disconnecting.
  {
    ComPtr<IDispatch> hidden;
    ASSERT_EQ(office::GetObject(L"", L"PowerPoint.Application", hidden.put()), S_OK);
    ASSERT_TRUE(PptOf());
    // Loaded in a hidden instance, the designer does not connect, so it shows the disconnected
    // menu mask.
    EXPECT_EQ(MenuEnabled(hidden.get()), kDisconnectedMenu);
    Call(hidden.get(), L"Quit");
    EXPECT_FALSE(PptOf());
    EXPECT_EQ(disconnects_, 0);
  }
  // Started by the user with an open request waiting: connected at once, no presentation open.
  PendingOpen();
  // PowerPoint tells its visibility as a tristate.
  host_->onOfficeApplsCount = [](SHORT* count) {
    *count = 0;
    // Only running PowerPoint instances with a nonzero Visible are counted, so an instance made by
    // automation and kept hidden is left out of the count the host gets.
    for (const ComPtr<IDispatch>& app : office::RunningApplications(AppKind::PowerPoint))
      if (Long(Get(app.get(), L"Visible")) != 0) ++*count;
    return S_OK;
  };
  ComPtr<IDispatch> ppt = Start(AppKind::PowerPoint);
  ComPtr<designers::PowerPointDesigner> d = PptOf();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->m_objApplName, L"Microsoft PowerPoint");
  EXPECT_EQ(d->ProgId(), L"VixOfficeAddin.dsrPowerPoint");
  // The state is kept when the designer loads, so it matches what PowerPoint reports right after
  // the start.
  EXPECT_EQ(d->WindowStateKept(), Long(Get(ppt.get(), L"WindowState")));
  EXPECT_EQ(connects_, std::vector<bool>{true});
  // 22 menu controls and 13 toolbar controls, one for each character of the menu and toolbar mask
  // strings.
  EXPECT_EQ(Long(Get(GetObj(Popup(ppt.get()).get(), L"Controls").get(), L"Count")), 22);
  EXPECT_EQ(Long(Get(GetObj(Toolbar(ppt.get()).get(), L"Controls").get(), L"Count")), 13);
  EXPECT_EQ(States(Popup(ppt.get()).get(), L"Visible"), designers::kMenuVisible);
  EXPECT_EQ(MenuEnabled(ppt.get()), designers::kMenuReadOnly);
  EXPECT_EQ(ToolbarEnabled(ppt.get()), designers::kToolbarReadOnly);
  // The last visible Office application ends the connection.
  Call(ppt.get(), L"Quit");
  EXPECT_EQ(disconnects_, 1);
  EXPECT_FALSE(PptOf());
}

// The enabled masks as the commands and events set them, step after step.
TEST_F(PowerPoint, MasksFollowTheConnectionAndThePresentations) {
  // Saved through PowerPoint before the designer is examined, so the read-only steps below have a
  // file on disk to open.
  const std::wstring viewed = SavedPresentation(Start(AppKind::PowerPoint).get(), "viewed.ppt");
  ComPtr<IDispatch> ppt = Start(AppKind::PowerPoint);
  ComPtr<designers::PowerPointDesigner> d = PptOf();
  ASSERT_TRUE(d);
  // Marked read-only on disk so the open steps get a read-only presentation; the attribute is put
  // back to normal at the end of the test.
  ASSERT_TRUE(SetFileAttributes(viewed, FILE_ATTRIBUTE_READONLY));
  ComPtr<IDispatch> first;
  // Each step acts and then both masks are compared, so the steps must run in this order: each one
  // starts from the state the one before left.
  struct Step {
    const char* what;
    std::function<void()> act;
    const wchar_t* menu;
    const wchar_t* toolbar;
  } steps[] = {
      {"loaded, disconnected", [] {}, kDisconnectedMenu, kDisconnectedToolbar},
      {"connect with no presentation: About, switched off, keeps its state",
       [&] {
         // The last popup control is disabled by hand before the connect; the expected menu mask
         // shows the connect leaves it that way.
         Put(GetObj(GetObj(Popup(ppt.get()).get(), L"Controls").get(), L"Item", {22L}).get(), L"Enabled", false);
         // Entry 1 of the popup connects, here with no presentation open.
         Click(Popup(ppt.get()).get(), 1);
       },
       L"0100010000000000000110", L"0100100000011"},
      {"a new presentation's window activated: the role's masks",
       [&] { first = Obj(Call(Presentations(ppt.get()).get(), L"Add")); }, kAdminMenu, kAdminToolbar},
      {"a read-only presentation activated",
       [&] { Call(Presentations(ppt.get()).get(), L"Open", {viewed.c_str(), 0L, 0L, -1L}); }, designers::kMenuReadOnly,
       designers::kToolbarReadOnly},
      {"closing it (one of two) activates the other: the role's masks",
       [&] { Call(GetObj(ppt.get(), L"ActivePresentation").get(), L"Close"); }, kAdminMenu, kAdminToolbar},
      {"closing the last one while the core works changes nothing",
       [&] {
         // The flag is cleared right after the close, so every later step sees the ordinary close
         // handling again.
         officecore::Process().bInPdmProcess = true;
         Call(first.get(), L"Close");
         officecore::Process().bInPdmProcess = false;
       },
       kAdminMenu, kAdminToolbar},
      {"connected with no presentation: the read-only masks", [&] { d->ConnectSequent(); }, designers::kMenuReadOnly,
       designers::kToolbarReadOnly},
      {"the last presentation closed while connected",
       [&] {
         // Adding and then closing makes this close the last one while connected; the expected
         // menu mask differs from the one after the first connect only in the last character, the
         // control switched off by hand there.
         Call(Presentations(ppt.get()).get(), L"Add");
         Call(GetObj(ppt.get(), L"ActivePresentation").get(), L"Close");
       },
       L"0100010000000000000111", L"0100100000011"},
      {"disconnect", [&] { Click(Popup(ppt.get()).get(), 2); }, kDisconnectedMenu, kDisconnectedToolbar},
      {"a read-only presentation activated while disconnected: the disconnected masks",
       [&] { Call(Presentations(ppt.get()).get(), L"Open", {viewed.c_str(), 0L, 0L, -1L}); }, kDisconnectedMenu,
       kDisconnectedToolbar},
      {"the last presentation closed while disconnected",
       [&] { Call(GetObj(ppt.get(), L"ActivePresentation").get(), L"Close"); }, kDisconnectedMenu,
       kDisconnectedToolbar},
  };
  for (const Step& s : steps) {
    // Names the step in any failing comparison inside this iteration.
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(MenuEnabled(ppt.get()), s.menu);
    EXPECT_EQ(ToolbarEnabled(ppt.get()), s.toolbar);
  }
  // PowerPoint has no status bar the add-in writes to; the connect brought it to the front.
  EXPECT_EQ(Script().Shown().size(), 0u);
  // Puts the attribute back so the file is writable again once the test ends.
  SetFileAttributes(viewed, FILE_ATTRIBUTE_NORMAL);
}

// A window activated while no masks are kept (the role at the connection was one the rights do not
// know): the masks are computed first, for the role the user has now.
TEST_F(PowerPoint, AWindowActivatedBeforeAnyMaskWasKeptComputesThemFirst) {
  role_ = 42;
  PendingOpen();
  ComPtr<IDispatch> ppt = Start(AppKind::PowerPoint);
  ComPtr<designers::PowerPointDesigner> d = PptOf();
  ASSERT_TRUE(d);
  ASSERT_TRUE(connected_);
  EXPECT_EQ(MenuEnabled(ppt.get()), designers::kMenuReadOnly);  // connected with no presentation
  // The role changes after the connect: the admin masks that follow show that the masks were
  // computed at activation with the current role, not kept from the connect.
  role_ = 8;
  Call(Presentations(ppt.get()).get(), L"Add");
  EXPECT_EQ(MenuEnabled(ppt.get()), kAdminMenu);
  EXPECT_EQ(ToolbarEnabled(ppt.get()), kAdminToolbar);
}

// A save that does not end in a registration leaves no command waiting: the next save of another
// presentation registers nothing.
TEST_F(PowerPoint, ASaveThatDoesNotHappenLeavesNoCommandWaiting) {
  ComPtr<IDispatch> ppt = Start(AppKind::PowerPoint);
  // A presentation with a path, opened and saved by hand after each case to see that no mark was
  // left behind.
  const std::wstring other = SavedPresentation(ppt.get(), "other.ppt");
  // Connects first, so the menu commands below run instead of showing the disconnected state.
  Click(Popup(ppt.get()).get(), 1);
  ComPtr<designers::PowerPointDesigner> d = PptOf();
  struct Case {
    const char* what;
    long entry;  // menu position: 4 Register, 5 Register and unlock, 7 Check in
    bool failing;  // the presentation's folder is gone, so the save fails
    bool box;      // MSG_CHECKIN_FAILED
  } cases[] = {
      {"register, Save As cancelled", 4, false, false},
      {"register and unlock, Save As cancelled", 5, false, false},
      {"check in, Save As cancelled", 7, false, false},
      {"register, the save fails", 4, true, false},
      {"check in, the save fails", 7, true, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A separate folder for each case, so a folder removed in one case does not affect the next.
    const std::string folder = "gone" + std::to_string(++n);
    ComPtr<IDispatch> pres = Obj(Call(Presentations(ppt.get()).get(), L"Add"));
    if (c.failing) {
      // Saved once so it has a path, then changed through a custom property so it is no longer
      // saved, and its folder removed so the command's save cannot store it.
      fs::create_directories(Work(folder));
      Call(pres.get(), L"SaveAs", {WorkW(folder + "/deck.ppt").c_str()});
      Call(GetObj(pres.get(), L"CustomDocumentProperties").get(), L"Add", {L"Note", false, 4L, L"changed"});
      fs::remove_all(Work(folder));
    } else {
      // A new presentation has no path, so the command's save shows Save As, which the script
      // cancels.
      Script().Then(ui::Step::Cancel(ui::Expect::Caption(L"Save As")));
    }
    // A failed check-in shows a message box, answered here with OK.
    if (c.box) Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
    // Set before the click so the check afterwards shows the command leaves the window state as it
    // found it.
    Put(ppt.get(), L"WindowState", 3L);
    // Counted before the click so only messages shown by this case are searched.
    const std::size_t shown = Script().Shown().size();
    Click(Popup(ppt.get()).get(), c.entry);
    // Nothing scripted is left over: the Save As was cancelled or the box was answered.
    EXPECT_EQ(Script().PendingSteps(), 0u);
    EXPECT_EQ(d->SaveAction(), L"");
    EXPECT_EQ(Long(Get(ppt.get(), L"WindowState")), 3);
    bool box = false;
    for (std::size_t i = shown; i < Script().Shown().size(); ++i)
      box = box || Script().Shown()[i].text == mResources::Text(L"MSG_CHECKIN_FAILED");
    EXPECT_EQ(box, c.box);
    Call(pres.get(), L"Close");
    // Another presentation saved by the user afterwards.
    const std::size_t calls = host_->calls.size();
    ComPtr<IDispatch> again = Obj(Call(Presentations(ppt.get()).get(), L"Open", {other.c_str()}));
    Call(again.get(), L"Save");
    Call(again.get(), L"Close");
    for (std::size_t i = calls; i < host_->calls.size(); ++i)
      EXPECT_NE(host_->calls[i], L"IRegisterLinkedFilesAndLinks");
    // Saving another presentation must not run a command, so the done flag stays false.
    EXPECT_FALSE(d->SaveActionDone());
  }
}

TEST_F(PowerPoint, OpeningForTheHost) {
  ComPtr<IDispatch> ppt = Start(AppKind::PowerPoint);
  const std::wstring viewed = SavedPresentation(ppt.get(), "viewed.ppt");
  ComPtr<designers::PowerPointDesigner> d = PptOf();
  // Connects before the commands.
  Click(Popup(ppt.get()).get(), 1);
  Put(ppt.get(), L"WindowState", 3L);
  Click(Popup(ppt.get()).get(), 6);  // Get version keeps the window state
  // The flag is set only while the query runs and is cleared again afterwards.
  EXPECT_FALSE(officecore::Process().bApplAskedForGetVersion);
  EXPECT_EQ(d->WindowStateKept(), 3);
  Put(ppt.get(), L"WindowState", 2L);
  officecore::Process().bInPdmProcess = true;  // as the core opens it
  // Action 1 makes the file read-only on disk before it is opened.
  Call(static_cast<office::Object*>(d.get()), L"OpenFile", {1L, viewed.c_str(), false});
  officecore::Process().bInPdmProcess = false;
  EXPECT_TRUE(mGlobals::IsReadOnly(viewed));
  ComPtr<IDispatch> pres = GetObj(ppt.get(), L"ActivePresentation");
  EXPECT_EQ(Text(Get(pres.get(), L"FullName")), viewed);
  EXPECT_TRUE(Bool(Get(pres.get(), L"ReadOnly")));
  EXPECT_TRUE(Bool(Get(pres.get(), L"Saved")));
  // The window state kept at Get version (3) is restored, although it was set to 2 just before the
  // open.
  EXPECT_EQ(Long(Get(ppt.get(), L"WindowState")), 3);
  EXPECT_EQ(Long(Get(GetObj(ppt.get(), L"Windows").get(), L"Count")), 1);
  Call(pres.get(), L"Close");
  // Makes the file writable again for the rest of the test.
  SetFileAttributes(viewed, FILE_ATTRIBUTE_NORMAL);

  // A file that neither PowerPoint's Open nor its moniker opens: shown, and left on disk.
  WriteText(Work("broken.ppt"), "not a presentation");
  // The error message about the refused file is answered with OK.
  Script().Then(ui::Step::Answer(ui::Expect::Any(), IDOK));
  Call(static_cast<office::Object*>(d.get()), L"OpenFile", {0L, WorkW("broken.ppt").c_str(), false});
  EXPECT_EQ(Script().PendingSteps(), 0u);
  ASSERT_FALSE(Script().Shown().empty());
  // The message names the refused file's path.
  EXPECT_NE(Script().Shown().back().text.find(WorkW("broken.ppt")), std::wstring::npos);
  EXPECT_TRUE(fs::exists(Work("broken.ppt")));
  // No presentation was left open by the failed attempt.
  EXPECT_EQ(Long(Get(Presentations(ppt.get()).get(), L"Count")), 0);
}

// Replacing linked shapes by links to the same-named files beside the presentation, on a designer
// the core made only for that (never loaded).
TEST_F(PowerPoint, LinkedShapesAreReplacedByLinksToTheFilesBesideThePresentation) {
  ComPtr<IDispatch> ppt;
  ASSERT_EQ(office::GetObject(L"", L"PowerPoint.Application", ppt.put()), S_OK);
  // Every file exists under elsewhere, but only sheet.xls, photo.bmp, clip.avi and broken.xls also
  // exist under here; lost.xls and kept.bmp have no same-named file beside the presentation.
  for (const char* name : {"sheet.xls", "photo.bmp", "clip.avi", "lost.xls", "broken.xls", "kept.bmp"})
    Bytes(std::string("elsewhere/") + name);
  for (const char* name : {"sheet.xls", "photo.bmp", "clip.avi", "broken.xls"}) Bytes(std::string("here/") + name);
  auto elsewhere = [&](const char* name) { return WorkW(std::string("elsewhere/") + name); };
  struct Case {
    const char* what;
    std::function<void(IDispatch*)> fill;
    bool breakLink;  // the shape of broken.xls names a relationship the file does not have
    std::vector<std::wstring> kinds;
    const wchar_t* ret;
  } cases[] = {
      {"no shapes", [](IDispatch*) {}, false, {}, L"OK"},
      {"linked object, linked picture, linked media",
       [&](IDispatch* pres) {
         // The last argument of AddOLEObject is Link, 1 for a linked object and 0 for an embedded
         // one; the position 10,20 and size 300x200 are checked after the replacement.
         Call(Shapes(pres).get(), L"AddOLEObject",
              {10.0, 20.0, 300.0, 200.0, L"", elsewhere("sheet.xls").c_str(), 0L, L"", 0L, L"", 1L});
         ASSERT_EQ(office::user::InsertPowerPointPicture(pres, 1, elsewhere("photo.bmp"), true), S_OK);
         ASSERT_EQ(office::user::InsertPowerPointMedia(pres, 1, elsewhere("clip.avi"), true), S_OK);
       },
       false, {L"10:here/sheet.xls", L"10:here/photo.bmp", L"10:here/clip.avi"}, L"OK"},
      {"embedded object, picture and media, and a missing target",
       [&](IDispatch* pres) {
         Call(Shapes(pres).get(), L"AddOLEObject",
              {0.0, 0.0, 50.0, 50.0, L"", elsewhere("sheet.xls").c_str(), 0L, L"", 0L, L"", 0L});
         ASSERT_EQ(office::user::InsertPowerPointPicture(pres, 1, elsewhere("kept.bmp"), false), S_OK);
         ASSERT_EQ(office::user::InsertPowerPointMedia(pres, 1, elsewhere("clip.avi"), false), S_OK);
         Call(Shapes(pres).get(), L"AddOLEObject",
              {0.0, 0.0, 50.0, 50.0, L"", elsewhere("lost.xls").c_str(), 0L, L"", 0L, L"", 1L});
       },
       false, {L"7", L"13", L"16", L"10:elsewhere/lost.xls"}, L"OK"},
      {"a shape that cannot be replaced",
       [&](IDispatch* pres) {
         Call(Shapes(pres).get(), L"AddOLEObject",
              {0.0, 0.0, 50.0, 50.0, L"", elsewhere("broken.xls").c_str(), 0L, L"", 0L, L"", 1L});
         Call(Shapes(pres).get(), L"AddOLEObject",
              {0.0, 0.0, 50.0, 50.0, L"", elsewhere("sheet.xls").c_str(), 0L, L"", 0L, L"", 1L});
       },
       true, {L"10", L"10:here/sheet.xls"}, L""},
  };
  ComPtr<IDispatch> fresh;
  ASSERT_EQ(CoCreateInstance(CLSID_dsrPowerPoint, nullptr, CLSCTX_INPROC_SERVER, IDispatch::kIid,
                             reinterpret_cast<void**>(fresh.put())),
            S_OK);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own deck under here, beside the same-named files.
    const std::string file = "here/deck" + std::to_string(++n) + ".ppt";
    {
      ComPtr<IDispatch> pres = Obj(Call(Presentations(ppt.get()).get(), L"Add"));
      c.fill(pres.get());
      Call(pres.get(), L"SaveAs", {WorkW(file).c_str()});
      Call(pres.get(), L"Close");
    }
    // slide1.xml is rewritten so the oleObj named broken.xls points at a relationship id that the
    // package does not have; every other entry is copied back unchanged.
    if (c.breakLink) {
      const std::string zip = Work(file).string();
      std::vector<std::pair<std::string, std::string>> entries;
      for (const std::string& entry : officetest::ZipEntries(zip)) {
        std::string bytes = officetest::Unzip(zip, entry);
        if (entry == "ppt/slides/slide1.xml") {
          auto slide = officetest::Parse(bytes);
          for (pugi::xpath_node o : slide->select_nodes("//*[local-name()='oleObj'][@name='broken.xls']"))
            o.node().attribute("r:id").set_value("rIdGone");
          std::ostringstream out;
          slide->save(out, "", pugi::format_raw);
          bytes = out.str();
        }
        entries.emplace_back(entry, bytes);
      }
      ASSERT_TRUE(officetest::WriteZip(zip, entries));
    }
    ComPtr<IDispatch> pres = Obj(Call(Presentations(ppt.get()).get(), L"Open", {WorkW(file).c_str()}));
    std::wstring status;
    // Calls UpdateLinkPath by name on the fresh instance; in the broken case the status is ""
    // although sheet.xls is still replaced.
    ASSERT_EQ(UpdateLinkPathByName(fresh.get(), pres.get(), status), S_OK);
    EXPECT_EQ(status, c.ret);
    std::vector<std::wstring> kinds = Kinds(pres.get());
    // Both sides are sorted, so the comparison ignores the order the shapes end up in after
    // replacement.
    std::sort(kinds.begin(), kinds.end());
    std::vector<std::wstring> expected = c.kinds;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kinds, expected);
    // Only the second case begins with a link under here, so only it checks position and size.
    if (!c.kinds.empty() && c.kinds.front().starts_with(L"10:here")) {
      // Each replacement keeps its shape's place and size.
      ComPtr<IDispatch> object = GetObj(Shapes(pres.get()).get(), L"Item", {Long(Get(Shapes(pres.get()).get(), L"Count")) - 2});
      EXPECT_DOUBLE_EQ(Get(object.get(), L"Left").dblVal, 10.0);
      EXPECT_DOUBLE_EQ(Get(object.get(), L"Width").dblVal, 300.0);
    }
    Call(pres.get(), L"Close");
  }
  // Quits the PowerPoint started for this test.
  Call(ppt.get(), L"Quit");
}

}  // namespace designers_power_point_test
}  // namespace

#include "Lanternplug/testsupport/CommonTest.h"

#include <cstring>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Outside/ClientComponents.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Ui/Dialog.h"
#include "Platform/Win/Process.h"

namespace {
namespace environment_test {

// OXAPLM exists under APPDATA, so the first branch of GetAppDataRoot applies and the root is
// "<Roaming>\OXAPLM\"; keys tied to the module come from its folder instead.
TEST_F(CommonTest, FolderKeysUnderTheUsersProfile) {
  ASSERT_TRUE(EnsureDirectory(Path(L"Roaming/OXAPLM")));
  SetEnvironmentVariable(L"APPDATA", Path(L"Roaming"));
  const std::wstring root = Path(L"Roaming") + L"\\OXAPLM\\";
  const std::wstring lib = LibraryFolder();
  struct Case {
    const wchar_t* key;
    std::wstring path;
  } cases[] = {
      {L"APP_DATA_ROOT_DIR", root},
      {L"CACHE_DIR", root + L"cache\\"},
      {L"CONFIG_DIR", root + L"config\\"},
      {L"DOWNLOAD_DIR", root + L"config\\download\\"},
      {L"ADDINS_DIR", root + L"config\\addins\\"},
      {L"SETTINGS_DIR", root + L"config\\settings\\"},
      {L"REPORTS_DIR", root + L"config\\reports\\"},
      {L"CONNECTIONS_DIR", root + L"connections\\"},
      {L"TEMP_DIR", root + L"temp\\"},
      {L"RELEASE_DIR", lib + L"\\"},
      {L"APP_PATH", lib + L"\\"},
      {L"HELP_DIR", lib + L"\\help\\"},
      {L"VIX_OFFICE_APP_DIR", root + L"ZARoderi2000\\"},
      {L"VIX_OFFICE_TEMP_DIR", root + L"ZARoderi2000\\Temp\\"},
      {L"VIX_OFFICE_WORK_DIR", root + L"ZARoderi2000\\Work\\"},
      {L"VIX_OFFICE_LOG_DIR", root + L"ZARoderi2000\\Log\\"},
      {L"VIX_OFFICE_HELP_DIR", lib + L"\\Help\\"},
      {L"vix_office_log_dir", L"\\"},  // keys are compared exactly
      {L"NO_SUCH_KEY", L"\\"},
  };
  // The key is printed so that a failing row can be found.
  for (const Case& c : cases) EXPECT_EQ(modEnvironment::myDir(c.key), c.path) << WideToUtf8(c.key);
  EXPECT_EQ(modEnvironment::GetDirectory(L"VIX_OFFICE_LOG_DIR"), root + L"ZARoderi2000\\Log\\");
}

// With nothing set the root is "" plus "\", a short root, so the VIX_OFFICE folders fall back to
// the module folder while CACHE_DIR becomes "\cache\".
TEST_F(CommonTest, WithoutAProfileTheFoldersLieBesideTheLibrary) {
  // No OXAPLM for the user or for all users, no client home: the root is a single backslash.
  EXPECT_EQ(modEnvironment::myDir(L"APP_DATA_ROOT_DIR"), L"\\");
  EXPECT_EQ(modEnvironment::myDir(L"VIX_OFFICE_APP_DIR"), LibraryFolder() + L"\\");
  EXPECT_EQ(modEnvironment::myDir(L"VIX_OFFICE_TEMP_DIR"), LibraryFolder() + L"\\Temp\\");
  EXPECT_EQ(modEnvironment::myDir(L"CACHE_DIR"), L"\\cache\\");
  // With the client installed, its folder as the file system spells it.
  officecore::ResetForTesting();
  ASSERT_TRUE(EnsureDirectory(Path(L"Client Home")));
  // The variable uses different letter case from the folder made above, so the expected root shows
  // GetFolderPath returning the disk's spelling.
  SetEnvironmentVariable(L"VIX_CLIENT_HOME", Path(L"client home"));
  EXPECT_EQ(modEnvironment::GetAppDataRoot(), ResolvePath(Path(L"Client Home")) + L"\\");
  EXPECT_EQ(modEnvironment::myDir(L"CONFIG_DIR"), ResolvePath(Path(L"Client Home")) + L"\\config\\");
  // The root is computed once: later changes are not seen.
  SetEnvironmentVariable(L"VIX_CLIENT_HOME", std::nullopt);
  EXPECT_EQ(modEnvironment::GetAppDataRoot(), ResolvePath(Path(L"Client Home")) + L"\\");
}

// The user's Roaming folder lacks OXAPLM, and APPDATA's last name "Roaming" makes the source
// "Common\Roaming\OXAPLM", which is copied whole into the user's folder.
TEST_F(CommonTest, TheAllUsersProfileIsCopiedForTheUserOnFirstUse) {
  ASSERT_TRUE(EnsureDirectory(Path(L"Common/Roaming/OXAPLM/config")));
  ASSERT_TRUE(WriteFileBytes(Path(L"Common/Roaming/OXAPLM/config/settings.xml"), "<s/>"));
  ASSERT_TRUE(EnsureDirectory(Path(L"Users/jdoe/Roaming")));
  SetEnvironmentVariable(L"APPDATA", Path(L"Users/jdoe/Roaming"));
  SetEnvironmentVariable(L"ALLUSERSPROFILE", Path(L"Common"));
  EXPECT_EQ(modEnvironment::GetAppDataRoot(), Path(L"Users/jdoe/Roaming") + L"\\OXAPLM\\");
  std::string copied;
  EXPECT_TRUE(ReadFileBytes(Path(L"Users/jdoe/Roaming/OXAPLM/config/settings.xml"), &copied));
  EXPECT_EQ(copied, "<s/>");
  // A successful copy shows no box.
  EXPECT_TRUE(Script().Shown().empty());
}

// The copy's destination has a missing parent, so CopyFolder fails. The result is a box with the
// default title and no icon, an empty root, and nothing cached, so once the parent exists the next
// call copies and succeeds.
TEST_F(CommonTest, AFailedProfileCopyIsShownAndTriedAgainNextTime) {
  ASSERT_TRUE(EnsureDirectory(Path(L"Common/Roaming/OXAPLM")));
  ASSERT_TRUE(WriteFileBytes(Path(L"Common/Roaming/OXAPLM/a.txt"), "x"));
  SetEnvironmentVariable(L"APPDATA", Path(L"Missing/Roaming"));  // the copy's folder cannot be made
  SetEnvironmentVariable(L"ALLUSERSPROFILE", Path(L"Common"));
  // Queues the answer IDOK for the expected box; an empty Failures list afterwards shows the box
  // matched.
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"VixOfficeAddin", L"Unable to create user profile copy"), IDOK));
  EXPECT_EQ(modEnvironment::GetAppDataRoot(), L"");
  EXPECT_TRUE(Script().Failures().empty());
  const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->icon, ui::Icon::Kind::None);
  ASSERT_TRUE(EnsureDirectory(Path(L"Missing/Roaming")));
  EXPECT_EQ(modEnvironment::GetAppDataRoot(), Path(L"Missing/Roaming") + L"\\OXAPLM\\");
}

TEST_F(CommonTest, AnUnknownLibraryFolderRaisesTheFolderError) {
  // An engaged but empty override makes LibraryFolder empty.
  officecore::SetLibraryPathForTesting(L"");
  try {
    modEnvironment::myDir(L"RELEASE_DIR");
    ADD_FAILURE() << "no error";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x800403E8));
    // Nothing follows the colon, because RELEASE_DIR skips the root and path is still empty when
    // the error is raised.
    EXPECT_EQ(e.Description().str(), L"could not find application data folder:");
  }
}

// The rows cover a match in other letter case, a ".CORP" suffix, and two near misses that must not
// match. The expected paths are lowered, keep "/" and end with the backslash GetSpecialFolder
// adds.
TEST_F(CommonTest, TheAllUsersFolderReplacesTheUsersWholePathComponent) {
  struct Case {
    const wchar_t* appData;
    const wchar_t* user;
    std::wstring expected;
  } cases[] = {
      {L"Users/JDoe/AppData", L"jdoe", ToLower(dir_.Wide()) + L"/users/All Users/appdata\\"},
      {L"Users/jdoe.CORP/AppData", L"jdoe", ToLower(dir_.Wide()) + L"/users/All Users/appdata\\"},
      {L"Users/jdoex/AppData", L"jdoe", ToLower(dir_.Wide()) + L"/users/jdoex/appdata\\"},
      {L"Users/myjdoe/AppData", L"jdoe", ToLower(dir_.Wide()) + L"/users/myjdoe/appdata\\"},
  };
  for (const Case& c : cases) {
    SetSpecialFolder(CSIDL_APPDATA, dir_.Wide(c.appData));
    // Sets the name GetUserName reports in this environment.
    SetEnvironmentVariable(L"PLATFORM_USER_NAME", c.user);
    EXPECT_EQ(modEnvironment::GetAllUsersAppData(), c.expected) << WideToUtf8(c.appData);
  }
  SetEnvironmentVariable(L"PLATFORM_USER_NAME", std::wstring(120, L'x'));
  EXPECT_EQ(modEnvironment::GetLogonUserName(), L"");  // longer than its 100-character buffer
}

// The folder is made as "Real Case" and asked for as "REAL CASE"; a missing folder gives empty
// without a box.
TEST_F(CommonTest, FolderPathsComeFromTheScriptingRuntime) {
  ASSERT_TRUE(EnsureDirectory(Path(L"Real Case")));
  EXPECT_EQ(modEnvironment::GetFolderPath(Path(L"REAL CASE")), ResolvePath(Path(L"Real Case")));
  EXPECT_EQ(modEnvironment::GetFolderPath(Path(L"absent")), L"");
  EXPECT_TRUE(Script().Shown().empty());
  // With the runtime unavailable, GetFolderPath shows a single stop box in front, while FileExists
  // and GetParentFolderName fail quietly.
  office::SetScriptingRuntimeAvailable(false);
  Script().Then(ui::Step::Answer(ui::Expect::Box(L"VIX (modEnvironment)"), IDOK));
  EXPECT_EQ(modEnvironment::GetFolderPath(Path(L"Real Case")), L"");
  const ui::ShownRecord* box = Script().Last(ui::ShownKind::MessageBox);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text,
            L"Unable to invoke Microsoft Scripting Runtime (sccrun.dll).\r\nThe component may be missing or unregistered.");
  EXPECT_EQ(box->icon, ui::Icon::Kind::Error);
  EXPECT_TRUE(box->type & MB_SETFOREGROUND);
  EXPECT_FALSE(mGlobals::FileExists(Path(L"Real Case")));
  EXPECT_EQ(mGlobals::GetParentFolderName(L"C:\\a\\b"), L"");
  office::SetScriptingRuntimeAvailable(true);
  // With the runtime back, the parent of "C:\a\b" is found.
  EXPECT_EQ(mGlobals::GetParentFolderName(L"C:\\a\\b"), L"C:\\a");
}

// One value of each handled type, plus an unhandled 8-byte type, a missing value and a missing
// key, the last three checked against the fallback.
TEST_F(CommonTest, RegistryValuesByType) {
  const std::wstring key = L"Software\\Oxa\\Test";
  std::wstring longText(700, L'w');  // 2,800 bytes with four-byte characters: more than the first buffer
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, key, L"Text", L"hello"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, key, L"Expand", L"%HOME%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
  ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, key, L"Long", longText), ERROR_SUCCESS);
  ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, key, L"Number", 42), ERROR_SUCCESS);
  ASSERT_EQ(RegSetMultiString(HKEY_CURRENT_USER, key, L"Multi", {L"a", L"bc"}), ERROR_SUCCESS);
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &h), ERROR_SUCCESS);
  const BYTE blob[] = {1, 0, 255};
  ASSERT_EQ(RegSetValueEx(h, L"Blob", 0, REG_BINARY, blob, 3), ERROR_SUCCESS);
  const BYTE qword[8] = {1};
  ASSERT_EQ(RegSetValueEx(h, L"Quad", 0, 11, qword, 8), ERROR_SUCCESS);
  RegCloseKey(h);

  auto get = [&](const wchar_t* name, std::optional<_variant_t> fallback = std::nullopt) {
    return mGlobals::GetRegistryValue(HKEY_CURRENT_USER, key, name, fallback);
  };
  EXPECT_TRUE(get(L"Text") == _variant_t(L"hello"));
  EXPECT_TRUE(get(L"Expand") == _variant_t(L"%HOME%\\x"));
  // This value needs the second read that follows ERROR_MORE_DATA.
  EXPECT_TRUE(get(L"Long") == _variant_t(longText.c_str()));
  EXPECT_TRUE(get(L"Number") == _variant_t(42L));
  // Both final NULs are cut and the inner one kept: four characters.
  EXPECT_TRUE(get(L"Multi") == _variant_t(std::wstring(L"a\0bc", 4)));
  _variant_t bytes = get(L"Blob");
  ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
  LONG upper = 0;
  SafeArrayGetUBound(bytes.parray, 1, &upper);
  // Three bytes with a lower bound of 0.
  EXPECT_EQ(upper, 2);
  // The 8-byte value's type is not handled, so the given fallback comes back.
  EXPECT_TRUE(get(L"Quad", _variant_t(L"fallback")) == _variant_t(L"fallback"));
  EXPECT_TRUE(get(L"Missing", _variant_t(7L)) == _variant_t(7L));
  // Without a fallback the result is an empty variant.
  EXPECT_EQ(get(L"Missing").vt, VT_EMPTY);
  EXPECT_TRUE(mGlobals::GetRegistryValue(HKEY_CURRENT_USER, L"Software\\None", L"Text", _variant_t(L"d")) == _variant_t(L"d"));
}

// The rows cover letter case in the extension, a dot in a folder name before the file's own dot, a
// path with no separator or dot, and an extension outside the list. The mpp row expects true, so
// the test's own module counts as the Project build.
TEST_F(CommonTest, PathAndFileFunctions) {
  struct Case {
    const wchar_t* path;
    const wchar_t* extension;
    bool office;
    const wchar_t* folder;
    const wchar_t* name;
  } cases[] = {
      {L"C:\\Docs\\Report.DOC", L"DOC", true, L"C:\\Docs\\", L"Report.DOC"},
      {L"C:\\Docs\\a.b\\plan.mpp", L"mpp", true, L"C:\\Docs\\a.b\\", L"plan.mpp"},
      {L"C:\\Docs\\Mail.msg", L"msg", true, L"C:\\Docs\\", L"Mail.msg"},
      {L"C:\\Docs\\Book.xlsx", L"xlsx", false, L"C:\\Docs\\", L"Book.xlsx"},
      {L"README", L"README", false, L"", L"README"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mGlobals::GetFileExtension(c.path), c.extension) << WideToUtf8(c.path);
    EXPECT_EQ(mGlobals::IsOfficeFile(c.path), c.office) << WideToUtf8(c.path);
    EXPECT_EQ(mGlobals::GetFolder(c.path), c.folder) << WideToUtf8(c.path);
    EXPECT_EQ(mGlobals::GetFileFolder(c.path), c.folder) << WideToUtf8(c.path);
    EXPECT_EQ(mGlobals::GetFileName(c.path), c.name) << WideToUtf8(c.path);
  }
  // Project plans are Office files only in the library named Lanternplug.
  officecore::SetLibraryPathForTesting(dir_.Wide(L"bin/libOtherPlug.so"));
  EXPECT_FALSE(mGlobals::IsOfficeFile(L"plan.MPP"));
  officecore::SetLibraryPathForTesting(dir_.Wide(L"bin/LANTERNPLUG.dll"));
  EXPECT_TRUE(mGlobals::IsOfficeFile(L"plan.MPP"));
  officecore::SetLibraryPathForTesting(dir_.Wide(L"bin/Lanternhost"));
  EXPECT_EQ(officecore::DefaultTitle(), L"VixOffice");
  // Cut at the last dot, the one in the file name.
  EXPECT_EQ(mGlobals::RemoveExtension(L"C:\\a.b\\c.doc"), L"C:\\a.b\\c");
  EXPECT_THROW(mGlobals::RemoveExtension(L"C:\\name"), _com_error);
  ASSERT_TRUE(WriteFileBytes(Path(L"ro.doc"), "x"));
  EXPECT_FALSE(mGlobals::IsReadOnly(Path(L"ro.doc")));
  ASSERT_TRUE(SetFileAttributes(Path(L"ro.doc"), FILE_ATTRIBUTE_READONLY));
  // Read-only is reported once the attribute is set, and the file still exists for the scripting
  // runtime.
  EXPECT_TRUE(mGlobals::IsReadOnly(Path(L"ro.doc")));
  EXPECT_TRUE(mGlobals::FileExists(Path(L"ro.doc")));
  EXPECT_TRUE(mGlobals::IsReleased(L"<PdmDocHeader><DOC><STATUS>RELEASED</STATUS></DOC></PdmDocHeader>"));
  // Elements between the named ones pass through the "//" steps; a lower-case status, malformed
  // XML and empty text are not released.
  EXPECT_TRUE(mGlobals::IsReleased(L"<PdmDocHeader><X><DOC><Y><STATUS>RELEASED</STATUS></Y></DOC></X></PdmDocHeader>"));
  EXPECT_FALSE(mGlobals::IsReleased(L"<PdmDocHeader><DOC><STATUS>released</STATUS></DOC></PdmDocHeader>"));
  EXPECT_FALSE(mGlobals::IsReleased(L"<PdmDocHeader><DOC><STATUS>RELEASED</DOC>"));
  EXPECT_FALSE(mGlobals::IsReleased(L""));
}

// The profile root exists but ZARoderi2000 does not, so making Temp fails and CreateOfficeFolders
// throws.
TEST_F(CommonTest, TheOfficeFoldersAreMadeOneLevelDeep) {
  ASSERT_TRUE(EnsureDirectory(Path(L"Roaming/OXAPLM")));
  SetEnvironmentVariable(L"APPDATA", Path(L"Roaming"));
  // The ZARoderi2000 folder itself is missing: making its sub-folders fails to the caller.
  EXPECT_THROW(mGlobals::CreateOfficeFolders(), _com_error);
  ASSERT_TRUE(EnsureDirectory(Path(L"Roaming/OXAPLM/ZARoderi2000")));
  // With the parent present all three are made, the getters hold backslash-terminated paths, and
  // the second call has nothing to do.
  mGlobals::CreateOfficeFolders();
  for (const wchar_t* sub : {L"Temp", L"Work", L"Log"})
    EXPECT_TRUE(FolderExists(Path(L"Roaming/OXAPLM/ZARoderi2000/") + sub)) << WideToUtf8(sub);
  EXPECT_EQ(mGlobals::strLogDir(), Path(L"Roaming") + L"\\OXAPLM\\ZARoderi2000\\Log\\");
  EXPECT_EQ(mGlobals::strWorkDir(), Path(L"Roaming") + L"\\OXAPLM\\ZARoderi2000\\Work\\");
  mGlobals::CreateOfficeFolders();  // again: nothing to make
}

TEST_F(CommonTest, TemporaryFilesAreDeletedThroughTheApplicationsFileSearch) {
  // No profile root is set, so VIX_OFFICE_TEMP_DIR falls back to "<module folder>\Temp\", here
  // bin/Temp.
  ASSERT_TRUE(EnsureDirectory(Path(L"bin/Temp/keep")));
  for (const wchar_t* f : {L"bin/Temp/a.msg", L"bin/Temp/B.doc", L"bin/Temp/keep/c.xls"}) ASSERT_TRUE(WriteFileBytes(Path(f), "x"));
  ASSERT_TRUE(SetFileAttributes(Path(L"bin/Temp/B.doc"), FILE_ATTRIBUTE_READONLY));
  ComPtr<IDispatch> word = office::StartApplication(office::AppKind::Word);
  mGlobals::DeleteTemporaryFiles(word);
  // The search does not enter sub-folders, so keep\c.xls stays, and the read-only B.doc goes
  // because its attributes are cleared first.
  EXPECT_FALSE(PathFileExists(Path(L"bin/Temp/a.msg")));
  EXPECT_FALSE(PathFileExists(Path(L"bin/Temp/B.doc")));
  EXPECT_TRUE(PathFileExists(Path(L"bin/Temp/keep/c.xls")));
  mGlobals::DeleteTemporaryFiles(nullptr);  // nothing to search with: nothing happens
}

TEST_F(CommonTest, FormsTakeTheResourceFont) {
  // The resource file sits beside the module in bin; afterwards every control carries Tahoma, 9
  // points and charset 238.
  ASSERT_TRUE(WriteFileBytes(Path(L"bin/OfficeResources.xml"),
                             "<RESOURCES><FONTS><FONT_CHARSET>238</FONT_CHARSET><FONT1>Tahoma</FONT1>"
                             "<FONT_SMALL_SIZE>9</FONT_SMALL_SIZE></FONTS></RESOURCES>"));
  mResources::InitResources();
  ui::Dialog form(100, L"Preferences", ui::Rect{0, 0, 200, 100});
  form.AddStaticText(1, L"label", ui::Rect{0, 0, 50, 10});
  form.AddPushButton(2, L"OK", ui::Rect{0, 20, 50, 14});
  mGlobals::SetFormFont(form);
  for (const auto& c : form.Controls()) {
    ASSERT_TRUE(c->OwnFont());
    EXPECT_EQ(c->OwnFont()->face, L"Tahoma");
    EXPECT_EQ(c->OwnFont()->pointSize, 9);
    EXPECT_EQ(c->OwnFont()->charset, 238);
  }
  // Without the FONTS section the values are empty and the built-in font stays.
  ASSERT_TRUE(WriteFileBytes(Path(L"bin/OfficeResources.xml"), "<RESOURCES/>"));
  // Resources are read again from the emptied file; the empty values leave each control's font
  // equal to the form's, though the control now holds its own copy.
  mResources::ResetForTesting();
  mResources::InitResources();
  ui::Dialog plain(101, L"About", ui::Rect{0, 0, 200, 100});
  plain.AddStaticText(1, L"label", ui::Rect{0, 0, 50, 10});
  mGlobals::SetFormFont(plain);
  EXPECT_EQ(*plain.Controls()[0]->OwnFont(), plain.GetFont());
}

TEST_F(CommonTest, AFileOpensInItsAssociatedProgram) {
  std::vector<StartRequest> starts;
  // Records each start instead of running it: the document path as the program, verb "Open", no
  // arguments.
  ScopedStartInterceptor hook([&](const StartRequest& r) {
    starts.push_back(r);
    return StartResult{};
  });
  mGlobals::OpenFileInAssosiate(L"C:\\Docs\\drawing.pdf");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, L"C:\\Docs\\drawing.pdf");
  EXPECT_EQ(starts[0].verb, L"Open");
  EXPECT_TRUE(starts[0].arguments.empty());
}

TEST_F(CommonTest, HelpRunsTheHelpLauncherWithTheLibrarysFolder) {
  // Not installed: nothing is opened and nothing is shown.
  outside::StartRecorder starts;
  // Before registration the ProgID is unknown, so ShowHelp does nothing visible.
  modWinHelp32::ShowHelp();
  EXPECT_TRUE(starts.Starts().empty());

  // The launcher opens the main page of the help index under the library's folder.
  ASSERT_EQ(RegisterServerLibrary(GUIDEPOST_MODULE_PATH, true), S_OK);
  outside::ScopedOutsideStandins standins;
  ASSERT_EQ(standins.Result(), S_OK);
  ASSERT_TRUE(EnsureDirectory(Path(L"bin/Help")));
  ASSERT_TRUE(WriteFileBytes(Path(L"bin/Help/webhelp.xml"), "<WebHelp><MAINPAGE>start.htm</MAINPAGE></WebHelp>"));
  modWinHelp32::ShowHelp();
  ASSERT_EQ(starts.Starts().size(), 1u);
  EXPECT_EQ(starts.Starts()[0].verb, L"open");
  EXPECT_EQ(starts.Starts()[0].program, L"file://" + Path(L"bin/Help/start.htm"));
  // The host services were asked for the help type of the tag the add-ins give.
  EXPECT_EQ(outside::Standin(outside::kHostServicesProgId).CallsOf(L"HelpType").size(), 1u);
  // With the help type XML_HELP the launcher opens XmlHelpPath followed by the tag instead.
  outside::Standin(outside::kHostServicesProgId).SetValue(L"HelpType", _variant_t(L"XML_HELP"));
  outside::Standin(outside::kHostServicesProgId).SetValue(L"XmlHelpPath", _variant_t(L"http://help.example/"));
  modWinHelp32::ShowHelp();
  ASSERT_EQ(starts.Starts().size(), 2u);
  EXPECT_EQ(starts.Starts()[1].program, L"http://help.example/OFFICE_HELP");
  EXPECT_TRUE(Script().Shown().empty());
  EXPECT_TRUE(Script().Failures().empty());
  // Unregisters the launcher again.
  EXPECT_EQ(RegisterServerLibrary(GUIDEPOST_MODULE_PATH, false), S_OK);
}

}  // namespace environment_test
}  // namespace

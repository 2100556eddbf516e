// Registration when several dialog libraries are loaded in one process: every library names its own
// file as the server of its classes, never the file of another library with the same entry points.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "Dialogs/testsupport/DialogTestSupport.h"
#include "Interfaces/Dialogs.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/FileFaults.h"

namespace {
namespace hubrelay_attrs_server_test {

using HubrelayAttrsServerTest = ui::HeadlessTest;

std::wstring RealPath(const char* path) {
  char resolved[PATH_MAX];
  return realpath(path, resolved) ? Utf8ToWide(resolved) : Utf8ToWide(path);
}

std::wstring ServerOf(REFCLSID clsid) {
  std::wstring value;
  if (RegGetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(clsid) + L"\\InprocServer32", L"", &value) !=
      ERROR_SUCCESS)
    return L"<missing>";
  return value;
}

#if defined(MAINPICK_LIBRARY_PATH) && defined(ACCORDIAL_LIBRARY_PATH)
TEST_F(HubrelayAttrsServerTest, EveryLoadedLibraryRegistersItsOwnFile) {
  struct Library {
    const char* path;
    CLSID clsid;
  };
  // This library is loaded with the program; the others come in beside it.
  const Library libraries[] = {
      {DIALOG_LIBRARY_PATH, CLSID_CadHeaderList},
      {MAINPICK_LIBRARY_PATH, CLSID_SelectMainItem},
      {ACCORDIAL_LIBRARY_PATH, CLSID_SyncReport},
  };
  for (const Library& library : libraries) {
    SCOPED_TRACE(library.path);
    ASSERT_EQ(RegisterServerLibrary(library.path, true), S_OK);
    EXPECT_EQ(ServerOf(library.clsid), RealPath(library.path));
    // These libraries register no threading model: their classes live in the main apartment.
    std::wstring threading;
    EXPECT_NE(RegGetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(library.clsid) + L"\\InprocServer32",
                           L"ThreadingModel", &threading),
              ERROR_SUCCESS);
  }
  for (const Library& library : libraries) {
    SCOPED_TRACE(library.path);
    EXPECT_EQ(RegisterServerLibrary(library.path, false), S_OK);
    EXPECT_EQ(ServerOf(library.clsid), L"<missing>");
  }
}

// The message table compiled into each library is its own: a library that exported it would have the
// others bind to its copy, and to a freed one once it is unloaded.
TEST_F(HubrelayAttrsServerTest, NoLibraryLendsItsMessageTableToAnother) {
  for (const char* path : {DIALOG_LIBRARY_PATH, MAINPICK_LIBRARY_PATH, ACCORDIAL_LIBRARY_PATH}) {
    SCOPED_TRACE(path);
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // Neither the table nor the common list code's reader of it (MessageText, CaptionText).
    for (const char* symbol : {"_ZN12CResourceMsg8InstanceEv", "_Z11MessageTextB5cxx11i", "_Z11CaptionTextB5cxx11i"}) {
      SCOPED_TRACE(symbol);
      EXPECT_EQ(dlsym(library, symbol), nullptr);
    }
    EXPECT_NE(dlsym(library, "DllGetClassObject"), nullptr);
    dlclose(library);
  }
}
#endif

// The registry file cannot be written part-way through the registration: what was written before is
// taken back, so no class points at the library half-described.
TEST_F(HubrelayAttrsServerTest, ARegistrationThatFailsPartWayLeavesNothingRegistered) {
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, false), S_OK);
  for (int passes : {1, 3, 6}) {
    SCOPED_TRACE(passes);
    FailFileOperationAfter(FileOperation::Write, passes, EIO);
    EXPECT_TRUE(FAILED(RegisterServerLibrary(DIALOG_LIBRARY_PATH, true)));
    ClearFileFaults();
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, kProgIdCadHeaderList));
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(CLSID_CadHeaderList)));
  }
}

}  // namespace hubrelay_attrs_server_test
}  // namespace

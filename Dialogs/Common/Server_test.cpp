// Registering a dialog library's classes.
#include "Dialogs/Common/Server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"

namespace {
namespace dialogs_server_test {

namespace fs = std::filesystem;

const GUID kLib = {0x0A1B2C3D, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x00}};
const ServerClass kGood = {L"Dialogs.Good", L"Good Class",
                           {0x0A1B2C3D, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x01}}, nullptr,
                           L"Apartment"};
// A class whose ProgID the registry refuses as a key name (it holds a control character).
const ServerClass kRefused = {L"Dialogs.Bad\x01Name", L"Bad Class",
                              {0x0A1B2C3D, 0x2222, 0x4333, {0x84, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x02}}, nullptr,
                              L"Apartment"};

class ServerRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dialogs-server-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    SetRegistryFolder(dir_);
  }
  void TearDown() override {
    SetRegistryFolder("");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string dir_;
};

std::wstring Server(const ServerClass& c) {
  std::wstring out;
  const std::wstring key = L"CLSID\\" + GuidToString(c.clsid) + L"\\InprocServer32";
  return RegGetString(HKEY_CLASSES_ROOT, key, L"", &out) == ERROR_SUCCESS ? out : L"<missing>";
}

// A registration that fails part-way leaves the registry as it was: an earlier registration of the
// classes keeps its keys, an empty registry stays empty.
TEST_F(ServerRegistrationTest, AFailedRegistrationLeavesTheRegistryAsItWas) {
  EXPECT_EQ(RunServerScript({kGood, kRefused}, kLib, L"DIALOGSLib", L"/new/libDialogs.so", true),
            HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"Dialogs.Good"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID"));

  ASSERT_EQ(RunServerScript({kGood}, kLib, L"DIALOGSLib", L"/old/libDialogs.so", true), S_OK);
  EXPECT_EQ(RunServerScript({kGood, kRefused}, kLib, L"DIALOGSLib", L"/new/libDialogs.so", true),
            HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Server(kGood), L"/old/libDialogs.so");
  std::wstring threading;
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(kGood.clsid) + L"\\InprocServer32",
                         L"ThreadingModel", &threading),
            ERROR_SUCCESS);
  EXPECT_EQ(threading, L"Apartment");

  // Without the refused class the registration goes through.
  ASSERT_EQ(RunServerScript({kGood}, kLib, L"DIALOGSLib", L"/new/libDialogs.so", true), S_OK);
  EXPECT_EQ(Server(kGood), L"/new/libDialogs.so");
}

// The type library the classes name is registered with them, in the library, and goes with them.
TEST_F(ServerRegistrationTest, TheTypeLibraryTheClassesNameIsRegisteredWithThem) {
  const std::wstring libKey = L"TypeLib\\" + GuidToString(kLib);
  ASSERT_EQ(RunServerScript({kGood}, kLib, L"DIALOGSLib", L"/opt/libDialogs.so", true), S_OK);
  std::wstring named, name, path;
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(kGood.clsid) + L"\\TypeLib", L"", &named),
            ERROR_SUCCESS);
  EXPECT_EQ(named, GuidToString(kLib));
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, libKey + L"\\1.0", L"", &name), ERROR_SUCCESS);
  EXPECT_EQ(name, L"DIALOGSLib");
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, libKey + L"\\1.0\\0\\win32", L"", &path), ERROR_SUCCESS);
  EXPECT_EQ(path, L"/opt/libDialogs.so");

  ASSERT_EQ(RunServerScript({kGood}, kLib, L"DIALOGSLib", L"/opt/libDialogs.so", false), S_OK);
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, libKey));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(kGood.clsid)));
}

}  // namespace dialogs_server_test
}  // namespace

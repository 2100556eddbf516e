// The Variantdesk library's registration: both classes under both ProgIDs, each an in-process
// server of the apartment threading model.
#include <gtest/gtest.h>

#include "Dialogs/testsupport/DialogTestSupport.h"
#include "Interfaces/Dialogs.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"

namespace {
namespace variantdesk_server_test {

using VariantdeskServerTest = ui::HeadlessTest;

// Reads a string value under HKEY_CLASSES_ROOT, the key's default value when name is empty; any
// failure yields "<missing>", so an absent key fails the comparison instead of the helper.
std::wstring Value(const std::wstring& key, const std::wstring& name = L"") {
  std::wstring value;
  if (RegGetString(HKEY_CLASSES_ROOT, key, name, &value) != ERROR_SUCCESS) return L"<missing>";
  return value;
}

TEST_F(VariantdeskServerTest, BothClassesAreApartmentThreaded) {
  // Registering first (true) writes the keys the loop reads.
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, true), S_OK);
  struct Class {
    const wchar_t* progId;
    CLSID clsid;
  };
  const Class classes[] = {{kProgIdPdmObjectID, CLSID_PdmObjectID},
                           {kProgIdVariantsOccurrences, CLSID_VariantsOccurrences}};
  for (const Class& c : classes) {
    SCOPED_TRACE(WideToUtf8(c.progId));
    const std::wstring key = L"CLSID\\" + GuidToString(c.clsid);
    const std::wstring progId = c.progId;
    // For ProgID P the chain runs P\CurVer = "P.1", then P.1\CLSID = the CLSID, and the CLSID key
    // points back to both names.
    EXPECT_EQ(Value(progId + L"\\CurVer"), progId + L".1");
    EXPECT_EQ(Value(progId + L".1\\CLSID"), GuidToString(c.clsid));
    EXPECT_EQ(Value(key + L"\\ProgID"), progId + L".1");
    EXPECT_EQ(Value(key + L"\\VersionIndependentProgID"), progId);
    EXPECT_EQ(Value(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(Value(key + L"\\TypeLib"), GuidToString(LIBID_VARIANTDESKLib));
  }
  // After unregistering (false) the ThreadingModel value must be gone, so Value returns
  // "<missing>"; only the first class is checked.
  ASSERT_EQ(RegisterServerLibrary(DIALOG_LIBRARY_PATH, false), S_OK);
  EXPECT_EQ(Value(L"CLSID\\" + GuidToString(CLSID_PdmObjectID) + L"\\InprocServer32", L"ThreadingModel"),
            L"<missing>");
}

}  // namespace variantdesk_server_test
}  // namespace

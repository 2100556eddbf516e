// The library as an in-process server: registration into the registry, creation through every
// ProgID, class factories and unloading, and the creator reached late-bound.
#include "Linkweave/Module.h"

#include <gtest/gtest.h>

#include "Interfaces/Linkweave.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Win/Env.h"

using linkweave_test::PrintTo;

namespace {
namespace linkweave_module_test {

// Finds the library under test from the address of one of its own exports.
std::string LibraryPath() {
  return WideToUtf8(GetModuleFilePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
}

// An empty name reads the key's default value. "<missing>" stands for any failed read, so a test
// can assert absence with a single EXPECT_EQ.
std::wstring Value(const std::wstring& key, const std::wstring& name = L"") {
  std::wstring out;
  return RegGetString(HKEY_CLASSES_ROOT, key, name, &out) == ERROR_SUCCESS ? out : L"<missing>";
}

struct RegisteredClass {
  const wchar_t* progId;
  CLSID clsid;
  IID iid;
  const wchar_t* description;
};
// All four classes here expect the Apartment threading value, and only PdmTree among them expects
// the control entries.
const RegisteredClass kClasses[] = {
    {L"Linkweave.LinkweaveCreator", CLSID_LinkweaveCreator, IID_ILinkweaveCreator, L"LinkweaveCreator Class"},
    {L"Linkweave.PdmDocHeader", CLSID_pdmDocHeader, IID_IPdmDocHeader, L"PdmDocHeader Class"},
    {L"Linkweave.PdmObjectGen", CLSID_PdmObjectGen, IID_IPdmObjectGen, L"PdmObjectGen Class"},
    {L"Linkweave.PdmTree", CLSID_PdmTree, IID_IPdmTree, L"PdmTree Class"},
};

class ModuleTest : public linkweave_test::LinkweaveTest {
 protected:
  // Every test starts with the library freshly registered, so the tests do not depend on their
  // order.
  void SetUp() override {
    LinkweaveTest::SetUp();
    ASSERT_EQ(RegisterServerLibrary(LibraryPath(), true), S_OK);
  }
};

// Besides validating each table, this pins the dispatch ids of a few members. A change to a
// table's order then shows up here.
TEST(DispatchTables, DeclarationsAreSound) {
  for (const DispatchTable* table : {&kLinkweaveCreatorTable, &kPdmDocHeaderTable, &kPdmObjectGenTable}) {
    EXPECT_EQ(table->Validate(), L"") << WideToUtf8(GuidToString(table->Iid()));
  }
  EXPECT_EQ(kPdmDocHeaderTable.IdOfName(L"SetPdmDocHeader"), 13);
  EXPECT_EQ(kPdmDocHeaderTable.IdOfName(L"Equal"), 17);
  EXPECT_EQ(kPdmObjectGenTable.IdOfName(L"ClassifyItem"), 8);
  EXPECT_EQ(kLinkweaveCreatorTable.IdOfName(L"NewDependency1"), 3);
}

TEST_F(ModuleTest, EveryClassIsCreatedThroughBothFormsOfItsProgId) {
  for (const RegisteredClass& c : kClasses) {
    // Both the version-independent ProgID and its ".1" form must resolve to the same CLSID.
    for (const std::wstring& progId : {std::wstring(c.progId), std::wstring(c.progId) + L".1"}) {
      SCOPED_TRACE(WideToUtf8(progId));
      CLSID clsid{};
      ASSERT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK);
      EXPECT_EQ(clsid, c.clsid);
      ComPtr<IDispatch> disp;
      ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(disp.put())),
                S_OK);
      ComPtr<IUnknown> typed;
      EXPECT_EQ(disp->QueryInterface(c.iid, reinterpret_cast<void**>(typed.put())), S_OK);
      ComPtr<ISupportErrorInfo> support = disp.As<ISupportErrorInfo>();
      ASSERT_TRUE(support);
      EXPECT_EQ(support->InterfaceSupportsErrorInfo(c.iid), S_OK);
      // Error info is claimed only for the object's own interface. IID_IDependencyGen1 serves as
      // an interface none of these four objects has.
      EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDependencyGen1), S_FALSE);
    }
  }
}

TEST_F(ModuleTest, RegistrationWritesTheClassKeys) {
  std::wstring module = Utf8ToWide(LibraryPath());
  for (const RegisteredClass& c : kClasses) {
    SCOPED_TRACE(WideToUtf8(c.progId));
    std::wstring progId = c.progId;
    std::wstring key = L"CLSID\\" + GuidToString(c.clsid);
    // The default value of the version-independent ProgID key is the class description.
    EXPECT_EQ(Value(progId), c.description);
    EXPECT_EQ(Value(progId + L"\\CurVer"), progId + L".1");
    EXPECT_EQ(Value(progId + L".1\\CLSID"), GuidToString(c.clsid));
    EXPECT_EQ(Value(key), c.description);
    EXPECT_EQ(Value(key + L"\\ProgID"), progId + L".1");
    EXPECT_EQ(Value(key + L"\\VersionIndependentProgID"), progId);
    // The %MODULE% placeholder must have been replaced by this library's own path.
    EXPECT_EQ(Value(key + L"\\InprocServer32"), module);
    EXPECT_EQ(Value(key + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    // The class keys name the type library's identifier, written by ScriptFor from
    // LIBID_LINKWEAVELib.
    EXPECT_EQ(Value(key + L"\\TypeLib"), L"{A331F171-BAA4-11D4-BEA8-00609720521E}");
    EXPECT_EQ(Value(key + L"\\Version"), L"1.0");
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, key + L"\\Programmable"));
    // Only the tree is an insertable control.
    const bool control = c.clsid == CLSID_PdmTree;
    EXPECT_EQ(RegKeyExists(HKEY_CLASSES_ROOT, key + L"\\Control"), control);
    EXPECT_EQ(RegKeyExists(HKEY_CLASSES_ROOT, key + L"\\Insertable"), control);
    // A control row also marks its versioned ProgID as insertable.
    EXPECT_EQ(RegKeyExists(HKEY_CLASSES_ROOT, progId + L".1\\Insertable"), control);
    EXPECT_EQ(Value(key + L"\\ToolboxBitmap32"), control ? module + L", 107" : L"<missing>");
    EXPECT_EQ(Value(key + L"\\MiscStatus\\1"), control ? L"131473" : L"<missing>");
  }
  // The type library the class keys name is registered with them, in the library itself.
  const std::wstring libKey = L"TypeLib\\{A331F171-BAA4-11D4-BEA8-00609720521E}\\1.0";
  EXPECT_EQ(Value(libKey), L"LINKWEAVELib");
  EXPECT_EQ(Value(libKey + L"\\0\\win32"), module);
}

TEST_F(ModuleTest, UnregistrationRemovesTheClasses) {
  // After unregistration the ProgID key is gone, so CLSIDFromProgID answers CO_E_CLASSSTRING.
  ASSERT_EQ(RegisterServerLibrary(LibraryPath(), false), S_OK);
  for (const RegisteredClass& c : kClasses) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), CO_E_CLASSSTRING);
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(c.clsid)));
  }
  // The shared CLSID root survives because the script marks it NoRemove.
  EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\{A331F171-BAA4-11D4-BEA8-00609720521E}"));
}

// An installer may run registration or unregistration again: the second run finds its own keys (or
// none) and ends as the first did.
TEST_F(ModuleTest, RegisteringOrUnregisteringAgainEndsAsOnce) {
  // SetUp has already registered once, so this call is the second registration.
  ASSERT_EQ(RegisterServerLibrary(LibraryPath(), true), S_OK);
  for (const RegisteredClass& c : kClasses) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), S_OK) << WideToUtf8(c.progId);
    EXPECT_EQ(Value(std::wstring(c.progId) + L"\\CurVer"), std::wstring(c.progId) + L".1");
  }
  // The second unregistration finds nothing left to remove and must still succeed.
  EXPECT_EQ(RegisterServerLibrary(LibraryPath(), false), S_OK);
  EXPECT_EQ(RegisterServerLibrary(LibraryPath(), false), S_OK);
  for (const RegisteredClass& c : kClasses) {
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidToString(c.clsid)));
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, c.progId));
  }
}

TEST_F(ModuleTest, ClassFactoriesAndUnloading) {
  ComPtr<IClassFactory> factory;
  // An interface id passed where a CLSID belongs is not a served class.
  EXPECT_EQ(DllGetClassObject(IID_IPdmDocHeader, IClassFactory::kIid, reinterpret_cast<void**>(factory.put())),
            CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(DllGetClassObject(CLSID_PdmObjectGen, IClassFactory::kIid, reinterpret_cast<void**>(factory.put())), S_OK);
  // Holding a class factory alone does not block unloading. Only live objects and LockServer locks
  // count.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  ComPtr<IPdmObjectGen> gen;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPdmObjectGen, reinterpret_cast<void**>(gen.put())), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  gen = nullptr;
  // Releasing the last object brings the count back to zero.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  factory->LockServer(TRUE);
  // A LockServer lock blocks unloading until it is released.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  factory->LockServer(FALSE);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ModuleTest, CreatorHandsOutHeadersLateBound) {
  CLSID clsid{};
  // The lowercase form resolves because registry key names are compared without regard to case.
  ASSERT_EQ(CLSIDFromProgID(L"linkweave.linkweavecreator", &clsid), S_OK);
  ComPtr<IDispatch> creator;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(creator.put())),
            S_OK);
  _variant_t header;
  ASSERT_EQ(DispatchInvoke(creator.get(), L"NewPdmDocHeader", DISPATCH_METHOD,
                           {_variant_t(L"<PdmDocHeader><EDITABLE>0</EDITABLE><ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>"
                                       L"A</REVISION><STATUS>S</STATUS></ITEM></PdmDocHeader>")},
                           &header),
            S_OK);
  ASSERT_EQ(header.vt, VT_DISPATCH);
  _variant_t itemId;
  EXPECT_EQ(DispatchInvoke(header.pdispVal, L"ItemId", DISPATCH_PROPERTYGET, {}, &itemId), S_OK);
  EXPECT_EQ(_bstr_t(itemId).str(), L"I1");

  ComPtr<ILinkweaveCreator> typed = creator.As<ILinkweaveCreator>();
  ASSERT_TRUE(typed);
  // With a null out-pointer, the dependency method answers E_FAIL and the header method answers
  // E_POINTER.
  EXPECT_EQ(typed->NewDependency1(nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), E_FAIL);
  EXPECT_EQ(typed->NewPdmDocHeader(nullptr, nullptr), E_POINTER);
}

}  // namespace linkweave_module_test
}  // namespace

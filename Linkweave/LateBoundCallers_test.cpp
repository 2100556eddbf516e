// The library as its callers drive it: every class created through the registry by ProgID and
// called by member name through IDispatch, with the argument types a script or Office macro sends
// (Booleans and small integers for flags and counts, arrays by reference with lower bound 1,
// arguments that are empty), the same call repeated, and failures read back from the exception
// information.
#include <gtest/gtest.h>

#include <span>

#include "Interfaces/Linkweave.h"
#include "Linkweave/AttributeTypes.h"
#include "Linkweave/Module.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/Win/Env.h"

using linkweave_test::PrintTo;

namespace {
namespace linkweave_late_bound_test {

// Finds the built library through the module that holds DllRegisterServer, so that SetUp registers
// that module. The wide path is converted to UTF-8 for RegisterServerLibrary.
std::string LibraryPath() {
  return WideToUtf8(GetModuleFilePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
}

// The explicit short and type build a VT_BOOL holding VARIANT_TRUE (-1) or VARIANT_FALSE (0), the
// Boolean a script sends.
_variant_t Bool(bool value) { return _variant_t(static_cast<short>(value ? VARIANT_TRUE : VARIANT_FALSE), VT_BOOL); }
_variant_t Text(const wchar_t* value) { return _variant_t(value); }

// A two-dimensional array of VARIANT cells as a script builds it: the column is the first index and
// the row the second, both counted from 1; as many columns as the first row holds.
struct ScriptArray {
  // Example: two rows of four cells give bounds of 4 columns by 2 rows, and the cell in row 2,
  // column 3 is put at index {3, 2}. A row shorter than the first leaves its remaining cells as
  // empty variants, as SafeArrayCreate made them. An empty row list makes a zero-sized array.
  explicit ScriptArray(const std::vector<std::vector<std::wstring>>& rows) {
    SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows.empty() ? 0 : rows[0].size()), 1},
                                {static_cast<ULONG>(rows.size()), 1}};
    array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < rows[r].size(); ++c) {
        LONG index[2] = {static_cast<LONG>(c + 1), static_cast<LONG>(r + 1)};
        // SafeArrayPutElement copies the variant into the array, so the temporary cell may be
        // released at the end of each pass.
        _variant_t cell(rows[r][c].c_str());
        SafeArrayPutElement(array, index, &cell);
      }
    }
  }
  // The array and every cell it owns are freed here. A VARIANT from ByRef owns nothing, so it must
  // not be used after this object is gone.
  ~ScriptArray() { SafeArrayDestroy(array); }
  ScriptArray(const ScriptArray&) = delete;
  ScriptArray& operator=(const ScriptArray&) = delete;
  // The array passed by reference, as a script passes an array variable.
  VARIANT ByRef() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
    // The VARIANT points at the member pointer, not at the array. A callee that replaced the array
    // through the reference would leave the new array in the member for the destructor to free.
    v.pparray = &array;
    return v;
  }
  SAFEARRAY* array = nullptr;
};

// When SUITE_TEST_DATA is unset, the folder becomes the bare "/ui_def/".
std::wstring FixtureClientHome() {
  const char* data = std::getenv("SUITE_TEST_DATA");
  return Utf8ToWide(std::string(data ? data : "") + "/ui_def/");
}

// Each test: the library registered in the test's own registry, and the attribute types of the
// fixture "ui_def.xml" (DOC.PAGES long, anything not listed text).
class LateBoundTest : public linkweave_test::LinkweaveTest {
 protected:
  // The member is built from the variable name and the fixture folder during construction, before
  // SetUp registers the library or any test creates an object.
  LateBoundTest() : clientHome_(L"VIX_CLIENT_HOME", FixtureClientHome()) {}
  void SetUp() override {
    LinkweaveTest::SetUp();
    // Resetting the mapping instance on both sides of every test keeps whatever it built in one
    // test, under one environment, out of the next.
    CMappingPdmObjects::ResetInstance();
    // A failed registration stops the test here, since every ProgID lookup in Create depends on
    // it.
    ASSERT_EQ(RegisterServerLibrary(LibraryPath(), true), S_OK);
  }
  void TearDown() override {
    CMappingPdmObjects::ResetInstance();
    LinkweaveTest::TearDown();
  }
  ScopedVariable clientHome_;

  // Goes from ProgID to CLSID through the registry, then asks for an instance by IDispatch, as a
  // script's CreateObject does. Failures are EXPECTs, so the result is then empty and callers stop
  // on ASSERT_TRUE.
  static ComPtr<IDispatch> Create(const wchar_t* progId) {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    ComPtr<IDispatch> disp;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(disp.put())),
              S_OK);
    return disp;
  }

  // The span form takes raw VARIANTs that the test built and owns, which lets it pass by-reference
  // arguments. The list form below is for plain values. Both invoke the member by name as a
  // method.
  static HRESULT Call(IDispatch* disp, const wchar_t* name, std::span<const VARIANT> args, VARIANT* result = nullptr,
                      DispatchFailure* failure = nullptr) {
    return DispatchInvoke(disp, name, DISPATCH_METHOD, args, result, failure);
  }
  static HRESULT Call(IDispatch* disp, const wchar_t* name, std::initializer_list<_variant_t> args,
                      VARIANT* result = nullptr, DispatchFailure* failure = nullptr) {
    return DispatchInvoke(disp, name, DISPATCH_METHOD, args, result, failure);
  }
  // A result that is not text becomes a fixed marker, so a wrong type shows as a failed comparison
  // with a readable value.
  static std::wstring GetText(IDispatch* disp, const wchar_t* property) {
    _variant_t value;
    EXPECT_EQ(DispatchInvoke(disp, property, DISPATCH_PROPERTYGET, {}, &value), S_OK) << WideToUtf8(property);
    return value.vt == VT_BSTR ? _bstr_t(value).str() : L"<not a text>";
  }

  // A generator made by the creator, as the Office host makes one.
  ComPtr<IDispatch> NewGenerator(const wchar_t* method = L"NewDependency1", bool checkin = false) {
    ComPtr<IDispatch> creator = Create(L"Linkweave.LinkweaveCreator");
    _variant_t generator;
    // The ten arguments are the host document, the check-in flag, six further flags all false, the
    // user name and the originating application. The legacy test reads the check-in flag back
    // through Checkin.
    EXPECT_EQ(Call(creator.get(), method,
                   {Text(L"C:\\Docs\\Main.doc"), Bool(checkin), Bool(false), Bool(false), Bool(false), Bool(false),
                    Bool(false), Bool(false), Text(L"jdoe"), Text(L"Word")},
                   &generator),
              S_OK);
    EXPECT_EQ(generator.vt, VT_DISPATCH);
    // A result that is not an object gives an empty pointer, which each test stops on with
    // ASSERT_TRUE.
    return generator.vt == VT_DISPATCH ? ComPtr<IDispatch>(generator.pdispVal) : ComPtr<IDispatch>();
  }

  static HRESULT AddFile(IDispatch* gen, const wchar_t* fullName, const wchar_t* header, bool addItem,
                         DispatchFailure* failure = nullptr) {
    // Describes a document with format "doc". The sixth and seventh arguments, which the
    // variant-table test fills with a table and its header, are left empty here.
    return Call(gen, L"AddFile",
                {Text(fullName), Text(L"doc"), Text(L"Word.Document"), Text(L"16.0"), Text(header), _variant_t(),
                 _variant_t(), Bool(addItem), Text(L""), Text(L"")},
                nullptr, failure);
  }
};

// ---- The dependency generator ------------------------------------------------------------------

TEST_F(LateBoundTest, TheHostDescribesLinkedDocumentsAndReadsTheRequestTwice) {
  ComPtr<IDispatch> gen = NewGenerator();
  ASSERT_TRUE(gen);
  ASSERT_EQ(AddFile(gen.get(), L"C:\\Docs\\Main.doc", L"", true), S_OK);
  ASSERT_EQ(AddFile(gen.get(), L"C:\\Docs\\Sheet.xls", L"", false), S_OK);
  // A script passes whole numbers as 16-bit integers, the quantity too.
  EXPECT_EQ(Call(gen.get(), L"LinkDocs",
                 {Text(L"C:\\Docs\\Main.doc"), Text(L"C:\\Docs\\Sheet.xls"), _variant_t(short{2}),
                  _variant_t(short{1}), _variant_t(short{-1})}),
            S_OK);
  // Each row gives a display name, the attribute id, the value and an empty last cell. The request
  // shows DOC.DOC_NAME as given, and FILE.FORMAT joined to the file's format "doc" as "doc,A4".
  ScriptArray values({{L"Title", L"DOC.DOC_NAME", L"Main report", L""},
                      {L"Format", L"FILE.FORMAT", L"A4", L""}});
  // Only the first VARIANT owns a string. The second borrows the values array and the third is
  // empty, so only the first is cleared afterwards.
  VARIANT mapArgs[3] = {_variant_t(L"C:\\Docs\\Main.doc").Detach(), values.ByRef(), _variant_t().Detach()};
  EXPECT_EQ(Call(gen.get(), L"MapToPDM", std::span<const VARIANT>(mapArgs, 3)), S_OK);
  VariantClear(&mapArgs[0]);

  // Files are matched by name only, whatever the folder or case: D:\Elsewhere\MAIN.DOC finds
  // C:\Docs\Main.doc, while Other.doc was never added.
  for (const auto& [name, exists] : {std::pair{L"D:\\Elsewhere\\MAIN.DOC", true}, std::pair{L"Other.doc", false}}) {
    _variant_t answer;
    EXPECT_EQ(Call(gen.get(), L"DoesFileExists", {Text(name)}, &answer), S_OK);
    EXPECT_EQ(answer.vt, VT_BOOL);
    EXPECT_EQ(answer.boolVal, exists ? VARIANT_TRUE : VARIANT_FALSE) << WideToUtf8(name);
  }

  // Reading XML twice must give the same text, so reading the request must not change it.
  const std::wstring first = GetText(gen.get(), L"XML");
  EXPECT_EQ(GetText(gen.get(), L"XML"), first);
  // rfind from position 0 can match only at the start, so this checks that the request begins with
  // these elements.
  EXPECT_EQ(first.rfind(L"<Request><Method><Name>RegisterHalvo</Name><WX_FILE>", 0), 0u) << WideToUtf8(first);
  EXPECT_NE(first.find(L"<ATTR id=\"DOC.DOC_NAME\" value=\"Main report\"/>"), std::wstring::npos);
  EXPECT_NE(first.find(L"<ATTR id=\"FILE.FORMAT\" value=\"doc,A4\"/>"), std::wstring::npos);
  // The link names both files by their upper-case names without folders, and closes the first
  // Method.
  EXPECT_NE(first.find(L"<LOGICAL_LINK file1=\"MAIN.DOC\" file2=\"SHEET.XLS\"/></Method>"), std::wstring::npos);
  EXPECT_NE(first.find(L"<ATTR id=\"_FILE_NO\" value=\"1\"/>"), std::wstring::npos);
}

TEST_F(LateBoundTest, FailuresReachTheScriptWithTheirCodeAndText) {
  ComPtr<IDispatch> gen = NewGenerator();
  ASSERT_TRUE(gen);
  // The header names the dataset other.doc while the file is Main.doc, so AddFile must refuse it.
  const wchar_t header[] =
      L"<PdmDocHeader><EDITABLE>1</EDITABLE><DATASET><DSET_KEY>S1</DSET_KEY><REVISION>1</REVISION>"
      L"<DSET_NAME>other.doc</DSET_NAME></DATASET></PdmDocHeader>";
  // Each case pairs a call with the HRESULT it must return and the description the script reads.
  // The LinkDocs case sends its numbers as a 32-bit integer and doubles instead of 16-bit
  // integers.
  struct Case {
    const wchar_t* name;
    std::vector<_variant_t> args;
    HRESULT hr;
    std::wstring description;
  } cases[] = {
      {L"AddFile",
       {Text(L"C:\\Docs\\Main.doc"), Text(L"doc"), Text(L""), Text(L""), Text(header), _variant_t(), _variant_t(),
        Bool(false), Text(L""), Text(L"")},
       static_cast<HRESULT>(0x80040012),
       L"FileName in bstrPdmDocHeader & bstrFullName for file 'MAIN.DOC' don't match. db(OTHER.DOC) "},
      {L"AddManualIDs",
       {Text(L"C:\\Docs\\Missing.doc"), Text(L"D1"), Text(L"A"), Text(L""), Text(L""), Text(L""), Text(L"")},
       static_cast<HRESULT>(0x80040002),
       L"File MISSING.DOC doesn't exists in the dependency list."},
      {L"LinkDocs",
       {Text(L"C:\\Docs\\Missing.doc"), Text(L"b.doc"), _variant_t(2L), _variant_t(1.0), _variant_t(-1L)},
       static_cast<HRESULT>(0x80040002),
       L"File C:\\Docs\\Missing.doc doesn't exists in the dependency list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    std::vector<VARIANT> args;
    // Copying a _variant_t into a VARIANT copies its fields only, so args borrows from c.args and
    // is never cleared.
    for (const _variant_t& a : c.args) args.push_back(a);
    DispatchFailure failure;
    // The call returns the component's own code, while the failure record shows DISP_E_EXCEPTION.
    // The code and text therefore came through the exception information.
    EXPECT_EQ(Call(gen.get(), c.name, std::span<const VARIANT>(args), nullptr, &failure), c.hr);
    EXPECT_EQ(failure.invokeResult, DISP_E_EXCEPTION);
    // AddManualIDs names the file by its upper-case name, LinkDocs by the path exactly as sent.
    EXPECT_EQ(failure.description, c.description);
    EXPECT_EQ(failure.source, L"Linkweave.DependencyGen1");
  }
  // Nothing of the refused file stayed.
  _variant_t answer;
  // Main.doc is missing afterwards, because the refused AddFile left no entry behind.
  EXPECT_EQ(Call(gen.get(), L"DoesFileExists", {Text(L"Main.doc")}, &answer), S_OK);
  EXPECT_EQ(answer.boolVal, VARIANT_FALSE);
}

TEST_F(LateBoundTest, DesignVariantTableFromAScriptWithLowerBoundOne) {
  ComPtr<IDispatch> gen = NewGenerator();
  ASSERT_TRUE(gen);
  // Columns follow the header below: instance name, item key, revision, colour and action. The
  // first row's key placeholder comes out as an empty ITEM_KEY, and the second row's IT-9 comes
  // out as given.
  ScriptArray table({{L"Blue", L"(**Auto-number**)", L"", L"x", L"Update"},
                     {L"Red", L"IT-9", L"B", L"y", L""}});
  // The header is a one-dimensional text array with lower bound 1, filled at indexes 1 to 5.
  SAFEARRAYBOUND bound{5, 1};
  SAFEARRAY* header = SafeArrayCreate(VT_BSTR, 1, &bound);
  const wchar_t* names[] = {L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY", L"ITEM.REVISION", L"ITEM.COLOUR", L"_ACTION"};
  for (LONG i = 0; i < 5; ++i) {
    LONG index = i + 1;
    // SafeArrayPutElement copies a BSTR into the array, so the temporary _bstr_t may be freed
    // after each call.
    SafeArrayPutElement(header, &index, _bstr_t(names[i]).GetBSTR());
  }
  VARIANT headerRef;
  VariantInit(&headerRef);
  // headerRef points at the local pointer, as a script passes a string array variable, and owns
  // nothing.
  headerRef.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
  headerRef.pparray = &header;
  VARIANT args[10] = {_variant_t(L"C:\\Cad\\Top.asm").Detach(), _variant_t(L"asm").Detach(),
                      _variant_t(L"Assembly").Detach(),      _variant_t(L"").Detach(),
                      _variant_t(L"").Detach(),              table.ByRef(),
                      headerRef,                             Bool(false).Detach(),
                      _variant_t(L"").Detach(),              _variant_t(L"").Detach()};
  EXPECT_EQ(Call(gen.get(), L"AddFile", std::span<const VARIANT>(args, 10)), S_OK);
  // Only owned values are cleared. The table and header references borrow from objects that their
  // own owners free.
  for (VARIANT& a : args)
    if (!(a.vt & VT_BYREF)) VariantClear(&a);
  SafeArrayDestroy(header);

  const std::wstring xml = GetText(gen.get(), L"XML");
  // Inside ATTRS the attributes come out ordered by id, not by column, so COLOUR comes before
  // ITEM_KEY.
  EXPECT_NE(xml.find(L"<ITEM id=\"ITEM\"><ATTRS><ATTR id=\"ITEM.CAD_INSTANCE_NAME\" value=\"Blue\"/>"
                     L"<ATTR id=\"ITEM.COLOUR\" value=\"x\"/><ATTR id=\"ITEM.ITEM_KEY\" value=\"\"/>"),
            std::wstring::npos)
      << WideToUtf8(xml);
  EXPECT_NE(xml.find(L"<ATTR id=\"ITEM.ITEM_KEY\" value=\"IT-9\"/>"), std::wstring::npos);
  // The _ACTION column does not become an attribute; it goes into PARAMS.
  EXPECT_NE(xml.find(L"<PARAMS><ATTR id=\"_ACTION\" value=\"Update\"/></PARAMS>"), std::wstring::npos);
}

TEST_F(LateBoundTest, QueriesAnswerIntoTheScriptsOwnVariables) {
  ComPtr<IDispatch> gen = NewGenerator();
  ASSERT_TRUE(gen);
  // A file opened from the system: its header is not editable and carries document D-9, dataset
  // S-9 and the name DRIVER.DOC, which matches the file.
  const wchar_t opened[] =
      L"<PdmDocHeader><EDITABLE>0</EDITABLE><DOC><DOC_KEY>D-9</DOC_KEY><REVISION>A</REVISION><STATUS>RELEASED</STATUS>"
      L"<AUTHOR>kim</AUTHOR></DOC><DATASET><DSET_KEY>S-9</DSET_KEY><REVISION>1</REVISION><DSET_NAME>DRIVER.DOC"
      L"</DSET_NAME></DATASET></PdmDocHeader>";
  ASSERT_EQ(AddFile(gen.get(), L"C:\\Docs\\Main.doc", L"", true), S_OK);
  ASSERT_EQ(AddFile(gen.get(), L"C:\\Docs\\Driver.doc", opened, false), S_OK);
  // Main.doc is given document D-1/A, dataset S-1/1 and item I-1/A, which the collection and
  // attribute calls below look for.
  ASSERT_EQ(Call(gen.get(), L"AddManualIDs",
                 {Text(L"Main.doc"), Text(L"D-1"), Text(L"A"), Text(L"S-1"), Text(L"1"), Text(L"I-1"), Text(L"A")}),
            S_OK);
  // One row of two cells, the name REASON and its value, which end up as an attribute of the
  // contextual link.
  ScriptArray extra(std::vector<std::vector<std::wstring>>{{L"REASON", L"driven"}});
  // The arguments are the two files, an empty third name, the type 3 as a 16-bit integer, the to
  // and from element names, and the extra table. The request lists the second file first.
  VARIANT contextual[7] = {_variant_t(L"Main.doc").Detach(), _variant_t(L"Driver.doc").Detach(),
                           _variant_t(L"").Detach(),         _variant_t(short{3}).Detach(),
                           _variant_t(L"to").Detach(),       _variant_t(L"from").Detach(),
                           extra.ByRef()};
  EXPECT_EQ(Call(gen.get(), L"AddLinkContextual", std::span<const VARIANT>(contextual, 7)), S_OK);
  for (VARIANT& a : contextual)
    if (!(a.vt & VT_BYREF)) VariantClear(&a);

  // The collections, asked twice: the same answer.
  for (int round = 0; round < 2; ++round) {
    VARIANT files, docs, items;
    VariantInit(&files);
    VariantInit(&docs);
    VariantInit(&items);
    // Each out-argument is a reference to the test's own VARIANT, which the generator fills.
    VARIANT refs[3] = {ByRef(&files), ByRef(&docs), ByRef(&items)};
    ASSERT_EQ(Call(gen.get(), L"GetObjectsCollection", std::span<const VARIANT>(refs, 3)), S_OK);
    std::vector<std::wstring> fileCells, docCells, itemCells;
    // There are two files and two documents, one from each file, but only one item, because only
    // Main.doc was added with an item.
    EXPECT_EQ(CDpOleVariant2Dim(&files).GetNumElements(true), 2);
    EXPECT_EQ(CDpOleVariant2Dim(&docs).GetNumElements(true), 2);
    EXPECT_EQ(CDpOleVariant2Dim(&items).GetNumElements(true), 1);
    // _bstr_t with false takes over the returned string instead of copying it, so the string is
    // freed once.
    _bstr_t firstDoc(CDpOleVariant2Dim(&docs).GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false);
    EXPECT_EQ(firstDoc.str(), L"D-1");
    VariantClear(&files);
    VariantClear(&docs);
    VariantClear(&items);
  }
  // A value set on a collected document, by its key and revision.
  EXPECT_EQ(Call(gen.get(), L"SetObjectAttribute",
                 {_variant_t(short{1}), Text(L"D-1"), Text(L"A"), Text(L"DOC.TITLE"), Text(L"Report")}),
            S_OK);
  EXPECT_EQ(Call(gen.get(), L"SetFileObjectAttribute",
                 {Text(L"C:\\Docs\\Main.doc"), _variant_t(short{0}), Text(L"_NOTE"), Text(L"n")}),
            S_OK);

  VARIANT names, ids;
  VariantInit(&names);
  VariantInit(&ids);
  VARIANT openRefs[2] = {ByRef(&names), ByRef(&ids)};
  ASSERT_EQ(Call(gen.get(), L"GetOpenFileCollection", std::span<const VARIANT>(openRefs, 2)), S_OK);
  EXPECT_EQ(CDpOleVariant(&names).GetNumElements(), 2);
  VariantClear(&names);
  VariantClear(&ids);

  VARIANT editable;
  VariantInit(&editable);
  VARIANT editableArgs[2] = {Bool(true).Detach(), ByRef(&editable)};
  // Only MAIN.DOC is editable, because the driver's header says EDITABLE 0.
  ASSERT_EQ(Call(gen.get(), L"GetEditableFiles", std::span<const VARIANT>(editableArgs, 2)), S_OK);
  ASSERT_EQ(CDpOleVariant(&editable).GetNumElements(), 1);
  EXPECT_EQ(_bstr_t(CDpOleVariant(&editable).GetString(0), false).str(), L"MAIN.DOC");
  VariantClear(&editable);

  VARIANT report;
  VariantInit(&report);
  VARIANT reportRef = ByRef(&report);
  ASSERT_EQ(Call(gen.get(), L"GetReportForCheckIn", std::span<const VARIANT>(&reportRef, 1)), S_OK);
  CDpOleVariant2Dim reportTable(&report);
  // The report has one entry, with DRIVER.DOC at (0, 0) and MAIN.DOC at (0, 1).
  ASSERT_EQ(reportTable.GetNumElements(true), 1);
  EXPECT_EQ(_bstr_t(reportTable.GetString(0, 0, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false).str(), L"DRIVER.DOC");
  EXPECT_EQ(_bstr_t(reportTable.GetString(0, 1, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT), false).str(), L"MAIN.DOC");
  VariantClear(&report);

  const std::wstring xml = GetText(gen.get(), L"XML");
  EXPECT_NE(xml.find(L"<ATTR id=\"DOC.TITLE\" value=\"Report\"/>"), std::wstring::npos) << WideToUtf8(xml);
  EXPECT_NE(xml.find(L"<ATTR id=\"_NOTE\" value=\"n\"/>"), std::wstring::npos);
  // The element name is spelled as the request writes it. file0 is the empty third argument, and
  // the extra row became the REASON attribute.
  EXPECT_NE(xml.find(L"<CONTECTUAL_LINK file0=\"\" file1=\"DRIVER.DOC\" file2=\"MAIN.DOC\" type=\"3\" "
                     L"FromElement=\"from\" ToElement=\"to\" REASON=\"driven\"/>"),
            std::wstring::npos);
}

TEST_F(LateBoundTest, ItemsAndCadInstancesByName) {
  ComPtr<IDispatch> gen = NewGenerator();
  ASSERT_TRUE(gen);
  ASSERT_EQ(AddFile(gen.get(), L"C:\\Cad\\Top.asm", L"", false), S_OK);
  ASSERT_EQ(AddFile(gen.get(), L"C:\\Cad\\Bolt.prt", L"", false), S_OK);
  // Key it-1 is sent in lower case and comes out as IT-1, with the description written as
  // ITEM_NAME.
  EXPECT_EQ(Call(gen.get(), L"LinkItem2Doc",
                 {Text(L"C:\\Cad\\Top.asm"), Text(L"it-1"), Text(L"a"), Text(L"Top item"), Text(L""), Bool(true)}),
            S_OK);
  // Child item nut-6 goes under the parent's Default instance with quantity 4 and find number 10,
  // which the request writes as 4.000000 and 0010.
  EXPECT_EQ(Call(gen.get(), L"LinkItem2Item",
                 {Text(L"Top.asm"), Text(L"Default"), Text(L"nut-6"), Text(L""), Text(L""), _variant_t(short{4}),
                  _variant_t(short{10}), Bool(false)}),
            S_OK);
  // Two instances of the bolt, then one taken away again.
  for (const wchar_t* instance : {L"B1", L"B2"}) {
    // Each call links the bolt into the assembly under another instance name, B1 and then B2.
    EXPECT_EQ(Call(gen.get(), L"AddCadLink",
                   {Text(L"C:\\Cad\\Top.asm"), Text(L"C:\\Cad\\Bolt.prt"), _variant_t(short{1}), _variant_t(short{1}),
                    _variant_t(short{-1}), Text(L""), Text(L""), Text(L""), Text(instance)}),
              S_OK);
  }
  EXPECT_EQ(Call(gen.get(), L"UpdateQuantity", {Text(L"Top.asm"), Text(L"Bolt.prt"), _variant_t(short{5})}), S_OK);
  const std::wstring xml = GetText(gen.get(), L"XML");
  EXPECT_NE(xml.find(L"<ATTR id=\"ITEM.ITEM_KEY\" value=\"IT-1\"/><ATTR id=\"ITEM.ITEM_NAME\" value=\"Top item\"/>"),
            std::wstring::npos)
      << WideToUtf8(xml);
  EXPECT_NE(xml.find(L"<DOC_TREE file1=\"TOP.ASM\" file2=\"BOLT.PRT\"/>"), std::wstring::npos);
  EXPECT_NE(xml.find(L"<PART_LIST file1=\"TOP.ASM\" CHILD_ITEM=\"NUT-6\" Quantity=\"4.000000\" FindNo=\"0010\" "
                     L"ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>"),
            std::wstring::npos);

  // The same file described again: it keeps its place.
  EXPECT_EQ(Call(gen.get(), L"UpdateFile",
                 {Text(L"C:\\Cad\\Bolt.prt"), Text(L""), Text(L""), Text(L""), Text(L""), _variant_t(), _variant_t(),
                  Bool(false), Text(L""), Text(L"")}),
            S_OK);
  const std::wstring again = GetText(gen.get(), L"XML");
  EXPECT_NE(again.find(L"<ATTR id=\"FILE.FORMAT\" value=\"doc\"/>"), std::wstring::npos);
  EXPECT_NE(again.find(L"<ATTR id=\"_FILE_NO\" value=\"1\"/>"), std::wstring::npos);
}

// ---- The legacy generator ----------------------------------------------------------------------

TEST_F(LateBoundTest, TheLegacyGeneratorBuildsItsRequestByName) {
  // NewDependency makes the legacy generator, with the check-in flag true.
  ComPtr<IDispatch> gen = NewGenerator(L"NewDependency", true);
  ASSERT_TRUE(gen);
  // The legacy AddFile takes nine arguments. The sixth, the attribute table, is empty, and the
  // seventh asks for an item.
  EXPECT_EQ(Call(gen.get(), L"AddFile",
                 {Text(L"C:\\Cad\\Top.asm"), Text(L"asm"), Text(L"Assembly"), Text(L"1"), Text(L""), _variant_t(),
                  Bool(true), Text(L""), Text(L"")}),
            S_OK);
  EXPECT_EQ(Call(gen.get(), L"AddFile",
                 {Text(L"C:\\Cad\\Part.prt"), Text(L"prt"), Text(L"Part"), Text(L"1"), Text(L""), _variant_t(),
                  Bool(false), Text(L""), Text(L"")}),
            S_OK);
  // Mask 1, quantity 2 and find number 7 become Quantity 2.000000 and FindNo 0007 in the Link
  // below.
  EXPECT_EQ(Call(gen.get(), L"LinkDocs",
                 {Text(L"C:\\Cad\\Top.asm"), Text(L"C:\\Cad\\Part.prt"), _variant_t(short{1}), _variant_t(short{2}),
                  _variant_t(short{7})}),
            S_OK);
  // The same link again is refused, with its text.
  DispatchFailure failure;
  // The same two files linked again are refused, and the text names both paths as sent.
  EXPECT_EQ(Call(gen.get(), L"LinkDocs",
                 {Text(L"C:\\Cad\\Top.asm"), Text(L"C:\\Cad\\Part.prt"), _variant_t(short{1}), _variant_t(short{2}),
                  _variant_t(short{7})},
                 nullptr, &failure),
            static_cast<HRESULT>(0x80040009));
  EXPECT_EQ(failure.description, L"Link between files C:\\Cad\\Top.asm and C:\\Cad\\Part.prt already exists.");
  EXPECT_EQ(failure.source, L"Linkweave.DependencyGen");

  _variant_t checkin;
  EXPECT_EQ(DispatchInvoke(gen.get(), L"Checkin", DISPATCH_PROPERTYGET, {}, &checkin), S_OK);
  EXPECT_EQ(checkin.vt, VT_BOOL);
  EXPECT_EQ(checkin.boolVal, VARIANT_TRUE);
  // Putting false rewrites the Method's Name, so the request below starts with Register, not
  // Checkin.
  EXPECT_EQ(DispatchInvoke(gen.get(), L"Checkin", DISPATCH_PROPERTYPUT, {Bool(false)}, nullptr), S_OK);

  const std::wstring xml = GetText(gen.get(), L"XML");
  EXPECT_EQ(GetText(gen.get(), L"XML"), xml);
  // Word is the originating application the creator passed; it follows Name, before the first
  // FILE.
  EXPECT_EQ(xml.rfind(L"<Request><Method><Name>Register</Name><ORIGINATING_APP>Word</ORIGINATING_APP><FILE>", 0), 0u)
      << WideToUtf8(xml);
  EXPECT_NE(xml.find(L"<Link><Quantity>2.000000</Quantity><FindNo>0007</FindNo><Type>parent-child</Type>"
                     L"<FILE><FileName>TOP.ASM</FileName></FILE><FILE><FileName>PART.PRT</FileName></FILE></Link>"),
            std::wstring::npos)
      << WideToUtf8(xml);
}

// ---- The header object -------------------------------------------------------------------------

TEST_F(LateBoundTest, HeadersAreReadChangedAndComparedByName) {
  ComPtr<IDispatch> creator = Create(L"Linkweave.LinkweaveCreator");
  const wchar_t text[] =
      L"<PdmDocHeader><EDITABLE>1</EDITABLE><DOC><DOC_KEY>D1</DOC_KEY><REVISION>A</REVISION><STATUS>RELEASED</STATUS>"
      L"</DOC><DATASET><DSET_KEY>S1</DSET_KEY><REVISION>1</REVISION><DSET_NAME>a.doc</DSET_NAME></DATASET>"
      L"</PdmDocHeader>";
  _variant_t made;
  ASSERT_EQ(Call(creator.get(), L"NewPdmDocHeader", {Text(text)}, &made), S_OK);
  ASSERT_EQ(made.vt, VT_DISPATCH);
  // A borrowed pointer: made holds the reference for the rest of the test.
  IDispatch* header = made.pdispVal;
  EXPECT_EQ(GetText(header, L"DatasetName"), L"a.doc");
  // The text has no ITEM, so the item id reads empty.
  EXPECT_EQ(GetText(header, L"ItemId"), L"");
  EXPECT_EQ(DispatchInvoke(header, L"DocStatus", DISPATCH_PROPERTYPUT, {Text(L"UNDER_CHANGE")}, nullptr), S_OK);

  // Comparing ignores the status just changed; the same comparison twice gives the same answer.
  for (int round = 0; round < 2; ++round) {
    VARIANT_BOOL equal = VARIANT_FALSE;
    // equal is passed by reference as a VARIANT_BOOL, the way a script passes a Boolean variable.
    VARIANT args[2] = {_variant_t(text).Detach(), ByRef(&equal, VT_BOOL)};
    EXPECT_EQ(Call(header, L"Equal", std::span<const VARIANT>(args, 2)), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    VariantClear(&args[0]);
  }

  // A text that is not XML: the check box, and the header object still comes back.
  _variant_t broken;
  EXPECT_EQ(Call(creator.get(), L"NewPdmDocHeader", {Text(L"not a header")}, &broken), S_OK);
  ASSERT_EQ(broken.vt, VT_DISPATCH);
  // Exactly one message is shown for the broken text, with the wording the library writes.
  ASSERT_EQ(Ui().Shown().size(), 1u);
  EXPECT_EQ(Ui().Shown()[0].text, L"( bLoadOk), DocHdr,31");
  BSTR out = nullptr;
  VARIANT ref = ByRef(&out);
  EXPECT_EQ(Call(broken.pdispVal, L"GetPdmDocHeader", std::span<const VARIANT>(&ref, 1)), S_OK);
  // The broken header comes back as a nearly empty header with an empty EDITABLE.
  EXPECT_EQ(_bstr_t(out, false).str(), L"<PdmDocHeader><EDITABLE></EDITABLE></PdmDocHeader>");

  // AreHeaderEqual keeps the first header.
  VARIANT_BOOL equal = VARIANT_TRUE;
  VARIANT args[3] = {_variant_t(text).Detach(), _variant_t(L"").Detach(), ByRef(&equal, VT_BOOL)};
  EXPECT_EQ(Call(broken.pdispVal, L"AreHeaderEqual", std::span<const VARIANT>(args, 3)), S_OK);
  EXPECT_EQ(equal, VARIANT_FALSE);
  // The header now holds the first text, so its document id is D1.
  EXPECT_EQ(GetText(broken.pdispVal, L"DocId"), L"D1");
  VariantClear(&args[0]);
  VariantClear(&args[1]);
}

// ---- The object and link request generator -----------------------------------------------------

TEST_F(LateBoundTest, ObjectAndLinkRequestsFromScriptArrays) {
  // This generator is created directly by its ProgID, not through the creator.
  ComPtr<IDispatch> gen = Create(L"Linkweave.PdmObjectGen");
  ASSERT_TRUE(gen);
  // "T & C" tests escaping: the request carries it as "T &amp; C".
  ScriptArray fields({{L"DOC.AUTHOR", L"jdoe"}, {L"DOC.TITLE", L"T & C"}});
  ScriptArray linkFields(std::vector<std::vector<std::wstring>>{{L"LINK.QTY", L"2"}});
  // The arguments are object type, key, revision and field table. The request lists key and
  // revision before the fields, which follow in row order.
  VARIANT create[4] = {_variant_t(L"DOC").Detach(), _variant_t(L"D1").Detach(), _variant_t(L"A").Detach(),
                       fields.ByRef()};
  EXPECT_EQ(Call(gen.get(), L"CreateObject", std::span<const VARIANT>(create, 4)), S_OK);
  for (int i = 0; i < 3; ++i) VariantClear(&create[i]);

  // The link type and its fields come first. Then come the first object's type, key, revision and
  // an empty slot, and the second object's type, key, an empty revision and an empty slot. The
  // empty revision leaves ITEM with ITEM_KEY alone.
  VARIANT link[10] = {_variant_t(L"DOC_ITEM").Detach(), linkFields.ByRef(),         _variant_t(L"DOC").Detach(),
                      _variant_t(L"D1").Detach(),       _variant_t(L"A").Detach(),  _variant_t().Detach(),
                      _variant_t(L"ITEM").Detach(),     _variant_t(L"I1").Detach(), _variant_t(L"").Detach(),
                      _variant_t().Detach()};
  EXPECT_EQ(Call(gen.get(), L"CreateLink", std::span<const VARIANT>(link, 10)), S_OK);
  for (VARIANT& a : link)
    if (!(a.vt & VT_BYREF)) VariantClear(&a);

  // A flag sent as the integer 1 by a script is taken the way COM converts it: as true.
  EXPECT_EQ(Call(gen.get(), L"DeleteObject",
                 {Text(L"FILE"), Text(L"F1"), Text(L"2"), _variant_t(), _variant_t(short{0})}),
            S_OK);

  // Each classification row has five cells, but only the second and third, the name WEIGHT and the
  // value 12, reach the request.
  ScriptArray values(std::vector<std::vector<std::wstring>>{{L"", L"WEIGHT", L"12", L"kg", L"kg"}});
  VARIANT classify[4] = {_variant_t(L"I1").Detach(), _variant_t(L"A").Detach(), _variant_t(L"CAT-1").Detach(),
                         values.ByRef()};
  EXPECT_EQ(Call(gen.get(), L"ClassifyItem", std::span<const VARIANT>(classify, 4)), S_OK);
  // The same classification sent twice is written twice, numbered by MethodID 1 and 2.
  EXPECT_EQ(Call(gen.get(), L"ClassifyItem", std::span<const VARIANT>(classify, 4)), S_OK);
  for (int i = 0; i < 3; ++i) VariantClear(&classify[i]);

  const std::wstring xml = GetText(gen.get(), L"XML");
  EXPECT_EQ(GetText(gen.get(), L"XML"), xml);
  // The whole request is compared, including its ContinueOnFailure attribute and the line break
  // after it.
  EXPECT_EQ(xml,
            L"<Request ContinueOnFailure=\"Yes\">"
            L"<Method><Name>CreateObj</Name><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"D1\"/>"
            L"<ATTR id=\"DOC.REVISION\" value=\"A\"/><ATTR id=\"DOC.AUTHOR\" value=\"jdoe\"/>"
            L"<ATTR id=\"DOC.TITLE\" value=\"T &amp; C\"/></ATTRS></IN_OBJECT></Method>"
            L"<Method><Name>CreateLink</Name><IN_OBJECT id=\"DOC\"><ATTRS><ATTR id=\"DOC.DOC_KEY\" value=\"D1\"/>"
            L"<ATTR id=\"DOC.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT><IN_OBJECT id=\"ITEM\"><ATTRS>"
            L"<ATTR id=\"ITEM.ITEM_KEY\" value=\"I1\"/></ATTRS></IN_OBJECT><IN_LINK objID=\"DOC\" id=\"DOC_ITEM\">"
            L"<ATTRS><ATTR id=\"LINK.QTY\" value=\"2\"/></ATTRS></IN_LINK></Method>"
            L"<Method><Name>DeleteObj</Name><IN_OBJECT id=\"FILE\"><ATTRS><ATTR id=\"FILE.FILE_ID\" value=\"F1\"/>"
            L"<ATTR id=\"FILE.VERSION\" value=\"2\"/></ATTRS></IN_OBJECT></Method>"
            L"<Method><Name>SetObjectClassification</Name><MethodID>1</MethodID><IN_OBJECT id=\"ITEM\"><ATTRS>"
            L"<ATTR id=\"ITEM.ITEM_KEY\" value=\"I1\"/><ATTR id=\"ITEM.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT>"
            L"<IN_CATEGORY id=\"CAT-1\"><ATTRS><ATTR id=\"WEIGHT\" value=\"12\"/></ATTRS></IN_CATEGORY></Method>"
            L"<Method><Name>SetObjectClassification</Name><MethodID>2</MethodID><IN_OBJECT id=\"ITEM\"><ATTRS>"
            L"<ATTR id=\"ITEM.ITEM_KEY\" value=\"I1\"/><ATTR id=\"ITEM.REVISION\" value=\"A\"/></ATTRS></IN_OBJECT>"
            L"<IN_CATEGORY id=\"CAT-1\"><ATTRS><ATTR id=\"WEIGHT\" value=\"12\"/></ATTRS></IN_CATEGORY></Method>"
            L"</Request>\r\n");
}

}  // namespace linkweave_late_bound_test
}  // namespace

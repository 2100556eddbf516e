// The dependency generator object: creation, creator data, trace file and error information, and
// the building of the model: files from their headers and design-variant tables, manual
// identifiers, file links and their quantities and masks, and files described once more.
#include "Linkweave/Dependency/DependencyGen1.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "Interfaces/Linkweave.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Linkweave/LinkweaveCreator.h"
#include "Linkweave/Module.h"
#include "Platform/OleAuto/Strings.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/OleAuto/testsupport/TestArrays.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Process.h"

using linkweave_test::MakeTable;
using linkweave_test::PrintTo;
using linkweave_test::TempFolder;

namespace {
namespace dependency_gen1_test {

// ---- Helpers -----------------------------------------------------------------------------------

// Sets TMP for the life of the object and puts the old value back afterwards.
using linkweave_test::TmpVariable;

// Reads the whole file as raw bytes. A file that is missing or cannot be opened gives an empty
// string and no exception, so a trace file that was never written reads the same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The trace file name is made from the process id and the thread id. A second and third generator
// on the same thread add "_0" and "_1" to this base, as the first trace test expects.
std::string TraceBaseName() {
  return "LinkweaveLog_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetCurrentThreadId());
}

// A one-dimensional array of column names; the caller's _variant_t owns it.
_variant_t MakeNames(const std::vector<std::wstring>& names) {
  // VariantInit gives the constructor an empty VARIANT to fill with a one-dimensional array of the
  // names.
  VARIANT v;
  VariantInit(&v);
  CDpOleVariant(&v, names.data(), static_cast<int>(names.size()));
  // With false, _variant_t attaches to v without copying it, so the returned object alone frees
  // the array.
  return _variant_t(v, false);
}

// A two-dimensional table of VT_I4 cells (columns first, as the string tables are laid out).
_variant_t NumberTable(long rows, long columns) {
  // Each SAFEARRAYBOUND is {element count, lower bound}, and both dimensions start at 0. For
  // NumberTable(3, 6) the table has six columns, which is at least the five the reader requires,
  // so only the cell type can make it fail.
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(columns), 0}, {static_cast<ULONG>(rows), 0}};
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_I4;
  // SafeArrayCreate fills the cells with zeros. The cells are never read as numbers: the table is
  // expected to be refused before any row is read.
  v.parray = SafeArrayCreate(VT_I4, 2, bounds);
  return _variant_t(v, false);
}

// The fields of a header text.
struct Hdr {
  // With these defaults the header describes an editable UNDEFINED document whose author equals
  // the fixture's user name. Such a header alone gives the file the action "Update".
  std::wstring editable = L"1";
  std::wstring docId = L"D1";
  std::wstring docRevision = L"A";
  std::wstring docStatus = L"UNDEFINED";
  std::wstring docAuthor = L"jsmith";
  std::wstring datasetId = L"S1";
  std::wstring datasetRevision = L"1";
  // Empty by default. A test that sends a header must set the dataset name to the file's name, or
  // the generator refuses the header as describing another file.
  std::wstring datasetName;
  // The item fields are empty by default, so a header makes no item unless the add flag asks for
  // one or a test sets an item id.
  std::wstring itemId;
  std::wstring itemRevision;
  std::wstring itemStatus;
};

// Each field is written through the header class, even when empty, so the generator reads exactly
// the text that class produces.
std::wstring HeaderText(const Hdr& h) {
  CDocHdr header;
  header.SetFileEditable(h.editable);
  header.SetDocId(h.docId);
  header.SetDocRevision(h.docRevision);
  header.SetDocStatus(h.docStatus);
  header.SetDocAuthor(h.docAuthor);
  header.SetDatasetId(h.datasetId);
  header.SetDatasetRevision(h.datasetRevision);
  header.SetDatasetName(h.datasetName);
  header.SetItemId(h.itemId);
  header.SetItemRevision(h.itemRevision);
  header.SetItemStatus(h.itemStatus);
  return header.Write();
}

// The arguments of AddFile and UpdateFile.
struct FileArgs {
  std::wstring fullName;
  std::wstring header;
  VARIANT_BOOL addItem = VARIANT_FALSE;
  std::wstring config;
  // FILE.FORMAT and DOC.APP_FORMAT_TYPE are stored as given. The application format type "Part" is
  // expected to give document type code 1, and "Assembly" gives 2.
  std::wstring format = L"SLDPRT";
  std::wstring appFormatType = L"Part";
  std::wstring originatingApp;
  _variant_t table;
  _variant_t names;
};

// The calling-application version is always "30.0". That is the fourth line the trace test expects
// under AddFile.
HRESULT CallFile(IDependencyGen1* gen, const FileArgs& a, bool update = false) {
  _bstr_t fullName(a.fullName), format(a.format), appFormatType(a.appFormatType), version(L"30.0"),
      header(a.header), config(a.config), app(a.originatingApp);
  // AddFile and UpdateFile share one signature, so a member-function pointer picks the method and
  // the call below is the same for both.
  auto call = update ? &IDependencyGen1::UpdateFile : &IDependencyGen1::AddFile;
  return (gen->*call)(fullName, format, appFormatType, version, header, a.table, a.names, a.addItem, config, app);
}

// The error information the last failing call left on this thread.
struct ErrorRecord {
  std::wstring description;
  std::wstring source;
  GUID iid{};
};
// GetErrorInfo hands over the thread's error object and clears it, so each call reads the error of
// the most recent failure only once. When no object is set it returns S_FALSE, and this gives
// nullopt.
std::optional<ErrorRecord> TakeErrorInfo() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, &info) != S_OK || !info) return std::nullopt;
  ErrorRecord record;
  // The same BSTR variable is reused for both texts. Each _bstr_t built with false takes ownership
  // and frees the text it was given.
  BSTR text = nullptr;
  info->GetDescription(&text);
  record.description = _bstr_t(text, false).str();
  info->GetSource(&text);
  record.source = _bstr_t(text, false).str();
  info->GetGUID(&record.iid);
  return record;
}

class DependencyGen1Test : public linkweave_test::LinkweaveTest {
 protected:
  // Every test gets a fresh generator, initialised with a creator file, a user name and an
  // originating application. FillFile uses that application whenever a call names none.
  void SetUp() override {
    LinkweaveTest::SetUp();
    // No trace folder: only the trace tests make one.
    tmp_ = std::make_unique<TmpVariable>(noTrace_.wpath());
    gen_ = CreateInstance<CDependencyGen1>();
    _bstr_t file(L"C:\\work\\top.asm"), user(L"jsmith"), app(L"SolidApp");
    // The user name given here is the one that FileActionOf compares, exactly, with the document's
    // author.
    gen_->Initialise(file, VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE, VARIANT_FALSE,
                     VARIANT_FALSE, user, app);
  }
  // The generator is released before TMP is restored, the reverse of the order SetUp used.
  void TearDown() override {
    gen_ = nullptr;
    tmp_.reset();
    LinkweaveTest::TearDown();
  }

  IDependencyGen1* Gen() { return gen_.get(); }

  // By default a file is added without a header, so its action is "Create". No table and no item
  // are sent unless a test asks for them.
  HRESULT Add(const std::wstring& fullName, const std::wstring& header = L"", VARIANT_BOOL addItem = VARIANT_FALSE,
              const std::wstring& config = L"") {
    FileArgs a;
    a.fullName = fullName;
    a.header = header;
    a.addItem = addItem;
    a.config = config;
    return CallFile(Gen(), a);
  }
  // A quantity of 1 and a find number of -1 are used when a test does not care about them.
  // LinkDocs forwards to LinkDocsWithConfigurations with no configurations.
  HRESULT Link(const std::wstring& first, const std::wstring& second, long mask, double quantity = 1,
               long findNo = -1) {
    _bstr_t a(first), b(second);
    return Gen()->LinkDocs(a, b, mask, quantity, findNo);
  }

  // FindFile takes the key: the file name upper-cased, without its folder. A missing file throws,
  // so the test fails with the key in the message instead of dereferencing a null pointer.
  CAssemblyFile& File(const std::wstring& key) {
    CAssemblyFile* file = gen_->FindFile(key);
    if (!file) throw std::runtime_error("no file " + WideToUtf8(key));
    return *file;
  }
  std::wstring FileValue(const std::wstring& key, const std::wstring& name, bool parameter = false) {
    return File(key).GetFileValue(name, parameter);
  }
  std::wstring DocValue(const std::wstring& key, const std::wstring& name, bool parameter = false) {
    return File(key).GetDocValue(name, parameter);
  }
  bool Exists(const std::wstring& fullName) {
    // Starts at a value that is neither VARIANT_TRUE nor VARIANT_FALSE, so the check below shows
    // that the call really wrote the flag.
    VARIANT_BOOL exists = 7;
    _bstr_t name(fullName);
    EXPECT_EQ(Gen()->DoesFileExists(name, &exists), S_OK);
    EXPECT_TRUE(exists == VARIANT_TRUE || exists == VARIANT_FALSE);
    return exists == VARIANT_TRUE;
  }

  // Declared before tmp_ and gen_, so it is destroyed after both. The folder that TMP points to
  // therefore outlives the variable and the generator.
  TempFolder noTrace_{"linkweave-notrace"};
  std::unique_ptr<TmpVariable> tmp_;
  ComPtr<CDependencyGen1> gen_;
};

// ---- Creation ----------------------------------------------------------------------------------

TEST_F(DependencyGen1Test, CreatorHandsOutAGeneratorWithItsArguments) {
  ComPtr<CLinkweaveCreator> creator = CreateInstance<CLinkweaveCreator>();
  _bstr_t file(L"top.asm"), user(L"creator-user"), app(L"CreatorApp");
  ComPtr<IDependencyGen1> gen;
  // 1 is not VARIANT_TRUE: the check-in flag stays false.
  ASSERT_EQ(creator->NewDependency1(file, 1, VARIANT_TRUE, 0, 0, 0, 0, 0, user, app, &gen), S_OK);
  ASSERT_TRUE(gen);
  CDependencyGen1* object = static_cast<CDependencyGen1*>(gen.get());
  EXPECT_FALSE(object->CheckinFlag());
  EXPECT_EQ(object->CreatorFileName(), L"top.asm");
  EXPECT_EQ(object->UserName(), L"creator-user");
  EXPECT_EQ(object->OriginatingApplication(), L"CreatorApp");
  // A new generator starts with no files.
  EXPECT_TRUE(object->m_mapAssemblyFiles.empty());

  // The creator's user name decides who may update, its application is the files' default one.
  Hdr h;
  // The author equals the creator's user name and the other defaults give an editable UNDEFINED
  // document, so FileActionOf answers "Update".
  h.docAuthor = L"creator-user";
  h.datasetName = L"part.prt";
  FileArgs a;
  a.fullName = L"C:\\w\\part.prt";
  a.header = HeaderText(h);
  // CallFile leaves the originating application empty, so FillFile takes the generator's own one
  // for every value below.
  ASSERT_EQ(CallFile(gen.get(), a), S_OK);
  CAssemblyFile* part = object->FindFile(L"PART.PRT");
  ASSERT_TRUE(part);
  EXPECT_EQ(part->GetFileAction(), L"Update");
  EXPECT_EQ(part->GetFileValue(L"FILE.ORIGINATING_APP", false), L"CreatorApp");
  EXPECT_EQ(part->OriginatingApplication(), L"CreatorApp");

  // Only VARIANT_TRUE itself counts.
  ASSERT_EQ(creator->NewDependency1(file, VARIANT_TRUE, 0, 0, 0, 0, 0, 0, user, app, &gen), S_OK);
  EXPECT_TRUE(static_cast<CDependencyGen1*>(gen.get())->CheckinFlag());
}

TEST_F(DependencyGen1Test, CreatedThroughBothProgIdsAfterRegistration) {
  // The test library itself holds the server, so the module that contains DllRegisterServer is the
  // one registered.
  std::string library = WideToUtf8(GetModuleFilePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
  ASSERT_EQ(RegisterServerLibrary(library, true), S_OK);
  std::wstring classKey = L"CLSID\\" + GuidToString(CLSID_DependencyGen1) + L"\\InprocServer32";
  std::wstring threading;
  // No ThreadingModel value is expected under InprocServer32. COM treats such a class as one for
  // the main single-threaded apartment.
  EXPECT_NE(RegGetString(HKEY_CLASSES_ROOT, classKey, L"ThreadingModel", &threading), ERROR_SUCCESS);

  // The versioned and unversioned ProgIds must both resolve to the same class.
  for (const wchar_t* progId : {L"Linkweave.DependencyGen1", L"Linkweave.DependencyGen1.1"}) {
    SCOPED_TRACE(WideToUtf8(progId));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_DependencyGen1);
    ComPtr<IDependencyGen1> gen;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDependencyGen1, reinterpret_cast<void**>(&gen)),
              S_OK);
    // Callers rely on ISupportErrorInfo to know that the error object set by a failing call
    // belongs to this interface.
    ComPtr<ISupportErrorInfo> support = gen.As<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDependencyGen1), S_OK);

    // Late-bound, as scripting clients call it: the VARIANT_BOOL arguments travel as VT_BOOL.
    _variant_t result;
    // The header is empty and the two table arguments are VT_EMPTY, so the table verdict is None.
    // The add flag is true and the configuration is empty, so the item of the configuration
    // "Default" is made.
    ASSERT_EQ(DispatchInvoke(gen.get(), L"AddFile", DISPATCH_METHOD,
                             {_variant_t(L"C:\\w\\Part1.prt"), _variant_t(L"SLDPRT"), _variant_t(L"Part"),
                              _variant_t(L"30"), _variant_t(L""), _variant_t(), _variant_t(),
                              _variant_t(VARIANT_TRUE, VT_BOOL), _variant_t(L""), _variant_t(L"App")},
                             &result),
              S_OK);
    // The name is given in other case and without a folder, but it becomes the same key,
    // PART1.PRT.
    ASSERT_EQ(DispatchInvoke(gen.get(), L"DoesFileExists", DISPATCH_METHOD, {_variant_t(L"part1.PRT")}, &result),
              S_OK);
    // The out VARIANT_BOOL comes back through IDispatch as VT_BOOL, not as a plain number.
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    CAssemblyFile* part = static_cast<CDependencyGen1*>(gen.get())->FindFile(L"PART1.PRT");
    ASSERT_TRUE(part);
    EXPECT_TRUE(part->HasItem(L"Default"));
  }
}

// ---- Trace file and error information ----------------------------------------------------------

TEST_F(DependencyGen1Test, EachGeneratorOfAThreadTracesIntoAFileOfItsOwn) {
  TempFolder tmp("linkweave-gen-trace");
  // The trace subfolder exists under this TMP, which turns tracing on. The fixture's noTrace_
  // folder has no such subfolder.
  std::filesystem::create_directory(tmp.path() + "/Wrenlox");
  std::string folder = tmp.path() + "/Wrenlox/";
  {
    // A TMP that ends in a backslash gets no second separator.
    TmpVariable env(tmp.wpath() + L"\\");
    // Three generators on one thread. The first takes the plain base name, and the later ones are
    // numbered from 0.
    ComPtr<CDependencyGen1> first = CreateInstance<CDependencyGen1>();
    ComPtr<CDependencyGen1> second = CreateInstance<CDependencyGen1>();
    ComPtr<CDependencyGen1> third = CreateInstance<CDependencyGen1>();
    EXPECT_EQ(first->Trace().Path(), folder + TraceBaseName() + ".txt");
    EXPECT_EQ(second->Trace().Path(), folder + TraceBaseName() + "_0.txt");
    EXPECT_EQ(third->Trace().Path(), folder + TraceBaseName() + "_1.txt");
    _bstr_t name(L"x.prt");
    VARIANT_BOOL exists = VARIANT_TRUE;
    // The call runs on the second generator, whose trace file is expected to stay empty.
    EXPECT_EQ(second->DoesFileExists(name, &exists), S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE);
  }
  // The generators are released at the end of the block, and the first one's trace file is left on
  // disk.
  EXPECT_TRUE(std::filesystem::exists(folder + TraceBaseName() + ".txt"));
  // DoesFileExists writes no trace.
  EXPECT_EQ(ReadFile(folder + TraceBaseName() + "_0.txt"), "");
}

TEST_F(DependencyGen1Test, TraceShowsEachCallWithItsArguments) {
  TempFolder tmp("linkweave-gen-trace");
  std::filesystem::create_directory(tmp.path() + "/Wrenlox");
  TmpVariable env(tmp.wpath());
  ComPtr<CDependencyGen1> gen = CreateInstance<CDependencyGen1>();
  ASSERT_TRUE(gen->Trace().IsOpen());
  _bstr_t user(L"jsmith");
  // A null creator file and a null application. Only the user name is set.
  gen->Initialise(nullptr, 0, 0, 0, 0, 0, 0, 0, user, nullptr);

  FileArgs a;
  a.fullName = L"C:\\w\\Top.asm";
  a.appFormatType = L"Assembly";
  // The add flag and the configuration are traced, but a table is also given, so FillFile takes
  // the table branch and makes its item from the row "Blue".
  a.addItem = VARIANT_TRUE;
  a.config = L"Blue";
  a.table = MakeTable({{L"Blue", L"I1", L"A", L"", L"d"}});
  // Five names that include the three item columns, so the table is accepted. "HEADER.ONLY" lets
  // the test show that names never reach the trace.
  a.names = MakeNames({L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY", L"ITEM.REVISION", L"ITEM.STATUS", L"HEADER.ONLY"});
  ASSERT_EQ(CallFile(gen.get(), a), S_OK);
  _bstr_t top(L"top.asm"), missing(L"C:\\w\\gone.prt");
  // The second file is not in the model, so the link fails with the missing-child error.
  EXPECT_EQ(gen->LinkDocs(top, missing, 1, 2.5, 7), LinkweaveErrorHResult(E_NO_CHILD_FILE));
  // A quantity for files that are not linked changes nothing and still succeeds, yet the call is
  // traced.
  EXPECT_EQ(gen->UpdateQuantity(top, missing, 3), S_OK);

  // Each call writes a "####" line, then one line per traced argument: an empty argument gives an
  // empty line, and bAddItem as a number shows VARIANT_TRUE as -1. After a failure comes the ERROR
  // line, with the HRESULT as a signed 32-bit number and the description, which keeps the name as
  // the caller spelled it.
  std::string expected = "#### IDependencyGen1::AddFile\n"
                         "C:\\w\\Top.asm\nSLDPRT\nAssembly\n30.0\n\n" +
                         WideToUtf8(TraceTable(a.table)) + "\n-1\nBlue\n\n" +
                         // LinkDocs is not traced itself: the call it forwards to is.
                         "#### IDependencyGen1::LinkDocsWithConfigurations\n"
                         "top.asm\nC:\\w\\gone.prt\n1\n2.5\n7\n\n\n"
                         "ERROR: catch (_com_error& err)\n" +
                         std::to_string(static_cast<int32_t>(LinkweaveErrorHResult(E_NO_CHILD_FILE))) +
                         " - File C:\\w\\gone.prt doesn't exists in the dependency list.\n"
                         "#### IDependencyGen1::UpdateQuantityWithConfigurations\n"
                         "top.asm\nC:\\w\\gone.prt\n3\n\n\n";
  EXPECT_EQ(ReadFile(gen->Trace().Path()), expected);
  // The table's column names are not traced.
  EXPECT_EQ(ReadFile(gen->Trace().Path()).find("HEADER.ONLY"), std::string::npos);
}

TEST_F(DependencyGen1Test, FailureSetsErrorInformationForTheCaller) {
  _bstr_t name(L"C:\\w\\nowhere.prt"), empty(L"");
  // Clears any error object left on the thread, so the one read next can only come from this call.
  SetErrorInfo(0, nullptr);
  // The file is not in the model, so AddManualIDs fails with the code that the link tests also
  // expect when the first file is missing.
  EXPECT_EQ(Gen()->AddManualIDs(name, empty, empty, empty, empty, empty, empty), static_cast<HRESULT>(0x80040002));
  std::optional<ErrorRecord> info = TakeErrorInfo();
  ASSERT_TRUE(info);
  // This description names the upper-cased key, while the link calls below name the file as it was
  // passed.
  EXPECT_EQ(info->description, L"File NOWHERE.PRT doesn't exists in the dependency list.");
  // The source is the class's ProgId, and the GUID is the interface the failing method belongs to.
  EXPECT_EQ(info->source, L"Linkweave.DependencyGen1");
  EXPECT_EQ(info->iid, IID_IDependencyGen1);

  // Late-bound callers get the same description through the exception.
  DispatchFailure failure;
  EXPECT_EQ(DispatchInvoke(Gen(), L"LinkDocsWithConfigurations", DISPATCH_METHOD,
                           {_variant_t(L"c:\\a\\Missing.asm"), _variant_t(L"b.prt"), _variant_t(1L), _variant_t(1.0),
                            _variant_t(-1L), _variant_t(L""), _variant_t(L"")},
                           nullptr, &failure),
            static_cast<HRESULT>(0x80040002));
  // The failing call's description reaches a late-bound caller unchanged, through the exception
  // info filled in by DispatchInvoke.
  EXPECT_EQ(failure.description, L"File c:\\a\\Missing.asm doesn't exists in the dependency list.");
}

// ---- AddFile: the file, its document and its item from the header ------------------------------

TEST_F(DependencyGen1Test, AddFileDecidesTheActionFromTheHeader) {
  // One header per case. statusCode is the value expected on both the file and its document.
  struct Case {
    const char* name;
    bool header;        // false: an empty header text
    std::wstring editable;
    std::wstring status;
    std::wstring author;
    std::wstring datasetName;
    std::wstring action;
    long statusCode;
  };
  // Trace of "editable flag empty": the empty flag is not "1", so the action starts as "Open".
  // Because the flag is empty, FileActionOf checks again: UNDEFINED plus the same author gives
  // "Update". With "yes" there is no second check, so "Open" stays. The statuses give these codes:
  // Create 0, UNDEFINED 1, UNDER_CHANGE 2, RELEASED 3.
  const Case cases[] = {
      {"no header", false, L"", L"", L"", L"", L"Create", 0},
      {"editable, undefined, own", true, L"1", L"UNDEFINED", L"jsmith", L"p.prt", L"Update", 1},
      {"editable, released", true, L"1", L"RELEASED", L"jsmith", L"p.prt", L"Open", 3},
      {"editable, someone else's", true, L"1", L"UNDEFINED", L"other", L"p.prt", L"Open", 1},
      {"author differs in case", true, L"1", L"UNDEFINED", L"JSMITH", L"p.prt", L"Open", 1},
      {"not editable", true, L"0", L"UNDEFINED", L"jsmith", L"p.prt", L"Open", 1},
      {"editable flag empty", true, L"", L"UNDEFINED", L"jsmith", L"p.prt", L"Update", 1},
      {"editable flag unknown", true, L"yes", L"UNDEFINED", L"jsmith", L"p.prt", L"Open", 1},
      {"under change", true, L"0", L"UNDER_CHANGE", L"x", L"p.prt", L"Open", 2},
      {"dataset name in other case", true, L"1", L"UNDEFINED", L"jsmith", L"P.Prt", L"Update", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty model, so P.PRT is always a new node at position 0 and
    // nothing is left over from an earlier case.
    gen_->ClearModel();
    Hdr h;
    h.editable = c.editable;
    h.docStatus = c.status;
    h.docAuthor = c.author;
    h.datasetName = c.datasetName;
    // With a header, its dataset name is upper-cased before it is compared with the key. "P.Prt"
    // therefore matches P.PRT.
    ASSERT_EQ(Add(L"D:\\Models\\Sub\\p.prt", c.header ? HeaderText(h) : L""), S_OK);
    CAssemblyFile& file = File(L"P.PRT");
    EXPECT_EQ(file.GetFileAction(), c.action);
    EXPECT_EQ(file.GetDocValue(L"_ACTION", true), c.action);
    EXPECT_EQ(file.StatusCode(), c.statusCode);
    EXPECT_EQ(file.DocObject().StatusCode(), c.statusCode);
    // The folder part becomes the client path with forward slashes, and its trailing separator is
    // kept.
    EXPECT_EQ(FileValue(L"P.PRT", L"_CLIENT_PATH", true), L"D:/Models/Sub/");
    EXPECT_EQ(FileValue(L"P.PRT", L"FILE.FILE_NAME"), L"P.PRT");
    EXPECT_EQ(FileValue(L"P.PRT", L"FILE.OBJECT_TYPE"), L"File");
    EXPECT_EQ(FileValue(L"P.PRT", L"FILE.FORMAT"), L"SLDPRT");
    // No application was passed, so the one the fixture gave Initialise is used.
    EXPECT_EQ(FileValue(L"P.PRT", L"FILE.ORIGINATING_APP"), L"SolidApp");
    EXPECT_EQ(DocValue(L"P.PRT", L"DOC.APP_FORMAT_TYPE"), L"Part");
    EXPECT_EQ(DocValue(L"P.PRT", L"DOC.OBJECT_TYPE"), L"Document");
    // DOC.APP_FORMAT_TYPE "Part" maps to document type code 1.
    EXPECT_EQ(file.DocumentTypeCode(), 1);
    // A new document is named after the file; an opened one records its status and holder.
    EXPECT_EQ(file.DocObject().Has(L"DOC.DOC_NAME", false), c.action == L"Create");
    if (c.action == L"Create") {
      EXPECT_EQ(DocValue(L"P.PRT", L"DOC.DOC_NAME"), L"P.PRT");
    }
    // FILE.LOCKED_BY and _DOC.STATUS are written only on the "Open" path, and LOCKED_BY only when
    // the file is added, not refilled.
    EXPECT_EQ(file.FileObject().Has(L"FILE.LOCKED_BY", false), c.action == L"Open");
    EXPECT_EQ(file.DocObject().Has(L"_DOC.STATUS", true), c.action == L"Open");
    if (c.action == L"Open") {
      EXPECT_EQ(FileValue(L"P.PRT", L"FILE.LOCKED_BY"), c.author);
      EXPECT_EQ(DocValue(L"P.PRT", L"_DOC.STATUS", true), c.status);
    }
    // Every header value is copied, even an empty one: FILE_ID from the dataset id, VERSION from
    // its revision, DOC_KEY and DOC.REVISION from the document.
    if (c.header) {
      EXPECT_EQ(FileValue(L"P.PRT", L"FILE.FILE_ID"), L"S1");
      EXPECT_EQ(FileValue(L"P.PRT", L"FILE.VERSION"), L"1");
      EXPECT_EQ(DocValue(L"P.PRT", L"DOC.DOC_KEY"), L"D1");
      EXPECT_EQ(DocValue(L"P.PRT", L"DOC.REVISION"), L"A");
    } else {
      // Empty values are stored all the same.
      EXPECT_TRUE(file.FileObject().Has(L"FILE.FILE_ID", false));
      EXPECT_EQ(FileValue(L"P.PRT", L"FILE.FILE_ID"), L"");
    }
    // The add flag is false and the header names no item id, so FillFile makes no item and sets no
    // main configuration.
    EXPECT_EQ(file.ItemCount(), 0u);
    EXPECT_EQ(file.MainConfiguration(), L"");
  }
}

TEST_F(DependencyGen1Test, AddFileRefusesAHeaderOfAnotherFile) {
  // One file already in the model. The refused calls below must leave the count at exactly one.
  ASSERT_EQ(Add(L"C:\\w\\first.prt"), S_OK);
  struct Case {
    const char* name;
    std::wstring header;
    std::wstring description;
  };
  // Names "b.prt", which upper-cases to B.PRT and does not match the key A.PRT.
  Hdr other;
  other.datasetName = L"b.prt";
  Hdr noDataset;
  // The dataset name also stays empty here, so the comparison fails with an empty name inside
  // "db()".
  noDataset.datasetId = L"";
  const Case cases[] = {
      {"another file", HeaderText(other),
       L"FileName in bstrPdmDocHeader & bstrFullName for file 'A.PRT' don't match. db(B.PRT) "},
      {"no dataset", HeaderText(noDataset),
       L"FileName in bstrPdmDocHeader & bstrFullName for file 'A.PRT' don't match. db() "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header is checked before any node is made, so the refusal leaves nothing behind.
    EXPECT_EQ(Add(L"C:\\w\\a.prt", c.header), static_cast<HRESULT>(0x80040012));
    std::optional<ErrorRecord> info = TakeErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, c.description);
    EXPECT_FALSE(Exists(L"a.prt"));
    EXPECT_EQ(gen_->m_mapAssemblyFiles.size(), 1u);
  }

  // A text that is not a header: the parser's check box, then the same refusal.
  Ui().Then(ui::Step::Answer(ui::Expect::Box(kAssertionCaption), IDIGNORE));
  // The text is not empty, so it counts as a header. The dataset name read from it does not match,
  // which gives the refusal code seen above.
  EXPECT_EQ(Add(L"C:\\w\\a.prt", L"this is not XML"), static_cast<HRESULT>(0x80040012));
  // Every queued step was used, so the assertion box was shown.
  EXPECT_EQ(Ui().PendingSteps(), 0u);
  EXPECT_FALSE(Exists(L"a.prt"));
}

TEST_F(DependencyGen1Test, AddFilePlacesFilesInTheOrderOfTheCalls) {
  ASSERT_EQ(Add(L"C:\\w\\top.asm"), S_OK);
  ASSERT_EQ(Add(L"C:\\w\\sub.asm"), S_OK);
  // A name without a folder gives an empty client path.
  ASSERT_EQ(Add(L"part.prt"), S_OK);
  // Positions follow the order of the calls: each new node takes the number of nodes already held,
  // here 2.
  EXPECT_EQ(gen_->PositionOf(L"PART.PRT"), 2);
  EXPECT_EQ(FileValue(L"PART.PRT", L"_FILE_NO", true), L"2");
  EXPECT_EQ(FileValue(L"TOP.ASM", L"_FILE_NO", true), L"0");
  EXPECT_EQ(FileValue(L"PART.PRT", L"_CLIENT_PATH", true), L"");
  // The node stored at position 1 is the one the key SUB.ASM finds.
  EXPECT_EQ(gen_->m_mapAssemblyFiles.at(1).get(), &File(L"SUB.ASM"));
  // The same name in another folder is the same file.
  EXPECT_TRUE(Exists(L"E:\\elsewhere\\Part.PRT"));
  // A name never added is not found, even in a folder used by other files.
  EXPECT_FALSE(Exists(L"C:\\w\\other.prt"));
}

TEST_F(DependencyGen1Test, AddFileMakesTheItemFromTheHeader) {
  // editable is the header's editable flag, or "-" to send no header at all.
  struct Case {
    const char* name;
    std::wstring editable;       // "-" for no header at all
    VARIANT_BOOL addItem;
    std::wstring config;
    std::wstring itemId, itemRevision, itemStatus;
    bool item;                   // an item is made
    std::wstring itemConfig;
    std::wstring itemAction;
  };
  // Only VARIANT_TRUE itself asks for an item. When the header names an item id, the item is made
  // even if the flag is false. An empty configuration name becomes "Default".
  const Case cases[] = {
      {"no item asked for", L"-", VARIANT_FALSE, L"", L"", L"", L"", false, L"", L""},
      {"add flag 1 is not true", L"-", 1, L"", L"", L"", L"", false, L"", L""},
      {"new item of a new file", L"-", VARIANT_TRUE, L"", L"", L"", L"", true, L"Default", L"Create"},
      {"new item of an updated file", L"1", VARIANT_TRUE, L"Cfg", L"", L"", L"", true, L"Cfg", L"Create"},
      {"header item of an updated file", L"1", VARIANT_FALSE, L"", L"I1", L"B", L"UNDEFINED", true, L"Default",
       L"Update"},
      {"released item", L"1", VARIANT_TRUE, L"", L"I1", L"B", L"RELEASED", true, L"Default", L"Open"},
      {"revision TARVOST", L"1", VARIANT_TRUE, L"", L"I1", L"TARVOST", L"", true, L"Default", L"Open"},
      {"item of an opened file", L"0", VARIANT_TRUE, L"", L"I1", L"", L"", true, L"Default", L"Open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gen_->ClearModel();
    Hdr h;
    h.editable = c.editable;
    h.datasetName = L"p.prt";
    h.itemId = c.itemId;
    h.itemRevision = c.itemRevision;
    h.itemStatus = c.itemStatus;
    // "-" sends an empty header, so the file action is "Create" and no header value is read.
    ASSERT_EQ(Add(L"C:\\w\\p.prt", c.editable == L"-" ? L"" : HeaderText(h), c.addItem, c.config), S_OK);
    CAssemblyFile& file = File(L"P.PRT");
    if (!c.item) {
      EXPECT_EQ(file.ItemCount(), 0u);
      EXPECT_EQ(file.MainConfiguration(), L"");
      continue;
    }
    ASSERT_EQ(file.ItemCount(), 1u);
    // The header's item configuration becomes the file's main configuration.
    EXPECT_EQ(file.MainConfiguration(), c.itemConfig);
    CPdmObject* item = file.FindItem(c.itemConfig);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->Get(L"ITEM.CAD_INSTANCE_NAME", false), c.itemConfig);
    EXPECT_EQ(item->Get(L"ITEM.ITEM_KEY", false), c.itemId);
    EXPECT_EQ(item->Get(L"ITEM.REVISION", false), c.itemRevision);
    // "Yes" marks an item made from the header. Items made from table rows get "No".
    EXPECT_EQ(item->Get(L"ITEM.ORIGINATING_ITEM", false), L"Yes");
    EXPECT_EQ(item->Get(L"ITEM.ORIGINATING_APP", false), L"SolidApp");
    EXPECT_EQ(item->Get(L"ITEM.OBJECT_TYPE", false), L"Item");
    EXPECT_EQ(item->Get(L"_ACTION", true), c.itemAction);
    // ITEM.ITEM_NAME is set only for item code 0 and _ITEM.STATUS only for code 2, the same split
    // the file and document use.
    EXPECT_EQ(item->Has(L"ITEM.ITEM_NAME", false), c.itemAction == L"Create");
    if (c.itemAction == L"Create") {
      EXPECT_EQ(item->Get(L"ITEM.ITEM_NAME", false), L"P.PRT");
    }
    EXPECT_EQ(item->Has(L"_ITEM.STATUS", true), c.itemAction == L"Open");
    // The item's status code is derived from its action and status in the same way as the file's.
    EXPECT_EQ(item->StatusCode(), GetStatusCode(GetActionType(c.itemAction), c.itemStatus));
  }
}

// The action of an item from its status, its revision, the file's action code and the add flag.
// Each case below pins one combination of inputs.
TEST_F(DependencyGen1Test, ItemActionRule) {
  struct Case {
    std::wstring status, revision;
    long action;
    VARIANT_BOOL add;
    long expected;
  };
  const Case cases[] = {
      {L"RELEASED", L"", 2, VARIANT_TRUE, 2},  {L"", L"", 5, VARIANT_TRUE, 5},
      {L"RELEASED", L"A", 1, VARIANT_FALSE, 2}, {L"UNDEFINED", L"TARVOST", 0, VARIANT_TRUE, 2},
      {L"UNDEFINED", L"", 1, VARIANT_TRUE, 0}, {L"", L"", 1, 1, 1},
      {L"", L"A", 1, VARIANT_TRUE, 1},         {L"undefined", L"", 0, VARIANT_FALSE, 2},
  };
  for (const Case& c : cases) {
    // The streamed inputs name the case that failed.
    EXPECT_EQ(CDependencyGen1::ItemActionCode(c.status, c.revision, c.action, c.add), c.expected)
        << WideToUtf8(c.status) << "/" << WideToUtf8(c.revision) << "/" << c.action << "/" << c.add;
  }
}

// ---- AddFile: items from a design-variant table ------------------------------------------------

const std::vector<std::wstring> kVariantColumns = {L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY", L"ITEM.REVISION",
                                                   L"ITEM.STATUS", L"_ACTION", L"ITEM.DESCRIPTION"};
// Blue has auto-numbered key and revision and nothing else. Red asks for "Update" in its _ACTION
// cell. Green is RELEASED with no action of its own, so it starts from the file's action.
const std::vector<std::vector<std::wstring>> kVariantRows = {
    {L"Blue", L"(**Auto-number**)", L"(**Auto-number**)", L"", L"", L"blue one"},
    {L"Red", L"I-2", L"A", L"UNDEFINED", L"Update", L"red one"},
    {L"Green", L"I-3", L"B", L"RELEASED", L"", L""},
};

TEST_F(DependencyGen1Test, DesignVariantTableMakesOneItemPerRow) {
  FileArgs a;
  a.fullName = L"C:\\w\\p.prt";
  // The configuration name and the add flag are traced but not used: with a table, each row is one
  // item and the first row names the main configuration.
  a.config = L"Ignored";
  a.addItem = VARIANT_TRUE;
  a.table = MakeTable(kVariantRows);
  a.names = MakeNames(kVariantColumns);
  ASSERT_EQ(CallFile(Gen(), a), S_OK);
  CAssemblyFile& file = File(L"P.PRT");
  // Blue is the first row, so it becomes the main configuration.
  EXPECT_EQ(file.MainConfiguration(), L"Blue");
  ASSERT_EQ(file.ItemCount(), 3u);
  EXPECT_FALSE(file.HasItem(L"Ignored"));

  CPdmObject& blue = *file.FindItem(L"Blue");
  // The auto-number is kept as an empty value, not dropped: the key exists but is empty.
  EXPECT_EQ(blue.Get(L"ITEM.ITEM_KEY", false), L"");
  EXPECT_TRUE(blue.Has(L"ITEM.ITEM_KEY", false));
  EXPECT_EQ(blue.Get(L"ITEM.REVISION", false), L"");
  EXPECT_EQ(blue.Get(L"ITEM.CAD_INSTANCE_NAME", false), L"Blue");
  EXPECT_EQ(blue.Get(L"ITEM.DESCRIPTION", false), L"blue one");
  EXPECT_EQ(blue.Get(L"ITEM.ORIGINATING_ITEM", false), L"No");
  EXPECT_EQ(blue.Get(L"ITEM.ORIGINATING_APP", false), L"SolidApp");
  EXPECT_EQ(blue.Get(L"ITEM.OBJECT_TYPE", false), L"Item");
  // No header, so the file's action code is Create. Blue's _ACTION cell is empty, so its item
  // starts from Create too and is named after the file.
  EXPECT_EQ(blue.Get(L"_ACTION", true), L"Create");
  EXPECT_EQ(blue.Get(L"ITEM.ITEM_NAME", false), L"P.PRT");
  EXPECT_FALSE(blue.Has(L"ITEM.STATUS", false));
  // A column whose name starts with '_' is stored only as a parameter.
  EXPECT_FALSE(blue.Has(L"_ACTION", false));

  CPdmObject& red = *file.FindItem(L"Red");
  EXPECT_EQ(red.Get(L"ITEM.ITEM_KEY", false), L"I-2");
  // Red's own _ACTION cell decides the start code, because the file itself was not opened.
  EXPECT_EQ(red.Get(L"_ACTION", true), L"Update");
  EXPECT_FALSE(red.Has(L"ITEM.ITEM_NAME", false));
  EXPECT_FALSE(red.Has(L"ITEM.STATUS", false));
  // Update with UNDEFINED gives status code 1, the same as for a file.
  EXPECT_EQ(red.StatusCode(), 1);

  CPdmObject& green = *file.FindItem(L"Green");
  EXPECT_EQ(green.Get(L"_ACTION", true), L"Open");
  // RELEASED turns Green's item into "Open". Its status moves from the removed ITEM.STATUS
  // attribute to the _ITEM.STATUS parameter.
  EXPECT_EQ(green.Get(L"_ITEM.STATUS", true), L"RELEASED");
  EXPECT_FALSE(green.Has(L"ITEM.STATUS", false));
  EXPECT_EQ(green.StatusCode(), 3);
}

// The caller's table and names may start at any index, up to the largest: exactly their cells are
// read, whatever the lower bounds.
TEST_F(DependencyGen1Test, DesignVariantArraysWithAnyBoundsAreReadByTheirCells) {
  // One lower bound per case for the rows and one for the columns, used in pairs below.
  const std::vector<LONG> rowBounds = testarrays::LowerBoundsFor(kVariantRows.size());
  const std::vector<LONG> columnBounds = testarrays::LowerBoundsFor(kVariantColumns.size());
  for (std::size_t i = 0; i < rowBounds.size(); ++i) {
    SCOPED_TRACE(i);
    FileArgs a;
    // Each case adds its own file name, so the cases do not add to one another's node.
    a.fullName = L"C:\\w\\p" + std::to_wstring(i) + L".prt";
    a.addItem = VARIANT_TRUE;
    // The table and the names use the same column lower bound, as a caller's arrays would.
    a.table = testarrays::MakeTable(rowBounds[i], columnBounds[i], kVariantRows);
    a.names = testarrays::MakeList(columnBounds[i], kVariantColumns);
    ASSERT_EQ(CallFile(Gen(), a), S_OK);
    CAssemblyFile& file = File(L"P" + std::to_wstring(i) + L".PRT");
    EXPECT_EQ(file.MainConfiguration(), L"Blue");
    ASSERT_EQ(file.ItemCount(), 3u);
    EXPECT_EQ(file.FindItem(L"Blue")->Get(L"ITEM.DESCRIPTION", false), L"blue one");
    EXPECT_EQ(file.FindItem(L"Red")->Get(L"ITEM.ITEM_KEY", false), L"I-2");
    EXPECT_EQ(file.FindItem(L"Green")->Get(L"_ACTION", true), L"Open");
  }
}

TEST_F(DependencyGen1Test, DesignVariantItemsOfAnOpenedFileAreOpened) {
  Hdr h;
  // Not editable, so the file's action code is that of "Open". Every row then starts from that
  // code, so even Red's "Update" cell is ignored.
  h.editable = L"0";
  h.datasetName = L"p.prt";
  // The header names an item, but with a table the header's item is not used.
  h.itemId = L"HEADER-ITEM";
  FileArgs a;
  a.fullName = L"C:\\w\\p.prt";
  a.header = HeaderText(h);
  a.table = MakeTable(kVariantRows);
  a.names = MakeNames(kVariantColumns);
  ASSERT_EQ(CallFile(Gen(), a), S_OK);
  CAssemblyFile& file = File(L"P.PRT");
  ASSERT_EQ(file.ItemCount(), 3u);
  // Iterates every stored item, keyed by its configuration name.
  for (const auto& [config, item] : file.Items()) {
    SCOPED_TRACE(WideToUtf8(config));
    EXPECT_EQ(item->Get(L"_ACTION", true), L"Open");
    EXPECT_NE(item->Get(L"ITEM.ITEM_KEY", false), L"HEADER-ITEM");
  }
}

TEST_F(DependencyGen1Test, DesignVariantTableThatCannotBeReadAddsNoFile) {
  struct Case {
    const char* name;
    _variant_t table;
    _variant_t names;
    HRESULT expected;
  };
  // Four columns is below the five the reader requires.
  std::vector<std::vector<std::wstring>> fourColumns = {{L"Blue", L"I1", L"A", L""}};
  std::vector<std::vector<std::wstring>> fiveColumns = {{L"Blue", L"I1", L"A", L"", L"x"}};
  _variant_t nullValue;
  nullValue.vt = VT_NULL;
  // Trace of "no column names": with no names the loop finds no item column, and the reader gives
  // Refused before it checks the name count. "fewer names than columns" finds all three item
  // columns among its three names, so it reaches the count check and gives Unnamed, which is an
  // E_INVALIDARG error, not S_FALSE.
  Case cases[] = {
      {"four columns", MakeTable(fourColumns), MakeNames({L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY",
                                                           L"ITEM.REVISION", L"ITEM.STATUS"}),
       S_FALSE},
      {"no revision column", MakeTable(fiveColumns),
       MakeNames({L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY", L"ITEM.REV", L"ITEM.STATUS", L"X"}), S_FALSE},
      {"no column names", MakeTable(fiveColumns), _variant_t(), S_FALSE},
      {"fewer names than columns", MakeTable(fiveColumns),
       MakeNames({L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY", L"ITEM.REVISION"}), E_INVALIDARG},
      // A value that is no two-dimensional table of texts has no columns: refused like a narrow one.
      {"not a table", _variant_t(L"Blue"), MakeNames(kVariantColumns), S_FALSE},
      {"null value", nullValue, MakeNames(kVariantColumns), S_FALSE},
      {"a list, not a table", MakeNames(kVariantColumns), MakeNames(kVariantColumns), S_FALSE},
      {"a table of numbers", NumberTable(3, 6), MakeNames(kVariantColumns), S_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileArgs a;
    a.fullName = L"C:\\w\\p.prt";
    a.table = c.table;
    a.names = c.names;
    // S_FALSE and E_INVALIDARG both return before the new node is placed, so the model stays empty
    // in every case.
    EXPECT_EQ(CallFile(Gen(), a), c.expected);
    EXPECT_FALSE(Exists(L"p.prt"));
    EXPECT_TRUE(gen_->m_mapAssemblyFiles.empty());
  }
}

TEST_F(DependencyGen1Test, AddFileRefusesANameWithoutFile) {
  // A trailing separator leaves an empty file part, so there is no key.
  EXPECT_EQ(Add(L"C:\\w\\"), E_INVALIDARG);
  EXPECT_EQ(Add(L""), E_INVALIDARG);
  // A null name is the empty one: refused by AddFile, no file for the others.
  VARIANT none{};
  // Null BSTRs and zeroed VARIANTs, one of which is VT_EMPTY. The empty key is refused before
  // anything else is read.
  EXPECT_EQ(Gen()->AddFile(nullptr, nullptr, nullptr, nullptr, nullptr, none, none, VARIANT_TRUE, nullptr, nullptr),
            E_INVALIDARG);
  VARIANT_BOOL exists = VARIANT_TRUE;
  EXPECT_EQ(Gen()->DoesFileExists(nullptr, &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
  _bstr_t part(L"C:\\w\\p.prt");
  // A null parent name is reported as the missing first file.
  EXPECT_EQ(Gen()->LinkDocs(nullptr, part, LINK_PARENT_CHILD, 1, -1), LinkweaveErrorHResult(E_NO_PARENT_FILE));
  EXPECT_TRUE(gen_->m_mapAssemblyFiles.empty());
  // A refused name is not placed in the key map either.
  EXPECT_TRUE(gen_->m_mapFilesOrder.empty());
}

TEST_F(DependencyGen1Test, AuthorIsComparedExactlyWithTheUserName) {
  // The fixture's user is "jsmith": a document without author is not theirs.
  Hdr h;
  h.datasetName = L"p.prt";
  // An empty author does not equal the fixture's non-empty user name, so the file is only opened.
  h.docAuthor = L"";
  ASSERT_EQ(Add(L"C:\\w\\p.prt", HeaderText(h)), S_OK);
  EXPECT_EQ(File(L"P.PRT").GetFileAction(), L"Open");

  // A generator made without a user name has the empty one: a document without author is its own.
  ComPtr<CDependencyGen1> anonymous = CreateInstance<CDependencyGen1>();
  // Every argument is null or zero, so the user name is empty.
  anonymous->Initialise(nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  FileArgs a;
  a.fullName = L"C:\\w\\p.prt";
  a.header = HeaderText(h);
  ASSERT_EQ(CallFile(anonymous.get(), a), S_OK);
  // The empty author equals the empty user name, which gives "Update".
  EXPECT_EQ(anonymous->FindFile(L"P.PRT")->GetFileAction(), L"Update");
  Hdr other = h;
  other.docAuthor = L"jsmith";
  a.fullName = L"C:\\w\\q.prt";
  other.datasetName = L"q.prt";
  a.header = HeaderText(other);
  ASSERT_EQ(CallFile(anonymous.get(), a), S_OK);
  // An author that is set is not the empty user's, so the file is opened.
  EXPECT_EQ(anonymous->FindFile(L"Q.PRT")->GetFileAction(), L"Open");
}

TEST_F(DependencyGen1Test, SecondAddFileOfAKeyAddsAnotherNode) {
  ASSERT_EQ(Add(L"C:\\w\\p.prt"), S_OK);
  ASSERT_EQ(Add(L"C:\\w\\top.asm"), S_OK);
  CAssemblyFile* first = &File(L"P.PRT");
  // Same key from another folder. A new node is placed at position 2, the count of nodes before
  // it, and the key now finds that node.
  ASSERT_EQ(Add(L"D:\\other\\P.prt", L"", VARIANT_TRUE), S_OK);
  ASSERT_EQ(gen_->m_mapAssemblyFiles.size(), 3u);
  // The earlier node stays at position 0 and is not changed.
  EXPECT_EQ(gen_->m_mapAssemblyFiles.at(0).get(), first);
  EXPECT_EQ(gen_->PositionOf(L"P.PRT"), 2);
  CAssemblyFile& second = File(L"P.PRT");
  EXPECT_NE(&second, first);
  EXPECT_EQ(second.GetFileValue(L"_FILE_NO", true), L"2");
  EXPECT_EQ(second.GetFileValue(L"_CLIENT_PATH", true), L"D:/other/");
  EXPECT_EQ(first->GetFileValue(L"_CLIENT_PATH", true), L"C:/w/");
  // The nodes are apart: only the second was asked for an item.
  EXPECT_EQ(first->ItemCount(), 0u);
  EXPECT_EQ(second.ItemCount(), 1u);
}

TEST_F(DependencyGen1Test, DesignVariantCellsAreStoredAsGiven) {
  // Passed by reference, as late-bound clients pass a variable.
  _variant_t table = MakeTable({{L"", L"(**Auto-number**)", L"", L"(**Auto-number**)", L"owner"}});
  // A VT_BYREF | VT_VARIANT value that points at the table, which lives until the end of the test.
  VARIANT byRef;
  VariantInit(&byRef);
  byRef.vt = VT_BYREF | VT_VARIANT;
  byRef.pvarVal = &table;
  FileArgs a;
  a.fullName = L"C:\\w\\p.prt";
  a.addItem = VARIANT_TRUE;
  // Copying a by-reference VARIANT copies only the reference, so the call still reads the local
  // table through it.
  a.table = _variant_t(byRef);
  // No ITEM.STATUS column, so the status is empty and the item's action comes from the file's
  // Create.
  a.names = MakeNames({L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY", L"ITEM.REVISION", L"ITEM.DESCRIPTION", L"_OWNER"});
  ASSERT_EQ(CallFile(Gen(), a), S_OK);
  CAssemblyFile& file = File(L"P.PRT");
  // An empty configuration stays empty: no "Default" for design variants.
  EXPECT_EQ(file.MainConfiguration(), L"");
  ASSERT_EQ(file.ItemCount(), 1u);
  ASSERT_TRUE(file.HasItem(L""));
  CPdmObject& item = *file.FindItem(L"");
  EXPECT_EQ(item.Get(L"ITEM.CAD_INSTANCE_NAME", false), L"");
  // The auto-number in the key column is stored as an empty value.
  EXPECT_EQ(item.Get(L"ITEM.ITEM_KEY", false), L"");
  // Only the key and revision columns know the auto-number.
  EXPECT_EQ(item.Get(L"ITEM.DESCRIPTION", false), L"(**Auto-number**)");
  // The '_OWNER' column starts with '_', so it is stored as a parameter and not as an attribute.
  EXPECT_EQ(item.Get(L"_OWNER", true), L"owner");
  EXPECT_FALSE(item.Has(L"_OWNER", false));
  // The item of a new file is a new one.
  EXPECT_EQ(item.Get(L"_ACTION", true), L"Create");
}

// ---- Manual identifiers ------------------------------------------------------------------------

TEST_F(DependencyGen1Test, ManualIdentifiersReplaceOnlyWhatIsGiven) {
  Hdr h;
  h.datasetName = L"p.prt";
  h.itemId = L"I1";
  h.itemRevision = L"A";
  // The add flag is false, but the header names item I1, so the item "Cfg" is made and becomes the
  // main configuration.
  ASSERT_EQ(Add(L"C:\\w\\p.prt", HeaderText(h), VARIANT_FALSE, L"Cfg"), S_OK);
  // Another folder and another case still find P.PRT. By the checks below, the arguments after the
  // name are: document key, document revision, dataset id, dataset revision, item key, item
  // revision.
  _bstr_t name(L"other\\P.prt"), empty(L""), docId(L"D9"), dsetRev(L"7"), itemRev(L"C");
  // A null argument and an empty one both keep the stored value. Only D9, 7 and C are written.
  ASSERT_EQ(Gen()->AddManualIDs(name, docId, nullptr, empty, dsetRev, empty, itemRev), S_OK);
  EXPECT_EQ(DocValue(L"P.PRT", L"DOC.DOC_KEY"), L"D9");
  EXPECT_EQ(DocValue(L"P.PRT", L"DOC.REVISION"), L"A");
  EXPECT_EQ(FileValue(L"P.PRT", L"FILE.FILE_ID"), L"S1");
  EXPECT_EQ(FileValue(L"P.PRT", L"FILE.VERSION"), L"7");
  // The item changed is the one of the main configuration.
  CPdmObject* item = File(L"P.PRT").FindItem(L"Cfg");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->Get(L"ITEM.ITEM_KEY", false), L"I1");
  EXPECT_EQ(item->Get(L"ITEM.REVISION", false), L"C");

  // A file without a main configuration gets the item of the empty name, even without item values.
  ASSERT_EQ(Add(L"C:\\w\\q.prt"), S_OK);
  _bstr_t q(L"q.prt");
  // The file has no main configuration, so the item of the empty name is made even though every
  // value is empty.
  ASSERT_EQ(Gen()->AddManualIDs(q, empty, empty, empty, empty, empty, empty), S_OK);
  EXPECT_TRUE(File(L"Q.PRT").HasItem(L""));
}

// ---- File links --------------------------------------------------------------------------------

class FileLinkTest : public DependencyGen1Test {
 protected:
  // Every link test starts from the same four files.
  void SetUp() override {
    DependencyGen1Test::SetUp();
    AddFiles();
  }
  void AddFiles() {
    Hdr top;
    top.datasetName = L"top.asm";
    top.docId = L"TOP-DOC";
    top.docRevision = L"B";
    // Own, editable and UNDEFINED gives "Update". The document key and revision set here are what
    // a neutral child later takes over.
    ASSERT_EQ(Add(L"C:\\w\\top.asm", HeaderText(top), VARIANT_TRUE), S_OK);
    // A neutral link needs an editable source. This checks that the source is one before any test
    // relies on it.
    ASSERT_EQ(File(L"TOP.ASM").GetFileAction(), L"Update");
    Hdr opened = top;
    opened.editable = L"0";
    opened.datasetName = L"opened.asm";
    // Not editable, so its action is "Open". This is the source a neutral link refuses.
    ASSERT_EQ(Add(L"C:\\w\\opened.asm", HeaderText(opened)), S_OK);
    // No header but an item is asked for: action "Create" with a "Default" item, which the
    // parent-child links need.
    ASSERT_EQ(Add(L"C:\\w\\part.prt", L"", VARIANT_TRUE), S_OK);
    ASSERT_EQ(Add(L"C:\\w\\part.step", L"", VARIANT_TRUE), S_OK);
  }
  // Links are keyed "FIRST#parent configuration#SECOND#child configuration". A missing link gives
  // nullptr.
  CFileLink* LinkOf(const std::wstring& key) {
    auto found = gen_->m_mapFileLinks.find(key);
    return found == gen_->m_mapFileLinks.end() ? nullptr : found->second.get();
  }
  // The request text for the current model, read through the public property.
  std::wstring Request() {
    BSTR text = nullptr;
    EXPECT_EQ(Gen()->get_XML(&text), S_OK);
    return _bstr_t(text, false).str();
  }
};

// A link is written by the test that decided what it does to the model; a mask that has no element
// in the request is refused before anything changes.
TEST_F(FileLinkTest, EachAcceptedMaskIsWrittenAndAnyOtherIsRefused) {
  const std::wstring docTree = L"<DOC_TREE file1=\"TOP.ASM\" file2=\"PART.STEP\"/>";
  // The quantity is written with six decimals, and find number 10 is written with four digits, as
  // "0010".
  const std::wstring itemTree = L"<ITEM_TREE file1=\"TOP.ASM\" file2=\"PART.STEP\" Quantity=\"2.000000\" "
                                L"FindNo=\"0010\" ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>";
  const std::wstring logical = L"<LOGICAL_LINK file1=\"TOP.ASM\" file2=\"PART.STEP\"/>";
  const std::wstring neutral = L"<NEUTRAL_LINK file1=\"TOP.ASM\" file2=\"PART.STEP\"/>";
  const std::wstring partList = L"<PART_LIST file1=\"TOP.ASM\" CHILD_ITEM=\"PART.STEP\" Quantity=\"2.000000\" "
                                L"FindNo=\"0010\" ParentVariantName=\"Default\" ChildVariantName=\"Default\"/>";
  struct Case {
    // Masks combine the type bits 1, 2 and 4 with the flag bits 16, 32 and 64, while 128 stands
    // alone. A mask outside the accepted set changes nothing.
    long mask;
    std::wstring written;  // the link's elements; empty: refused
    bool neutral;          // the child takes the parent's document
  } cases[] = {
      {1, docTree + itemTree, false},
      {2, logical, false},
      {4, neutral, true},
      {17, docTree + itemTree, false},   // optional parent-child
      {18, logical, false},              // optional dependency
      {20, neutral, true},               // optional neutral
      {33, docTree, false},              // suppressed parent-child
      {34, logical, false},              // suppressed dependency
      {65, docTree + itemTree, false},   // hidden parent-child
      {68, neutral, true},               // hidden neutral
      {96, L"", false},                  // suppressed and hidden, of no type
      {128, partList, false},            // an item link
      {0, L"", false},
      {6, L"", false},                   // dependency and neutral
      {8, L"", false},                   // bit 3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mask " + std::to_string(c.mask));
    // Each mask starts from the same four fresh files, so a neutral link from an earlier case
    // cannot have cleared part.step.
    gen_->ClearModel();
    AddFiles();
    const std::wstring before = Request();
    if (c.written.empty()) {
      EXPECT_EQ(Link(L"top.asm", L"part.step", c.mask, 2, 10), E_INVALIDARG);
      _bstr_t top(L"top.asm"), step(L"part.step"), blue(L"Blue");
      // The configuration variant refuses the same masks, even with a configuration named.
      EXPECT_EQ(Gen()->LinkDocsWithConfigurations(top, step, c.mask, 2, 10, blue, nullptr), E_INVALIDARG);
      EXPECT_TRUE(gen_->m_mapFileLinks.empty());
      // A refused mask leaves the whole request unchanged.
      EXPECT_EQ(Request(), before);
      continue;
    }
    ASSERT_EQ(Link(L"top.asm", L"part.step", c.mask, 2, 10), S_OK);
    const std::wstring after = Request();
    // The links are written after the last file element, and the method and request closing tags
    // and a CRLF follow them.
    const size_t links = after.rfind(L"</WX_FILE>") + std::wstring(L"</WX_FILE>").size();
    EXPECT_EQ(after.substr(links), c.written + L"</Method></Request>\r\n");
    CAssemblyFile& child = File(L"PART.STEP");
    EXPECT_EQ(child.ItemCount(), c.neutral ? 0u : 1u);
    // Only a neutral link removes the child's item and gives it the parent's document key as a
    // parameter.
    EXPECT_EQ(child.FileObject().Has(L"_DOC_KEY", true), c.neutral);
  }
}

TEST_F(FileLinkTest, LinkForTheSameFilesAndConfigurationsIsReplaced) {
  // Both calls name the same two files in other spellings, so they make one key. The second call
  // replaces the mask, the quantity and the find number.
  ASSERT_EQ(Link(L"C:\\w\\top.asm", L"part.prt", LINK_PARENT_CHILD, 2, 10), S_OK);
  ASSERT_EQ(Link(L"TOP.asm", L"D:\\x\\PART.prt", LINK_PARENT_CHILD | LINK_SUPPRESSED, 3, 20), S_OK);
  ASSERT_EQ(gen_->m_mapFileLinks.size(), 1u);
  CFileLink* link = LinkOf(L"TOP.ASM#Default#PART.PRT#Default");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->FirstFile(), L"TOP.ASM");
  EXPECT_EQ(link->SecondFile(), L"PART.PRT");
  EXPECT_EQ(link->Mask(), LINK_PARENT_CHILD | LINK_SUPPRESSED);
  EXPECT_DOUBLE_EQ(link->Quantity(), 3);
  EXPECT_EQ(link->FindNumber(), 20);
  EXPECT_EQ(link->ParentConfig(), L"Default");
  EXPECT_EQ(link->ChildConfig(), L"Default");

  // Other configurations make another link; "Default" given by name is the same as none.
  _bstr_t top(L"top.asm"), part(L"part.prt"), blue(L"Blue"), def(L"Default");
  // A null child configuration is "Default", so this link differs from the first one only in its
  // parent configuration.
  ASSERT_EQ(Gen()->LinkDocsWithConfigurations(top, part, LINK_DEPENDENCY, 1, -1, blue, nullptr), S_OK);
  // "Default" named on both sides is the first link's key, so this replaces its mask and its
  // quantity.
  ASSERT_EQ(Gen()->LinkDocsWithConfigurations(top, part, LINK_DEPENDENCY, 4, -1, def, def), S_OK);
  EXPECT_EQ(gen_->m_mapFileLinks.size(), 2u);
  ASSERT_TRUE(LinkOf(L"TOP.ASM#Blue#PART.PRT#Default"));
  EXPECT_EQ(LinkOf(L"TOP.ASM#Default#PART.PRT#Default")->Mask(), LINK_DEPENDENCY);
  EXPECT_DOUBLE_EQ(LinkOf(L"TOP.ASM#Default#PART.PRT#Default")->Quantity(), 4);
}

TEST_F(FileLinkTest, LinkToAFileOutsideTheModelFails) {
  struct Case {
    const char* name;
    std::wstring first, second;
    HRESULT expected;
    std::wstring description;
  };
  // The first file is checked first, so with both missing, its code and description are reported.
  // The descriptions keep the names as they were passed.
  const Case cases[] = {
      {"first missing", L"C:\\x\\Gone.asm", L"part.prt", static_cast<HRESULT>(0x80040002),
       L"File C:\\x\\Gone.asm doesn't exists in the dependency list."},
      {"second missing", L"top.asm", L"C:\\x\\Gone.prt", static_cast<HRESULT>(0x80040003),
       L"File C:\\x\\Gone.prt doesn't exists in the dependency list."},
      {"both missing", L"a.asm", L"b.prt", static_cast<HRESULT>(0x80040002),
       L"File a.asm doesn't exists in the dependency list."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The neutral mask would change the child, but the missing file stops the call first.
    EXPECT_EQ(Link(c.first, c.second, LINK_NEUTRAL), c.expected);
    std::optional<ErrorRecord> info = TakeErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, c.description);
    EXPECT_TRUE(gen_->m_mapFileLinks.empty());
  }
  // Nothing was cleared by the refused neutral links.
  EXPECT_TRUE(File(L"PART.PRT").HasItem(L"Default"));
}

TEST_F(FileLinkTest, NeutralFileTakesTheDocumentOfItsSource) {
  // Before the link, the child still has its own item.
  ASSERT_TRUE(File(L"PART.STEP").HasItem(L"Default"));
  // Neutral plus optional is 20, one of the accepted masks.
  ASSERT_EQ(Link(L"top.asm", L"part.step", LINK_NEUTRAL | LINK_OPTIONAL), S_OK);
  CAssemblyFile& neutral = File(L"PART.STEP");
  EXPECT_EQ(neutral.ItemCount(), 0u);
  // The child's own document values are removed, both attributes and parameters.
  EXPECT_TRUE(neutral.DocObject().Attributes().empty());
  EXPECT_TRUE(neutral.DocObject().Parameters().empty());
  // The document key and revision from top.asm's header are kept as file parameters.
  EXPECT_EQ(neutral.GetFileValue(L"_DOC_KEY", true), L"TOP-DOC");
  EXPECT_EQ(neutral.GetFileValue(L"_DOC_REVISION", true), L"B");
  // The child now has the source's action.
  EXPECT_EQ(neutral.GetFileAction(), L"Update");
  // The FILE object keeps its own values.
  EXPECT_EQ(neutral.GetFileName(), L"PART.STEP");
  ASSERT_TRUE(LinkOf(L"TOP.ASM#Default#PART.STEP#Default"));
  EXPECT_EQ(LinkOf(L"TOP.ASM#Default#PART.STEP#Default")->Mask(), LINK_NEUTRAL | LINK_OPTIONAL);

  // Neutral with further link bits in the low four is no neutral link, and no link of another kind.
  ASSERT_EQ(Link(L"top.asm", L"part.prt", LINK_NEUTRAL | LINK_PARENT_CHILD), E_INVALIDARG);
  EXPECT_EQ(File(L"PART.PRT").ItemCount(), 1u);
  EXPECT_EQ(File(L"PART.PRT").GetFileAction(), L"Create");
  EXPECT_FALSE(File(L"PART.PRT").FileObject().Has(L"_DOC_KEY", true));
}

TEST_F(FileLinkTest, NeutralFileOfAnOpenedSourceIsRefusedAndKeepsItsData) {
  // The source was opened, not updated, so it cannot hand its document over. The call fails with
  // the not-editable code.
  EXPECT_EQ(Link(L"opened.asm", L"part.step", LINK_NEUTRAL), static_cast<HRESULT>(0x80040013));
  std::optional<ErrorRecord> info = TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description, L"FileName 'OPENED.ASM' is not editable.");
  EXPECT_TRUE(gen_->m_mapFileLinks.empty());
  CAssemblyFile& refused = File(L"PART.STEP");
  EXPECT_TRUE(refused.HasItem(L"Default"));
  // The refused call leaves the child's own document name and item in place.
  EXPECT_EQ(refused.GetDocValue(L"DOC.DOC_NAME", false), L"PART.STEP");
  EXPECT_FALSE(refused.FileObject().Has(L"_DOC_KEY", true));
}

TEST_F(FileLinkTest, QuantityAndMaskChangeOnlyStoredLinks) {
  // Files that are not linked, or not in the model at all: nothing changes, no error.
  EXPECT_EQ(Gen()->UpdateQuantity(_bstr_t(L"top.asm"), _bstr_t(L"part.prt"), 5), S_OK);
  // A mask that is accepted succeeds even when the files are not in the model.
  EXPECT_EQ(Gen()->UpdateLinkMask(_bstr_t(L"nowhere.asm"), _bstr_t(L"part.prt"), LINK_NEUTRAL), S_OK);
  EXPECT_TRUE(gen_->m_mapFileLinks.empty());

  // Find number 3. It must survive every change of quantity and mask below.
  ASSERT_EQ(Link(L"top.asm", L"part.step", LINK_PARENT_CHILD, 1, 3), S_OK);
  // The first name points to another folder, but it gives the same key TOP.ASM.
  _bstr_t top(L"C:\\other\\TOP.ASM"), step(L"part.step"), none(L""), def(L"Default"), blue(L"Blue");
  ASSERT_EQ(Gen()->UpdateQuantity(top, step, 6.5), S_OK);
  CFileLink* link = LinkOf(L"TOP.ASM#Default#PART.STEP#Default");
  ASSERT_TRUE(link);
  EXPECT_DOUBLE_EQ(link->Quantity(), 6.5);
  // "Default" named and an empty child configuration give the same link key.
  ASSERT_EQ(Gen()->UpdateQuantityWithConfigurations(top, step, 8, def, none), S_OK);
  EXPECT_DOUBLE_EQ(link->Quantity(), 8);
  // A parent configuration "Blue" gives a key no link has, so the quantity stays 8.
  ASSERT_EQ(Gen()->UpdateQuantityWithConfigurations(top, step, 9, blue, none), S_OK);
  EXPECT_DOUBLE_EQ(link->Quantity(), 8);

  // A neutral mask set afterwards does not hand the document over.
  ASSERT_EQ(Gen()->UpdateLinkMask(top, step, LINK_NEUTRAL), S_OK);
  EXPECT_EQ(link->Mask(), LINK_NEUTRAL);
  EXPECT_TRUE(File(L"PART.STEP").HasItem(L"Default"));
  // A null parent configuration is "Default", so this still changes the stored link.
  ASSERT_EQ(Gen()->UpdateLinkMaskWithConfigurations(top, step, LINK_DEPENDENCY, nullptr, def), S_OK);
  EXPECT_EQ(link->Mask(), LINK_DEPENDENCY);
  // A mask the request has no element for is refused, whether the link is stored or not.
  for (long mask : {0L, 3L, 6L, 8L, 96L}) {
    SCOPED_TRACE(mask);
    // A refused mask leaves the stored mask as it was.
    EXPECT_EQ(Gen()->UpdateLinkMask(top, step, mask), E_INVALIDARG);
    EXPECT_EQ(Gen()->UpdateLinkMaskWithConfigurations(top, step, mask, def, def), E_INVALIDARG);
    EXPECT_EQ(Gen()->UpdateLinkMask(_bstr_t(L"nowhere.asm"), step, mask), E_INVALIDARG);
    EXPECT_EQ(link->Mask(), LINK_DEPENDENCY);
  }
  // Neither the quantity nor the mask updates change the find number.
  EXPECT_EQ(link->FindNumber(), 3);
  EXPECT_EQ(gen_->m_mapFileLinks.size(), 1u);
}

// The link's key is made of both file keys (the names upper-cased, without folder) and the
// configurations, whatever the names' lengths and characters, one link after another; a quantity
// given under another spelling of the names finds the same link.
TEST_F(FileLinkTest, LinkKeysAreMadeOfTheFileKeysWhateverTheNames) {
  // A 300-character file name, to show the key has no length limit.
  const std::wstring longName(300, L'q');
  struct Case {
    // The file is added with a folder and in mixed case.
    std::wstring fullName;  // as the link is made
    std::wstring otherSpelling;  // as the quantity is given
    std::wstring key;
  } cases[] = {
      {L"C:\\w\\pi\u00e8ce.prt", L"D:/x/PI\u00c8CE.PRT", L"PI\u00c8CE.PRT"},
      {L"C:\\w\\\u03b1\u03b2.prt", L"\u0391\u0392.PRT", L"\u0391\u0392.PRT"},
      {L"C:\\w\\" + longName + L".prt", longName + L".PRT", ToUpper(longName) + L".PRT"},
      {L"x:rel.prt", L"REL.prt", L"REL.PRT"},
      {L"C:\\w\\b.prt", L"b.PRT", L"B.PRT"},
  };
  _bstr_t blue(L"Blue"), none(L"");
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.key).substr(0, 20));
    // Each case adds its own file with a "Default" item, so the links below have a child item.
    ASSERT_EQ(Add(c.fullName, L"", VARIANT_TRUE), S_OK);
    ASSERT_EQ(Link(L"C:\\w\\top.asm", c.fullName, LINK_PARENT_CHILD, 1, 1), S_OK);
    // An empty parent configuration is "Default". The child configuration "Blue" becomes part of
    // the key.
    ASSERT_EQ(Gen()->LinkDocsWithConfigurations(_bstr_t(c.fullName.c_str()), _bstr_t(L"part.prt"), LINK_DEPENDENCY,
                                                1, 2, none, blue),
              S_OK);
    CFileLink* link = LinkOf(L"TOP.ASM#Default#" + c.key + L"#Default");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->FirstFile(), L"TOP.ASM");
    EXPECT_EQ(link->SecondFile(), c.key);
    CFileLink* from = LinkOf(c.key + L"#Default#PART.PRT#Blue");
    ASSERT_TRUE(from);
    EXPECT_EQ(from->FirstFile(), c.key);
    EXPECT_EQ(from->ChildConfig(), L"Blue");
    // The other spelling must give the same key, or the quantity would be left unchanged.
    ASSERT_EQ(Gen()->UpdateQuantity(_bstr_t(L"top.asm"), _bstr_t(c.otherSpelling.c_str()), 4), S_OK);
    EXPECT_DOUBLE_EQ(link->Quantity(), 4);
    ASSERT_EQ(Gen()->UpdateQuantityWithConfigurations(_bstr_t(c.otherSpelling.c_str()), _bstr_t(L"PART.PRT"), 5, none,
                                                      blue),
              S_OK);
    EXPECT_DOUBLE_EQ(from->Quantity(), 5);
  }
  // Two links per case and no key shared between cases, since each case has its own file.
  EXPECT_EQ(gen_->m_mapFileLinks.size(), 2 * std::size(cases));
}

// ---- UpdateFile --------------------------------------------------------------------------------

class UpdateFileTest : public DependencyGen1Test {
 protected:
  void SetUp() override {
    // The model holds top.asm at position 0 and p.prt at position 1.
    DependencyGen1Test::SetUp();
    ASSERT_EQ(Add(L"C:\\w\\top.asm"), S_OK);
    Hdr h;
    h.editable = L"0";
    h.datasetName = L"p.prt";
    // Not editable, so p.prt is opened: its three table items are "Open" and FILE.LOCKED_BY is
    // this author.
    h.docAuthor = L"holder";
    FileArgs a;
    a.fullName = L"C:\\w\\p.prt";
    a.header = HeaderText(h);
    a.format = L"SLDPRT";
    a.appFormatType = L"Part";
    a.table = MakeTable(kVariantRows);
    a.names = MakeNames(kVariantColumns);
    ASSERT_EQ(CallFile(Gen(), a), S_OK);
    // A value that a mapping stored.
    File(L"P.PRT").SetDocValue(L"DOC.DESCRIPTION", L"mapped", false);
  }
};

TEST_F(UpdateFileTest, RefillsTheStoredFileInPlace) {
  CAssemblyFile* before = &File(L"P.PRT");
  Hdr h;
  h.datasetName = L"p.prt";
  h.docId = L"D2";
  h.itemId = L"I-NEW";
  FileArgs a;
  // The same key in another folder and in upper case. Only the client path changes.
  a.fullName = L"E:\\moved\\P.PRT";
  a.header = HeaderText(h);
  // Empty format and application format type keep the stored ones.
  a.format = L"";
  a.appFormatType = L"";
  // No table, so the item comes from the header's item id. The configuration named here becomes
  // the main one.
  a.config = L"Yellow";
  // An originating application given to the call replaces the generator's default one for every
  // value.
  a.originatingApp = L"OtherApp";
  ASSERT_EQ(CallFile(Gen(), a, true), S_OK);

  // A refill makes no new node and keeps the one at position 1.
  EXPECT_EQ(gen_->m_mapAssemblyFiles.size(), 2u);
  EXPECT_EQ(&File(L"P.PRT"), before);
  EXPECT_EQ(gen_->PositionOf(L"P.PRT"), 1);
  // _FILE_NO is written only when a file is added, so the refill keeps 1.
  EXPECT_EQ(FileValue(L"P.PRT", L"_FILE_NO", true), L"1");
  EXPECT_EQ(FileValue(L"P.PRT", L"_CLIENT_PATH", true), L"E:/moved/");
  // The default header is editable, UNDEFINED and the user's own, so the file now has the action
  // "Update".
  EXPECT_EQ(FileValue(L"P.PRT", L"_ACTION", true), L"Update");
  EXPECT_EQ(FileValue(L"P.PRT", L"FILE.ORIGINATING_APP"), L"OtherApp");
  // Empty formats keep the stored ones.
  EXPECT_EQ(FileValue(L"P.PRT", L"FILE.FORMAT"), L"SLDPRT");
  EXPECT_EQ(DocValue(L"P.PRT", L"DOC.APP_FORMAT_TYPE"), L"Part");
  // The document type code is kept, because the application format type was empty.
  EXPECT_EQ(before->DocumentTypeCode(), 1);
  // The holder written when the file was first described stays.
  EXPECT_EQ(FileValue(L"P.PRT", L"FILE.LOCKED_BY"), L"holder");
  EXPECT_EQ(DocValue(L"P.PRT", L"DOC.DOC_KEY"), L"D2");
  // A value the call does not set is kept: the refill writes only the values it names.
  EXPECT_EQ(DocValue(L"P.PRT", L"DOC.DESCRIPTION"), L"mapped");
  EXPECT_EQ(before->StatusCode(), 1);
  // The item of the configuration named now is made; the design-variant items stay.
  EXPECT_EQ(before->MainConfiguration(), L"Yellow");
  // The three table items stay and the header's new item is added.
  EXPECT_EQ(before->ItemCount(), 4u);
  ASSERT_TRUE(before->HasItem(L"Yellow"));
  EXPECT_EQ(before->FindItem(L"Yellow")->Get(L"ITEM.ITEM_KEY", false), L"I-NEW");
  // Red still holds the action it got when the file was opened.
  EXPECT_EQ(before->FindItem(L"Red")->Get(L"_ACTION", true), L"Open");

  // New formats replace the stored ones.
  a.format = L"SLDASM";
  a.appFormatType = L"Assembly";
  ASSERT_EQ(CallFile(Gen(), a, true), S_OK);
  EXPECT_EQ(FileValue(L"P.PRT", L"FILE.FORMAT"), L"SLDASM");
  EXPECT_EQ(DocValue(L"P.PRT", L"DOC.APP_FORMAT_TYPE"), L"Assembly");
  // "Assembly" maps to document type code 2.
  EXPECT_EQ(before->DocumentTypeCode(), 2);

  // Opened again by someone else: the document status is replaced, the holder is not.
  h.editable = L"0";
  // Not editable and someone else's document, so the action is "Open" again. LOCKED_BY is written
  // only on add, so it keeps the first holder.
  h.docAuthor = L"someone-else";
  h.docStatus = L"RELEASED";
  a.header = HeaderText(h);
  ASSERT_EQ(CallFile(Gen(), a, true), S_OK);
  EXPECT_EQ(FileValue(L"P.PRT", L"_ACTION", true), L"Open");
  EXPECT_EQ(DocValue(L"P.PRT", L"_DOC.STATUS", true), L"RELEASED");
  EXPECT_EQ(FileValue(L"P.PRT", L"FILE.LOCKED_BY"), L"holder");
}

TEST_F(UpdateFileTest, RefusedTableStillReplacesTheFileValues) {
  struct Case {
    const char* name;
    _variant_t table;
    std::wstring docId;
  };
  Case cases[] = {
      {"four columns", MakeTable({{L"Blue", L"X", L"Y", L"Z"}}), L"D3"},
      {"not a table", _variant_t(L"Blue"), L"D4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hdr h;
    h.datasetName = L"p.prt";
    h.docId = c.docId;
    FileArgs a;
    a.fullName = L"C:\\w\\p.prt";
    a.header = HeaderText(h);
    a.table = c.table;
    // Four names. Both tables are refused before the names matter.
    a.names = MakeNames({L"ITEM.CAD_INSTANCE_NAME", L"ITEM.ITEM_KEY", L"ITEM.REVISION", L"ITEM.STATUS"});
    // S_FALSE is returned only after the file and document values have been written, so the refill
    // has already taken effect.
    EXPECT_EQ(CallFile(Gen(), a, true), S_FALSE);
    // The new document key is stored even though the call returned S_FALSE.
    EXPECT_EQ(DocValue(L"P.PRT", L"DOC.DOC_KEY"), c.docId);
    EXPECT_EQ(FileValue(L"P.PRT", L"_ACTION", true), L"Update");
    CAssemblyFile& file = File(L"P.PRT");
    // The items are left as they were: Blue still has its empty auto-numbered key and stays the
    // main configuration.
    EXPECT_EQ(file.ItemCount(), 3u);
    EXPECT_EQ(file.FindItem(L"Blue")->Get(L"ITEM.ITEM_KEY", false), L"");
    EXPECT_EQ(file.MainConfiguration(), L"Blue");
  }
}

TEST_F(UpdateFileTest, HeaderOfAnotherFileOrAFileOutsideTheModelChangesNothing) {
  Hdr h;
  h.datasetName = L"q.prt";
  h.docId = L"D4";
  FileArgs a;
  a.fullName = L"C:\\w\\p.prt";
  a.header = HeaderText(h);
  // The header's dataset name is checked before any value is written. On a refill the message
  // leaves out the dataset name.
  EXPECT_EQ(CallFile(Gen(), a, true), static_cast<HRESULT>(0x80040012));
  std::optional<ErrorRecord> info = TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description, L"FileName in bstrPdmDocHeader & bstrFullName for file 'P.PRT' don't match.");
  // The document key from SetUp is still there, so nothing was written.
  EXPECT_EQ(DocValue(L"P.PRT", L"DOC.DOC_KEY"), L"D1");
  // The file keeps the action "Open" that SetUp gave it.
  EXPECT_EQ(FileValue(L"P.PRT", L"_ACTION", true), L"Open");

  // A file the model does not hold is not added.
  h.datasetName = L"new.prt";
  a.fullName = L"C:\\w\\new.prt";
  a.header = HeaderText(h);
  // The file is looked up before its header is read, so a file outside the model fails with the
  // not-found code.
  EXPECT_EQ(CallFile(Gen(), a, true), static_cast<HRESULT>(0x80040002));
  info = TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->description, L"File NEW.PRT doesn't exists in the dependency list.");
  EXPECT_FALSE(Exists(L"new.prt"));
  // UpdateFile never adds a node: the model still holds its two files.
  EXPECT_EQ(gen_->m_mapAssemblyFiles.size(), 2u);
}

}  // namespace dependency_gen1_test
}  // namespace

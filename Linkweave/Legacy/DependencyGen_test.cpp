// The legacy generator: its request as each operation writes it, the failures of each operation
// with their codes and texts, creation through the creator and the ProgIDs, and its trace.
#include "Linkweave/Legacy/DependencyGen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <fstream>
#include <sstream>

#include "Interfaces/Linkweave.h"
#include "Linkweave/Dependency/Model.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Linkweave/LinkweaveCreator.h"
#include "Linkweave/Module.h"
#include "Linkweave/XmlHelpers.h"
#include "Linkweave/testsupport/LinkweaveTestSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Xml/Dom.h"
#include "Platform/Xml/XPath.h"

using linkweave_test::PrintTo;

namespace {
namespace dependency_gen_test {

// AddFile compares a header's author with this user name. A different author turns the file's
// action from Update into Open and writes that author as the dataset's LOCKED_BY, as the AddFile
// cases show.
const wchar_t kUser[] = L"joe";
// The creator writes this name as the method's ORIGINATING_APP. Every expected FILE, DOC, ITEM and
// DATASET text below repeats it, unless AddFile is given an application of its own.
const wchar_t kApp[] = L"SolidWorks";

// Reads the XML property, expects S_OK, copies the text and frees the BSTR. Every expected request
// text ends in "\r\n", so whole-request comparisons include that line ending.
std::wstring Xml(IDependencyGen* gen) {
  BSTR text = nullptr;
  EXPECT_EQ(gen->get_XML(&text), S_OK);
  std::wstring out = BstrToWstring(text);
  SysFreeString(text);
  return out;
}

// The markup of the first node the expression selects in the generator's request ("" when none).
std::wstring Part(IDependencyGen* gen, const std::wstring& xpath) {
  // The text is parsed again on each call, so the node is picked from the request as it stands
  // now, not from an earlier snapshot.
  Xml::Document doc;
  EXPECT_TRUE(doc.loadXML(Xml(gen)));
  // selectSingleNode gives the first match in document order. A path such as FILE therefore
  // returns only the first FILE, and later ones need a position predicate such as FILE[2].
  Xml::Node node = doc.selectSingleNode(xpath);
  return node ? node.xml() : std::wstring();
}

// A header text from its fields; an empty key leaves its group out.
struct HeaderFields {
  // Editable defaults to "1". The AddFile cases show that "1" and "" both count as editable, while
  // "0" and any other value, such as "2", do not.
  std::wstring editable = L"1";
  std::wstring docId, docRev, docStatus, author;
  std::wstring itemId, itemRev, itemStatus;
  std::wstring dsetId, dsetRev, dsetName;
};

// Each field goes through its own CDocHdr setter. Write then gives the text that AddFile receives
// as bstrPdmDocHeader.
std::wstring Header(const HeaderFields& f) {
  CDocHdr h;
  h.SetFileEditable(f.editable);
  h.SetDocId(f.docId);
  h.SetDocRevision(f.docRev);
  h.SetDocStatus(f.docStatus);
  h.SetDocAuthor(f.author);
  h.SetItemId(f.itemId);
  h.SetItemRevision(f.itemRev);
  h.SetItemStatus(f.itemStatus);
  h.SetDatasetId(f.dsetId);
  h.SetDatasetRevision(f.dsetRev);
  h.SetDatasetName(f.dsetName);
  return h.Write();
}

// The error object the last failure left on the thread.
struct ErrorSeen {
  std::wstring description;
  std::wstring source;
  GUID iid{};
  bool present = false;
};

// GetErrorInfo hands over the thread's error object and clears it, so a second call finds nothing.
// When there is no object, present stays false.
ErrorSeen TakeError() {
  ErrorSeen seen;
  ComPtr<IErrorInfo> info;
  // S_FALSE means no error object is set. That and a null pointer both leave present false, which
  // the keyless-item check relies on to prove that no error information was left.
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return seen;
  seen.present = true;
  BSTR text = nullptr;
  info->GetDescription(&text);
  seen.description = BstrToWstring(text);
  SysFreeString(text);
  info->GetSource(&text);
  seen.source = BstrToWstring(text);
  SysFreeString(text);
  // The GUID is compared with IID_IDependencyGen only for interface codes in the generator's own
  // range; see ExpectFailures.
  info->GetGUID(&seen.iid);
  return seen;
}

// Each test starts from a fresh generator made through the creator, not by direct construction, so
// Initialise has already run the way a client would see it.
class LegacyGenTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    gen_ = NewGen();
  }

  // All six manual-ID flags are zero and the creator's file name is fixed, so only the checkin
  // flag varies. The parameter is a plain VARIANT_BOOL, so a test can pass 1, which is not
  // VARIANT_TRUE (-1).
  ComPtr<IDependencyGen> NewGen(VARIANT_BOOL checkin = VARIANT_FALSE) {
    ComPtr<CLinkweaveCreator> creator = CreateInstance<CLinkweaveCreator>();
    ComPtr<IDependencyGen> gen;
    _bstr_t user(kUser), app(kApp), file(L"C:\\Work\\Asm.sldasm");
    // gen.put() receives the new generator. The creator call is expected to succeed for every test
    // that uses the fixture.
    EXPECT_EQ(creator->NewDependency(file, checkin, 0, 0, 0, 0, 0, 0, user, app, gen.put()), S_OK);
    return gen;
  }

  // The format, application format type and calling-application version are fixed. An empty header
  // is passed as a null BSTR, and a null config or app leads to the Default configuration and the
  // creator's application in the expected texts. The last parameter lets a case target a generator
  // other than gen_.
  HRESULT Add(const std::wstring& fullName, const std::wstring& header = L"", VARIANT_BOOL addItem = VARIANT_FALSE,
              const wchar_t* config = nullptr, const wchar_t* app = nullptr, IDependencyGen* gen = nullptr) {
    _bstr_t name(fullName.c_str()), format(L"SLDPRT"), appFormat(L"Part"), version(L"2024"), hdr(header.c_str());
    _bstr_t cfg(config), origin(app);
    // varAttribs is always an empty variant here. bAddItem decides whether a file without a header
    // item still gets an ITEM.
    return (gen ? gen : gen_.get())->AddFile(name, format, appFormat, version, header.empty() ? nullptr : hdr.GetBSTR(),
                                             _variant_t(), addItem, cfg, origin);
  }

  // Names go in as given. The generator reduces paths and names to upper-case file keys, so
  // "Asm.sldasm" and "C:\\Work\\Asm.sldasm" name the same FILE. The default find number 0 writes
  // no FindNo element.
  HRESULT Link(const std::wstring& parent, const std::wstring& child, long mask = LINK_PARENT_CHILD,
               double quantity = 1, long findNo = 0) {
    return gen_->LinkDocs(_bstr_t(parent.c_str()), _bstr_t(child.c_str()), mask, quantity, findNo);
  }

  // The description is fixed at "Desc", which the generator writes as the ITEM's ITEM_NAME.
  // Revisions are upper-cased on the way in, so "a" is stored as "A".
  HRESULT ItemToDoc(const std::wstring& file, const std::wstring& id, const std::wstring& rev,
                    const wchar_t* config = nullptr, VARIANT_BOOL isNew = VARIANT_FALSE) {
    return gen_->LinkItem2Doc(_bstr_t(file.c_str()), _bstr_t(id.c_str()), _bstr_t(rev.c_str()), _bstr_t(L"Desc"),
                              _bstr_t(config), isNew);
  }

  // The child description "Child" becomes ITEM_NAME of a method-level ITEM when one is written.
  // bNew is always false here, and such child ITEMs carry _ACTION Open in the expected texts.
  HRESULT ItemToItem(const std::wstring& parent, const std::wstring& childId, const std::wstring& childRev,
                     const wchar_t* config = nullptr, double quantity = 1, long findNo = 0) {
    return gen_->LinkItem2Item(_bstr_t(parent.c_str()), _bstr_t(config), _bstr_t(childId.c_str()),
                               _bstr_t(childRev.c_str()), _bstr_t(L"Child"), quantity, findNo, VARIANT_FALSE);
  }

  // A released, checked-in file of that name: a header with document, item and dataset, not editable.
  std::wstring OpenHeader(const std::wstring& key, const std::wstring& itemId = L"I1") {
    // An editable flag of "0" makes AddFile write Open. An author other than the creator's user is
    // written as the dataset's LOCKED_BY.
    HeaderFields f;
    f.editable = L"0";
    f.docId = L"D-" + key;
    f.docRev = L"B";
    f.docStatus = L"RELEASED";
    f.author = L"ann";
    f.itemId = itemId;
    // With an empty item id, the revision and status are emptied as well, so the header carries no
    // item group at all.
    f.itemRev = itemId.empty() ? L"" : L"C";
    f.itemStatus = itemId.empty() ? L"" : L"RELEASED";
    f.dsetId = L"DS-" + key;
    f.dsetRev = L"1";
    // AddFile compares the dataset name with the file key of bstrFullName. Callers therefore pass
    // the upper-case key, such as "ASM.SLDASM", because a lower-case name fails with
    // E_WRONG_FILE_NAME.
    f.dsetName = key;
    return Header(f);
  }

  ComPtr<IDependencyGen> gen_;
};

// ---- Creation ---------------------------------------------------------------------------------------

TEST_F(LegacyGenTest, CreatorStartsTheRequestWithTheMethodNameAndApplication) {
  // A new request holds only the method Name, which is Register because checkin is false, and
  // ORIGINATING_APP from the creator's application.
  EXPECT_EQ(Xml(gen_.get()),
            L"<Request><Method><Name>Register</Name><ORIGINATING_APP>SolidWorks</ORIGINATING_APP></Method></Request>"
            L"\r\n");
  // Starting from VARIANT_TRUE proves that the getter wrote the value rather than leaving it as it
  // was.
  VARIANT_BOOL checkin = VARIANT_TRUE;
  EXPECT_EQ(gen_->get_Checkin(&checkin), S_OK);
  EXPECT_EQ(checkin, VARIANT_FALSE);

  ComPtr<IDependencyGen> checkinGen = NewGen(VARIANT_TRUE);
  EXPECT_EQ(Part(checkinGen.get(), L"/Request/Method/Name"), L"<Name>Checkin</Name>");
  // Only VARIANT_TRUE itself counts as true.
  ComPtr<IDependencyGen> oneGen = NewGen(1);
  // VARIANT_TRUE is -1. A value of 1 is nonzero but not -1, so the method stays Register.
  EXPECT_EQ(Part(oneGen.get(), L"/Request/Method/Name"), L"<Name>Register</Name>");

  ComPtr<CLinkweaveCreator> creator = CreateInstance<CLinkweaveCreator>();
  // With no place to return the generator, NewDependency fails with E_FAIL.
  EXPECT_EQ(creator->NewDependency(nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr), E_FAIL);
  // An application that XML cannot carry gives no generator.
  std::wstring bad = L"App";
  // U+0001 is a control character that XML 1.0 cannot carry in text, so Initialise refuses the
  // application name.
  bad += L'\x01';
  ComPtr<IDependencyGen> none;
  EXPECT_EQ(creator->NewDependency(nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr, _bstr_t(bad.c_str()), none.put()),
            E_INVALIDARG);
  // After the failure the out pointer stays null, so the caller is never handed a half-initialised
  // generator.
  EXPECT_FALSE(none);
}

TEST_F(LegacyGenTest, CheckinPropertyRenamesTheMethod) {
  // put_Checkin rewrites the existing Name element in place, in both directions, without adding a
  // second one.
  EXPECT_EQ(gen_->put_Checkin(VARIANT_TRUE), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/Name"), L"<Name>Checkin</Name>");
  VARIANT_BOOL value = VARIANT_FALSE;
  EXPECT_EQ(gen_->get_Checkin(&value), S_OK);
  EXPECT_EQ(value, VARIANT_TRUE);
  EXPECT_EQ(gen_->put_Checkin(VARIANT_FALSE), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/Name"), L"<Name>Register</Name>");
  // Null out pointers for both properties give E_FAIL, not E_POINTER.
  EXPECT_EQ(gen_->get_Checkin(nullptr), E_FAIL);
  EXPECT_EQ(gen_->get_XML(nullptr), E_FAIL);
}

// Before each test this fixture registers the module that holds DllRegisterServer, so ProgID and
// CLSID lookups resolve through the registry. The module's path is found from the function's
// address.
class LegacyModuleTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    std::string path = WideToUtf8(GetModuleFilePathOf(reinterpret_cast<const void*>(&DllRegisterServer)));
    ASSERT_EQ(RegisterServerLibrary(path, true), S_OK);
  }
};

TEST_F(LegacyModuleTest, BothProgIdsGiveAnUninitialisedGenerator) {
  // The registration script must contain the class's description text.
  EXPECT_EQ(LinkweaveRegistrationScript(CLSID_DependencyGen).find(L"DependencyGen Class") != std::wstring::npos,
            true);
  std::wstring key = L"CLSID\\" + GuidToString(CLSID_DependencyGen) + L"\\InprocServer32";
  std::wstring threading;
  EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, key, L"ThreadingModel", &threading), ERROR_SUCCESS);
  // The in-process server is registered with apartment threading.
  EXPECT_EQ(threading, L"Apartment");
  // Both ProgIDs, with and without the version suffix, must map to the same CLSID.
  for (const wchar_t* progId : {L"Linkweave.DependencyGen", L"Linkweave.DependencyGen.1"}) {
    SCOPED_TRACE(WideToUtf8(progId));
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_DependencyGen);
    ComPtr<IDependencyGen> gen;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDependencyGen, reinterpret_cast<void**>(gen.put())),
              S_OK);
    // CoCreateInstance does not run Initialise, so the method element is empty: no Name and no
    // ORIGINATING_APP. put_Checkin fails with E_FAIL on such a generator.
    EXPECT_EQ(Xml(gen.get()), L"<Request><Method/></Request>\r\n");
    EXPECT_EQ(gen->put_Checkin(VARIANT_TRUE), E_FAIL);
    ComPtr<ISupportErrorInfo> support = gen.As<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    // Rich error information is declared for IDependencyGen only. The other interface id answers
    // S_FALSE.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDependencyGen), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDependencyGen1), S_FALSE);
  }
}

TEST_F(LegacyModuleTest, CreatorAndGeneratorWorkLateBound) {
  // Validate must return an empty text for the dispatch table of the generator's members.
  EXPECT_EQ(kDependencyGenTable.Validate(), L"");
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(L"Linkweave.LinkweaveCreator", &clsid), S_OK);
  ComPtr<IDispatch> creator;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(creator.put())),
            S_OK);
  _variant_t gen;
  // The ten arguments follow the declared order of NewDependency. _variant_t(true) is a VT_BOOL
  // holding VARIANT_TRUE, so the request's Name is Checkin.
  ASSERT_EQ(DispatchInvoke(creator.get(), L"NewDependency", DISPATCH_METHOD,
                           {_variant_t(L"C:\\Work\\Asm.sldasm"), _variant_t(true), _variant_t(false), _variant_t(false),
                            _variant_t(false), _variant_t(false), _variant_t(false), _variant_t(false),
                            _variant_t(L"joe"), _variant_t(L"Word")},
                           &gen),
            S_OK);
  ASSERT_EQ(gen.vt, VT_DISPATCH);
  IDispatch* disp = gen.pdispVal;

  _variant_t result;
  // An empty header string is handled as no header: the file gets Create and _OBJECT_LOCK. An
  // empty application falls back to the creator's, and bAddItem with config "Main" gives an ITEM
  // whose CAD_INSTANCE_NAME is Main.
  EXPECT_EQ(DispatchInvoke(disp, L"AddFile", DISPATCH_METHOD,
                           {_variant_t(L"C:\\Docs\\Memo.docx"), _variant_t(L"DOCX"), _variant_t(L"Document"),
                            _variant_t(L"16"), _variant_t(L""), _variant_t(), _variant_t(true), _variant_t(L"Main"),
                            _variant_t(L"")},
                           &result),
            S_OK);
  _variant_t checkin;
  // A property get through IDispatch returns the flag as VT_BOOL.
  EXPECT_EQ(DispatchInvoke(disp, L"Checkin", DISPATCH_PROPERTYGET, {}, &checkin), S_OK);
  EXPECT_EQ(checkin.vt, VT_BOOL);
  EXPECT_EQ(checkin.boolVal, VARIANT_TRUE);
  DispatchFailure failure;
  // Late binding returns the same interface HRESULT as early binding. DispatchFailure receives the
  // exception information that the failure raised.
  EXPECT_EQ(DispatchInvoke(disp, L"UpdateQuantity", DISPATCH_METHOD,
                           {_variant_t(L"A.sldasm"), _variant_t(L"B.sldprt"), _variant_t(2.0)}, &result, &failure),
            LinkweaveErrorHResult(E_MISSING_FILE_LINK));
  _variant_t xml;
  ASSERT_EQ(DispatchInvoke(disp, L"XML", DISPATCH_PROPERTYGET, {}, &xml), S_OK);
  // FileName and DOC_NAME are the upper-case key. _CLIENT_PATH is the folder with forward slashes
  // and a trailing slash.
  EXPECT_EQ(_bstr_t(xml).str(),
            L"<Request><Method><Name>Checkin</Name><ORIGINATING_APP>Word</ORIGINATING_APP><FILE>"
            L"<FileName>MEMO.DOCX</FileName><FileFormat>DOCX</FileFormat><AppFormatType>Document</AppFormatType>"
            L"<_ACTION>Create</_ACTION><_OBJECT_LOCK>Yes</_OBJECT_LOCK><DOC><DOC_NAME>MEMO.DOCX</DOC_NAME>"
            L"<ORIGINATING_APP>Word</ORIGINATING_APP></DOC><ITEM><CAD_INSTANCE_NAME>Main</CAD_INSTANCE_NAME>"
            L"<ORIGINATING_ITEM>Yes</ORIGINATING_ITEM><ORIGINATING_APP>Word</ORIGINATING_APP></ITEM><DATASET>"
            L"<_CLIENT_PATH>C:/Docs/</_CLIENT_PATH><ORIGINATING_APP>Word</ORIGINATING_APP></DATASET></FILE>"
            L"</Method></Request>\r\n");
}

// Elements are appended in call order: LATE.SLDPRT's FILE comes after the Link, the method-level
// ITEM and the PDM_Link. The final put_Checkin changes only the Name.
TEST_F(LegacyGenTest, WholeRequestKeepsTheOrderOfTheCalls) {
  ASSERT_EQ(Add(L"C:\\Work\\Asm.sldasm", OpenHeader(L"ASM.SLDASM", L"I1")), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\Part.sldprt", L"", VARIANT_TRUE), S_OK);
  // Quantity 2 and find number 1 are written as "2.000000" and "0001". Type comes after them, then
  // the two FILE references, parent first.
  ASSERT_EQ(Link(L"Asm.sldasm", L"Part.sldprt", LINK_PARENT_CHILD, 2, 1), S_OK);
  // With bNew true, Part's empty header ITEM is filled with key P1, revision A, _ACTION Create and
  // ITEM_NAME Desc.
  ASSERT_EQ(ItemToDoc(L"Part.sldprt", L"P1", L"a", nullptr, VARIANT_TRUE), S_OK);
  // The parent side of the PDM_Link is Asm's header item I1/C. NUT/B is in no FILE, so it is
  // written as a method-level ITEM just before the link.
  ASSERT_EQ(ItemToItem(L"Asm.sldasm", L"NUT", L"b"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\Late.sldprt"), S_OK);
  EXPECT_EQ(gen_->put_Checkin(VARIANT_TRUE), S_OK);
  EXPECT_EQ(
      Xml(gen_.get()),
      L"<Request><Method><Name>Checkin</Name><ORIGINATING_APP>SolidWorks</ORIGINATING_APP>"
      L"<FILE><FileName>ASM.SLDASM</FileName><FileFormat>SLDPRT</FileFormat><AppFormatType>Part</AppFormatType>"
      L"<_ACTION>Open</_ACTION><DOC><DOC_KEY>D-ASM.SLDASM</DOC_KEY><REVISION>B</REVISION><STATUS>RELEASED</STATUS>"
      L"<ORIGINATING_APP>SolidWorks</ORIGINATING_APP></DOC><ITEM><CAD_INSTANCE_NAME>Default</CAD_INSTANCE_NAME>"
      L"<ORIGINATING_ITEM>Yes</ORIGINATING_ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>C</REVISION><STATUS>RELEASED"
      L"</STATUS><ORIGINATING_APP>SolidWorks</ORIGINATING_APP></ITEM><DATASET><_CLIENT_PATH>C:/Work/</_CLIENT_PATH>"
      L"<ORIGINATING_APP>SolidWorks</ORIGINATING_APP><LOCKED_BY>ann</LOCKED_BY><DSET_KEY>DS-ASM.SLDASM</DSET_KEY>"
      L"<REVISION>1</REVISION></DATASET></FILE>"
      L"<FILE><FileName>PART.SLDPRT</FileName><FileFormat>SLDPRT</FileFormat><AppFormatType>Part</AppFormatType>"
      L"<_ACTION>Create</_ACTION><_OBJECT_LOCK>Yes</_OBJECT_LOCK><DOC><DOC_NAME>PART.SLDPRT</DOC_NAME>"
      L"<ORIGINATING_APP>SolidWorks</ORIGINATING_APP></DOC><ITEM><CAD_INSTANCE_NAME>Default</CAD_INSTANCE_NAME>"
      L"<ORIGINATING_ITEM>Yes</ORIGINATING_ITEM><ORIGINATING_APP>SolidWorks</ORIGINATING_APP><ITEM_KEY>P1"
      L"</ITEM_KEY><REVISION>A</REVISION><_ACTION>Create</_ACTION><ITEM_NAME>Desc</ITEM_NAME></ITEM><DATASET>"
      L"<_CLIENT_PATH>C:/Work/</_CLIENT_PATH><ORIGINATING_APP>SolidWorks</ORIGINATING_APP></DATASET></FILE>"
      L"<Link><Quantity>2.000000</Quantity><FindNo>0001</FindNo><Type>parent-child</Type><FILE><FileName>"
      L"ASM.SLDASM</FileName></FILE><FILE><FileName>PART.SLDPRT</FileName></FILE></Link>"
      L"<ITEM><ITEM_KEY>NUT</ITEM_KEY><REVISION>B</REVISION><ITEM_NAME>Child</ITEM_NAME><_ACTION>Open</_ACTION>"
      L"</ITEM><PDM_Link><_UNLINK>FALSE</_UNLINK><Quantity>1.000000</Quantity><ITEM><ITEM_KEY>I1</ITEM_KEY>"
      L"<REVISION>C</REVISION></ITEM><ITEM><ITEM_KEY>NUT</ITEM_KEY><REVISION>B</REVISION></ITEM></PDM_Link>"
      L"<FILE><FileName>LATE.SLDPRT</FileName><FileFormat>SLDPRT</FileFormat><AppFormatType>Part</AppFormatType>"
      L"<_ACTION>Create</_ACTION><_OBJECT_LOCK>Yes</_OBJECT_LOCK><DOC><DOC_NAME>LATE.SLDPRT</DOC_NAME>"
      L"<ORIGINATING_APP>SolidWorks</ORIGINATING_APP></DOC><DATASET><_CLIENT_PATH>C:/Work/</_CLIENT_PATH>"
      L"<ORIGINATING_APP>SolidWorks</ORIGINATING_APP></DATASET></FILE></Method></Request>\r\n");
}

// ---- AddFile ----------------------------------------------------------------------------------------

struct AddFileCase {
  const char* what;
  HeaderFields header;
  // When this is false, no header text is passed at all, which is not the same as a header with
  // empty fields.
  bool withHeader;
  VARIANT_BOOL addItem;
  const wchar_t* config;
  const wchar_t* app;
  // Each expectation holds the full markup of the FILE and is compared exactly, element order
  // included.
  std::wstring expectedFile;
};

TEST_F(LegacyGenTest, AddFileWritesTheFileByItsHeader) {
  // Positional fields in declaration order: editable, docId, docRev, docStatus, author, itemId,
  // itemRev, itemStatus, dsetId, dsetRev, dsetName. The author equals the creator's user, and the
  // document is UNDEFINED and editable, which gives Update.
  HeaderFields update{L"1", L"D1", L"A", L"UNDEFINED", L"joe", L"I1", L"B", L"RELEASED", L"DS1", L"2", L"PART1.SLDPRT"};
  HeaderFields otherAuthor = update;
  otherAuthor.author = L"ann";
  HeaderFields notEditable = update;
  notEditable.editable = L"0";
  HeaderFields strangeEditable = update;
  strangeEditable.editable = L"2";
  HeaderFields emptyEditable = update;
  emptyEditable.editable = L"";
  HeaderFields newItem = update;
  newItem.itemStatus = L"UNDEFINED";
  // tarvostItem differs from newItem only in its revision. For an UNDEFINED item, that revision
  // alone turns "no _ACTION" into _ACTION Open.
  HeaderFields tarvostItem = newItem;
  tarvostItem.itemRev = L"TARVOST";
  HeaderFields noItem = update;
  // One chained assignment empties all three item fields, so the header has no item group.
  noItem.itemId = noItem.itemRev = noItem.itemStatus = L"";
  HeaderFields noDoc = noItem;
  // Without a document id the whole document group is left out, author included. The case shows
  // Open, a DOC holding only ORIGINATING_APP, and an empty LOCKED_BY.
  noDoc.docId = L"";

  // Shared fragments in the generator's element order. Each expected FILE is assembled from them,
  // so a change to one element's place shows in every case.
  const std::wstring head =
      L"<FILE><FileName>PART1.SLDPRT</FileName><FileFormat>SLDPRT</FileFormat><AppFormatType>Part</AppFormatType>";
  const std::wstring doc = L"<DOC><DOC_KEY>D1</DOC_KEY><REVISION>A</REVISION><STATUS>UNDEFINED</STATUS>"
                           L"<ORIGINATING_APP>SolidWorks</ORIGINATING_APP></DOC>";
  const std::wstring item = L"<ITEM><CAD_INSTANCE_NAME>Default</CAD_INSTANCE_NAME><ORIGINATING_ITEM>Yes"
                            L"</ORIGINATING_ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>B</REVISION>";
  const std::wstring dsetHead = L"<DATASET><_CLIENT_PATH>C:/Work/</_CLIENT_PATH><ORIGINATING_APP>SolidWorks"
                                L"</ORIGINATING_APP>";
  const std::wstring dsetKeys = L"<DSET_KEY>DS1</DSET_KEY><REVISION>2</REVISION>";
  const std::wstring app = L"<ORIGINATING_APP>SolidWorks</ORIGINATING_APP>";

  const std::vector<AddFileCase> cases = {
      {"no header: a new file, locked, named by its key", {}, false, VARIANT_FALSE, nullptr, nullptr,
       head + L"<_ACTION>Create</_ACTION><_OBJECT_LOCK>Yes</_OBJECT_LOCK><DOC><DOC_NAME>PART1.SLDPRT</DOC_NAME>" +
           app + L"</DOC>" + dsetHead + L"</DATASET></FILE>"},
      {"no header with an item asked for: Default configuration, no action", {}, false, VARIANT_TRUE, nullptr,
       nullptr,
       head + L"<_ACTION>Create</_ACTION><_OBJECT_LOCK>Yes</_OBJECT_LOCK><DOC><DOC_NAME>PART1.SLDPRT</DOC_NAME>" +
           app + L"</DOC><ITEM><CAD_INSTANCE_NAME>Default</CAD_INSTANCE_NAME><ORIGINATING_ITEM>Yes" +
           L"</ORIGINATING_ITEM>" + app + L"</ITEM>" + dsetHead + L"</DATASET></FILE>"},
      {"no header, a configuration and an application of its own", {}, false, VARIANT_TRUE, L"Light", L"Inventor",
       head + L"<_ACTION>Create</_ACTION><_OBJECT_LOCK>Yes</_OBJECT_LOCK><DOC><DOC_NAME>PART1.SLDPRT</DOC_NAME>" +
           L"<ORIGINATING_APP>Inventor</ORIGINATING_APP></DOC><ITEM><CAD_INSTANCE_NAME>Light</CAD_INSTANCE_NAME>" +
           L"<ORIGINATING_ITEM>Yes</ORIGINATING_ITEM><ORIGINATING_APP>Inventor</ORIGINATING_APP></ITEM>" +
           L"<DATASET><_CLIENT_PATH>C:/Work/</_CLIENT_PATH><ORIGINATING_APP>Inventor</ORIGINATING_APP>" +
           L"</DATASET></FILE>"},
      {"the user's undefined editable document: update, released item opened", update, true, VARIANT_FALSE, nullptr,
       nullptr,
       head + L"<_ACTION>Update</_ACTION>" + doc + item + L"<STATUS>RELEASED</STATUS><_ACTION>Open</_ACTION>" + app +
           L"</ITEM>" + dsetHead + dsetKeys + L"</DATASET></FILE>"},
      {"an empty editable flag counts as editable", emptyEditable, true, VARIANT_FALSE, nullptr, nullptr,
       head + L"<_ACTION>Update</_ACTION>" + doc + item + L"<STATUS>RELEASED</STATUS><_ACTION>Open</_ACTION>" + app +
           L"</ITEM>" + dsetHead + dsetKeys + L"</DATASET></FILE>"},
      {"another author: open, locked by the author", otherAuthor, true, VARIANT_FALSE, nullptr, nullptr,
       head + L"<_ACTION>Open</_ACTION>" + doc + item + L"<STATUS>RELEASED</STATUS>" + app + L"</ITEM>" + dsetHead +
           L"<LOCKED_BY>ann</LOCKED_BY>" + dsetKeys + L"</DATASET></FILE>"},
      {"not editable: open", notEditable, true, VARIANT_FALSE, nullptr, nullptr,
       head + L"<_ACTION>Open</_ACTION>" + doc + item + L"<STATUS>RELEASED</STATUS>" + app + L"</ITEM>" + dsetHead +
           L"<LOCKED_BY>joe</LOCKED_BY>" + dsetKeys + L"</DATASET></FILE>"},
      {"an unknown editable flag: open", strangeEditable, true, VARIANT_FALSE, nullptr, nullptr,
       head + L"<_ACTION>Open</_ACTION>" + doc + item + L"<STATUS>RELEASED</STATUS>" + app + L"</ITEM>" + dsetHead +
           L"<LOCKED_BY>joe</LOCKED_BY>" + dsetKeys + L"</DATASET></FILE>"},
      {"a new item (undefined, not TARVOST) gets no action", newItem, true, VARIANT_FALSE, nullptr, nullptr,
       head + L"<_ACTION>Update</_ACTION>" + doc + item + L"<STATUS>UNDEFINED</STATUS>" + app + L"</ITEM>" +
           dsetHead + dsetKeys + L"</DATASET></FILE>"},
      {"an undefined TARVOST item is opened", tarvostItem, true, VARIANT_FALSE, nullptr, nullptr,
       head + L"<_ACTION>Update</_ACTION>" + doc +
           L"<ITEM><CAD_INSTANCE_NAME>Default</CAD_INSTANCE_NAME><ORIGINATING_ITEM>Yes</ORIGINATING_ITEM>" +
           L"<ITEM_KEY>I1</ITEM_KEY><REVISION>TARVOST</REVISION><STATUS>UNDEFINED</STATUS><_ACTION>Open</_ACTION>" +
           app + L"</ITEM>" + dsetHead + dsetKeys + L"</DATASET></FILE>"},
      {"a header without item and no item asked for: no ITEM", noItem, true, VARIANT_FALSE, nullptr, nullptr,
       head + L"<_ACTION>Update</_ACTION>" + doc + dsetHead + dsetKeys + L"</DATASET></FILE>"},
      {"a header without item with an item asked for: the item is created", noItem, true, VARIANT_TRUE, nullptr,
       nullptr,
       head + L"<_ACTION>Update</_ACTION>" + doc +
           L"<ITEM><CAD_INSTANCE_NAME>Default</CAD_INSTANCE_NAME><ORIGINATING_ITEM>Yes</ORIGINATING_ITEM>" +
           L"<_ACTION>Create</_ACTION>" + app + L"</ITEM>" + dsetHead + dsetKeys + L"</DATASET></FILE>"},
      {"a header without document: no DOC_NAME, no document keys, no author", noDoc, true, VARIANT_FALSE, nullptr,
       nullptr, head + L"<_ACTION>Open</_ACTION><DOC>" + app + L"</DOC>" + dsetHead + L"<LOCKED_BY/>" +
                    dsetKeys + L"</DATASET></FILE>"},
  };
  // Each case has its own generator, so /Request/Method/FILE is always the one file just added.
  for (const AddFileCase& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IDependencyGen> gen = NewGen();
    ASSERT_EQ(Add(L"C:\\Work\\Part1.sldprt", c.withHeader ? Header(c.header) : L"", c.addItem, c.config, c.app,
                  gen.get()),
              S_OK);
    EXPECT_EQ(Part(gen.get(), L"/Request/Method/FILE"), c.expectedFile);
  }
}

struct FailureCase {
  const char* what;
  std::function<HRESULT()> call;
  HRESULT expected;
  std::wstring description;
};

// Runs each failing call and checks its code, its error information and that the request did not
// change.
void ExpectFailures(IDependencyGen* gen, const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring before = Xml(gen);
    // The thread's error object is cleared first, so an object left by an earlier call cannot
    // satisfy the presence check.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(c.call(), c.expected);
    ErrorSeen error = TakeError();
    EXPECT_TRUE(error.present);
    EXPECT_EQ(error.description, c.description);
    // Source and interface id are checked only for interface-facility codes whose low word is
    // below 0x100. Other codes, such as XML_E_BADVALUE, have only their description checked.
    if (HRESULT_FACILITY(c.expected) == FACILITY_ITF && (c.expected & 0xFFFF) < 0x100) {
      EXPECT_EQ(error.source, L"Linkweave.DependencyGen");
      EXPECT_EQ(error.iid, IID_IDependencyGen);
    }
    // The request text must be identical to before the call, which proves that a failing operation
    // leaves no partial writes.
    EXPECT_EQ(Xml(gen), before);
  }
}

TEST_F(LegacyGenTest, AddFileRefusesAFileTwiceAndAHeaderOfAnotherFile) {
  // A file counts as a duplicate when both its key and its client path match. Later in this test,
  // the same name in another folder is accepted.
  ASSERT_EQ(Add(L"C:\\Work\\Part1.sldprt"), S_OK);
  HeaderFields lower;
  lower.docId = L"D1";
  // A lower-case dataset name does not match the key PART1.SLDPRT, and the message quotes the key.
  lower.dsetName = L"part1.sldprt";
  std::wstring badChar = L"Con";
  // U+0002 is not allowed in XML text. The code comes from the XML layer, and the description
  // names the character.
  badChar += L'\x02';
  ExpectFailures(gen_.get(),
                 {
                     {"the same path again", [&] { return Add(L"C:\\Work\\Part1.sldprt"); },
                      LinkweaveErrorHResult(E_EXISTING_FILE),
                      L"File C:\\Work\\Part1.sldprt already exists in the dependency list."},
                     {"the same path in other case and with slashes", [&] { return Add(L"C:/Work/PART1.SLDPRT"); },
                      LinkweaveErrorHResult(E_EXISTING_FILE),
                      L"File C:/Work/PART1.SLDPRT already exists in the dependency list."},
                     {"a header naming the file in lower case",
                      [&] { return Add(L"C:\\Other\\Part1.sldprt", Header(lower)); },
                      LinkweaveErrorHResult(E_WRONG_FILE_NAME),
                      L"FileName in bstrPdmDocHeader & bstrFullName for file 'PART1.SLDPRT' don't match."},
                     {"a configuration XML cannot carry",
                      [&] { return Add(L"C:\\Other\\Part1.sldprt", L"", VARIANT_TRUE, badChar.c_str()); },
                      Xml::XML_E_BADVALUE, L"The value holds the character U+0002, which XML cannot carry."},
                 });
  // The same name in another folder is another file.
  EXPECT_EQ(Add(L"D:\\Lib\\Part1.sldprt"), S_OK);
  // The D:/Lib/ client path makes this a second FILE with the same FileName. FILE[2] addresses it.
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[2]/DATASET/_CLIENT_PATH"),
            L"<_CLIENT_PATH>D:/Lib/</_CLIENT_PATH>");
}

// ---- LinkDocs ---------------------------------------------------------------------------------------

TEST_F(LegacyGenTest, LinkDocsWritesQuantityFindNumberAndType) {
  ASSERT_EQ(Add(L"C:\\Work\\Asm.sldasm"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\Part1.sldprt"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\Part2.sldprt"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\Part3.sldprt"), S_OK);
  // Full paths and bare names reduce to the same keys. Find number 7 is padded to "0007".
  EXPECT_EQ(Link(L"C:\\Work\\Asm.sldasm", L"C:\\Work\\Part1.sldprt", LINK_PARENT_CHILD, 2, 7), S_OK);
  // Find number 0 writes no FindNo. Dependency with the suppressed bit is written as
  // "dependency-suppressed".
  EXPECT_EQ(Link(L"Asm.sldasm", L"Part2.sldprt", LINK_DEPENDENCY | LINK_SUPPRESSED, 2.5, 0), S_OK);
  // 0.1234567 is rounded to six decimals, giving 0.123457. 12345 already has more than four digits
  // and is kept whole, and the optional bit leaves Type as "parent-child".
  EXPECT_EQ(Link(L"Asm.sldasm", L"Part3.sldprt", LINK_PARENT_CHILD | LINK_OPTIONAL, 0.1234567, 12345), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/Link[1]"),
            L"<Link><Quantity>2.000000</Quantity><FindNo>0007</FindNo><Type>parent-child</Type>"
            L"<FILE><FileName>ASM.SLDASM</FileName></FILE><FILE><FileName>PART1.SLDPRT</FileName></FILE></Link>");
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/Link[2]"),
            L"<Link><Quantity>2.500000</Quantity><Type>dependency-suppressed</Type>"
            L"<FILE><FileName>ASM.SLDASM</FileName></FILE><FILE><FileName>PART2.SLDPRT</FileName></FILE></Link>");
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/Link[3]"),
            L"<Link><Quantity>0.123457</Quantity><FindNo>12345</FindNo><Type>parent-child</Type>"
            L"<FILE><FileName>ASM.SLDASM</FileName></FILE><FILE><FileName>PART3.SLDPRT</FileName></FILE></Link>");
}

TEST_F(LegacyGenTest, NeutralLinkMakesTheChildNeutral) {
  ASSERT_EQ(Add(L"C:\\Work\\Asm.sldasm", OpenHeader(L"ASM.SLDASM")), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\Asm.step", L"", VARIANT_TRUE), S_OK);
  // A neutral link writes no Quantity or FindNo, even when 3 and 4 are passed.
  EXPECT_EQ(Link(L"Asm.sldasm", L"Asm.step", LINK_NEUTRAL, 3, 4), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/Link"),
            L"<Link><Type>neutral</Type><FILE><FileName>ASM.SLDASM</FileName></FILE>"
            L"<FILE><FileName>ASM.STEP</FileName></FILE></Link>");
  // The child loses its document and item, and takes the parent's document key, revision and action.
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[2]"),
            L"<FILE><FileName>ASM.STEP</FileName><FileFormat>SLDPRT</FileFormat><AppFormatType>Part</AppFormatType>"
            L"<_ACTION>Open</_ACTION><_OBJECT_LOCK>Yes</_OBJECT_LOCK><DATASET><_CLIENT_PATH>C:/Work/</_CLIENT_PATH>"
            L"<ORIGINATING_APP>SolidWorks</ORIGINATING_APP></DATASET><_DOC_KEY>D-ASM.SLDASM</_DOC_KEY>"
            L"<_REVISION>B</_REVISION></FILE>");

  // A new parent passes nothing on.
  ASSERT_EQ(Add(L"C:\\Work\\New.sldasm"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\New.igs"), S_OK);
  EXPECT_EQ(Link(L"New.sldasm", L"New.igs", LINK_NEUTRAL | LINK_OPTIONAL), S_OK);
  // The child still loses its DOC, but a parent without a document key gives no _DOC_KEY or
  // _REVISION, and the child keeps Create.
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[FileName='NEW.IGS']"),
            L"<FILE><FileName>NEW.IGS</FileName><FileFormat>SLDPRT</FileFormat><AppFormatType>Part</AppFormatType>"
            L"<_ACTION>Create</_ACTION><_OBJECT_LOCK>Yes</_OBJECT_LOCK><DATASET><_CLIENT_PATH>C:/Work/"
            L"</_CLIENT_PATH><ORIGINATING_APP>SolidWorks</ORIGINATING_APP></DATASET></FILE>");
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/Link[2]/Type"), L"<Type>neutral-optional</Type>");
}

TEST_F(LegacyGenTest, LinkDocsFailures) {
  ASSERT_EQ(Add(L"C:\\Work\\A.sldasm"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\B.sldprt"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\C.sldprt"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\N.step"), S_OK);
  ASSERT_EQ(Link(L"A.sldasm", L"C.sldprt"), S_OK);
  ASSERT_EQ(Link(L"A.sldasm", L"B.sldprt"), S_OK);
  ASSERT_EQ(Link(L"B.sldprt", L"C.sldprt"), S_OK);
  // This link makes N.step neutral, so the next cases can use it as a parent.
  ASSERT_EQ(Link(L"C.sldprt", L"N.step", LINK_NEUTRAL), S_OK);
  // The parent is checked first (present, then not neutral), then the pair is checked for a
  // duplicate, and only then is the child checked for existence.
  ExpectFailures(gen_.get(),
                 {
                     {"a parent that is not in the request", [&] { return Link(L"X.sldasm", L"B.sldprt"); },
                      LinkweaveErrorHResult(E_NO_PARENT_FILE), L"Child file X.sldasm is not defined."},
                     {"a neutral parent", [&] { return Link(L"C:\\Work\\N.step", L"B.sldprt"); },
                      LinkweaveErrorHResult(E_NEUTRAL_PARENT_FILE),
                      L"Parent file C:\\Work\\N.step cannot be of neutral format."},
                     {"the same link again", [&] { return Link(L"A.sldasm", L"B.sldprt", LINK_DEPENDENCY); },
                      LinkweaveErrorHResult(E_DUPLICATE_FILE_LINK),
                      L"Link between files A.sldasm and B.sldprt already exists."},
                     {"the same link reversed", [&] { return Link(L"B.sldprt", L"A.sldasm"); },
                      LinkweaveErrorHResult(E_DUPLICATE_FILE_LINK),
                      L"Link between files B.sldprt and A.sldasm already exists."},
                     {"a duplicate behind an earlier link of the child",
                      [&] { return Link(L"B.sldprt", L"C.sldprt"); }, LinkweaveErrorHResult(E_DUPLICATE_FILE_LINK),
                      L"Link between files B.sldprt and C.sldprt already exists."},
                     {"a child that is not in the request", [&] { return Link(L"A.sldasm", L"Y.sldprt"); },
                      LinkweaveErrorHResult(E_NO_CHILD_FILE), L"Child file Y.sldprt is not defined."},
                 });
}

// Names hold both an apostrophe and a double quote, so any lookup built from file or item text
// must carry both quote kinds.
TEST_F(LegacyGenTest, NamesWithQuotesAreFoundLikeAnyOther) {
  ASSERT_EQ(Add(L"C:\\Work\\O'Brien \"Top\".sldasm"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\Bolt's.sldprt", L"", VARIANT_TRUE, L"Cfg'1"), S_OK);
  // The apostrophe name is still found as a duplicate. The same holds for the link and for the
  // item key "I'1" below.
  EXPECT_EQ(Add(L"C:\\Work\\Bolt's.sldprt"), LinkweaveErrorHResult(E_EXISTING_FILE));
  EXPECT_EQ(Link(L"O'Brien \"Top\".sldasm", L"Bolt's.sldprt", LINK_PARENT_CHILD, 1, 2), S_OK);
  EXPECT_EQ(Link(L"O'Brien \"Top\".sldasm", L"Bolt's.sldprt"), LinkweaveErrorHResult(E_DUPLICATE_FILE_LINK));
  EXPECT_EQ(gen_->UpdateQuantity(_bstr_t(L"O'Brien \"Top\".sldasm"), _bstr_t(L"Bolt's.sldprt"), 3), S_OK);
  EXPECT_EQ(ItemToDoc(L"Bolt's.sldprt", L"I'1", L"a", L"Cfg'1"), S_OK);
  EXPECT_EQ(ItemToItem(L"Bolt's.sldprt", L"N'2", L"b", L"Cfg'1"), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/Link/Quantity"), L"<Quantity>3.000000</Quantity>");
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/PDM_Link/ITEM[1]/ITEM_KEY"), L"<ITEM_KEY>I'1</ITEM_KEY>");
}

// ---- UpdateQuantity and UpdateLinkMask ----------------------------------------------------------------

TEST_F(LegacyGenTest, UpdatesChangeOnlyTheirValueOfTheLink) {
  ASSERT_EQ(Add(L"C:\\Work\\A.sldasm"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\B.sldprt"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\N.step"), S_OK);
  ASSERT_EQ(Link(L"A.sldasm", L"B.sldprt", LINK_PARENT_CHILD, 1, 3), S_OK);
  ASSERT_EQ(Link(L"A.sldasm", L"N.step", LINK_NEUTRAL), S_OK);
  // A snapshot of the neutral child, taken to show that a later mask change leaves that FILE as it
  // is.
  std::wstring neutralChild = Part(gen_.get(), L"/Request/Method/FILE[3]");

  // The link is found by file key alone, so another folder and another case still match. Quantity
  // is replaced in place and FindNo 0003 is kept.
  EXPECT_EQ(gen_->UpdateQuantity(_bstr_t(L"C:\\x\\a.SLDASM"), _bstr_t(L"b.sldprt"), 4.25), S_OK);
  // A plain dependency mask is written as Type "logical".
  EXPECT_EQ(gen_->UpdateLinkMask(_bstr_t(L"A.sldasm"), _bstr_t(L"B.sldprt"), LINK_DEPENDENCY), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/Link[1]"),
            L"<Link><Quantity>4.250000</Quantity><FindNo>0003</FindNo><Type>logical</Type>"
            L"<FILE><FileName>A.SLDASM</FileName></FILE><FILE><FileName>B.SLDPRT</FileName></FILE></Link>");
  // A neutral link gets a quantity at its end; a mask change does not undo the neutral treatment.
  EXPECT_EQ(gen_->UpdateQuantity(_bstr_t(L"A.sldasm"), _bstr_t(L"N.step"), 2), S_OK);
  EXPECT_EQ(gen_->UpdateLinkMask(_bstr_t(L"A.sldasm"), _bstr_t(L"N.step"), LINK_PARENT_CHILD), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/Link[2]"),
            L"<Link><Type>parent-child</Type><FILE><FileName>A.SLDASM</FileName></FILE>"
            L"<FILE><FileName>N.STEP</FileName></FILE><Quantity>2.000000</Quantity></Link>");
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[3]"), neutralChild);

  // B and N are both in the request but have no link between them. A null child name appears as an
  // empty text in the message.
  ExpectFailures(gen_.get(),
                 {
                     {"quantity of files without a link",
                      [&] { return gen_->UpdateQuantity(_bstr_t(L"B.sldprt"), _bstr_t(L"N.step"), 1); },
                      LinkweaveErrorHResult(E_MISSING_FILE_LINK),
                      L"Link between files B.sldprt and N.step does not exist."},
                     {"mask of files not in the request",
                      [&] { return gen_->UpdateLinkMask(_bstr_t(L"C:\\Q.asm"), nullptr, LINK_DEPENDENCY); },
                      LinkweaveErrorHResult(E_MISSING_FILE_LINK), L"Link between files C:\\Q.asm and  does not exist."},
                 });
}

// ---- Item links -------------------------------------------------------------------------------------

TEST_F(LegacyGenTest, LinkItem2DocFillsOrAddsTheItem) {
  // The ITEM is created with CAD_INSTANCE_NAME Light because the file is added with that
  // configuration and bAddItem.
  ASSERT_EQ(Add(L"C:\\Work\\P.sldprt", L"", VARIANT_TRUE, L"Light"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\Q.sldprt"), S_OK);
  // The item of the named configuration is filled in.
  EXPECT_EQ(ItemToDoc(L"P.sldprt", L"I-100", L"a", L"Light", VARIANT_TRUE), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[1]/ITEM"),
            L"<ITEM><CAD_INSTANCE_NAME>Light</CAD_INSTANCE_NAME><ORIGINATING_ITEM>Yes</ORIGINATING_ITEM>"
            L"<ORIGINATING_APP>SolidWorks</ORIGINATING_APP><ITEM_KEY>I-100</ITEM_KEY><REVISION>A</REVISION>"
            L"<_ACTION>Create</_ACTION><ITEM_NAME>Desc</ITEM_NAME></ITEM>");
  // Linking another item changes the values in place.
  EXPECT_EQ(ItemToDoc(L"P.sldprt", L"I-200", L"TARVOST"), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[1]/ITEM"),
            L"<ITEM><CAD_INSTANCE_NAME>Light</CAD_INSTANCE_NAME><ORIGINATING_ITEM>Yes</ORIGINATING_ITEM>"
            L"<ORIGINATING_APP>SolidWorks</ORIGINATING_APP><ITEM_KEY>I-200</ITEM_KEY><REVISION>TARVOST</REVISION>"
            L"<_ACTION>Open</_ACTION><ITEM_NAME>Desc</ITEM_NAME></ITEM>");
  // No item of that configuration: a new ITEM carries the configuration name.
  EXPECT_EQ(ItemToDoc(L"P.sldprt", L"I-300", L"tarvost", L"Heavy"), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[1]/ITEM[2]"),
            L"<ITEM><_ConfigName>Heavy</_ConfigName><ITEM_KEY>I-300</ITEM_KEY><REVISION>TARVOST</REVISION>"
            L"<_ACTION>Update</_ACTION><ITEM_NAME>Desc</ITEM_NAME></ITEM>");
  // Q has no ITEM at all. Without a configuration, the new ITEM has no _ConfigName.
  EXPECT_EQ(ItemToDoc(L"Q.sldprt", L"I-400", L"B"), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[2]/ITEM"),
            L"<ITEM><ITEM_KEY>I-400</ITEM_KEY><REVISION>B</REVISION><_ACTION>Update</_ACTION>"
            L"<ITEM_NAME>Desc</ITEM_NAME></ITEM>");

  ASSERT_EQ(Add(L"C:\\Work\\N.step"), S_OK);
  // This link strips N.step's item and document and makes it neutral for the last failure case.
  ASSERT_EQ(Link(L"Q.sldprt", L"N.step", LINK_NEUTRAL), S_OK);
  ExpectFailures(gen_.get(), {
                                 {"an item the file already has", [&] { return ItemToDoc(L"Q.sldprt", L"I-400", L"b"); },
                                  LinkweaveErrorHResult(E_DUPLICATE_FILE_ITEM),
                                  L"Item I-400 revision B is already linked to file Q.sldprt."},
                                 {"a file not in the request", [&] { return ItemToDoc(L"Z.sldprt", L"I", L"A"); },
                                  LinkweaveErrorHResult(E_NO_PARENT_FILE), L"Child file Z.sldprt is not defined."},
                                 {"a neutral file", [&] { return ItemToDoc(L"N.step", L"I", L"A"); },
                                  LinkweaveErrorHResult(E_NEUTRAL_PARENT_FILE),
                                  L"Parent file N.step cannot be of neutral format."},
                             });
}

TEST_F(LegacyGenTest, LinkItem2ItemWritesTheChildItemOnceAndOneLinkPerCall) {
  ASSERT_EQ(Add(L"C:\\Work\\Asm.sldasm", OpenHeader(L"ASM.SLDASM", L"I1")), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\Part.sldprt", OpenHeader(L"PART.SLDPRT", L"I2")), S_OK);
  // BOLT has no ITEM yet, so it is written at the method level. Quantity 4 and find number 10 are
  // written as "4.000000" and "0010".
  EXPECT_EQ(ItemToItem(L"Asm.sldasm", L"BOLT", L"a", nullptr, 4, 10), S_OK);
  // Revision "A" matches the "a" written before after upper-casing, so BOLT is not written again.
  // Config "Default" picks Part's ITEM whose CAD_INSTANCE_NAME is Default.
  EXPECT_EQ(ItemToItem(L"Part.sldprt", L"BOLT", L"A", L"Default", 1, 0), S_OK);
  // An item already in a file is not written again at the method level.
  EXPECT_EQ(ItemToItem(L"Asm.sldasm", L"I2", L"C"), S_OK);

  Xml::Document doc;
  ASSERT_TRUE(doc.loadXML(Xml(gen_.get())));
  Xml::NodeList items = doc.selectNodes(L"/Request/Method/ITEM");
  // Only BOLT was written at the method level. I2/C already sits in Part's FILE.
  ASSERT_EQ(items.length(), 1);
  EXPECT_EQ(items.item(0).xml(),
            L"<ITEM><ITEM_KEY>BOLT</ITEM_KEY><REVISION>A</REVISION><ITEM_NAME>Child</ITEM_NAME>"
            L"<_ACTION>Open</_ACTION></ITEM>");
  Xml::NodeList links = doc.selectNodes(L"/Request/Method/PDM_Link");
  // Each successful call adds one PDM_Link, even when the child item was not written.
  ASSERT_EQ(links.length(), 3);
  EXPECT_EQ(links.item(0).xml(),
            L"<PDM_Link><_UNLINK>FALSE</_UNLINK><Quantity>4.000000</Quantity><FindNo>0010</FindNo>"
            L"<ITEM><ITEM_KEY>I1</ITEM_KEY><REVISION>C</REVISION></ITEM>"
            L"<ITEM><ITEM_KEY>BOLT</ITEM_KEY><REVISION>A</REVISION></ITEM></PDM_Link>");
  EXPECT_EQ(links.item(1).xml(),
            L"<PDM_Link><_UNLINK>FALSE</_UNLINK><Quantity>1.000000</Quantity>"
            L"<ITEM><ITEM_KEY>I2</ITEM_KEY><REVISION>C</REVISION></ITEM>"
            L"<ITEM><ITEM_KEY>BOLT</ITEM_KEY><REVISION>A</REVISION></ITEM></PDM_Link>");
  // The method-level ITEM comes before the first link that needed it.
  EXPECT_EQ(doc.selectSingleNode(L"/Request/Method/ITEM/following-sibling::*[1]").nodeName(), L"PDM_Link");
}

TEST_F(LegacyGenTest, LinkItem2ItemFailures) {
  ASSERT_EQ(Add(L"C:\\Work\\Asm.sldasm", OpenHeader(L"ASM.SLDASM", L"I1")), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\Bare.sldprt"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\Keyless.sldprt", L"", VARIANT_TRUE), S_OK);
  ASSERT_EQ(ItemToItem(L"Asm.sldasm", L"BOLT", L"A"), S_OK);
  // The duplicate case passes "a" with config Default. That resolves to the same parent item I1/C
  // and, after upper-casing, the same child BOLT/A.
  ExpectFailures(gen_.get(),
                 {
                     {"no item of that configuration", [&] { return ItemToItem(L"Asm.sldasm", L"X", L"A", L"Big"); },
                      LinkweaveErrorHResult(E_MISSING_NAMED_PARENT_ITEM), L"Parent item with configname = Big not found."},
                     {"a parent file without item", [&] { return ItemToItem(L"C:\\Work\\Bare.sldprt", L"X", L"A"); },
                      LinkweaveErrorHResult(E_MISSING_PARENT_ITEM), L"Parent file C:\\Work\\Bare.sldprt has no item."},
                     {"a parent file not in the request", [&] { return ItemToItem(L"None.sldasm", L"X", L"A"); },
                      LinkweaveErrorHResult(E_NO_PARENT_FILE), L"Child file None.sldasm is not defined."},
                     {"the same item link again", [&] { return ItemToItem(L"Asm.sldasm", L"BOLT", L"a", L"Default"); },
                      LinkweaveErrorHResult(E_DUPLICATE_ITEM_LINK), L"Link between Items I1 and BOLT already exists."},
                 });
  // A parent item without key (no header item, no LinkItem2Doc before): a bare E_POINTER, no error
  // information, nothing written.
  std::wstring before = Xml(gen_.get());
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(ItemToItem(L"Keyless.sldprt", L"X", L"A"), E_POINTER);
  EXPECT_FALSE(TakeError().present);
  EXPECT_EQ(Xml(gen_.get()), before);
  // Once the item has a key and a revision, the same call links it.
  ASSERT_EQ(ItemToDoc(L"Keyless.sldprt", L"K1", L"a"), S_OK);
  EXPECT_EQ(ItemToItem(L"Keyless.sldprt", L"X", L"A"), S_OK);
  // last() selects the PDM_Link just written, whose first ITEM is the parent's identity.
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/PDM_Link[last()]/ITEM[1]"),
            L"<ITEM><ITEM_KEY>K1</ITEM_KEY><REVISION>A</REVISION></ITEM>");
}

// ---- AddManualIDs -----------------------------------------------------------------------------------

TEST_F(LegacyGenTest, AddManualIdsSetsOrAddsKeysAndRevisions) {
  ASSERT_EQ(Add(L"C:\\Work\\P.sldprt", L"", VARIANT_TRUE), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\R.sldprt", OpenHeader(L"R.SLDPRT")), S_OK);
  // Values are trimmed and upper-cased: " doc-1 " becomes DOC-1 and "\titem-1" becomes ITEM-1. A
  // DOC or DATASET without a key gets one appended. A null dataset revision and an empty item
  // revision add nothing.
  EXPECT_EQ(gen_->AddManualIDs(_bstr_t(L"C:\\Work\\P.sldprt"), _bstr_t(L" doc-1 "), _bstr_t(L"a"), _bstr_t(L"ds-1"),
                               nullptr, _bstr_t(L"\titem-1"), _bstr_t(L"")),
            S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[1]/DOC"),
            L"<DOC><DOC_NAME>P.SLDPRT</DOC_NAME><ORIGINATING_APP>SolidWorks</ORIGINATING_APP>"
            L"<DOC_KEY>DOC-1</DOC_KEY><REVISION>A</REVISION></DOC>");
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[1]/DATASET"),
            L"<DATASET><_CLIENT_PATH>C:/Work/</_CLIENT_PATH><ORIGINATING_APP>SolidWorks</ORIGINATING_APP>"
            L"<DSET_KEY>DS-1</DSET_KEY></DATASET>");
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[1]/ITEM/ITEM_KEY"), L"<ITEM_KEY>ITEM-1</ITEM_KEY>");
  // Existing keys are replaced in place; a file without item skips the item silently.
  EXPECT_EQ(gen_->AddManualIDs(_bstr_t(L"R.sldprt"), _bstr_t(L"d9"), nullptr, nullptr, _bstr_t(L"7"), nullptr,
                               nullptr),
            S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[2]/DOC"),
            L"<DOC><DOC_KEY>D9</DOC_KEY><REVISION>B</REVISION><STATUS>RELEASED</STATUS>"
            L"<ORIGINATING_APP>SolidWorks</ORIGINATING_APP></DOC>");
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[2]/DATASET/REVISION"), L"<REVISION>7</REVISION>");
  ASSERT_EQ(Add(L"C:\\Work\\S.sldprt"), S_OK);
  // S has no ITEM, so the item id is ignored and no ITEM is created. The call still succeeds.
  EXPECT_EQ(gen_->AddManualIDs(_bstr_t(L"S.sldprt"), nullptr, nullptr, nullptr, nullptr, _bstr_t(L"I"), nullptr), S_OK);
  EXPECT_EQ(Part(gen_.get(), L"/Request/Method/FILE[3]/ITEM"), L"");
}

TEST_F(LegacyGenTest, AddManualIdsFailuresChangeNothing) {
  ASSERT_EQ(Add(L"C:\\Work\\A.sldasm"), S_OK);
  ASSERT_EQ(Add(L"C:\\Work\\N.step"), S_OK);
  ASSERT_EQ(Link(L"A.sldasm", L"N.step", LINK_NEUTRAL), S_OK);
  // A name of only spaces counts as no name once trimmed.
  ExpectFailures(gen_.get(),
                 {
                     {"no file name", [&] { return gen_->AddManualIDs(_bstr_t(L"  "), _bstr_t(L"D"), nullptr, nullptr,
                                                                      nullptr, nullptr, nullptr); },
                      LinkweaveErrorHResult(E_MISSING_FILE), L"The file name must be specified."},
                     {"a neutral file has no document",
                      [&] { return gen_->AddManualIDs(_bstr_t(L"N.step"), _bstr_t(L"D"), nullptr, _bstr_t(L"DS"),
                                                      nullptr, nullptr, nullptr); },
                      LinkweaveErrorHResult(E_MISSING_FILE_DOC), L"The specified file N.STEP has no DOC object defined."},
                     {"a file not in the request",
                      [&] { return gen_->AddManualIDs(_bstr_t(L"X.prt"), nullptr, nullptr, _bstr_t(L"DS"), nullptr,
                                                      nullptr, nullptr); },
                      LinkweaveErrorHResult(E_MISSING_FILE_DSET),
                      L"The specified file X.PRT has no DATASET object defined."},
                 });
}

TEST_F(LegacyGenTest, AnItemThatLosesItsKeyOrLeavesItsFileIsNoLongerInTheRequest) {
  // Each case: P holds item P1/C, Q holds item Q1/C (both from their headers); after the change,
  // LinkItem2Item from P to the item named writes it at the method level only when no ITEM of a
  // FILE (nor of the method) has that key and revision any more.
  struct Case {
    const char* name;
    std::function<HRESULT()> change;
    const wchar_t* childKey;
    bool written;
  } cases[] = {
      {"an item of a file is in the request", [] { return S_OK; }, L"Q1", false},
      {"a neutral child loses its item", [&] { return Link(L"P.sldprt", L"Q.sldprt", LINK_NEUTRAL); }, L"Q1", true},
      {"an item linked to another key", [&] { return ItemToDoc(L"Q.sldprt", L"Q9", L"C"); }, L"Q1", true},
      {"the other key is then in the request", [&] { return ItemToDoc(L"Q.sldprt", L"Q9", L"C"); }, L"Q9", false},
      {"an item given a manual key",
       [&] { return gen_->AddManualIDs(_bstr_t(L"Q.sldprt"), nullptr, nullptr, nullptr, nullptr, _bstr_t(L"q8"),
                                       nullptr); },
       L"Q1", true},
      {"the manual key is then in the request",
       [&] { return gen_->AddManualIDs(_bstr_t(L"Q.sldprt"), nullptr, nullptr, nullptr, nullptr, _bstr_t(L"q8"),
                                       nullptr); },
       L"Q8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replacing gen_ makes every helper target this case's generator.
    gen_ = NewGen();
    ASSERT_EQ(Add(L"C:\\Work\\P.sldprt", OpenHeader(L"P.SLDPRT", L"P1")), S_OK);
    ASSERT_EQ(Add(L"C:\\Work\\Q.sldprt", OpenHeader(L"Q.SLDPRT", L"Q1")), S_OK);
    ASSERT_EQ(c.change(), S_OK);
    // Child revision "c" is upper-cased to C, the revision of both header items.
    ASSERT_EQ(ItemToItem(L"P.sldprt", c.childKey, L"c"), S_OK);
    EXPECT_EQ(Part(gen_.get(), L"/Request/Method/ITEM/ITEM_KEY"),
              c.written ? L"<ITEM_KEY>" + std::wstring(c.childKey) + L"</ITEM_KEY>" : L"");
  }
}

// ---- Lookups over long runs ------------------------------------------------------------------------

// Long runs of every operation over a few names, folders, items and revisions, so that files share
// names, links repeat in both directions and items change keys, lose them (a neutral child) and
// come back. Before each call the answer is worked out from the request text with the selections
// the operations are described by (the finders of the XML helpers and XPath over the method); the
// generator must answer the same and leave what the selection says it changes.
TEST_F(LegacyGenTest, LookupsAnswerAsTheSelectionsOverTheRequestDo) {
  // A fixed seed makes every run identical, so a failure can be reproduced from its step number.
  std::mt19937 random(1216);
  // Picks an element by the generator's output modulo the array size.
  auto pick = [&](auto const& choices) { return choices[random() % std::size(choices)]; };
  const std::wstring names[] = {L"A.sldprt", L"B.sldprt", L"C.sldprt", L"D.sldasm", L"E.sldasm", L"F.step"};
  const std::wstring folders[] = {L"C:\\X\\", L"C:\\Y\\", L"D:\\Z\\"};
  const std::wstring itemKeys[] = {L"K1", L"K2", L"K3"};
  const std::wstring revisions[] = {L"a", L"b"};
  const wchar_t* configs[] = {nullptr, L"Default", L"Other"};
  const long masks[] = {LINK_PARENT_CHILD, LINK_DEPENDENCY, LINK_NEUTRAL};
  // An empty manual id sets no item key, so only the document part of that call can take effect.
  const std::wstring manualIds[] = {L"", L"K1", L"K3"};
  // Successes are counted per operation for the final check that none of the seven was only
  // refused.
  int succeeded[7] = {};

  // Each step parses the current request into `before` and works out the expected code with XPath
  // and the XML helpers over it. This independent answer must match the generator's own lookups.
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    Xml::Document before;
    ASSERT_TRUE(before.loadXML(Xml(gen_.get())));
    const Xml::Node method = before.selectSingleNode(L"/Request/Method");
    ASSERT_TRUE(method);
    auto select = [&](const Xml::Node& context, const std::wstring& xpath) { return context.selectSingleNode(xpath); };
    // FileKeyOf reduces a path or name to the key used as FileName.
    auto key = [](const std::wstring& name) { return CDepHelper::FileKeyOf(name); };
    auto literal = [](const std::wstring& text) { return Xml::XPathLiteral(text); };
    // The file check as the XML helpers make it, by XPath over the method.
    auto check = [&](const std::wstring& name, Xml::Node& found) {
      std::wstring message;
      return FileCheck(key(name), name, method, found, message);
    };
    // Values 0 to 6. The value 6 falls to the default branch, UpdateLinkMask.
    const int operation = static_cast<int>(random() % 7);
    HRESULT expected = S_OK, hr = S_OK;
    switch (operation) {
      case 0: {  // AddFile, with or without a header item
        const std::wstring name = pick(names), folder = pick(folders);
        HeaderFields f;
        f.docId = L"D";
        f.docRev = L"A";
        f.docStatus = L"UNDEFINED";
        f.author = kUser;
        f.dsetId = L"DS";
        f.dsetRev = L"1";
        // Setting the dataset name to the key keeps E_WRONG_FILE_NAME out of the possible
        // outcomes.
        f.dsetName = key(name);
        if (random() % 2) {
          f.itemId = pick(itemKeys);
          f.itemRev = ToUpper(pick(revisions));  // as the item links write revisions
          f.itemStatus = L"UNDEFINED";
        }
        // Two adds in three carry a header. Without one, the file is new and may still get an ITEM
        // through bAddItem.
        const bool header = random() % 3 != 0;
        std::wstring clientPath, fileKey;
        CDepHelper::GetFilePathAndName(folder + name, clientPath, fileKey);
        // A duplicate is decided by key and client path together, the same rule AddFile keeps. The
        // same name in another folder is expected to succeed.
        if (DatasetExists(method, fileKey, clientPath))
          expected = LinkweaveErrorHResult(E_EXISTING_FILE);
        hr = Add(folder + name, header ? Header(f) : L"", random() % 2 ? VARIANT_TRUE : VARIANT_FALSE,
                 pick(configs));
        break;
      }
      case 1: {  // LinkDocs
        // Parent and child may be the same name. The duplicate selection is then met by any Link
        // holding that key once, which the generator must answer the same way.
        const std::wstring parent = pick(names), child = pick(names);
        Xml::Node found;
        const int code = check(parent, found);
        if (code != kFileCheckOk) {
          expected = LinkweaveErrorHResult(static_cast<LINKWEAVE_ERROR_CODE>(code));
        } else if (select(method, L"Link[FILE/FileName = " + literal(key(child)) + L" and FILE/FileName = " +
                                      literal(key(parent)) + L"]")) {
          expected = LinkweaveErrorHResult(E_DUPLICATE_FILE_LINK);
        } else if (!select(method, L"FILE[FileName = " + literal(key(child)) + L"]")) {
          expected = LinkweaveErrorHResult(E_NO_CHILD_FILE);
        }
        // Random masks include neutral, which strips the child's DOC and ITEM. Later item
        // operations then meet files that have lost their items.
        hr = Link(parent, child, pick(masks), 2, 3);
        break;
      }
      case 2: {  // LinkItem2Doc
        const std::wstring file = pick(names), id = pick(itemKeys), revision = pick(revisions);
        Xml::Node found;
        const int code = check(file, found);
        if (code != kFileCheckOk) {
          expected = LinkweaveErrorHResult(static_cast<LINKWEAVE_ERROR_CODE>(code));
        } else if (select(found, L"ITEM[ITEM_KEY = " + literal(id) + L" and REVISION = " +
                                     literal(ToUpper(revision)) + L"]")) {
          expected = LinkweaveErrorHResult(E_DUPLICATE_FILE_ITEM);
        }
        hr = ItemToDoc(file, id, revision, pick(configs));
        break;
      }
      case 3: {  // LinkItem2Item: the child item is written at the method level unless the request has it
        const std::wstring parent = pick(names), childId = pick(itemKeys), revision = pick(revisions);
        // A null config targets the file's first ITEM. "Default" targets the ITEM whose
        // CAD_INSTANCE_NAME is Default.
        const wchar_t* config = random() % 2 ? nullptr : L"Default";
        Xml::Node found;
        const int code = check(parent, found);
        Xml::Node parentItem;
        if (code == kFileCheckOk) {
          parentItem = config ? select(found, L"ITEM[CAD_INSTANCE_NAME = 'Default']") : select(found, L"ITEM");
        }
        Xml::Node parentKey = parentItem ? select(parentItem, L"ITEM_KEY") : Xml::Node();
        Xml::Node parentRevision = parentItem ? select(parentItem, L"REVISION") : Xml::Node();
        if (code != kFileCheckOk) {
          expected = LinkweaveErrorHResult(static_cast<LINKWEAVE_ERROR_CODE>(code));
        } else if (!parentItem) {
          expected = LinkweaveErrorHResult(config ? E_MISSING_NAMED_PARENT_ITEM : E_MISSING_PARENT_ITEM);
        } else if (!parentKey || !parentRevision) {
          expected = E_POINTER;
        } else if (select(method, L"PDM_Link[ITEM[1][ITEM_KEY = " + literal(parentKey.text()) + L" and REVISION = " +
                                      literal(parentRevision.text()) + L"] and ITEM[2][ITEM_KEY = " + literal(childId) +
                                      L" and REVISION = " + literal(ToUpper(revision)) + L"]]")) {
          expected = LinkweaveErrorHResult(E_DUPLICATE_ITEM_LINK);
        }
        // This is worked out on `before`, whether the call then succeeds or not. On success the
        // method-level ITEM count grows by one exactly when the child identity was in no FILE's or
        // method's ITEM.
        const bool childKnown = ItemExists(method, childId, ToUpper(revision));
        const long itemsBefore = before.selectNodes(L"/Request/Method/ITEM").length();
        hr = ItemToItem(parent, childId, revision, config);
        if (hr == S_OK) {
          Xml::Document after;
          ASSERT_TRUE(after.loadXML(Xml(gen_.get())));
          EXPECT_EQ(after.selectNodes(L"/Request/Method/ITEM").length(), itemsBefore + (childKnown ? 0 : 1));
        }
        break;
      }
      case 4: {  // AddManualIDs on the item (and sometimes the document): the first such object of the key
        const std::wstring file = pick(names), id = pick(manualIds);
        const bool document = random() % 4 == 0;
        // The prefix // reaches every FILE of the key, and selectSingleNode returns the first,
        // which is the object AddManualIDs changes.
        const std::wstring objects = L"//FILE[FileName = " + literal(key(file)) + L"]/";
        const Xml::Node item = before.selectSingleNode(objects + L"ITEM");
        // Only the missing DOC is predicted. When no document id is asked for, the call must
        // succeed even for a file absent from the request.
        if (document && !before.selectSingleNode(objects + L"DOC")) expected = LinkweaveErrorHResult(E_MISSING_FILE_DOC);
        hr = gen_->AddManualIDs(_bstr_t(file.c_str()), _bstr_t(document ? L"DX" : L""), nullptr, nullptr, nullptr,
                                _bstr_t(id.c_str()), _bstr_t(random() % 2 ? L"b" : L""));
        // Checked only when the first FILE had an ITEM and an id was given. K1 and K3 are already
        // upper-case, so the stored key equals the id.
        if (hr == S_OK && item && !id.empty()) {
          Xml::Document after;
          ASSERT_TRUE(after.loadXML(Xml(gen_.get())));
          EXPECT_EQ(after.selectSingleNode(objects + L"ITEM/ITEM_KEY").text(), id);
        }
        break;
      }
      case 5: {  // UpdateQuantity: the link the selection finds takes the quantity
        const std::wstring parent = pick(names), child = pick(names);
        const Xml::Node link = select(method, L"Link[FILE/FileName = " + literal(key(child)) +
                                                  L" and FILE/FileName = " + literal(key(parent)) + L"]");
        // Links are only ever appended, so the position found in `before` still names the same
        // Link afterwards.
        long position = -1;
        Xml::NodeList links = before.selectNodes(L"/Request/Method/Link");
        for (long i = 0; i < links.length(); ++i)
          if (links.item(i) == link) position = i;
        if (!link) expected = LinkweaveErrorHResult(E_MISSING_FILE_LINK);
        // Using the step as the quantity gives every update a distinct value, so a quantity left
        // on the wrong link would show.
        const double quantity = static_cast<double>(step);
        hr = gen_->UpdateQuantity(_bstr_t(parent.c_str()), _bstr_t(child.c_str()), quantity);
        if (hr == S_OK && position >= 0) {
          Xml::Document after;
          ASSERT_TRUE(after.loadXML(Xml(gen_.get())));
          // The same formatter the generator writes with, so the comparison is exact text.
          EXPECT_EQ(after.selectNodes(L"/Request/Method/Link").item(position).selectSingleNode(L"Quantity").text(),
                    CDependencyGen::FormatQuantity(quantity));
        }
        break;
      }
      default: {  // UpdateLinkMask, the same lookup
        const std::wstring parent = pick(names), child = pick(names);
        // The same lookup as UpdateQuantity. The mask is always dependency, so only the lookup's
        // result is checked.
        if (!select(method, L"Link[FILE/FileName = " + literal(key(child)) + L" and FILE/FileName = " +
                                literal(key(parent)) + L"]"))
          expected = LinkweaveErrorHResult(E_MISSING_FILE_LINK);
        hr = gen_->UpdateLinkMask(_bstr_t(parent.c_str()), _bstr_t(child.c_str()), LINK_DEPENDENCY);
        break;
      }
    }
    ASSERT_EQ(hr, expected) << "operation " << operation;
    if (hr == S_OK) ++succeeded[operation];
  }
  // Every operation succeeded many times (the run is not all refusals).
  for (int operation = 0; operation < 7; ++operation) EXPECT_GT(succeeded[operation], 10) << "operation " << operation;
}

// ---- Formats and trace ------------------------------------------------------------------------------

TEST(LegacyFormats, QuantityAndFindNumber) {
  // A negative value keeps its sign, and 1e7 is printed in full with six decimals, not in exponent
  // form.
  const std::vector<std::pair<double, std::wstring>> quantities = {
      {2, L"2.000000"}, {2.5, L"2.500000"}, {0.1234567, L"0.123457"}, {-1, L"-1.000000"}, {1e7, L"10000000.000000"}};
  for (const auto& [value, text] : quantities) EXPECT_EQ(CDependencyGen::FormatQuantity(value), text) << value;
  // Find numbers are zero-padded to four digits; longer ones are kept whole.
  const std::vector<std::pair<long, std::wstring>> findNumbers = {{7, L"0007"}, {123, L"0123"}, {12345, L"12345"}};
  for (const auto& [value, text] : findNumbers) EXPECT_EQ(CDependencyGen::FormatFindNo(value), text) << value;
}

class LegacyTraceTest : public linkweave_test::LinkweaveTest {
 protected:
  void SetUp() override {
    LinkweaveTest::SetUp();
    // The subfolder is created before the TmpVariable points at the folder. TearDown releases the
    // TmpVariable before the base TearDown runs.
    std::filesystem::create_directories(std::filesystem::path(folder_.path()) / "Wrenlox");
    tmp_.emplace(folder_.wpath());
  }
  void TearDown() override {
    tmp_.reset();
    LinkweaveTest::TearDown();
  }
  linkweave_test::TempFolder folder_{"legacy-trace"};
  std::optional<linkweave_test::TmpVariable> tmp_;
};

TEST_F(LegacyTraceTest, TracedMembersWriteTheirArgumentsAndFailuresWriteNothingMore) {
  std::string path;
  {
    // Made directly and initialised by hand, so Trace() is reachable on the class itself.
    ComPtr<CDependencyGen> gen = CreateInstance<CDependencyGen>();
    // A null creator file name is accepted.
    ASSERT_EQ(gen->Initialise(nullptr, 0, 0, 0, 0, 0, 0, 0, _bstr_t(L"joe"), _bstr_t(L"App")), S_OK);
    ASSERT_TRUE(gen->Trace().IsOpen());
    path = gen->Trace().Path();
    // Each argument is written on a line of its own, and a null BSTR is written as NULL.
    EXPECT_EQ(gen->AddFile(_bstr_t(L"C:\\W\\A.prt"), _bstr_t(L"PRT"), nullptr, _bstr_t(L"5"), nullptr, _variant_t(),
                           VARIANT_TRUE, nullptr, _bstr_t(L"Cad")),
              S_OK);
    // LinkDocs fails, but its name and argument lines are still written. Find number -1 is written
    // as is.
    EXPECT_EQ(gen->LinkDocs(_bstr_t(L"A.prt"), _bstr_t(L"B.prt"), 2, 1.5, -1), LinkweaveErrorHResult(E_NO_CHILD_FILE));
    // UpdateQuantity is not traced, so neither its name nor its failure appears.
    EXPECT_EQ(gen->UpdateQuantity(_bstr_t(L"A.prt"), _bstr_t(L"B.prt"), 1), LinkweaveErrorHResult(E_MISSING_FILE_LINK));
    // The trace shows five lines for this call. The bNew flag has no line.
    EXPECT_EQ(gen->LinkItem2Doc(_bstr_t(L"A.prt"), _bstr_t(L"I"), _bstr_t(L"A"), nullptr, _bstr_t(L"Default"),
                                VARIANT_TRUE),
              S_OK);
    BSTR xml = nullptr;
    EXPECT_EQ(gen->get_XML(&xml), S_OK);
    SysFreeString(xml);
  }
  // Binary mode keeps the "\n" separators exactly as written.
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  const std::string expectedStart =
      "#### IDependencyGen::AddFile\nC:\\W\\A.prt\nPRT\nNULL\n5\nNULL\n";
  EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
  EXPECT_NE(text.find("\nNULL\nCad\n#### IDependencyGen::LinkDocs\nA.prt\nB.prt\n2\n1.5\n-1\n"
                      "#### IDependencyGen::LinkItem2Doc\nA.prt\nI\nA\nNULL\nDefault\n#### IDependencyGen::XML\n"
                      "<Request><Method><Name>Register</Name>"),
            std::string::npos)
      << text;
  // Failures write no ERROR line; the only trace they leave is their call lines.
  EXPECT_EQ(text.find("ERROR"), std::string::npos);
  EXPECT_EQ(text.find("UpdateQuantity"), std::string::npos);
}

}  // namespace dependency_gen_test
}  // namespace

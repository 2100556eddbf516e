/*
 * Builds the legacy registration request as an XML document. The constructor makes a Request
 * holding one Method, Initialise writes the Method's Name and originating application, and the
 * builders append FILE, Link, ITEM and PDM_Link elements or change them. get_XML serializes the
 * whole document. The methods other than Initialise and get_Checkin run their work through Run,
 * which traces arguments and turns every exception into an HRESULT, keeping any error information
 * it carries. Beside the document the object keeps notes of files, datasets, links, item
 * identities and item links, so checks need no search of the XML. Each builder notes a new element
 * before appending it and forgets the note when the append fails.
 */
#include "Linkweave/Legacy/DependencyGen.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cwctype>
#include <new>
#include <optional>
#include <vector>

#include "Linkweave/Dependency/Model.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Linkweave/XmlHelpers.h"
#include "Platform/Xml/XPath.h"

namespace {

// AddFile compares this with the header's item revision to tell a new item. LinkItem2Doc compares
// it with the revision as sent to choose the action Open.
const wchar_t kRevisionTarvost[] = L"TARVOST";
const wchar_t kStatusUndefined[] = L"UNDEFINED";

std::wstring Text(BSTR value) { return BstrToWstring(value); }

// Only VARIANT_TRUE (-1) counts as true. Any other value, 1 included, reads as false.
bool IsTrue(VARIANT_BOOL value) { return value == VARIANT_TRUE; }

// Sets the thread's error information for a failure of the legacy generator (source: its ProgID,
// interface IDependencyGen) and raises it as a COM error carrying the HRESULT.
[[noreturn]] void RaiseError(HRESULT hr, const std::wstring& message) {
  RaiseComError(hr, message, kProgIdDependencyGen, IID_IDependencyGen);
}

// The library's own error code is first turned into its HRESULT, then raised as above.
[[noreturn]] void RaiseError(LINKWEAVE_ERROR_CODE code, const std::wstring& message) {
  RaiseError(LinkweaveErrorHResult(code), message);
}

// A value that is about to change an element already in the request is checked first, so that a
// refused value leaves the request as it was.
void RequireXmlText(std::wstring_view value) {
  if (!IsXmlText(value)) RaiseError(Xml::XML_E_BADVALUE, L"The value holds a character that XML cannot carry.");
}

// The first node the expression selects from `context`, null when none; an expression the DOM
// refuses raises its code.
Xml::Node Select(const Xml::Node& context, const std::wstring& xpath) {
  Xml::Node found;
  HRESULT hr = context.selectSingleNode(xpath, found);
  // A failing expression raises a bare _com_error with no error information, so Run returns its
  // code alone.
  if (FAILED(hr)) _com_issue_error(hr);
  return found;
}

// Values placed in the XPath predicates of LinkItem2Doc and LinkItem2Item go through this. They
// are then compared as string literals rather than read as part of the expression.
std::wstring Literal(std::wstring_view value) { return Xml::XPathLiteral(value); }

// The text of the context's first child element `name`, or nothing when there is none.
std::optional<std::wstring> ChildText(const Xml::Node& context, const wchar_t* name) {
  Xml::Node child = Select(context, name);
  // Nothing means the element is absent, while an empty string means it is present and empty.
  // LinkItem2Item refuses only the absent case.
  if (!child) return std::nullopt;
  return child.text();
}

// Whitespace is removed from both ends only. Text of nothing but whitespace becomes empty, which
// lets AddManualIDs refuse a blank file name.
std::wstring Trim(std::wstring_view value) {
  size_t begin = 0;
  size_t end = value.size();
  while (begin < end && std::iswspace(static_cast<wint_t>(value[begin]))) ++begin;
  while (end > begin && std::iswspace(static_cast<wint_t>(value[end - 1]))) --end;
  return std::wstring(value.substr(begin, end - begin));
}

}  // namespace

// ---- Construction and initialisation ------------------------------------------------------------

CDependencyGen::CDependencyGen() {
  // Any failure here leaves m_method empty instead of throwing out of the constructor. Method,
  // Store and get_XML check m_method and answer E_POINTER.
  try {
    Xml::Node request = m_document.createElement(L"Request");
    if (request) request = m_document.appendChild(request);
    Xml::Node method = request ? m_document.createElement(L"Method") : Xml::Node();
    if (method) m_method = request.appendChild(method);
  } catch (...) {
    m_method = Xml::Node();
  }
  // The trace is opened once per object, and every later write first asks IsOpen.
  m_trace.Open();
}

HRESULT CDependencyGen::Initialise(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc,
                                   VARIANT_BOOL bManualVerDoc, VARIANT_BOOL bManualIdDset,
                                   VARIANT_BOOL bManualVerDset, VARIANT_BOOL bManualIdItem,
                                   VARIANT_BOOL bManualVerItem, BSTR bstrUserName,
                                   BSTR bstrOriginatingApplication) {
  // Initialise maps exceptions to codes itself, without Run, so nothing is traced and no error
  // information is passed on.
  try {
    return Store(bstrFileName, bCheckin, bManualIdDoc, bManualVerDoc, bManualIdDset, bManualVerDset, bManualIdItem,
                 bManualVerItem, bstrUserName, bstrOriginatingApplication);
  } catch (const _com_error& err) {
    return err.Error();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CDependencyGen::Store(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc,
                              VARIANT_BOOL bManualVerDoc, VARIANT_BOOL bManualIdDset, VARIANT_BOOL bManualVerDset,
                              VARIANT_BOOL bManualIdItem, VARIANT_BOOL bManualVerItem, BSTR bstrUserName,
                              BSTR bstrOriginatingApplication) {
  // The strings and flags are kept before the checks below, so they hold the new values even when
  // E_POINTER or E_INVALIDARG is returned.
  m_fileName = Text(bstrFileName);
  m_userName = Text(bstrUserName);
  m_originatingApplication = Text(bstrOriginatingApplication);
  m_checkin = IsTrue(bCheckin);
  m_manualIdDoc = IsTrue(bManualIdDoc);
  m_manualVerDoc = IsTrue(bManualVerDoc);
  m_manualIdDset = IsTrue(bManualIdDset);
  m_manualVerDset = IsTrue(bManualVerDset);
  m_manualIdItem = IsTrue(bManualIdItem);
  m_manualVerItem = IsTrue(bManualVerItem);
  if (!m_method) return E_POINTER;
  // The application name is checked before either element is written, so a refused name leaves the
  // Method empty.
  if (!IsXmlText(m_originatingApplication)) return E_INVALIDARG;
  // Name becomes the Method's first child. put_Checkin later finds it by that name and rewrites
  // its text.
  AppendElementWithValue(m_document, m_method, L"Name", _variant_t(m_checkin ? L"Checkin" : L"Register"));
  AppendElementWithValue(m_document, m_method, L"ORIGINATING_APP", _variant_t(m_originatingApplication));
  return S_OK;
}

// ---- Shared steps -------------------------------------------------------------------------------

HRESULT CDependencyGen::Run(std::wstring_view method, bool traced, std::initializer_list<std::wstring> arguments,
                            const std::function<HRESULT()>& body) {
  // Only AddFile, LinkDocs, LinkItem2Doc and LinkItem2Item ask for tracing; the other callers pass
  // false with no arguments.
  if (traced && m_trace.IsOpen()) {
    m_trace.WriteLine(L"#### IDependencyGen::" + std::wstring(method));
    for (const std::wstring& argument : arguments) m_trace.WriteLine(argument);
    m_trace.Flush();
  }
  try {
    return body();
  } catch (const _com_error& err) {
    // The caller finds the failure's description on its thread, also when a DOM helper raised it.
    if (IErrorInfo* info = err.ErrorInfo()) {
      SetErrorInfo(0, info);
      info->Release();
    }
    // A _com_error without information, as from Method or Select, yields just its code.
    return err.Error();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

Xml::Node& CDependencyGen::Method() {
  // Without the root, every builder stops here with E_POINTER and no description.
  if (!m_method) _com_issue_error(E_POINTER);
  return m_method;
}

// A key maps to a list because AddFile accepts the same name from different folders. The first
// note is the earliest added, and an emptied list counts as absent.
CDependencyGen::FileNote* CDependencyGen::FirstFileOf(const std::wstring& fileKey) {
  auto found = m_files.find(fileKey);
  return found == m_files.end() || found->second.empty() ? nullptr : &found->second.front();
}

Xml::Node CDependencyGen::FindLink(const std::wstring& fileKey1, const std::wstring& fileKey2) const {
  // A Link holds two FILEs: asked with two keys, only a Link of those two files holds both; asked
  // with one key twice, any Link that holds the file does.
  if (fileKey1 == fileKey2) {
    auto found = m_linkOfFile.find(fileKey1);
    return found == m_linkOfFile.end() ? Xml::Node() : found->second;
  }
  // minmax orders the two keys, so FindLink(a, b) and FindLink(b, a) find the same entry.
  auto found = m_linkOfPair.find(std::minmax(fileKey1, fileKey2));
  return found == m_linkOfPair.end() ? Xml::Node() : found->second;
}

CDependencyGen::FileNote& CDependencyGen::CheckFile(const std::wstring& fileKey, std::wstring_view nameForMessages) {
  // Method comes first, so a missing root raises E_POINTER before any file lookup.
  Method();
  FileNote* file = FirstFileOf(fileKey);
  std::wstring message;
  // The file check's code and message go to the caller as they are; a missing file is reported in
  // the check's words ("Child file ... is not defined.") whichever role the file has here.
  int code = FileCheck(file ? file->node : Xml::Node(), nameForMessages, message);
  // *file is reached only after FileCheck answered kFileCheckOk.
  if (code != kFileCheckOk) RaiseError(static_cast<LINKWEAVE_ERROR_CODE>(code), message);
  return *file;
}

// Only items with both key and revision are counted, one per ITEM element. Example: two ITEMs with
// I-1/A make the count 2. Removing one leaves 1, so ItemInRequest is still true, and removing the
// second erases the entry.
void CDependencyGen::CountItem(const ItemNote& item, long change) {
  if (!item.key || !item.revision) return;
  ItemIdentity identity(*item.key, *item.revision);
  if (change > 0) {
    ++m_items[std::move(identity)];
    return;
  }
  auto found = m_items.find(identity);
  if (found != m_items.end() && --found->second == 0) m_items.erase(found);
}

// LinkItem2Item writes a child ITEM only when this says no ITEM with that key and revision is
// counted yet.
bool CDependencyGen::ItemInRequest(const std::wstring& key, const std::wstring& revision) const {
  return m_items.count(ItemIdentity(key, revision)) != 0;
}

void CDependencyGen::SetItemIdentity(ItemNote& item, const std::wstring* key, const std::wstring* revision) {
  // The note follows each text as it is written: the new identity is counted first and counted
  // out again when the text cannot be written, so that a failure leaves note and request in step.
  auto change = [&](const wchar_t* element, const std::wstring& value, ItemNote changed) {
    CountItem(changed, +1);
    try {
      GetOrAppendChildWithValue(m_document, item.node, element, _variant_t(value));
    } catch (...) {
      CountItem(changed, -1);
      throw;
    }
    CountItem(item, -1);
    item = std::move(changed);
  };
  if (key) change(L"ITEM_KEY", *key, ItemNote{item.node, *key, item.revision});
  // Key and revision are written one after the other, so between the two writes the note holds the
  // new key with the old revision.
  if (revision) change(L"REVISION", *revision, ItemNote{item.node, item.key, *revision});
}

std::wstring CDependencyGen::FormatQuantity(double quantity) {
  // Formatted without the C locale, so that the decimal separator is always a point.
  char buffer[512];
  // Fixed notation with six decimals: 2 gives 2.000000 and 4 gives 4.000000. 512 characters hold
  // even the largest double this way, and a failed conversion gives 0.000000.
  std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, quantity, std::chars_format::fixed, 6);
  if (result.ec != std::errc()) return L"0.000000";
  return std::wstring(buffer, result.ptr);
}

std::wstring CDependencyGen::FormatFindNo(long findNo) {
  wchar_t buffer[32];
  // At least four digits, zero-padded: 7 gives 0007 and 10 gives 0010, while 12345 stays 12345.
  // Callers write a find number only when it is above zero.
  std::swprintf(buffer, 32, L"%04ld", findNo);
  return buffer;
}

// ---- AddFile --------------------------------------------------------------------------------------

HRESULT CDependencyGen::AddFile(BSTR bstrFullName, BSTR bstrFormat, BSTR bstrAppFormatType,
                                BSTR bstrCallingAppVersion, BSTR bstrPdmDocHeader, VARIANT varAttribs,
                                VARIANT_BOOL bAddItem, BSTR bstrConfigName, BSTR bstrOriginatingApplication) {
  return Run(L"AddFile", true,
             {TraceText(bstrFullName), TraceText(bstrFormat), TraceText(bstrAppFormatType),
              TraceText(bstrCallingAppVersion), TraceText(bstrPdmDocHeader), TraceTable(varAttribs),
              TraceText(bstrConfigName), TraceText(bstrOriginatingApplication)},
             [&]() -> HRESULT {
               Xml::Node& method = Method();
               // An empty header text means a new file described only by the arguments. A
               // non-empty header is parsed and read for keys, status and author.
               const std::wstring headerText = Text(bstrPdmDocHeader);
               const bool headerPresent = !headerText.empty();
               const CDocHdr header = headerPresent ? CDocHdr::Parse(headerText) : CDocHdr();
               std::wstring originating = Text(bstrOriginatingApplication);
               // An empty originating application falls back to the one given to Initialise.
               if (originating.empty()) originating = m_originatingApplication;

               std::wstring clientPath;
               std::wstring fileKey;
               // The full name is split into the client folder and the file key; the legacy test
               // shows C:\Cad\Top.asm keyed as TOP.ASM.
               CDepHelper::GetFilePathAndName(Text(bstrFullName), clientPath, fileKey);

               // A duplicate is the same key in the same folder. The same name in another folder
               // is accepted and noted beside the first.
               if (m_datasets.count(std::make_pair(fileKey, clientPath)) != 0) {
                 RaiseError(E_EXISTING_FILE, L"File " + Text(bstrFullName) + L" already exists in the dependency list.");
               }
               // The header's dataset name must equal the key exactly.
               if (headerPresent && header.GetDatasetName() != fileKey) {
                 RaiseError(E_WRONG_FILE_NAME, L"FileName in bstrPdmDocHeader & bstrFullName for file '" + fileKey +
                                                   L"' don't match.");
               }

               // Example: with no header the action is Create. With a header it is Open, which
               // becomes Update when EDITABLE is 1 or empty, the document status is UNDEFINED, and
               // the author equals the user name given to Initialise.
               std::wstring action = L"Create";
               if (headerPresent) {
                 const std::wstring editable = header.GetFileEditable();
                 action = L"Open";
                 if ((editable == L"1" || editable.empty()) && header.GetDocStatus() == kStatusUndefined &&
                     header.GetDocAuthor() == m_userName) {
                   action = L"Update";
                 }
               }

               // The FILE is built apart and joins the request only when it is complete.
               Xml::Node file = m_document.createElement(L"FILE");
               if (!file) _com_issue_error(E_OUTOFMEMORY);
               auto append = [&](const Xml::Node& parent, const wchar_t* name, const std::wstring& value) {
                 return AppendElementWithValue(m_document, parent, name, _variant_t(value));
               };
               append(file, L"FileName", fileKey);
               append(file, L"FileFormat", Text(bstrFormat));
               append(file, L"AppFormatType", Text(bstrAppFormatType));
               append(file, L"_ACTION", action);
               // Only a new file asks for the object lock.
               if (action == L"Create") append(file, L"_OBJECT_LOCK", L"Yes");

               Xml::Node doc = AppendElement(m_document, file, L"DOC");
               // A new file takes its key as document name. A header's document keeps its own key,
               // revision and status.
               if (!headerPresent) append(doc, L"DOC_NAME", fileKey);
               if (!header.GetDocId().empty()) {
                 append(doc, L"DOC_KEY", header.GetDocId());
                 append(doc, L"REVISION", header.GetDocRevision());
                 append(doc, L"STATUS", header.GetDocStatus());
               }
               append(doc, L"ORIGINATING_APP", originating);

               const std::wstring itemId = header.GetItemId();
               FileNote note{file, {}};
               // The ITEM is written when the caller asks for it or the header already names an
               // item. It is noted as the file's first item with no identity, which the header may
               // fill below.
               if (IsTrue(bAddItem) || !itemId.empty()) {
                 Xml::Node item = AppendElement(m_document, file, L"ITEM");
                 note.items.push_back(ItemNote{item, std::nullopt, std::nullopt});
                 std::wstring configName = Text(bstrConfigName);
                 // An empty configuration name is written as Default.
                 append(item, L"CAD_INSTANCE_NAME", configName.empty() ? std::wstring(L"Default") : configName);
                 append(item, L"ORIGINATING_ITEM", L"Yes");
                 if (!itemId.empty()) {
                   append(item, L"ITEM_KEY", itemId);
                   append(item, L"REVISION", header.GetItemRevision());
                   note.items.back().key = itemId;
                   note.items.back().revision = header.GetItemRevision();
                   append(item, L"STATUS", header.GetItemStatus());
                   // An item counts as new when its status is UNDEFINED and its revision differs
                   // from TARVOST. The ITEM is marked Open only when a file being updated has an
                   // existing item.
                   const bool newItem =
                       header.GetItemStatus() == kStatusUndefined && header.GetItemRevision() != kRevisionTarvost;
                   if (action == L"Update" && !newItem) append(item, L"_ACTION", L"Open");
                 } else if (headerPresent) {
                   append(item, L"_ACTION", L"Create");
                 }
                 append(item, L"ORIGINATING_APP", originating);
               }

               Xml::Node dataset = AppendElement(m_document, file, L"DATASET");
               append(dataset, L"_CLIENT_PATH", clientPath);
               append(dataset, L"ORIGINATING_APP", originating);
               // An opened file records who locked it, taken from the header's author.
               if (action == L"Open") append(dataset, L"LOCKED_BY", header.GetDocAuthor());
               if (!header.GetDatasetId().empty()) {
                 append(dataset, L"DSET_KEY", header.GetDatasetId());
                 append(dataset, L"REVISION", header.GetDatasetRevision());
               }

               // The FILE is noted before it joins the request, and forgotten again when it cannot.
               std::vector<FileNote>& notes = m_files[fileKey];
               notes.push_back(std::move(note));
               bool datasetNoted = false;
               bool itemCounted = false;
               try {
                 // The emplace succeeds here, since the same key and folder were refused above.
                 // Its result still decides whether to undo it.
                 datasetNoted = m_datasets.emplace(fileKey, clientPath).second;
                 if (!notes.back().items.empty()) {
                   CountItem(notes.back().items.front(), +1);
                   itemCounted = true;
                 }
                 if (!method.appendChild(file)) _com_issue_error(Xml::XML_E_HIERARCHY);
               } catch (...) {
                 // The undo runs in reverse order of the noting, and the exception then goes on to
                 // Run.
                 if (itemCounted) CountItem(notes.back().items.front(), -1);
                 if (datasetNoted) m_datasets.erase(std::make_pair(fileKey, clientPath));
                 notes.pop_back();
                 throw;
               }
               return S_OK;
             });
}

// ---- LinkDocs -------------------------------------------------------------------------------------

HRESULT CDependencyGen::LinkDocs(BSTR bstrFile1, BSTR bstrFile2, long nLinkMask, double dQuantity, long nFindNo) {
  return Run(L"LinkDocs", true,
             {TraceText(bstrFile1), TraceText(bstrFile2), TraceNumber(nLinkMask), TraceReal(dQuantity),
              TraceNumber(nFindNo)},
             [&]() -> HRESULT {
               Xml::Node& method = Method();
               const std::wstring parentKey = CDepHelper::FileKeyOf(Text(bstrFile1));
               const std::wstring childKey = CDepHelper::FileKeyOf(Text(bstrFile2));

               // The parent goes through the full file check, with its code and text. The child
               // below only has to be noted.
               Xml::Node parentFile = CheckFile(parentKey, Text(bstrFile1)).node;
               // Any link between the two files counts, whichever of them it names first.
               if (FindLink(childKey, parentKey)) {
                 RaiseError(E_DUPLICATE_FILE_LINK, L"Link between files " + Text(bstrFile1) + L" and " +
                                                       Text(bstrFile2) + L" already exists.");
               }
               FileNote* childNote = FirstFileOf(childKey);
               // The child must have been added through AddFile.
               if (!childNote) RaiseError(E_NO_CHILD_FILE, L"Child file " + Text(bstrFile2) + L" is not defined.");
               Xml::Node childFile = childNote->node;

               // A neutral link carries no Quantity or FindNo, and it changes the child file as
               // below.
               const bool neutral = (nLinkMask & LINK_NEUTRAL) != 0;
               auto append = [&](const Xml::Node& parent, const wchar_t* name, const std::wstring& value) {
                 return AppendElementWithValue(m_document, parent, name, _variant_t(value));
               };

               // The Link is built apart; the request changes only once nothing can fail any more.
               Xml::Node link = m_document.createElement(L"Link");
               if (!link) _com_issue_error(E_OUTOFMEMORY);
               if (!neutral) {
                 append(link, L"Quantity", FormatQuantity(dQuantity));
                 if (nFindNo > 0) append(link, L"FindNo", FormatFindNo(nFindNo));
               }
               // The type name comes from the low 16 bits of the mask.
               append(link, L"Type", GetLinkTypeName(static_cast<unsigned short>(nLinkMask & 0xFFFF)));
               // The parent's FILE comes first in the Link and the child's second.
               append(AppendElement(m_document, link, L"FILE"), L"FileName", parentKey);
               append(AppendElement(m_document, link, L"FILE"), L"FileName", childKey);

               if (neutral) {
                 // The child becomes a neutral file: it loses its document and its first item, and
                 // takes the parent's document key and revision when the parent is not new.
                 std::optional<std::wstring> parentDocKey;
                 std::optional<std::wstring> parentRevision;
                 Xml::Node parentAction = Select(parentFile, L"_ACTION");
                 Xml::Node parentDoc = Select(parentFile, L"DOC");
                 // The parent's document key and revision are taken only when the parent has a DOC
                 // and an _ACTION other than Create. Otherwise the child gets neither element.
                 if (parentDoc && parentAction && parentAction.text() != L"Create") {
                   parentDocKey = ChildText(parentDoc, L"DOC_KEY");
                   parentRevision = ChildText(parentDoc, L"REVISION");
                 }
                 Xml::Node keyElement;
                 Xml::Node revisionElement;
                 // Both elements are made and filled before the child changes, so a refused value
                 // raises while the child is still unchanged.
                 if (parentDocKey && !parentDocKey->empty()) {
                   keyElement = m_document.createElement(L"_DOC_KEY");
                   if (!keyElement) _com_issue_error(E_OUTOFMEMORY);
                   if (FAILED(keyElement.put_text(*parentDocKey))) _com_issue_error(Xml::XML_E_BADVALUE);
                 }
                 if (parentRevision && !parentRevision->empty()) {
                   revisionElement = m_document.createElement(L"_REVISION");
                   if (!revisionElement) _com_issue_error(E_OUTOFMEMORY);
                   if (FAILED(revisionElement.put_text(*parentRevision))) _com_issue_error(Xml::XML_E_BADVALUE);
                 }

                 if (Xml::Node childDoc = Select(childFile, L"DOC")) childFile.removeChild(childDoc);
                 if (keyElement) {
                   childFile.appendChild(keyElement);
                   // A key element exists only when the parent's _ACTION was found, so its text
                   // can be copied to the child's _ACTION here.
                   if (Xml::Node childAction = Select(childFile, L"_ACTION")) childAction.put_text(parentAction.text());
                 }
                 if (revisionElement) childFile.appendChild(revisionElement);
                 if (Xml::Node childItem = Select(childFile, L"ITEM")) {
                   childFile.removeChild(childItem);
                   // The first ITEM is the first noted; its identity leaves the request with it.
                   std::vector<ItemNote>& items = childNote->items;
                   auto noted = std::find_if(items.begin(), items.end(),
                                             [&](const ItemNote& item) { return item.node == childItem; });
                   if (noted != items.end()) {
                     CountItem(*noted, -1);
                     items.erase(noted);
                   }
                 }
               }

               // The Link is noted before it joins the request, and forgotten again when it cannot.
               std::optional<decltype(m_linkOfPair)::iterator> pairNoted;
               bool parentNoted = false, childNoted = false;
               try {
                 // A file linked to itself gets no pair entry; FindLink then finds the link
                 // through the file alone.
                 if (parentKey != childKey) {
                   auto [noted, added] = m_linkOfPair.emplace(std::minmax(parentKey, childKey), link);
                   if (added) pairNoted = noted;
                 }
                 // Each file keeps the first link that named it. A later link leaves that entry as
                 // it was and does not undo it on failure.
                 parentNoted = m_linkOfFile.emplace(parentKey, link).second;
                 childNoted = m_linkOfFile.emplace(childKey, link).second;
                 if (!method.appendChild(link)) _com_issue_error(Xml::XML_E_HIERARCHY);
               } catch (...) {
                 if (pairNoted) m_linkOfPair.erase(*pairNoted);
                 if (parentNoted) m_linkOfFile.erase(parentKey);
                 if (childNoted) m_linkOfFile.erase(childKey);
                 throw;
               }
               return S_OK;
             });
}

// ---- Item links -----------------------------------------------------------------------------------

HRESULT CDependencyGen::LinkItem2Doc(BSTR bstrFile, BSTR bstrItemId, BSTR bstrItemRev, BSTR bstrItemDesc,
                                     BSTR bstrConfigName, VARIANT_BOOL bNew) {
  return Run(L"LinkItem2Doc", true,
             {TraceText(bstrFile), TraceText(bstrItemId), TraceText(bstrItemRev), TraceText(bstrItemDesc),
              TraceText(bstrConfigName)},
             [&]() -> HRESULT {
               const std::wstring fileKey = CDepHelper::FileKeyOf(Text(bstrFile));
               FileNote& fileNote = CheckFile(fileKey, Text(bstrFile));
               Xml::Node file = fileNote.node;

               const std::wstring itemId = Text(bstrItemId);
               // The revision is upper-cased, while the item id is kept as sent.
               const std::wstring revision = ToUpper(Text(bstrItemRev));
               const std::wstring description = Text(bstrItemDesc);
               const std::wstring configName = Text(bstrConfigName);

               // The same item and revision linked again adds nothing and fails as an error (not a
               // bare code a caller would take for success), with its error information.
               if (Select(file, L"ITEM[ITEM_KEY = " + Literal(itemId) + L" and REVISION = " + Literal(revision) +
                                    L"]")) {
                 RaiseError(E_DUPLICATE_FILE_ITEM, L"Item " + itemId + L" revision " + revision +
                                                       L" is already linked to file " + Text(bstrFile) + L".");
               }

               // Without a configuration name the target is the file's first ITEM; with one, it is
               // the ITEM whose CAD_INSTANCE_NAME matches. A new ITEM written below stores the
               // name as _ConfigName, which this lookup does not read.
               Xml::Node target = configName.empty()
                                      ? Select(file, L"ITEM")
                                      : Select(file, L"ITEM[CAD_INSTANCE_NAME = " + Literal(configName) + L"]");

               std::wstring action = IsTrue(bNew) ? L"Create" : L"Update";
               // The revision is compared as the caller sent it, before upper-casing. TARVOST
               // makes the action Open whatever bNew says.
               if (Text(bstrItemRev) == kRevisionTarvost) action = L"Open";

               // All four values are checked before the first write, so a refused character leaves
               // the file and the notes unchanged.
               for (const std::wstring* value : {&itemId, &revision, &description, &configName}) RequireXmlText(*value);

               if (target) {
                 // Every ITEM of the file is noted: the target's note follows its new key and revision.
                 auto noted = std::find_if(fileNote.items.begin(), fileNote.items.end(),
                                           [&](const ItemNote& item) { return item.node == target; });
                 // Every ITEM this class writes into a FILE is noted, so a target without a note
                 // stops the call with E_UNEXPECTED.
                 if (noted == fileNote.items.end()) _com_issue_error(E_UNEXPECTED);
                 // Key and revision change through SetItemIdentity so that the counted identities
                 // follow the ITEM. _ACTION and ITEM_NAME are then replaced, or appended when
                 // missing.
                 SetItemIdentity(*noted, &itemId, &revision);
                 GetOrAppendChildWithValue(m_document, target, L"_ACTION", _variant_t(action));
                 GetOrAppendChildWithValue(m_document, target, L"ITEM_NAME", _variant_t(description));
                 return S_OK;
               }
               Xml::Node item = m_document.createElement(L"ITEM");
               if (!item) _com_issue_error(E_OUTOFMEMORY);
               if (!configName.empty()) AppendElementWithValue(m_document, item, L"_ConfigName", _variant_t(configName));
               AppendElementWithValue(m_document, item, L"ITEM_KEY", _variant_t(itemId));
               AppendElementWithValue(m_document, item, L"REVISION", _variant_t(revision));
               AppendElementWithValue(m_document, item, L"_ACTION", _variant_t(action));
               AppendElementWithValue(m_document, item, L"ITEM_NAME", _variant_t(description));
               // Noted before it joins the file, and forgotten again when it cannot.
               fileNote.items.push_back(ItemNote{item, itemId, revision});
               try {
                 CountItem(fileNote.items.back(), +1);
               } catch (...) {
                 fileNote.items.pop_back();
                 throw;
               }
               // A refused append takes back the count and the note before raising.
               if (!file.appendChild(item)) {
                 CountItem(fileNote.items.back(), -1);
                 fileNote.items.pop_back();
                 _com_issue_error(Xml::XML_E_HIERARCHY);
               }
               return S_OK;
             });
}

HRESULT CDependencyGen::LinkItem2Item(BSTR bstrParentFile, BSTR bstrConfigName, BSTR bstrChildItemId,
                                      BSTR bstrChildItemRev, BSTR bstrChildItemDesc, double dQuantity, long nFindNo,
                                      VARIANT_BOOL) {
  return Run(L"LinkItem2Item", true,
             {TraceText(bstrParentFile), TraceText(bstrConfigName), TraceText(bstrChildItemId),
              TraceText(bstrChildItemRev), TraceText(bstrChildItemDesc), TraceReal(dQuantity), TraceNumber(nFindNo)},
             [&]() -> HRESULT {
               Xml::Node& method = Method();
               const std::wstring fileKey = CDepHelper::FileKeyOf(Text(bstrParentFile));
               Xml::Node file = CheckFile(fileKey, Text(bstrParentFile)).node;

               const std::wstring childId = Text(bstrChildItemId);
               // Only the child revision is upper-cased. The parent's key and revision are read
               // from its ITEM as written.
               const std::wstring childRevision = ToUpper(Text(bstrChildItemRev));
               const std::wstring configName = Text(bstrConfigName);

               Xml::Node parentItem;
               // A configuration name selects the parent ITEM by CAD_INSTANCE_NAME, and a missing
               // match has its own error. Otherwise the file's first ITEM is the parent.
               if (!configName.empty()) {
                 parentItem = Select(file, L"ITEM[CAD_INSTANCE_NAME = " + Literal(configName) + L"]");
                 if (!parentItem) {
                   RaiseError(E_MISSING_NAMED_PARENT_ITEM, L"Parent item with configname = " + configName + L" not found.");
                 }
               } else {
                 parentItem = Select(file, L"ITEM");
                 if (!parentItem) RaiseError(E_MISSING_PARENT_ITEM, L"Parent file " + Text(bstrParentFile) + L" has no item.");
               }
               std::optional<std::wstring> parentKey = ChildText(parentItem, L"ITEM_KEY");
               std::optional<std::wstring> parentRevision = ChildText(parentItem, L"REVISION");
               // An item without key or revision cannot be linked: E_POINTER, without error information.
               if (!parentKey || !parentRevision) _com_issue_error(E_POINTER);

               // An item link that the request already holds is refused rather than written twice.
               std::pair<ItemIdentity, ItemIdentity> itemLink(ItemIdentity(*parentKey, *parentRevision),
                                                              ItemIdentity(childId, childRevision));
               if (m_itemLinks.count(itemLink) != 0) {
                 RaiseError(E_DUPLICATE_ITEM_LINK,
                            L"Link between Items " + *parentKey + L" and " + childId + L" already exists.");
               }

               auto append = [&](const Xml::Node& parent, const wchar_t* name, const std::wstring& value) {
                 return AppendElementWithValue(m_document, parent, name, _variant_t(value));
               };
               Xml::Node childItem;
               // The child ITEM, with _ACTION Open, is written only when no counted ITEM has its
               // key and revision yet. Otherwise the link refers to the one already there.
               if (!ItemInRequest(childId, childRevision)) {
                 childItem = m_document.createElement(L"ITEM");
                 if (!childItem) _com_issue_error(E_OUTOFMEMORY);
                 append(childItem, L"ITEM_KEY", childId);
                 append(childItem, L"REVISION", childRevision);
                 append(childItem, L"ITEM_NAME", Text(bstrChildItemDesc));
                 append(childItem, L"_ACTION", L"Open");
               }
               // The link holds _UNLINK FALSE, the quantity, the find number when above zero, and
               // then parent and child as ITEM references by key and revision.
               Xml::Node link = m_document.createElement(L"PDM_Link");
               if (!link) _com_issue_error(E_OUTOFMEMORY);
               append(link, L"_UNLINK", L"FALSE");
               append(link, L"Quantity", FormatQuantity(dQuantity));
               if (nFindNo > 0) append(link, L"FindNo", FormatFindNo(nFindNo));
               Xml::Node parentRef = AppendElement(m_document, link, L"ITEM");
               append(parentRef, L"ITEM_KEY", *parentKey);
               append(parentRef, L"REVISION", *parentRevision);
               Xml::Node childRef = AppendElement(m_document, link, L"ITEM");
               append(childRef, L"ITEM_KEY", childId);
               append(childRef, L"REVISION", childRevision);

               // Both are noted before they join the request, and forgotten again when they cannot.
               const ItemNote childNote{childItem, childId, childRevision};
               // The item link is noted first and the child's count second. Each is undone when a
               // later step fails.
               auto linkNoted = m_itemLinks.insert(std::move(itemLink)).first;
               try {
                 if (childItem) CountItem(childNote, +1);
               } catch (...) {
                 m_itemLinks.erase(linkNoted);
                 throw;
               }
               auto forget = [&] {
                 if (childItem) CountItem(childNote, -1);
                 m_itemLinks.erase(linkNoted);
               };
               // The child ITEM comes before its link in the Method. When the link cannot join,
               // the child is removed again before the notes are forgotten.
               if (childItem && !method.appendChild(childItem)) {
                 forget();
                 _com_issue_error(Xml::XML_E_HIERARCHY);
               }
               if (!method.appendChild(link)) {
                 if (childItem) method.removeChild(childItem);
                 forget();
                 _com_issue_error(Xml::XML_E_HIERARCHY);
               }
               return S_OK;
             });
}

// ---- XML and Checkin ------------------------------------------------------------------------------

HRESULT CDependencyGen::get_XML(BSTR* pVal) {
  // A null out-pointer is answered with E_FAIL before anything else, and *pVal is nulled next so a
  // failure hands out nothing.
  if (!pVal) return E_FAIL;
  *pVal = nullptr;
  // Without the root the answer is E_POINTER, given before Run, so nothing is traced and no error
  // information is set.
  if (!m_method) return E_POINTER;
  // Run is told not to trace, because the body traces the serialized text itself.
  return Run(L"XML", false, {}, [&]() -> HRESULT {
    std::wstring text = m_document.xml();
    // Traced before the text is handed out, so that a failure while tracing leaves nothing allocated.
    if (m_trace.IsOpen()) {
      m_trace.WriteLine(L"#### IDependencyGen::XML");
      m_trace.WriteLine(text);
      m_trace.Flush();
    }
    *pVal = SysAllocString(std::wstring_view(text));
    if (!*pVal) return E_OUTOFMEMORY;
    return S_OK;
  });
}

// Reports the flag held in the object, which put_Checkin may have changed since Initialise.
HRESULT CDependencyGen::get_Checkin(VARIANT_BOOL* pVal) {
  if (!pVal) return E_FAIL;
  *pVal = m_checkin ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CDependencyGen::put_Checkin(VARIANT_BOOL newVal) {
  // The flag changes before the Name is looked up, so get_Checkin reports the new value even when
  // the Name cannot be rewritten.
  m_checkin = IsTrue(newVal);
  return Run(L"Checkin", false, {}, [&]() -> HRESULT {
    // Name is the element Store wrote. Without Initialise there is no Name and the answer is
    // E_FAIL.
    Xml::Node name = m_method ? Select(m_method, L"Name") : Xml::Node();
    if (!name) return E_FAIL;
    // Example from the legacy test: created with check-in true, the Name reads Checkin, and
    // putting false makes it Register.
    return name.put_text(m_checkin ? L"Checkin" : L"Register");
  });
}

// ---- Changing a file link -------------------------------------------------------------------------

void CDependencyGen::UpdateLink(BSTR bstrParentFile, BSTR bstrChildFile,
                                const std::function<void(Xml::Node&)>& change) {
  Method();
  const std::wstring parentKey = CDepHelper::FileKeyOf(Text(bstrParentFile));
  const std::wstring childKey = CDepHelper::FileKeyOf(Text(bstrChildFile));
  // The link is found whatever the order of the two files. Naming one file twice finds the first
  // link noted for that file.
  Xml::Node link = FindLink(childKey, parentKey);
  if (!link) {
    RaiseError(E_MISSING_FILE_LINK, L"Link between files " + Text(bstrParentFile) + L" and " + Text(bstrChildFile) +
                                        L" does not exist.");
  }
  change(link);
}

HRESULT CDependencyGen::UpdateQuantity(BSTR bstrParentFile, BSTR bstrChildFile, double dQuantity) {
  return Run(L"UpdateQuantity", false, {}, [&]() -> HRESULT {
    UpdateLink(bstrParentFile, bstrChildFile, [&](Xml::Node& link) {
      // The Quantity is replaced, or appended when the link has none, as a neutral link has none.
      GetOrAppendChildWithValue(m_document, link, L"Quantity", _variant_t(FormatQuantity(dQuantity)));
    });
    return S_OK;
  });
}

HRESULT CDependencyGen::UpdateLinkMask(BSTR bstrParentFile, BSTR bstrChildFile, long nLinkMask) {
  return Run(L"UpdateLinkMask", false, {}, [&]() -> HRESULT {
    UpdateLink(bstrParentFile, bstrChildFile, [&](Xml::Node& link) {
      // Only the Type text changes; Quantity, FindNo and the child file stay as they are.
      GetOrAppendChildWithValue(m_document, link, L"Type",
                                _variant_t(GetLinkTypeName(static_cast<unsigned short>(nLinkMask & 0xFFFF))));
    });
    return S_OK;
  });
}

// ---- AddManualIDs ---------------------------------------------------------------------------------

HRESULT CDependencyGen::AddManualIDs(BSTR bstrFullName, BSTR bstrDocId, BSTR bstrDocRev, BSTR bstrDsetId,
                                     BSTR bstrDsetRev, BSTR bstrItemId, BSTR bstrItemRev) {
  return Run(L"AddManualIDs", false, {}, [&]() -> HRESULT {
    Method();
    // A name of only whitespace is refused before any lookup.
    if (Trim(Text(bstrFullName)).empty()) RaiseError(E_MISSING_FILE, L"The file name must be specified.");
    const std::wstring fileKey = CDepHelper::FileKeyOf(Text(bstrFullName));

    // One entry per object kind: its element name, its key element and the requested values, plus,
    // once found, its node and, for an ITEM, its note.
    struct Target {
      const wchar_t* object;
      const wchar_t* keyElement;
      std::wstring id;
      std::wstring revision;
      Xml::Node node;
      ItemNote* item = nullptr;  // the note of an ITEM
    };
    // Values are trimmed and upper-cased, so " d-1 " becomes D-1.
    std::vector<Target> targets = {
        {L"DOC", L"DOC_KEY", ToUpper(Trim(Text(bstrDocId))), ToUpper(Trim(Text(bstrDocRev))), {}},
        {L"DATASET", L"DSET_KEY", ToUpper(Trim(Text(bstrDsetId))), ToUpper(Trim(Text(bstrDsetRev))), {}},
        {L"ITEM", L"ITEM_KEY", ToUpper(Trim(Text(bstrItemId))), ToUpper(Trim(Text(bstrItemRev))), {}},
    };

    // Every object is found (or found missing) before any of them changes.
    for (Target& target : targets) {
      // A kind with neither value is left alone. Otherwise each value must be text XML can carry.
      if (target.id.empty() && target.revision.empty()) continue;
      RequireXmlText(target.id);
      RequireXmlText(target.revision);
      // The first such object of the file's FILEs in document order.
      auto files = m_files.find(fileKey);
      std::vector<FileNote> none;
      // The file's FILEs are searched in the order they were added, and the first one holding such
      // an element wins. An unknown key searches an empty list.
      for (FileNote& file : files == m_files.end() ? none : files->second) {
        target.node = Select(file.node, target.object);
        if (!target.node) continue;
        if (std::wstring_view(target.object) == L"ITEM") {
          auto noted = std::find_if(file.items.begin(), file.items.end(),
                                    [&](const ItemNote& item) { return item.node == target.node; });
          if (noted == file.items.end()) _com_issue_error(E_UNEXPECTED);
          target.item = &*noted;
        }
        break;
      }
      // A missing DOC or DATASET raises its own error, while a missing ITEM is passed over.
      if (target.node) continue;
      const std::wstring message =
          L"The specified file " + fileKey + L" has no " + target.object + L" object defined.";
      if (std::wstring_view(target.object) == L"DOC") RaiseError(E_MISSING_FILE_DOC, message);
      if (std::wstring_view(target.object) == L"DATASET") RaiseError(E_MISSING_FILE_DSET, message);
    }
    // The second pass writes only after every kind was found, so a refusal leaves the request
    // unchanged.
    for (Target& target : targets) {
      if (!target.node) continue;
      // An ITEM changes through SetItemIdentity to keep the counted identities in step. An empty
      // value leaves that part of the identity as it was.
      if (target.item) {
        SetItemIdentity(*target.item, target.id.empty() ? nullptr : &target.id,
                        target.revision.empty() ? nullptr : &target.revision);
        continue;
      }
      // DOC and DATASET get their key element and REVISION replaced or appended, and an empty
      // value writes nothing.
      if (!target.id.empty()) GetOrAppendChildWithValue(m_document, target.node, target.keyElement, _variant_t(target.id));
      if (!target.revision.empty()) {
        GetOrAppendChildWithValue(m_document, target.node, L"REVISION", _variant_t(target.revision));
      }
    }
    return S_OK;
  });
}

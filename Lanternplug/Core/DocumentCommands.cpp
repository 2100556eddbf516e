#include "Lanternplug/Core/DocumentCommands.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/About.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/Scoped.h"
#include "Lanternplug/Core/Texts.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/LinkToObject.h"
#include "Lanternplug/Core/ManualId.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Lanternplug/Core/PdmDocHeader.h"
#include "Lanternplug/Core/Prefrences.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/MousePointer.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Dom.h"

namespace mConnections {

using officecore::CVixOffice;
using officecore::Process;
namespace late = officecore::late;

namespace {

using late::InOut;

// The file-name part of a path (either separator ends a folder).
std::wstring FileNamePart(const std::wstring& path) {
  const std::size_t sep = path.find_last_of(L"\\/");
  return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

using officecore::Inform;
using officecore::InformText;
using officecore::Lower;
using officecore::Replace;

using late::FailureText;

// The open workbook of that path in the Excel designer's application, or null.
ComPtr<IDispatch> OpenWorkbook(IDispatch* excelApplication, const std::wstring& path) {
  ComPtr<IDispatch> books = late::GetObject(excelApplication, L"Workbooks");
  const long count = late::Long(late::Get(books.get(), L"Count"));
  // Paths are compared as the file system finds them, letter case ignored.
  auto key = [](const std::wstring& p) {
    std::wstring native = ResolvePath(p);
    return Lower(native.empty() ? p : native);
  };
  const std::wstring wanted = key(path);
  for (long i = 1; i <= count; ++i) {
    ComPtr<IDispatch> book = late::GetObject(books.get(), L"Item", {_variant_t(i)});
    if (key(late::Text(late::Get(book.get(), L"FullName"))) == wanted) return book;
  }
  return nullptr;
}

// Recalculates and saves the registered workbook while it is open (a check-in closed it); no other
// workbook is touched. A failure is logged and skipped: the headers are in the file already.
void RecalculateWorkbook(IDispatch* objExcelDsr, const std::wstring& path) {
  try {
    ComPtr<IDispatch> application = late::GetObject(objExcelDsr, L"objExcelApplication");
    ComPtr<IDispatch> book = OpenWorkbook(application.get(), path);
    if (!book) return;
    late::Call(application.get(), L"CalculateFull");
    late::Call(book.get(), L"Save");
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    if (CVixOfficeLog& log = TheLog(); log.bLogFile())
      log.Err(kModule, L"Register: the workbook was not recalculated: ", FailureText(e));
  }
}

// A list VARIANT of the texts, counted from 0.
_variant_t MakeList(const std::vector<std::wstring>& texts) {
  SAFEARRAYBOUND bound{static_cast<ULONG>(texts.size()), 0};
  SAFEARRAY* list = SafeArrayCreate(VT_VARIANT, 1, &bound);
  if (!list) late::Raise(E_OUTOFMEMORY, L"Out of memory");
  _variant_t result;
  result.vt = VT_ARRAY | VT_VARIANT;
  result.parray = list;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    LONG at = static_cast<LONG>(i);
    _variant_t item(texts[i].c_str());
    late::Check(SafeArrayPutElement(list, &at, static_cast<VARIANT*>(&item)));
  }
  return result;
}

std::vector<std::wstring> ListTexts(const VARIANT& list) {
  std::vector<std::wstring> texts;
  long lower = 0, upper = -1;
  if (!late::ListBounds(list, &lower, &upper)) return texts;
  for (long i = lower; i <= upper; ++i) texts.push_back(late::ListItem(list, i));
  return texts;
}

// Where the text of the first element `tag` lies in a header, looked for inside the first element
// `within` when one is named; npos when either is missing.
std::pair<std::size_t, std::size_t> ElementText(const std::wstring& header, const wchar_t* within,
                                                const wchar_t* tag) {
  constexpr std::size_t npos = std::wstring::npos;
  std::size_t from = 0, to = header.size();
  if (within) {
    const std::wstring open = std::wstring(L"<") + within + L">", close = std::wstring(L"</") + within + L">";
    from = header.find(open);
    if (from == npos) return {npos, npos};
    from += open.size();
    to = header.find(close, from);
    if (to == npos) return {npos, npos};
  }
  const std::wstring open = std::wstring(L"<") + tag + L">", close = std::wstring(L"</") + tag + L">";
  std::size_t start = header.find(open, from);
  if (start == npos || start >= to) return {npos, npos};
  start += open.size();
  const std::size_t end = header.find(close, start);
  if (end == npos || end > to) return {npos, npos};
  return {start, end};
}

std::wstring HeaderField(const std::wstring& header, const wchar_t* within, const wchar_t* tag) {
  const auto [start, end] = ElementText(header, within, tag);
  return start == std::wstring::npos ? std::wstring() : header.substr(start, end - start);
}

// Sets the text of an element the header has (plain words: statuses and flags); false when absent.
bool SetHeaderField(std::wstring& header, const wchar_t* within, const wchar_t* tag, const std::wstring& value) {
  const auto [start, end] = ElementText(header, within, tag);
  if (start == std::wstring::npos) return false;
  header.replace(start, end - start, value);
  return true;
}

// The reply's text at a path below a node, empty when there is none.
std::wstring TextAt(const Xml::Node& node, const wchar_t* path) {
  Xml::Node found = node.selectSingleNode(path);
  return found ? found.text() : std::wstring();
}

// The headers as they read once the transfer of Register and unlock gave up the files the user
// holds: not editable, held by nobody. Any other header is left as it is.
_variant_t GivenUpHeaders(const VARIANT& headers) {
  long lower = 0, upper = -1;
  if (!late::ListBounds(headers, &lower, &upper)) return _variant_t(headers);
  SAFEARRAYBOUND bound{upper >= lower ? static_cast<ULONG>(upper - lower + 1) : 0, static_cast<LONG>(lower)};
  SAFEARRAY* list = SafeArrayCreate(VT_VARIANT, 1, &bound);
  if (!list) late::Raise(E_OUTOFMEMORY, L"Out of memory");
  _variant_t result;
  result.vt = VT_ARRAY | VT_VARIANT;
  result.parray = list;
  const std::wstring held = L"<EDITABLE>1</EDITABLE>", author = L"<AUTHOR>", authorEnd = L"</AUTHOR>";
  for (LONG i = lower; i <= upper; ++i) {
    std::wstring header = late::ListItem(headers, i);
    if (const std::size_t at = header.find(held); at != std::wstring::npos) {
      header.replace(at, held.size(), L"<EDITABLE>0</EDITABLE>");
      const std::size_t start = header.find(author);
      const std::size_t end = start == std::wstring::npos ? start : header.find(authorEnd, start);
      if (end != std::wstring::npos) header.erase(start + author.size(), end - start - author.size());
    }
    _variant_t item(header.c_str());
    late::Check(SafeArrayPutElement(list, &i, static_cast<VARIANT*>(&item)));
  }
  return result;
}

}  // namespace

bool WithoutReleasedMarking(const std::wstring& reply, const std::wstring& user, std::vector<std::wstring>& headers) {
  struct Given {
    std::wstring docStatus, itemStatus, lockedBy;
  };
  Xml::Document document;
  if (!document.loadXML(reply)) return false;
  std::unordered_map<std::wstring, Given> byDataset;
  for (const Xml::Node& file : document.selectNodes(L"//MethodResponse/UvoResult/FILE"))
    byDataset.emplace(TextAt(file, L"DATASET/DSET_KEY"),
                      Given{TextAt(file, L"DOC/STATUS"), TextAt(file, L"ITEM/STATUS"),
                            TextAt(file, L"DATASET/LOCKED_BY")});
  bool changed = false;
  for (std::wstring& header : headers) {
    const std::wstring key = HeaderField(header, L"DATASET", L"DSET_KEY");
    auto found = byDataset.find(key);
    if (key.empty() || found == byDataset.end()) continue;
    const Given& given = found->second;
    if (HeaderField(header, L"DOC", L"STATUS") == L"RELEASED" && given.docStatus != L"RELEASED" &&
        SetHeaderField(header, L"DOC", L"STATUS", given.docStatus)) {
      SetHeaderField(header, nullptr, L"EDITABLE", !given.lockedBy.empty() && given.lockedBy == user ? L"1" : L"0");
      changed = true;
    }
    if (HeaderField(header, L"ITEM", L"STATUS") == L"RELEASED" && given.itemStatus != L"RELEASED" &&
        SetHeaderField(header, L"ITEM", L"STATUS", given.itemStatus))
      changed = true;
  }
  return changed;
}

namespace {

// A failure of the host's or of the add-in's own, which nobody has shown yet: once, with the file it
// names. A resource file without the message shows the reason alone.
constexpr wchar_t kUnshownFailure[] = L"Error: ";

void ShowFailure(const wchar_t* key, const std::wstring& reason) {
  const std::wstring text = mResources::Text(key);
  InformText(text.empty() ? reason : Replace(Replace(text, L"vbCr", L"\r"), L"%1", reason));
}

// After a check-in that did not end, the files whose headers were written get the headers of the
// registration without the released marking: no file says RELEASED for a document the server did not
// release. They are closed again, as the check-in closed them; a failure is logged.
void WriteUnreleasedHeaders(const VARIANT& files, const VARIANT& headers, const std::wstring& reply,
                            const std::wstring& root) {
  CVixOfficeLog& log = TheLog();
  try {
    std::vector<std::wstring> texts = ListTexts(headers);
    if (!WithoutReleasedMarking(reply, Process().strUserName, texts)) return;
    std::wstring status = L"OK";
    officecore::WritePdmDocHeaderToDoc(files, MakeList(texts), true, false, root, status);
    if (status != L"OK") log.Err(kModule, L"Register: the headers were not given back: ", status);
  } catch (const _com_error& e) {
    SetErrorInfo(0, nullptr);
    log.Err(kModule, L"Register: the headers were not given back: ", FailureText(e));
  }
}

}  // namespace

void ShowRegisterFailure(const std::wstring& reason) { ShowFailure(L"MSG_REGISTER_FAILED", reason); }

std::wstring GetPI_FileName(const std::wstring& strPdmDocHeader, const std::wstring& strDataSetName) {
  try {
    const std::wstring header = Lower(strPdmDocHeader);
    // The text between a start and an end mark (empty when either is missing or they overlap).
    auto between = [&](const wchar_t* start, std::size_t startLength, const wchar_t* end) {
      const std::size_t p = header.find(start);
      const std::size_t e = header.find(end);
      if (p == std::wstring::npos || e == std::wstring::npos || e < p + startLength) return std::wstring();
      return strPdmDocHeader.substr(p + startLength, e - (p + startLength));
    };
    const std::wstring key = between(L"<dset_key>", 10, L"</dset_key>");
    const std::wstring revision = between(L"</dset_key><revision>", 21, L"</revision><dset_name>");
    std::wstring result = key + L"_" + revision + L"_" + strDataSetName;
    return result == L"__" ? std::wstring() : result;
  } catch (...) {
    return strDataSetName;
  }
}

void GetManualId(std::wstring& strDocID, std::wstring& strDocRev, std::wstring& strReturn) {
  strDocID.clear();
  strDocRev.clear();
  {
    ComPtr<officecore::clsPrefrences> preferences = CreateInstance<officecore::clsPrefrences>();
    if (!preferences->ManualId()) return;
  }
  VixOffice();
  ComPtr<officecore::clsManualId> dialog = CreateInstance<officecore::clsManualId>();
  dialog->SetOfficeProxy(Process().mobjVixOffice);
  dialog->SetDocId(L"");
  dialog->SetDocRev(L"");
  dialog->ShowManualIdDialog();
  if (dialog->Confirmed()) {
    strDocID = dialog->DocId();
    strDocRev = dialog->DocRev();
  } else {
    strReturn = kCancelled;
  }
}

void Register(const std::wstring& strFileFullPath, const std::wstring& strPdmDocHeader, bool bCheckIn,
              bool bCompleteEdit, std::wstring& strReturn, IDispatch* objDoc, IDispatch* objOutlookDsr,
              IDispatch* objExcelDsr) {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"Register");
  if (!mGlobals::IsOfficeFile(strFileFullPath)) {
    Inform(L"MSG_NOT_OFFICE_FILE");
    log.CallSub(L"Not an MS Office file.");
    log.Out(kModule, L"Register");
    return;
  }
  ui::SetMousePointer(ui::vbHourglass);
  strReturn.clear();
  CVixOffice& proxy = VixOffice();

  std::wstring header = strPdmDocHeader, docId, docRev, storedName;
  {
    InOut id(docId), rev(docRev), name(storedName);
    proxy.GetDocKeyAndRevision(_bstr_t(header.c_str()), &id, &rev, &name);
  }
  const std::wstring fileName = FileNamePart(strFileFullPath);
  if (Lower(storedName) != Lower(fileName)) {
    bool piRename = false;
    {
      ComPtr<officecore::clsPrefrences> preferences = CreateInstance<officecore::clsPrefrences>();
      piRename = preferences->PiRename();
    }
    if (piRename) storedName = GetPI_FileName(header, storedName);
    if (Lower(storedName) != Lower(fileName)) {
      // A new document (never registered, or saved under another name).
      header.clear();
      GetManualId(docId, docRev, strReturn);
      if (strReturn == kCancelled) return;  // the calling command restores the pointer
    }
  }

  AddMappingProperties(objDoc);

  log.CallSub(kModule, L"Call: mobjVixOffice.IRegisterLinkedFilesAndLinks");
  _variant_t files, headers;
  std::wstring updateResponse, xml;
  {
    InOut response(updateResponse), request(xml), status(strReturn);
    proxy.IRegisterLinkedFilesAndLinks(_bstr_t(strFileFullPath.c_str()), kRegisterLevels,
                                       bCheckIn ? VARIANT_TRUE : VARIANT_FALSE,
                                       bCompleteEdit ? VARIANT_TRUE : VARIANT_FALSE, &files, &headers, &response,
                                       &request, &status, _bstr_t(Process().strUserName.c_str()),
                                       _variant_t(header.c_str()), _variant_t(docId.c_str()),
                                       _variant_t(docRev.c_str()));
  }

  // Register and unlock: the transfer gives up the files the user holds, once their bytes are
  // stored; they go up with headers that say so, and get the server's back when it fails.
  const bool unlock = bCompleteEdit && !bCheckIn;
  const bool registered = strReturn == L"OK";
  if (strReturn.starts_with(kUnshownFailure))  // the host's own failure
    ShowRegisterFailure(strReturn.substr(std::size(kUnshownFailure) - 1));
  if (registered) {
    // A document registered for the first time sent its mapped values: the server's empty ones do
    // not blank them in the document.
    officecore::WritePdmDocHeaderToDoc(files, unlock ? GivenUpHeaders(headers) : headers, bCheckIn, false,
                                       strFileFullPath, strReturn, header.empty());
    if (strReturn.starts_with(kUnshownFailure))  // "Error: " and the first file not written
      ShowFailure(L"MSG_HEADER_NOT_WRITTEN", strReturn.substr(std::size(kUnshownFailure) - 1));
  }

  // A header that was not written stops the registration here: nothing is sent.
  if (strReturn == L"OK") {
    if (objOutlookDsr) late::Call(objOutlookDsr, L"SetOutlookPdmDocHeader", {_variant_t(true)});
    if (objExcelDsr) RecalculateWorkbook(objExcelDsr, strFileFullPath);
    std::wstring rootHeader;
    long lower = 0, upper = -1;
    if (late::ListBounds(files, &lower, &upper)) {
      for (long i = lower; i <= upper; ++i) {
        if (late::ListItem(files, i) == strFileFullPath) {
          rootHeader = late::ListItem(headers, i);
          break;
        }
      }
    }
    try {
      proxy.ITransferFiles(_bstr_t(updateResponse.c_str()), _bstr_t(rootHeader.c_str()),
                           bCheckIn ? VARIANT_TRUE : VARIANT_FALSE, files);
    } catch (const _com_error& e) {
      // The files did not reach the server (or the check-in failed): they stay writable.
      strReturn = L"Error: " + FailureText(e);
      log.Err(kModule, L"Register: ", strReturn);
      if (unlock) {
        std::wstring rewritten = L"OK";
        officecore::WritePdmDocHeaderToDoc(files, headers, false, false, strFileFullPath, rewritten);
      }
    }
  }
  // The headers were written released for a check-in that did not end.
  if (registered && bCheckIn && strReturn != L"OK")
    WriteUnreleasedHeaders(files, headers, updateResponse, strFileFullPath);
  ui::SetMousePointer(ui::vbDefault);
  log.Out(kModule, L"Register");
}

void RegisterSingleFile(const std::wstring& strFileFullPath, const std::wstring& strPdmDocHeader,
                        std::wstring& strReturn, IDispatch* objDoc, IDispatch* objOutlookDsr, IDispatch* objExcelDsr) {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"RegisterSingleFile");
  ui::SetMousePointer(ui::vbHourglass);
  strReturn.clear();
  CVixOffice& proxy = VixOffice();
  std::wstring templateName;
  if (!objOutlookDsr) {
    ComPtr<IDispatch> document;
    late::Check(office::GetObject(strFileFullPath.c_str(), L"", document.put()));
    templateName = GetMappingTemplateName(document.get());
  }
  log.CallSub(kModule, L"Call: mobjVixOffice.IRegisterLinkedFilesAndLinks");
  std::wstring path = strFileFullPath, updateResponse, xml;
  _variant_t headers;
  {
    InOut file(path), response(updateResponse), request(xml), status(strReturn);
    proxy.IRegisterFile(&file, _bstr_t(strPdmDocHeader.c_str()), &response, &request, &status,
                        _bstr_t(Process().strUserName.c_str()), &headers, _bstr_t(templateName.c_str()));
  }
  if (strReturn == L"OK")
    officecore::WritePdmDocHeaderToDoc(MakeList({strFileFullPath}), headers, false, false, strFileFullPath, strReturn);
  if (strReturn == L"OK") {
    if (objOutlookDsr) late::Call(objOutlookDsr, L"SetOutlookPdmDocHeader", {_variant_t(true)});
    Register(strFileFullPath, strPdmDocHeader, false, false, strReturn, objDoc, nullptr, objExcelDsr);
  }
  ui::SetMousePointer(ui::vbDefault);
  log.Out(kModule, L"RegisterSingleFile");
}

void SyncHeaderInfo(std::wstring& strPdmDocHeader, const std::wstring& strFileName, SHORT intSyncType,
                    std::wstring& strReturn) {
  _variant_t editable;
  InOut header(strPdmDocHeader), status(strReturn);
  VixOffice().SyncHeaderInfo(&header, _bstr_t(strFileName.c_str()), intSyncType, &status, &editable);
}

void CheckOut(const std::wstring& strFileName, std::wstring& strPdmDocHeader, std::wstring& strReturn) {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"CheckOut");
  ui::SetMousePointer(ui::vbHourglass);
  if (strPdmDocHeader.empty()) {
    Inform(L"MSG_NOT_SAVED_TO_PDM");
  } else if (late::Text(VixOffice().GetStatus(_bstr_t(strPdmDocHeader.c_str()))) == L"UNDEFINED") {
    Inform(L"MSG_NOT_CHECKED_IN");
  } else {
    SyncHeaderInfo(strPdmDocHeader, strFileName, 4, strReturn);
    if (strReturn == L"OK") {
      InOut header(strPdmDocHeader), status(strReturn);
      VixOffice().ICheckOut(_bstr_t(strFileName.c_str()), &header, &status);
    }
  }
  ui::SetMousePointer(ui::vbDefault);
  log.Out(kModule, L"CheckOut");
}

void OpenCheckedOut(const std::wstring& strPdmDocHeader) {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"OpenCheckedOut");
  ui::SetMousePointer(ui::vbHourglass);
  log.CallSub(kModule, L"Call: mobjVixOffice.IOpenCheckedOut");
  VixOffice().IOpenCheckedOut(_bstr_t(strPdmDocHeader.c_str()));
  ui::SetMousePointer(ui::vbDefault);
  log.Out(kModule, L"OpenCheckedOut");
}

void OpenFile(IDispatch* objCallingClass) {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"OpenFile");
  {
    officecore::Hourglass pointer;
    log.CallSub(kModule, L"Call: mobjVixOffice.IOpen");
    VixOffice().IOpen(objCallingClass);
  }
  log.Out(kModule, L"OpenFile");
}

void OpenInWS(const std::wstring& strFileName, std::wstring& strPdmDocHeader, std::wstring& strReturn) {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"OpenInWS");
  {
    officecore::Hourglass pointer;
    InOut header(strPdmDocHeader), status(strReturn);
    VixOffice().IOpenInWS(_bstr_t(strFileName.c_str()), &header, &status);
  }
  log.Out(kModule, L"OpenInWS");
}

void LinkToObject(const std::wstring& strFileFullPath, std::wstring& strPdmDocHeader, SHORT& bEditMode) {
  ComPtr<officecore::clsLinkToObject> link;
  try {
    // The header as the server has it now, with the document's editable flag.
    std::wstring synced = strPdmDocHeader, status;
    _variant_t editable;
    {
      InOut header(synced), result(status);
      VixOffice().SyncHeaderInfo(&header, _bstr_t(FileNamePart(strFileFullPath).c_str()), 1, &result, &editable);
    }
    if (status != L"OK" || editable.vt == VT_EMPTY || !late::Bool(editable)) {
      Inform(L"MSG_NOT_EDITABLE");
    } else {
      if (!link) link = CreateInstance<officecore::clsLinkToObject>();
      bool linked = false;
      strPdmDocHeader = link->ShowLinkDialog(synced, linked);
      bEditMode = linked ? VARIANT_TRUE : VARIANT_FALSE;
    }
    link = nullptr;
  } catch (const _com_error& e) {
    InformText(FailureText(e) + L"\r\nmConnections: LinkToObject");
    link = nullptr;
  }
}

void ChangeOner(const std::wstring& strFileName, std::wstring& strPdmDocHeader, std::wstring& strReturn) {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"ChangeOner");
  ui::SetMousePointer(ui::vbHourglass);
  CVixOffice& proxy = VixOffice();
  _variant_t editable;
  {
    InOut header(strPdmDocHeader), status(strReturn);
    proxy.SyncHeaderInfo(&header, _bstr_t(strFileName.c_str()), 1, &status, &editable);
  }
  if (strReturn == L"OK") {
    const long role = late::Long(_variant_t(UserType().c_str()));
    const bool isEditable = editable.vt != VT_EMPTY && late::Bool(editable);
    if ((!mGlobals::IsReleased(strPdmDocHeader) && role >= 7) || isEditable) {
      InOut header(strPdmDocHeader), status(strReturn);
      proxy.IChangeOwner(_bstr_t(strFileName.c_str()), &header, _bstr_t(L""), &status);
    } else {
      // The owner stays as it was: the command must not report a change.
      Inform(L"MSG_NOT_EDITABLE");
      strReturn = kNotEditable;
    }
  }
  ui::SetMousePointer(ui::vbDefault);
  log.Out(kModule, L"ChangeOner");
}

void About() {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"About");
  log.CallSub(kModule, L"Call: frmAbout.Show");
  officecore::ShowAbout();
  log.Out(kModule, L"About");
}

}  // namespace mConnections

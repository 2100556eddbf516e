// The open pipeline: an object chosen by table, key and revision (a FILE, or a DOC or ITEM whose
// file the user picks) is asked of the server with "FILE_Open" ("FILE_OpenMultiSite" when each
// file is downloaded from its own site), every file of the reply is downloaded into the add-in's
// edit or view folder (or taken as present when the workspace already holds that revision), made
// read-only where it may not be edited, and the add-in's callback is asked to open the list. A file
// of another application goes to that application's request object, or to the login object's
// hand-over when its add-in is not running.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/UserProfile/AddinModules.h"
#include "Hubrelay/UserProfile/UserProfile.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"
#include "Shared/ClientWrappers.h"

namespace hubrelay {

namespace {

constexpr const wchar_t* kSkipFileList = L"Wrenlox_SkipFileList.txt";

// Reports a pipeline error through the request object's own reporting (shown, or kept while
// display is off).
class OpenErrorReporter : public CErrorReporter {
 public:
  explicit OpenErrorReporter(CAddin2Xml& owner) : owner_(owner) {}
  void ReportError(long captionId, UINT boxType, long messageId) override {
    owner_.ReportError(captionId, boxType, messageId);
  }

 private:
  CAddin2Xml& owner_;
};

// The skip-file list of the workspace: dataset key -> the dataset revision present there. Each
// line is a key and a revision separated by a TAB; line ends (LF or CR LF) are not part of them.
std::map<std::wstring, std::wstring> ReadSkipFileList(const std::wstring& text) {
  std::map<std::wstring, std::wstring> present;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.empty()) continue;
    std::size_t tab = line.find(L'\t');
    std::wstring key = line.substr(0, tab);
    std::wstring value;
    if (tab != std::wstring::npos) {
      std::size_t next = line.find(L'\t', tab + 1);
      value = line.substr(tab + 1, next == std::wstring::npos ? std::wstring::npos : next - tab - 1);
    }
    present[key] = value;
  }
  return present;
}

_variant_t MakeList(const std::vector<std::wstring>& items) {
  _variant_t list;
  CDpOleVariant(&list.GetVARIANT(), items.data(), static_cast<int>(items.size()));
  return list;
}

}  // namespace

void CAddin2Xml::ReportOpenError(long code, const std::wstring& text) {
  OpenErrorReporter reporter(*this);
  ReportErrorToCaller(errorCallback_.get(), code, text, L"Wrenlox", &reporter);
}

HRESULT CAddin2Xml::Open(BSTR bstrTable, BSTR bstrId, BSTR bstrRevision, BSTR bstrOriginatingApp, LONG action) {
  LogMessage("CAddin2Xml::Open: Entering");
  HRESULT result = S_OK;
  try {
    const std::wstring table = BstrToWstring(bstrTable);
    if (table == L"DOC" || table == L"ITEM") {
      result = GetFileToOpen(table, BstrToWstring(bstrId), BstrToWstring(bstrRevision), action);
    } else if (table == L"FILE") {
      result = OpenInternal(table, BstrToWstring(bstrId), BstrToWstring(bstrRevision),
                            BstrToWstring(bstrOriginatingApp), L"", action);
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    result = e.Error();
    try {
      ReportOpenError(70006, L"Error during IAddin2Xml::Open");
    } catch (...) {
      LogCaughtUnknown();
    }
  } catch (...) {
    LogCaughtUnknown();
    DWORD last = ::GetLastError();
    result = last != 0 ? HRESULT_FROM_WIN32(last) : E_FAIL;
  }
  LogMessage("CAddin2Xml::Open: Leaving");
  return result;
}

HRESULT CAddin2Xml::GetFileToOpen(const std::wstring& objectType, const std::wstring& id,
                                  const std::wstring& revision, LONG action) {
  LogMessage("CAddin2Xml::GetFileToOpen: Entering");
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"vixfile2.iclsfile", &clsid);
  ComPtr<IDispatch> object;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(object.put()));
  if (FAILED(hr)) return hr;
  IClsFile browser(object.get());

  std::wstring names[2];
  if (objectType == L"ITEM") {
    names[0] = L"ITEM.ITEM_KEY";
    names[1] = L"ITEM.REVISION";
  } else if (objectType == L"DOC") {
    names[0] = L"DOC.DOC_KEY";
    names[1] = L"DOC.REVISION";
  } else {
    return S_FALSE;  // no file of another table is picked here; nothing is done
  }
  const std::wstring values[2] = {id, revision};
  _variant_t fieldNames, fieldValues;
  CDpOleVariant(&fieldNames.GetVARIANT(), names, 2);
  CDpOleVariant(&fieldValues.GetVARIANT(), values, 2);

  VARIANT_BOOL picked = VARIANT_FALSE;
  {
    ScopedOwnerWindow owner(action == QUERY_VIEW ? 14471 : 14470);
    browser.AddLinksCriteria(L"FILE", L"<PARAMS><PARAM id='filter' value='OnlyRegular'/></PARAMS>", L"DocFiles");
    picked = browser.ShowWithoutLogic(fieldNames, fieldValues, _bstr_t(objectType.c_str()), L"", L"QK");
  }
  if (picked != VARIANT_TRUE) {
    LogMessage("CAddin2Xml::GetFileToOpen: Leaving");
    return S_OK;
  }

  HRESULT result = S_OK;
  browser.GetSelectedFileKeys();
  _variant_t selected = browser.GetSelectedFileValues();
  std::wstring originatingApp = BstrToWstring(browser.GetAttributeValue(L"FILE.ORIGINATING_APP"));
  std::wstring fileName = BstrToWstring(browser.GetSelectedFileName());
  // An empty list opens nothing; a list without the revision opens nothing and fails the call.
  std::wstring key, pickedRevision;
  HRESULT read = ReadPickedKeyAndRevision(&selected.GetVARIANT(), "CAddin2Xml::GetFileToOpen", &key, &pickedRevision);
  if (read == S_OK)
    result = OpenInternal(L"FILE", key, pickedRevision, originatingApp, fileName, action);
  else if (FAILED(read))
    result = read;
  LogMessage("CAddin2Xml::GetFileToOpen: Leaving");
  return result;
}

HRESULT CAddin2Xml::OpenInternal(const std::wstring& objectType, const std::wstring& id,
                                 const std::wstring& revision, const std::wstring& originatingAppIn,
                                 const std::wstring& fileName, LONG action) {
  LogMessage("CAddin2Xml::OpenInternal: Entering");
  const bool multiSite = IsHttp63AdapterMode();
  const std::wstring templateName = multiSite ? L"FILE_OpenMultiSite.xml" : L"FILE_Open.xml";

  if (originatingAppIn.empty()) {
    LogMessage("CAddin2Xml::OpenInternal #70002 - Missing value for Origination Application paramter.");
    ReportOpenError(70002, L"Missing value for Origination Application paramter");
    return E_FAIL;
  }
  std::wstring originatingApp = originatingAppIn;
  const CHubrelayPreferences& preferences = ServerPreferences();
  if (originatingApp == L"PDM") {
    std::size_t dot = fileName.rfind(L'.');
    if (dot != std::wstring::npos) {
      originatingApp = preferences.GetOriginatingAppForExtension(fileName.substr(dot + 1));
      LogMessage("CAddin2Xml::OpenInternal Changing ORIGINATING_APP based on file extension.");
    }
  }

  const CAddinModule* module = CAddinModules::Instance().FindByOriginatingApp(originatingApp);
  if (!module) {
    LogMessage("CAddin2Xml::OpenInternal #70001 - Unsupported ORIGINATING_APP.");
    ReportOpenError(70001, L"Unsupported ORIGINATING_APP " + originatingApp);
    return E_FAIL;
  }
  if (module->GetCallingApp() != callingApp_ || module->GetCallingAppVersion() != callingAppVersion_) {
    ComPtr<CAddin2Xml> other(CUserProfile::Instance().FindAddin(module->GetCallingApp(),
                                                                 module->GetCallingAppVersion()));
    if (other) {
      LogMessage("CAddin2Xml::OpenInternal switching to a different addin OpenInternal method.");
      return other->OpenInternal(objectType, id, revision, originatingApp, fileName, action);
    }
    LogMessage("CAddin2Xml::OpenInternal Calling HubrelayApp::VIXInvokeAction for an addin not connected.");
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(L"Hubrelay.HubrelayApp", &clsid);
    ComPtr<IHubrelayApp> app;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IHubrelayApp, reinterpret_cast<void**>(app.put()));
    if (SUCCEEDED(hr)) {
      IDispatch* caller = errorCallback_ ? errorCallback_.get() : static_cast<IAddin2Xml*>(this);
      hr = app->VIXInvokeAction(_bstr_t(objectType.c_str()), _bstr_t(id.c_str()), _bstr_t(revision.c_str()),
                                _bstr_t(originatingApp.c_str()), action, caller);
    }
    return hr;
  }
  LogMessage("CAddin2Xml::OpenInternal Current Addin2Xml match required addin. continue with action.");

  if (editFolder_.empty() || viewFolder_.empty() || !callback_) {
    LogMessage("CAddin2Xml::OpenInternal #70003 - Wrenlox view,edit or callback not set.");
    ReportOpenError(70003, L"Wrenlox view,edit or callback not set");
    return E_FAIL;
  }
  if (!poster_) _com_issue_error(E_UNEXPECTED);
  // The open serves the callback, the kind of callback and the folders set when it was asked: a
  // question further on lets other calls in, and the add-in may set others, or none, meanwhile.
  const ComPtr<ICallbackCP> callback = callback_;
  const bool dv = dvCallback_;
  poster_->ResetOverwriteAnswer();

  // The request. Fields: table, key, revision, active version, today, an empty text, open for
  // editing, the structure element.
  const bool view = action == QUERY_VIEW;
  const std::wstring targetFolder = view ? viewFolder_ : editFolder_;
  const bool withStructure = preferences.OpenWithStructureInfo(vendorId_);
  const bool withAppFormat = preferences.OpenWithAppFormatInfo(vendorId_);
  std::wstring request = FillRequest(
      templateName,
      {TemplateField::Text(objectType), TemplateField::Text(id), TemplateField::Text(revision),
       TemplateField::Text(activeVersion_ == VARIANT_TRUE ? L"TRUE" : L"FALSE"), TemplateField::Text(GetDateText()),
       TemplateField::Text(L""), TemplateField::Text(view ? L"False" : L"True"),
       TemplateField::Raw(withStructure ? L"<REPORT_PARENT_CHILD_LINKS>true</REPORT_PARENT_CHILD_LINKS>" : L"")});
  ServerReply reply = Post(request);
  if (reply.empty()) {
    // No answer is no success: nothing can be opened.
    LogMessage("CAddin2Xml::OpenInternal #70004 - Unknown Server Error during open.");
    ReportOpenError(70004, L"Unknown Server Error during open");
    LogMessage("CAddin2Xml::OpenInternal: Leaving");
    return E_FAIL;
  }
  CServerResponseParser parser(std::move(reply));
  if (!parser.Ok()) {
    LogMessage("CAddin2Xml::OpenInternal #70004 - Unknown Server Error during open.");
    ReportOpenError(70004, L"Unknown Server Error during open");
    CheckServerResponse(parser, __FILE__, __LINE__);
  }

  Xml::Document document = parser.GetDocument();
  Xml::NodeList files = document.selectNodes(L"//MethodResponse/UvoResult/FILE");
  const long count = files.length();
  std::wstring serverFolder;
  if (count > 0 && parser.HasNode(L"//MethodResponse/UvoResult/Directory")) {
    serverFolder = parser.GetNodeValue(L"//MethodResponse/UvoResult/Directory");
    if (!serverFolder.empty() && serverFolder.back() != L'\\' && serverFolder.back() != L'/') serverFolder += L'\\';
  }
  std::vector<std::wstring> fileNames(count), headers(count), appFormats(count);
  std::vector<_variant_t> linkedItems(dv ? count : 0);
  _variant_t linkedItemsHeader;

  // The files the workspace already holds (the list is used once).
  std::map<std::wstring, std::wstring> present;
  const std::wstring skipListPath = programFolder_ + kSkipFileList;
  if (!programFolder_.empty() && FileExists(skipListPath)) {
    std::string bytes;
    if (ReadFileBytes(skipListPath, &bytes)) present = ReadSkipFileList(Utf8ToWide(bytes));
    DeleteFile(std::wstring_view(skipListPath));
  }

  const bool concatenateIds =
      vendorId_ == L"MO" && workingPreferences_ &&
      workingPreferences_->GetValue(L"ConcatenateItemIDAllFiles").rfind(L"1", 0) == 0;
  HRESULT result = S_OK;
  std::vector<std::unique_ptr<CHeaderInfo>> kept;
  for (long i = 0; i < count && result == S_OK; ++i) {
    auto header = std::make_unique<CHeaderInfo>(poster_.get(), connectionInfo_, vendorId_, files.item(i), dv);
    if (header->GetCancelCode() == 1) {
      LogMessage("CAddin2Xml::OpenInternal #70008 - Action Canceled by User.");
      ReportOpenError(kErrorUserCancelled, L"Action Canceled by User");
      // The open ends with the failure code of a cancel, as the members whose synchronisation the
      // user cancels do; the cancel is shown to nobody.
      result = E_ABORT;
      break;
    }
    if (vendorId_ == L"MO") header->SetOfficeMode(true);
    const std::wstring datasetName = header->GetDatasetName();
    const std::wstring pdmDocHeader = header->GetPdmDocHeader(false);
    const std::wstring datasetKey = header->GetDatasetKey();
    const std::wstring datasetRevision = header->GetDatasetRevision();
    const std::wstring appFormat = header->GetAppFormatType();
    if (dv) {
      linkedItems[i] = header->GetLinkedItems();
      if (i == 0) linkedItemsHeader = header->GetLinkedItemsHeader();
    }

    // The local name comes from the server: only a plain file name is taken, so that no file is
    // written outside the target folder.
    const std::wstring localName =
        concatenateIds ? datasetKey + L"_" + datasetRevision + L"_" + datasetName : datasetName;
    const std::wstring remotePath = serverFolder + datasetName;
    if (!IsPlainFileName(datasetName) || !IsPlainFileName(localName)) {
      LogMessage("CAddin2Xml::OpenInternal: the server named a file that is not a plain file name; refused");
      ReportError(14474, 16, 40052,
                  {L"The server named the file '" + BoundText(localName, 400) +
                   L"', which is not a plain file name; it was not opened."});
      kept.push_back(std::move(header));
      continue;
    }
    const std::wstring localPath = targetFolder + localName;

    auto take = [&] {
      fileNames[i] = localPath;
      headers[i] = pdmDocHeader;
      appFormats[i] = appFormat;
    };
    auto skipped = present.find(datasetKey);
    if (skipped != present.end() && skipped->second == datasetRevision) {
      take();
    } else {
      bool done = false;
      HRESULT downloaded =
          multiSite ? poster_->DownloadFileFromSite(localPath, header->GetFileFullPath(), &done,
                                                    header->GetFileServer(), header->GetFilePort())
                    : poster_->DownloadFile(localPath, remotePath, &done);
      // A file the user chose not to overwrite comes back not done: it stays as it is and is not
      // passed on. A download that does not end so ends the open with its own result: the failure
      // code of one that failed, S_FALSE where the user cancelled at the overwrite question (the
      // file then stays as it is).
      if (downloaded != S_OK) {
        ReportError(40002, 16, 40038, {datasetName, localPath, remotePath});
        result = FAILED(downloaded) || downloaded == S_FALSE ? downloaded : E_FAIL;
        break;
      }
      if (done) {
        take();
        if (!header->IsDocDatasetEditAllowed() || view) {
          DWORD dwFileAttr = GetFileAttributes(std::wstring_view(localPath));
          if (dwFileAttr == INVALID_FILE_ATTRIBUTES) {
            ReportError(14474, 16, 40052, {GetLastErrorText(), datasetName, localPath, remotePath});
            HubAssert(false, "dwFileAttr != 0xffffffff", kAddin2XmlSource, __LINE__);
          }
          bool ret = SetFileAttributes(std::wstring_view(localPath), dwFileAttr | FILE_ATTRIBUTE_READONLY);
          HubAssert(ret, "ret == TRUE", kAddin2XmlSource, __LINE__);
        }
      }
    }
    kept.push_back(std::move(header));
  }

  if (result == S_OK) {
    _variant_t links;
    if (dv) {
      Xml::NodeList pairs = document.selectNodes(L"//MethodResponse/UvoResult/DOC_PS");
      const long m = pairs.length();
      if (m > 0) {
        std::vector<std::wstring> cells;
        cells.reserve(static_cast<std::size_t>(m) * 2);
        for (long j = 0; j < m; ++j) {
          Xml::Node pair = pairs.item(j);
          cells.push_back(pair.getAttribute(L"parent").value_or(L""));
          cells.push_back(pair.getAttribute(L"child").value_or(L""));
        }
        CDpOleVariant2Dim(&links.GetVARIANT(), cells.data(), m, 2, VT_BSTR);
      }
    }
    _variant_t names = MakeList(fileNames), pdmDocHeaders = MakeList(headers), formats = MakeList(appFormats);
    _variant_t items;
    if (dv) {
      SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
      if (!array) _com_issue_error(E_OUTOFMEMORY);
      for (LONG j = 0; j < count; ++j) SafeArrayPutElement(array, &j, &linkedItems[j].GetVARIANT());
      items.vt = VT_ARRAY | VT_VARIANT;
      items.parray = array;
    }

    log_->Entry(L"#### IAddin2Xml::OpenInternal\n");
    log_->Entry(std::to_wstring(action) + L"\n");
    log_->List(&names);
    log_->List(&pdmDocHeaders);
    log_->List(&items);
    log_->List(&formats);

    HRESULT called;
    if (dv) {
      if (withAppFormat)
        called = callback->OpenFileDV2(action, names, pdmDocHeaders, items, linkedItemsHeader, formats);
      else if (withStructure)
        called = callback->OpenFileDV1(action, names, pdmDocHeaders, items, linkedItemsHeader, links);
      else
        called = callback->OpenFileDV(action, names, pdmDocHeaders, items, linkedItemsHeader);
    } else {
      called = callback->OpenFile(action, names, pdmDocHeaders);
    }
    if (FAILED(called)) {
      result = called;
      ReportError(40002, 16, 40039);
    }
  }
  LogMessage("CAddin2Xml::OpenInternal: Leaving");
  return result;
}

}  // namespace hubrelay

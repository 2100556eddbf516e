// The query window and the query synchronisation: the add-in's callback and folders, the outside
// query window ("vixquery.iQueryManager") in which the user searches the server and picks what to
// open, the modal wait until the user closes it, the open block while the add-in saves, and the
// replay of a pending open ("IntegOpen.txt") once the add-in of its application is ready.
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/Callback/PDM2Hubrelay.h"
#include "Hubrelay/UserProfile/AddinModules.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Enum.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Shared/ClientWrappers.h"

namespace hubrelay {

namespace {

constexpr const wchar_t* kPendingOpenFile = L"IntegOpen.txt";

std::wstring WithSeparator(BSTR folder) {
  std::wstring text = BstrToWstring(folder);
  if (!text.empty() && text.back() != L'\\' && text.back() != L'/') text += L'\\';
  return text;
}

// The callback as ICallbackCP, or null (a null pointer or an object without the interface).
ComPtr<ICallbackCP> AsCallback(IDispatch* object) {
  ComPtr<ICallbackCP> callback;
  if (object) object->QueryInterface(IID_ICallbackCP, reinterpret_cast<void**>(callback.put()));
  return callback;
}

// A word of the pending-open file without its label: the text after the first "=" when one stands
// after the first character.
std::wstring WithoutLabel(const std::wstring& word) {
  std::size_t equals = word.find(L'=');
  return equals != std::wstring::npos && equals > 0 ? word.substr(equals + 1) : word;
}

bool IsLabelled(const std::wstring& word) {
  std::size_t equals = word.find(L'=');
  return equals != std::wstring::npos && equals > 0;
}

// The words of the pending-open file: words are separated by white space, except that a line
// holding one labelled word ("KEY=...") is that one word to its end, so that a value written on its
// own line keeps its blanks. Five words; missing ones are empty; labels are stripped.
std::vector<std::wstring> ReadPendingOpenWords(const std::wstring& text) {
  std::vector<std::wstring> words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(L"\r\n", start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    start = end + 1;
    std::vector<std::wstring> tokens;
    std::size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && std::iswspace(line[at])) ++at;
      std::size_t from = at;
      while (at < line.size() && !std::iswspace(line[at])) ++at;
      if (at > from) tokens.push_back(line.substr(from, at - from));
    }
    std::size_t labelled = 0;
    for (const std::wstring& token : tokens) labelled += IsLabelled(token);
    if (tokens.size() > 1 && labelled == 1 && IsLabelled(tokens[0])) {
      std::size_t first = line.find_first_not_of(L" \t\f\v");
      std::size_t last = line.find_last_not_of(L" \t\f\v");
      tokens = {line.substr(first, last - first + 1)};
    }
    for (const std::wstring& token : tokens) words.push_back(WithoutLabel(token));
  }
  words.resize(5);
  return words;
}

}  // namespace

// ---- callback, folders and the pending open ----------------------------------------------------------

void CAddin2Xml::SetAdviseAddinCallback(ICallbackCP* callback, bool dv) {
  LogMessage("CAddin2Xml::SetAdviseAddinCallback: Entering");
  callback_ = ComPtr<ICallbackCP>(callback);
  dvCallback_ = dv;
  // The query results open through the callback advised last.
  if (queryResults_) queryResults_->SetCallback(callback);
  if (!editFolder_.empty() || !viewFolder_.empty() || callback_) {
    try {
      ReplayPendingOpen();
    } catch (const _com_error& e) {
      LogCaught(e);
    } catch (...) {
      LogCaughtUnknown();
    }
  }
  LogMessage("CAddin2Xml::SetAdviseAddinCallback: Leaving");
}

void CAddin2Xml::ReplayPendingOpen() {
  if (programFolder_.empty()) return;
  const std::wstring path = programFolder_ + kPendingOpenFile;
  std::string bytes;
  if (!FileExists(path) || !ReadFileBytes(path, &bytes)) return;
  std::vector<std::wstring> words = ReadPendingOpenWords(Utf8ToWide(bytes));
  // The request waits for the add-in of its originating application; another add-in leaves it. A
  // request that no add-in can take (no or an unknown originating application) is carried out
  // here, so that its error is reported and the file goes.
  const CAddinModule* module = CAddinModules::Instance().FindByOriginatingApp(words[3]);
  if (module && (module->GetCallingApp() != callingApp_ || module->GetCallingAppVersion() != callingAppVersion_)) {
    LogMessage("CAddin2Xml::SetAdviseAddinCallback: the pending open is for another add-in");
    return;
  }
  LONG action = static_cast<LONG>(std::wcstol(words[4].c_str(), nullptr, 10));
  // A callback advised while the open waits for the user, or while the add-in opens the files (a
  // nested call), does not open it again.
  if (replayingPendingOpen_) return;
  struct Replay {
    bool& flag;
    explicit Replay(bool& f) : flag(f) { flag = true; }
    ~Replay() { flag = false; }
  } replay(replayingPendingOpen_);
  // The result is not looked at: the file goes whatever it was.
  Open(_bstr_t(words[0].c_str()), _bstr_t(words[1].c_str()), _bstr_t(words[2].c_str()), _bstr_t(words[3].c_str()),
       action);
  DeleteFile(std::wstring_view(path));
}

HRESULT CAddin2Xml::AdviseAddinCallback(IDispatch* pAddinCallback) {
  LogMessage("CAddin2Xml::AdviseAddinCallback: Entering");
  ComPtr<ICallbackCP> callback = AsCallback(pAddinCallback);
  if (pAddinCallback && !callback) return E_NOINTERFACE;
  SetAdviseAddinCallback(callback.get(), false);
  LogMessage("CAddin2Xml::AdviseAddinCallback: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::AdviseAddinCallbackDV(IDispatch* pAddinCallback) {
  LogMessage("CAddin2Xml::AdviseAddinCallbackDV: Entering");
  ComPtr<ICallbackCP> callback = AsCallback(pAddinCallback);
  if (pAddinCallback && !callback) return E_NOINTERFACE;
  SetAdviseAddinCallback(callback.get(), true);
  LogMessage("CAddin2Xml::AdviseAddinCallbackDV: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::SetAddinPreferences(BSTR bstrEditDir, BSTR bstrViewDir, VARIANT_BOOL bActiveVersion) {
  LogMessage("CAddin2Xml::SetAddinPreferences: Entering");
  editFolder_ = WithSeparator(bstrEditDir);
  viewFolder_ = WithSeparator(bstrViewDir);
  activeVersion_ = bActiveVersion;
  LogMessage("CAddin2Xml::SetAddinPreferences: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::BlockOpen() {
  LogMessage("CAddin2Xml::BlockOpen: Entering");
  openBlocked_ = true;
  LogMessage("CAddin2Xml::BlockOpen: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::UnblockOpen() {
  LogMessage("CAddin2Xml::UnblockOpen: Entering");
  openBlocked_ = false;
  LogMessage("CAddin2Xml::UnblockOpen: Leaving");
  return S_OK;
}

bool CAddin2Xml::IsOpenBlocked() {
  if (!openBlocked_) return false;
  ReportError(14474, 16, 40004);
  return true;
}

// ---- the query window -----------------------------------------------------------------------------------

HRESULT CAddin2Xml::Query(VARIANT_BOOL bModal) {
  LogMessage("CAddin2Xml::Query: Entering");
  HRESULT hr = S_OK;
  bool made = false;
  // An open window keeps the kind of the call that made it.
  if (!queryWindow_) modalQuery_ = bModal == VARIANT_TRUE;
  try {
    if (!queryResults_) {
      HRESULT created = S_OK;
      ComPtr<CPDM2Hubrelay> results = CreateInstanceHr<CPDM2Hubrelay>(&created);
      hr = results ? created : (FAILED(created) ? created : E_OUTOFMEMORY);
      if (results) {
        results->SetCallback(callback_.get());
        results->SetOwner(this);
        queryResults_ = results;
      }
    }
    if (queryWindow_) {
      ComPtr<IDispatch> window = queryWindow_;
      if (queryWindowHandle_ != 0 && IsIconic(queryWindowHandle_)) ShowWindow(queryWindowHandle_, SW_RESTORE);
      IQueryManager(window.get()).SetFocus();
      if (modalQuery_) {
        // A query while this object's modal one is open (a call that arrived during its wait): the
        // window is brought forward and stays with the query that waits for it.
        LogMessage("CAddin2Xml::Query: a modal query is open; the call is refused");
        LogMessage("CAddin2Xml::Query: Leaving");
        return HRESULT_FROM_WIN32(ERROR_BUSY);
      }
      HubAssert(!modalQuery_, "!m_bModalQuery", kAddin2XmlSource, __LINE__);
    } else if (SUCCEEDED(hr)) {
      CLSID clsid{};
      hr = CLSIDFromProgID(L"vixquery.iQueryManager", &clsid);
      if (SUCCEEDED(hr))
        hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(queryWindow_.put()));
      HubAssert(SUCCEEDED(hr), "SUCCEEDED(hr)", kAddin2XmlSource, __LINE__);
      made = true;
      LogMessage("CAddin2Xml::Query: Calling IShowQueryManager");
      if (hr == S_OK) {
        SetUpQueryWindow(&hr);
        // The wait needs a window that can end it.
        if (modalQuery_ && hr == S_OK) {
          ResetQuerySync();
          WaitQuerySync();
        }
      }
    }
  } catch (...) {
    hr = CaughtStatus();
  }
  // A modal window serves one query: the next one makes a new window. So does a window whose
  // set-up failed, which might not even report its closing.
  if (modalQuery_ || (made && FAILED(hr))) {
    queryWindow_ = nullptr;
    queryWindowHandle_ = 0;
  }
  LogMessage("CAddin2Xml::Query: Leaving");
  return hr;
}

void CAddin2Xml::SetUpQueryWindow(HRESULT* result) {
  IQueryManager window(queryWindow_.get());
  const _bstr_t empty(L"");
  window.Init(empty, empty, empty, empty, empty, empty, empty);
  std::wstring title = GetResourceText(40043);
  if (!title.empty()) window.Title(_bstr_t(title.c_str()));
  window.SingleAction(0);
  window.AddinApplication(static_cast<IPDM2Hubrelay*>(queryResults_.get()));
  window.AllowMultiSelection(0);

  if (ComPtr<IDispatch> criteriaObject = window.CriteriaConstructor()) {
    ICriteriaConstructor criteria(criteriaObject.get());
    if (activeVersion_ != 0) criteria.ActiveVersion(-1);
    // Only documents, items and files are offered as search objects.
    try {
      ComPtr<IDispatch> searchObjects = criteria.SearchObjects();
      ComPtr<IDispatch> items = searchObjects ? IMenuCommands(searchObjects.get()).Items() : nullptr;
      ComPtr<IUnknown> walker = items ? IListElements(items.get()).NewEnum() : nullptr;
      ComPtr<IEnumVARIANT> entries;
      if (walker) walker->QueryInterface(IidOf<IEnumVARIANT>(), reinterpret_cast<void**>(entries.put()));
      if (entries) {
        _variant_t entry;
        while (entries->Next(1, &entry.GetVARIANT(), nullptr) == S_OK) {
          if (entry.vt == VT_DISPATCH && entry.pdispVal) {
            IListElement element(entry.pdispVal);
            std::wstring key = BstrToWstring(element.Key());
            bool offered = key == L"DOC" || key == L"ITEM" || key == L"FILE";
            element.Visible(offered ? -1 : 0);
          }
          entry.Clear();
        }
      }
    } catch (...) {
      log_->Entry(L"ERROR: catch(...) when setting query search objects\n");
    }
    window.Show(_bstr_t(vendorId_.c_str()));
    if (*result == S_OK) {
      if (ComPtr<IDispatch> statement = criteria.EditedStatment()) {
        std::wstring searchDefault = ServerPreferences().GetQuerySearchDefault(vendorId_);
        if (searchDefault.empty()) searchDefault = L"DOC";
        IEditedStatment(statement.get()).SelectSearchObject(_bstr_t(searchDefault.c_str()),
                                                            _variant_t(static_cast<short>(0)));
      }
    }
  }

  if (*result == S_OK) {
    ComPtr<IDispatch> resultsObject = window.QueryResults();
    ComPtr<IDispatch> menuObject = resultsObject ? IQueryResults(resultsObject.get()).MenuCommands() : nullptr;
    if (menuObject) {
      IMenuCommands menu(menuObject.get());
      if (ComPtr<IDispatch> itemsObject = menu.Items()) {
        IListElements items(itemsObject.get());
        items.Count();
        for (const wchar_t* name : {L"OpenInCollectionSpace", L"OpenInStructureSpace"}) {
          if (ComPtr<IDispatch> entry = items.Item(_variant_t(name))) IListElement(entry.get()).Visible(-1);
        }
      }
      if (ComPtr<IDispatch> externalObject = menu.ExternalCommands()) {
        IExternalCommands external(externalObject.get());
        external.Add(L"ID_WRENLOX_VIEW", _bstr_t(GetResourceText(40040).c_str()), L"VIEW", -1, -1, L"");
        external.Add(L"ID_WRENLOX_OPEN", _bstr_t(GetResourceText(40041).c_str()), L"OPEN", -1, -1, L"");
      }
      window.Visible(-1);
      window.SetFocus();
    }
  }
  queryWindowHandle_ = window.HWnd();
}

void CAddin2Xml::HideQueryWindow() {
  ComPtr<IDispatch> window = queryWindow_;
  if (window) IQueryManager(window.get()).Visible(0);
}

void CAddin2Xml::ShowQueryWindow() {
  ComPtr<IDispatch> window = queryWindow_;
  if (window) IQueryManager(window.get()).Visible(-1);
}

void CAddin2Xml::GetSelectedFileInfo(std::wstring* originatingApp, std::wstring* fileName) {
  originatingApp->clear();
  fileName->clear();
  ComPtr<IDispatch> window = queryWindow_;
  if (!window) return;
  ComPtr<IDispatch> resultsObject = IQueryManager(window.get()).QueryResults();
  if (!resultsObject) return;
  IQueryResults results(resultsObject.get());
  *originatingApp = BstrToWstring(results.SelectedValueByKey(L"FILE.ORIGINATING_APP"));
  *fileName = BstrToWstring(results.SelectedValueByKey(L"FILE.FILE_NAME"));
}

void CAddin2Xml::EndQuery() {
  if (modalQuery_) {
    HubAssert(querySync_ != nullptr, "m_QuerySync", kAddin2XmlSource, __LINE__);
    BOOL bSet = SetEvent(querySync_);
    HubAssert(bSet, "bSet", kAddin2XmlSource, __LINE__);
  } else {
    queryWindow_ = nullptr;
    queryWindowHandle_ = 0;
  }
}

void CAddin2Xml::ResetQuerySync() {
  HubAssert(querySync_ != nullptr, "m_QuerySync", kAddin2XmlSource, __LINE__);
  BOOL bReset = ResetEvent(querySync_);
  HubAssert(bReset, "bReset", kAddin2XmlSource, __LINE__);
}

void CAddin2Xml::WaitQuerySync() {
  HubAssert(querySync_ != nullptr, "m_QuerySync", kAddin2XmlSource, __LINE__);
  for (;;) {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The program is asked to end: the wait ends, and the message goes on to the main loop.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return;
      }
      DispatchMessage(&msg);
    }
    DWORD wait = MsgWaitForMultipleObjects(1, &querySync_, FALSE, INFINITE, QS_ALLINPUT);
    if (wait == WAIT_OBJECT_0) return;
    wait -= WAIT_OBJECT_0;
    HubAssert(wait == 1, "wait == 1", kAddin2XmlSource, __LINE__);
  }
}

}  // namespace hubrelay

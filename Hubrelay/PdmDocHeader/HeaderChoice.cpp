// The two choices a synchronisation may need: which of several headers of one file name to take
// (by rule or in the header-list dialog), and which of a document's items is its main item (in the
// main-item dialog), which the server is then told with "SetMainItem".
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/Preferences/HubrelayPreferences.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Interfaces/Dialogs.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Com.h"
#include "Platform/Ui/MessageBox.h"

namespace hubrelay {

namespace {

const wchar_t* const kItemColumns[] = {L"CAD_INSTANCE_NAME", L"ORIGINATING_ITEM", L"ITEM_KEY",
                                       L"REVISION",          L"STATUS",           L"ORIGINATING_APP"};

struct ControlTitle {
  const wchar_t* control;
  long textId;
};
const ControlTitle kControlTitles[] = {
    {L"IDD_DLG_HEADER_LIST", 50001}, {L"IDC_MESSAGE", 50002},  {L"IDC_RADIO1", 50003},
    {L"IDC_RADIO2", 50004},          {L"IDC_RADIO3", 50005},   {L"IDC_OK", 50006},
    {L"IDCANCEL", 50007},            {L"DOC.DOC_KEY", 50008},  {L"DOC.REVISION", 50009},
    {L"DOC.STATUS", 50010},          {L"DATASET.LOCKED_BY", 50011}, {L"DOC.DOC_NAME", 50012},
    {L"DOC.EO_ID", 50013},           {L"DATASET.PROJECT_ID", 50014},
};

constexpr long kOfficeModeOptions = 0x115;
constexpr const char* kHeaderChoiceSource = "HeaderChoice";

std::wstring AttributeOf(const Xml::Node& element, const wchar_t* name) {
  return element ? element.getAttribute(name).value_or(L"") : L"";
}

// The attributes of an element as (prefix + name, value), in document order.
void AppendAttributes(const Xml::Node& element, const std::wstring& prefix,
                      std::vector<std::pair<std::wstring, std::wstring>>& out) {
  if (!element) return;
  Xml::NamedNodeMap attributes = element.attributes();
  for (long i = 0; i < attributes.length(); ++i) {
    Xml::Node a = attributes.item(i);
    out.emplace_back(prefix + a.nodeName(), a.text());
  }
}

std::vector<std::pair<std::wstring, std::wstring>> RowOf(const Xml::Node& file) {
  std::vector<std::pair<std::wstring, std::wstring>> row;
  AppendAttributes(file, L"", row);
  AppendAttributes(file.selectSingleNode(L"DOC"), L"DOC.", row);
  AppendAttributes(file.selectSingleNode(L"DATASET"), L"DATASET.", row);
  return row;
}

int ShowBox(UINT type, long number, const std::wstring& text) {
  ScopedOwnerWindow owner(14473);
  CMessageBoxDlg box(type, number, text, GetResourceText(40001));
  return box.DoModal(owner.Hwnd());
}

}  // namespace

_variant_t CHeaderInfo::ItemTableHeader() {
  std::vector<std::wstring> names;
  for (const wchar_t* c : kItemColumns) names.push_back(std::wstring(L"ITEM.") + c);
  _variant_t v;
  CDpOleVariant(&v.GetVARIANT(), names.data(), static_cast<int>(names.size()));
  return v;
}

_variant_t CHeaderInfo::BuildItemTable(const Xml::NodeList& items) {
  _variant_t v;
  if (items.length() == 0) return v;
  std::vector<std::wstring> cells;
  for (const Xml::Node& item : items) {
    for (const wchar_t* c : kItemColumns) cells.push_back(AttributeOf(item, c));
  }
  CDpOleVariant2Dim(&v.GetVARIANT(), cells.data(), items.length(), 6, VT_BSTR);
  return v;
}

long CHeaderInfo::ChooseHeader(const Xml::NodeList& files, long* code) {
  long dummy = 1;
  if (!code) code = &dummy;
  if (files.length() == 0) {
    *code = BTN_FAILED;
    return -1;
  }

  // The table: the first FILE element's attribute names make the columns; each row is filled by
  // name, so a row whose attributes stand in another order still lands in the right columns. A value
  // under a name the first row lacks has no column and is left out; of a name a row carries twice,
  // the last value counts. The table (files x columns) is bounded as every table read from a reply
  // is, before it takes its memory.
  std::vector<std::wstring> columns;
  for (const auto& [name, value] : RowOf(files.item(0))) columns.push_back(name);
  CheckTableCells(static_cast<std::size_t>(files.length()), columns.size(), kHeaderChoiceSource, __LINE__);
  std::vector<std::wstring> cells;
  cells.reserve(static_cast<std::size_t>(files.length()) * columns.size());
  std::wstring rememberedKey;
  bool severalDatasets = false;
  std::unordered_map<std::wstring_view, const std::wstring*> valueOf;
  for (const Xml::Node& file : files) {
    const std::vector<std::pair<std::wstring, std::wstring>> row = RowOf(file);
    valueOf.clear();
    for (const auto& [name, value] : row) valueOf.insert_or_assign(std::wstring_view(name), &value);
    for (const std::wstring& column : columns) {
      const auto found = valueOf.find(std::wstring_view(column));
      cells.push_back(found != valueOf.end() ? *found->second : std::wstring());
    }
    // A row without a dataset key after one with a key differs from it too: the rows are then not
    // known to carry one dataset, and no rule may pick the last of them.
    std::wstring key = AttributeOf(file.selectSingleNode(L"DATASET"), L"DSET_KEY");
    if (rememberedKey.empty()) rememberedKey = key;
    else if (key != rememberedKey) severalDatasets = true;
  }

  if (!files.item(0).selectSingleNode(L"DOC")) {
    ShowBox(0x10, 40051, GetResourceText(40051));
    *code = BTN_FAILED;
    return -1;
  }

  const long last = files.length() - 1;
  long row = -1;
  if (!severalDatasets && suppressHeaderList_) {
    *code = BTN_UPDATE;
    return last;
  }
  if (!severalDatasets) {
    const CHubrelayPreferences& preferences = GetHeaderServices().preferences();
    if (preferences.m_bLocalReleaseSync) {
      CHeaderInfo latest(poster_, connectionInfo_, vendorId_, files.item(last), false);
      if (latest.GetCancelCode() != 0) {
        *code = BTN_CANCEL;
      } else if (latest.GetReadResult() != 0) {
        *code = BTN_FAILED;
        return -1;
      } else if (latest.GetDocStatusKind() == 1) {
        row = last;
        *code = BTN_UPDATE;
        if (!preferences.m_bIgnoreLocalRelease) {
          std::wstring text = FormatResourceMessage(
              40050, {latest.GetDatasetName(), latest.GetDocKey(), latest.GetDocRevision()});
          if (ShowBox(0x21, 40050, text) != IDOK) *code = BTN_CANCEL;
        }
      }
    } else if (preferences.m_bAutoSelect) {
      row = last;
      *code = BTN_UPDATE;
    }
  }

  if (*code != BTN_CANCEL && row == -1) {
    ComPtr<ICadHeaderList> list;
    HRESULT hr = CoCreateInstance(CLSID_CadHeaderList, nullptr, CLSCTX_ALL, ICadHeaderList::kIid,
                                  reinterpret_cast<void**>(list.put()));
    if (FAILED(hr) || !list) _com_issue_error(E_POINTER);
    hr = list->EnableOption(officeMode_ ? kOfficeModeOptions : kHeaderListDefaultOptions);
    if (FAILED(hr)) _com_issue_error(hr);

    _variant_t names;
    CDpOleVariant(&names.GetVARIANT(), columns.data(), static_cast<int>(columns.size()));
    _variant_t values;
    CDpOleVariant2Dim(&values.GetVARIANT(), cells.data(), files.length(), static_cast<long>(columns.size()),
                      VT_BSTR);
    std::vector<std::wstring> titles;
    const std::wstring datasetName = GetDatasetName();
    for (const ControlTitle& t : kControlTitles) {
      titles.push_back(t.control);
      titles.push_back(t.textId == 50001 ? FormatResourceMessage(50001, {datasetName}) : GetResourceText(t.textId));
    }
    _variant_t controlTitles;
    CDpOleVariant(&controlTitles.GetVARIANT(), titles.data(), static_cast<int>(titles.size()));

    ScopedOwnerWindow owner(14468);
    ownerWindow_ = owner.Hwnd();
    DIALOG_RESPONSE_TYPE button = BTN_CANCEL;
    LONG chosen = -1;
    hr = list->Show1(names, values, _bstr_t(datasetName.c_str()), controlTitles, &button, &chosen);
    ownerWindow_ = 0;
    if (hr != S_OK) {
      row = -1;
      *code = BTN_FAILED;
    } else {
      *code = button;
      row = chosen;
    }
  }
  return row;
}

long CHeaderInfo::SelectMainItem(const std::wstring& docKey, const std::wstring& revision,
                                 const Xml::NodeList& items, long* row, int* cancelled) {
  long dummyRow = -1;
  int dummyCancelled = 0;
  if (!row) row = &dummyRow;
  if (!cancelled) cancelled = &dummyCancelled;
  *row = -1;
  CLSID clsid{};
  ComPtr<ISelectMainItem> dialog;
  HRESULT hr = CLSIDFromProgID(kProgIdSelectMainItem, &clsid);
  if (SUCCEEDED(hr)) {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, ISelectMainItem::kIid, reinterpret_cast<void**>(dialog.put()));
  }
  if (SUCCEEDED(hr) && !dialog) hr = E_POINTER;
  if (FAILED(hr)) {
    LogMessage("\tThe main-item dialog cannot be created: 0x%08X", static_cast<unsigned>(hr));
    return hr;
  }
  if (FAILED(hr = dialog->put_ColumnHeader(ItemTableHeader())) ||
      FAILED(hr = dialog->put_ColumnValues(BuildItemTable(items)))) {
    return hr;
  }
  VARIANT_BOOL ok = VARIANT_FALSE;
  hr = dialog->Show(_bstr_t(docKey.c_str()), _bstr_t(revision.c_str()), &ok);
  if (FAILED(hr)) return hr;
  LONG selected = -1;
  dialog->get_SelectedRow(&selected);
  *row = selected;
  if (ok == VARIANT_TRUE) {
    *cancelled = 0;
    return 0;
  }
  *cancelled = 1;
  return 1;
}

bool CHeaderInfo::PostSetMainItem(const Xml::Node& item, const wchar_t* mark) {
  // Fields: the item's key, its revision, "Yes" or "No".
  CServerResponseParser parser(PostTemplate(L"SetMainItem.xml", {TemplateField::Text(AttributeOf(item, L"ITEM_KEY")),
                                                                 TemplateField::Text(AttributeOf(item, L"REVISION")),
                                                                 TemplateField::Text(mark)}));
  return parser.Ok();
}

long CHeaderInfo::ApplyMainItem(long row, const Xml::NodeList& items) {
  for (long i = 0; i < items.length(); ++i) {
    Xml::Node item = items.item(i);
    std::wstring mark = AttributeOf(item, L"ORIGINATING_ITEM");
    const wchar_t* send = nullptr;
    if (mark == L"No" && i == row) send = L"Yes";
    else if (mark == L"Yes" && i != row) send = L"No";
    if (send == nullptr) continue;
    if (!PostSetMainItem(item, send)) {
      LogMessage("\tSetMainItem failed for item %s", WideToUtf8(AttributeOf(item, L"ITEM_KEY")).c_str());
      return E_FAIL;
    }
    item.setAttribute(L"ORIGINATING_ITEM", send);
  }
  return 0;
}

}  // namespace hubrelay

/*
 * Builds a file's header record, a flat map of "ELEMENT.ATTRIBUTE" names to values, either from a
 * PdmDocHeader text through CPdmDocHeaderRef or from a FILE element of a server reply. The reply
 * path first settles which ITEM is the main item: the only one, the single one marked "Yes", or
 * the one picked in the main-item dialog. Only after that is the map rebuilt, and changed marks
 * are posted to the server along the way. GetPdmDocHeader turns the map back into header text and
 * caches it in generatedHeader_. User name, project id, preferences and date come from one
 * replaceable HeaderServices set.
 */
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"

#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"
#include "Hubrelay/Preferences/HubrelayPreferences.h"
#include "Hubrelay/UserProfile/UserProfile.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/OleAuto/Strings.h"

namespace hubrelay {

namespace {

// Function-local static, made on first use and shared by GetHeaderServices and SetHeaderServices.
HeaderServices& Services() {
  static HeaderServices services;
  return services;
}

// Only empty members get a default, so members passed to SetHeaderServices are kept; this runs on
// every read, so a set swapped in later is completed too.
void FillDefaults(HeaderServices& s) {
  if (!s.userName) s.userName = [] { return CUserProfile::Instance().GetUserName(); };
  if (!s.projectId) s.projectId = [] { return CUserProfile::Instance().GetProjectId(); };
  if (!s.preferences) s.preferences = []() -> const CHubrelayPreferences& { return CHubrelayPreferences::Instance(); };
  if (!s.today) s.today = [] { return GetDateText(); };
}

// Seven columns, one more (ITEM_NAME) than the header-choice table; GetLinkedItemsHeader and
// ReadFromResponse both depend on this order and count.
const wchar_t* const kLinkedItemColumns[] = {L"CAD_INSTANCE_NAME", L"ORIGINATING_ITEM", L"ITEM_KEY", L"REVISION",
                                             L"STATUS",            L"ORIGINATING_APP",  L"ITEM_NAME"};

}  // namespace

const HeaderServices& GetHeaderServices() {
  HeaderServices& s = Services();
  FillDefaults(s);
  return s;
}

// The returned set may have empty members, since defaults are filled only when read; passing it
// back restores the earlier state.
HeaderServices SetHeaderServices(HeaderServices services) {
  HeaderServices old = std::move(Services());
  Services() = std::move(services);
  return old;
}

// Only '&' is replaced: "A&B<C" gives "A&amp;B<C".
std::wstring EscapeAmpersand(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    if (c == L'&') out += L"&amp;";
    else out += c;
  }
  return out;
}

// The system's upper-casing (the platform's), not the C runtime's: that one knows only the ASCII
// letters in the process's locale, so "café.prt" would reach the server as "CAFé.PRT".
std::wstring UpperCase(std::wstring_view text) { return ToUpper(text); }

// Empty text counts as "no header" and passes.
bool IsPdmDocHeaderFragment(std::wstring_view text) {
  if (text.empty()) return true;
  // The header is pasted into a request as it stands, so it must begin with its root element: an
  // XML declaration or a document type there would make the request itself malformed.
  constexpr std::wstring_view kRoot = L"<PdmDocHeader";
  std::size_t start = text.find_first_not_of(L" \t\r\n");
  // Leading blanks are skipped, so "  <PdmDocHeader>" passes this prefix check; "<?xml
  // ...?><PdmDocHeader/>" fails it. "<PdmDocHeaderX" also passes, which is why the root name is
  // checked again after parsing.
  if (start == std::wstring_view::npos || text.substr(start, kRoot.size()) != kRoot) return false;
  Xml::Document doc;
  if (!doc.loadXML(text)) return false;
  Xml::Node root = doc.documentElement();
  return root && root.nodeName() == L"PdmDocHeader";
}

// ---- CAttributeMap ---------------------------------------------------------------------------------

void CAttributeMap::SetFromNode(const Xml::Node& element) {
  if (!element) return;
  // Example: DOC with DOC_KEY="D1" stores "DOC.DOC_KEY" = "D1"; a later element of the same name
  // overwrites equal keys.
  std::wstring prefix = element.nodeName() + L".";
  Xml::NamedNodeMap attributes = element.attributes();
  for (long i = 0; i < attributes.length(); ++i) {
    Xml::Node a = attributes.item(i);
    map_[prefix + a.nodeName()] = a.text();
  }
}

void CAttributeMap::SetAttribute(const std::wstring& name, const std::wstring& value) { map_[name] = value; }

// A missing name and an empty value both read as an empty string.
std::wstring CAttributeMap::GetAttribute(const std::wstring& name) const {
  auto it = map_.find(name);
  return it == map_.end() ? std::wstring() : it->second;
}

// ---- CHeaderInfo -----------------------------------------------------------------------------------

CHeaderInfo::CHeaderInfo(CVixHttpPost* poster, std::wstring connectionInfo, std::wstring vendorId,
                         const std::wstring& header)
    : header_(header), poster_(poster), connectionInfo_(std::move(connectionInfo)), vendorId_(std::move(vendorId)) {
  // An empty header leaves the map empty.
  if (header.empty()) return;
  // Only a PdmDocHeader document is taken; anything else is refused before the generator sees it.
  if (!IsPdmDocHeaderFragment(header)) {
    LogMessage("\tCHeaderInfo: the header text is not a PdmDocHeader");
    // Throws, so no object exists for a refused header.
    _com_issue_error(E_INVALIDARG);
  }
  // The fields go under the same names the reply path uses, so every getter works whichever
  // constructor made the record.
  CPdmDocHeaderRef ref(header);
  SetAttribute(L"DOC.DOC_KEY", ref.GetDocId());
  SetAttribute(L"DOC.REVISION", ref.GetDocRevision());
  SetAttribute(L"DOC.STATUS", ref.GetDocStatus());
  SetAttribute(L"DOC.AUTHOR", ref.GetDocAuthor());
  SetAttribute(L"ITEM.ITEM_KEY", ref.GetItemId());
  SetAttribute(L"ITEM.REVISION", ref.GetItemRevision());
  SetAttribute(L"ITEM.STATUS", ref.GetItemStatus());
  SetAttribute(L"DATASET.DSET_KEY", ref.GetDatasetId());
  SetAttribute(L"DATASET.REVISION", ref.GetDatasetRevision());
  SetAttribute(L"DATASET.DSET_NAME", ref.GetDatasetName());
}

CHeaderInfo::CHeaderInfo(CVixHttpPost* poster, std::wstring connectionInfo, std::wstring vendorId,
                         const Xml::Node& file, bool withLinkedItems)
    : withLinkedItems_(withLinkedItems),
      poster_(poster),
      connectionInfo_(std::move(connectionInfo)),
      vendorId_(std::move(vendorId)) {
  // A nonzero readResult_ means the main item was not settled; ChooseHeader reads both values
  // before trusting the record.
  readResult_ = ReadFromResponse(file, &cancelCode_);
}

CHeaderInfo::~CHeaderInfo() = default;

// "UNDEFINED" gives 0 and "UNDER_CHANGE" gives 2. Any other status, an empty one included, gives
// 1.
int CHeaderInfo::GetDocStatusKind() const {
  std::wstring status = GetDocStatus();
  if (status == L"UNDEFINED") return 0;
  if (status == L"UNDER_CHANGE") return 2;
  return 1;
}

// Returns 0 when editing is allowed. Otherwise the checks run in order and the first match picks
// the message: status, then a lock held by another user, then an EO id, then a project mismatch,
// with 40015 as the fallback.
long CHeaderInfo::GetEditDeniedMessageId() const {
  if (IsDocDatasetEditAllowed()) return 0;
  switch (GetDocStatusKind()) {
    case 1: return 40012;
    case 2: return 40027;
    default: break;
  }
  const HeaderServices& services = GetHeaderServices();
  std::wstring lockedBy = GetDatasetLockedBy();
  if (!lockedBy.empty() && lockedBy != services.userName()) return 40021;
  if (!GetEoId().empty()) return 40024;
  // A project mismatch counts only when the user has no project authorisation.
  if (!IsAuthorizedForProject() && GetAttribute(L"DATASET.PROJECT_ID") != services.projectId()) return 40018;
  return 40015;
}

std::wstring CHeaderInfo::GetPdmDocHeader(bool force) {
  // An empty map returns the cached text even when forced; otherwise the text is rebuilt only when
  // forced or not yet cached.
  if (GetCount() == 0 || (!force && !generatedHeader_.empty())) return generatedHeader_;
  CPdmDocHeaderRef ref;
  // Editable only when editing is allowed and the dataset's lock holder is the current user. An
  // unlocked dataset gives "0" unless the user name is also empty.
  bool editable = IsDocDatasetEditAllowed() && GetHeaderServices().userName() == GetDatasetLockedBy();
  ref.SetFileEditable(editable ? L"1" : L"0");
  ref.SetDocId(GetDocKey());
  ref.SetDocRevision(GetDocRevision());
  ref.SetDocStatus(GetDocStatus());
  ref.SetDocAuthor(GetDatasetLockedBy());
  ref.SetItemId(GetItemKey());
  ref.SetItemRevision(GetItemRevision());
  ref.SetItemStatus(GetAttribute(L"ITEM.STATUS"));
  ref.SetDatasetId(GetDatasetKey());
  ref.SetDatasetRevision(GetDatasetRevision());
  ref.SetDatasetName(GetDatasetName());
  generatedHeader_ = ref.GetPdmDocHeader();
  // Text holding nothing beyond EDITABLE counts as no header. Clearing it also means the next call
  // rebuilds it.
  if (generatedHeader_ == L"<PdmDocHeader></PdmDocHeader>" ||
      generatedHeader_ == L"<PdmDocHeader><EDITABLE>0</EDITABLE></PdmDocHeader>" ||
      generatedHeader_ == L"<PdmDocHeader><EDITABLE>1</EDITABLE></PdmDocHeader>") {
    generatedHeader_.clear();
  }
  return generatedHeader_;
}

// Both header texts are emptied so that the next GetPdmDocHeader call rebuilds from the reduced
// map.
void CHeaderInfo::ResetToNewFile(const std::wstring& name) {
  header_.clear();
  generatedHeader_.clear();
  Clear();
  SetDatasetName(name);
}

_variant_t CHeaderInfo::GetLinkedItemsHeader() {
  std::wstring names[7];
  for (int i = 0; i < 7; ++i) names[i] = std::wstring(L"ITEM.") + kLinkedItemColumns[i];
  // Cleared first so the previous array is released before a new one is written into the same
  // VARIANT.
  linkedItemsHeader_.Clear();
  CDpOleVariant(&linkedItemsHeader_.GetVARIANT(), names, 7);
  return linkedItemsHeader_;
}

long CHeaderInfo::ReadFromResponse(const Xml::Node& file, int* cancelled) {
  int cancelFlag = 0;
  Xml::Node doc = file.selectSingleNode(L"DOC");
  Xml::Node dataset = file.selectSingleNode(L"DATASET");
  Xml::NodeList items = file.selectNodes(L"ITEM");

  // The main item.
  long settled = 0;
  Xml::Node mainItem;
  // With one item, ApplyMainItem(0) posts "Yes" only when that item is marked "No"; "Yes" or no
  // mark posts nothing.
  if (items.length() == 1) {
    mainItem = items.item(0);
    settled = ApplyMainItem(0, items);
  } else if (items.length() > 1) {
    std::vector<Xml::Node> marked;
    for (const Xml::Node& item : items) {
      if (item.getAttribute(L"ORIGINATING_ITEM").value_or(L"") == L"Yes") marked.push_back(item);
    }
    // Exactly one "Yes" is taken without posting. With none or several, the dialog decides unless
    // it is disabled for this vendor; then mainItem stays null and no ITEM attributes are stored.
    if (marked.size() == 1) {
      mainItem = marked.front();
    } else if (!GetHeaderServices().preferences().IsSetMainItemDialogDisabled(vendorId_)) {
      std::wstring docKey = doc ? doc.getAttribute(L"DOC_KEY").value_or(L"") : L"";
      std::wstring docRevision = doc ? doc.getAttribute(L"REVISION").value_or(L"") : L"";
      long row = -1;
      settled = SelectMainItem(docKey, docRevision, items, &row, &cancelFlag);
      // The row is bounds-checked because the dialog's selection is used as an index. After a
      // cancel, settled is 1 and no item is applied.
      if (settled == 0 && row >= 0 && row < items.length()) {
        mainItem = items.item(row);
        settled = ApplyMainItem(row, items);
      }
    }
  }
  if (cancelled) *cancelled = cancelFlag;

  // Example: a failed dialog creation returns its HRESULT with cancelFlag 0, leaving the map
  // untouched. A cancel (settled 1, cancelFlag 1) falls through and empties the map instead.
  if (settled != 0 && cancelFlag == 0) {
    // The main item could not be settled (no dialog component, or the server refused the mark):
    // the record stays as it was and the failure is reported.
    return settled;
  }

  Clear();
  if (settled == 0) {
    // Each element's attributes go under its own name as prefix, so FILE, DOC, DATASET and the
    // main ITEM cannot overwrite one another's keys.
    SetFromNode(file);
    SetFromNode(doc);
    SetFromNode(dataset);
    SetFromNode(mainItem);

    // WHY elements become a rows-by-2 table of (type, file). With no WHY elements,
    // additionalAttributes_ keeps its earlier value.
    Xml::NodeList whys = file.selectNodes(L"WHY");
    if (whys.length() > 0) {
      std::vector<std::wstring> cells;
      for (const Xml::Node& why : whys) {
        cells.push_back(why.getAttribute(L"type").value_or(L""));
        cells.push_back(why.getAttribute(L"file").value_or(L""));
      }
      additionalAttributes_.Clear();
      CDpOleVariant2Dim(&additionalAttributes_.GetVARIANT(), cells.data(), whys.length(), 2, VT_BSTR);
    }
    // Filled only for records built with linked items: one row per ITEM, in kLinkedItemColumns
    // order, with missing attributes left empty.
    if (withLinkedItems_ && items.length() > 0) {
      std::vector<std::wstring> cells;
      for (const Xml::Node& item : items) {
        for (const wchar_t* column : kLinkedItemColumns) cells.push_back(item.getAttribute(column).value_or(L""));
      }
      linkedItems_.Clear();
      CDpOleVariant2Dim(&linkedItems_.GetVARIANT(), cells.data(), items.length(), 7, VT_BSTR);
    }
  }
  // Forced, so header_ follows the map just rebuilt rather than any cached text.
  header_ = GetPdmDocHeader(true);
  return settled;
}

}  // namespace hubrelay

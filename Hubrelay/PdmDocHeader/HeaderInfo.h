// The hub's working record of one managed file (CHeaderInfo): what its PDM document header says and
// what the server last said about the file, its document, dataset and items, with the rights of the
// current user on it. Its facts live in an attribute map keyed by the server's object and field
// names ("DOC.DOC_KEY", "FILE.AuthorizedForProject").
//
// A record is made for one member call, synchronised with the server (SyncWithDatabase), asked,
// and then handed to CHeaderCache::Release or deleted by its maker. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Hubrelay/RequestTemplates/RequestTemplates.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Xml/Dom.h"

namespace hubrelay {

class CVixHttpPost;
class CHubrelayPreferences;

// What a record asks of the rest of the hub. By default: the user profile's user name and project
// id, the process-wide server preferences, today's local date, and the request templates in "xml/"
// below the program folder. Tests put their own in with ScopedHeaderServices.
struct HeaderServices {
  std::function<std::wstring()> userName;
  std::function<std::wstring()> projectId;
  std::function<const CHubrelayPreferences&()> preferences;
  std::function<std::wstring()> today;  // "MM/DD/YYYY"
  std::wstring templateFolder;          // holds "xml/"; ends with a separator; "" means the program folder
};
const HeaderServices& GetHeaderServices();
// Replaces the services (unset functions keep their default); returns the ones replaced.
HeaderServices SetHeaderServices(HeaderServices services);

class ScopedHeaderServices {
 public:
  explicit ScopedHeaderServices(HeaderServices services) : saved_(SetHeaderServices(std::move(services))) {}
  ~ScopedHeaderServices() { SetHeaderServices(std::move(saved_)); }
  ScopedHeaderServices(const ScopedHeaderServices&) = delete;
  ScopedHeaderServices& operator=(const ScopedHeaderServices&) = delete;

 private:
  HeaderServices saved_;
};

// Returns a copy with every "&" replaced by "&amp;" (nothing else is escaped).
std::wstring EscapeAmpersand(std::wstring_view text);
// The text upper-cased character by character (system upper-casing).
std::wstring UpperCase(std::wstring_view text);
// Whether the text may travel inside a request as a header: empty, or a well-formed XML document
// whose root element is PdmDocHeader and that begins with that element (no declaration or
// document type before it).
bool IsPdmDocHeaderFragment(std::wstring_view text);

// Attribute name -> value, names compared exactly.
class CAttributeMap {
 public:
  virtual ~CAttributeMap() = default;

  // For every attribute of the element: element name + "." + attribute name -> the attribute's
  // text. A null element adds nothing.
  void SetFromNode(const Xml::Node& element);
  void SetAttribute(const std::wstring& name, const std::wstring& value);
  // The value, or "" when the name is absent.
  std::wstring GetAttribute(const std::wstring& name) const;
  long GetCount() const { return static_cast<long>(map_.size()); }
  void Clear() { map_.clear(); }
  const std::map<std::wstring, std::wstring>& Entries() const { return map_; }

 private:
  // Kept in name order (any order would serve); a name is looked up exactly, case included.
  std::map<std::wstring, std::wstring> map_;
};

class CHeaderInfo : public CAttributeMap {
 public:
  // From a header text: attributes from the header's properties (none for an empty text). A text
  // that is not a PdmDocHeader document raises _com_error(E_INVALIDARG).
  CHeaderInfo(CVixHttpPost* poster, std::wstring connectionInfo, std::wstring vendorId, const std::wstring& header);
  // From a FILE element of a reply (ReadFromResponse runs; its cancel code is kept).
  CHeaderInfo(CVixHttpPost* poster, std::wstring connectionInfo, std::wstring vendorId, const Xml::Node& file,
              bool withLinkedItems);
  ~CHeaderInfo() override;
  CHeaderInfo(const CHeaderInfo&) = delete;
  CHeaderInfo& operator=(const CHeaderInfo&) = delete;

  // ---- attributes read by name ----
  std::wstring GetDocKey() const { return GetAttribute(L"DOC.DOC_KEY"); }
  std::wstring GetDocRevision() const { return GetAttribute(L"DOC.REVISION"); }
  std::wstring GetDocStatus() const { return GetAttribute(L"DOC.STATUS"); }
  std::wstring GetDocName() const { return GetAttribute(L"DOC.DOC_NAME"); }
  std::wstring GetDateEffFrom() const { return GetAttribute(L"DOC.DATE_EFF_FROM"); }
  std::wstring GetDateEffThru() const { return GetAttribute(L"DOC.DATE_EFF_THRU"); }
  std::wstring GetAppFormatType() const { return GetAttribute(L"DOC.APP_FORMAT_TYPE"); }
  std::wstring GetEoId() const { return GetAttribute(L"DOC.EO_ID"); }
  std::wstring GetDatasetKey() const { return GetAttribute(L"DATASET.DSET_KEY"); }
  std::wstring GetDatasetRevision() const { return GetAttribute(L"DATASET.REVISION"); }
  std::wstring GetDatasetName() const { return GetAttribute(L"DATASET.DSET_NAME"); }
  void SetDatasetName(const std::wstring& name) { SetAttribute(L"DATASET.DSET_NAME", name); }
  std::wstring GetDatasetLockedBy() const { return GetAttribute(L"DATASET.LOCKED_BY"); }
  std::wstring GetLockedByUser() const { return GetDatasetLockedBy(); }
  void SetLockedBy(const std::wstring& user) { SetAttribute(L"DATASET.LOCKED_BY", user); }
  std::wstring GetItemKey() const { return GetAttribute(L"ITEM.ITEM_KEY"); }
  std::wstring GetItemRevision() const { return GetAttribute(L"ITEM.REVISION"); }
  std::wstring GetFileServer() const { return GetAttribute(L"FILE.Server"); }
  std::wstring GetFilePort() const { return GetAttribute(L"FILE.Port"); }
  std::wstring GetFileFullPath() const { return GetAttribute(L"FILE.FullPath"); }
  void SetDocDatasetEditAllowed(bool allowed) { SetAttribute(L"FILE.AllowDocDatasetEdit", allowed ? L"true" : L"false"); }

  // ---- rights and status ----
  bool IsAuthorizedForProject() const { return GetAttribute(L"FILE.AuthorizedForProject") == L"true"; }
  bool HasNoHeader() const { return generatedHeader_.empty() && GetCount() < 2; }
  bool IsDocDatasetEditAllowed() const { return GetAttribute(L"FILE.AllowDocDatasetEdit") == L"true" || HasNoHeader(); }
  bool LatestUndefinedExists() const { return GetAttribute(L"FILE.LatestUndefinedExist") == L"true"; }
  bool IsLatestUndefinedEditable() const { return GetAttribute(L"FILE.LatestUndefinedEditable") == L"true"; }
  // 0 undefined, 2 under change, 1 released and every other status.
  int GetDocStatusKind() const;
  // Why the user may not save or check in the file (40012 ... 40027), 0 when he may.
  long GetEditDeniedMessageId() const;

  // ---- the header text ----
  // A new header text built from the attributes ("" for a record without a header); the held
  // one unless forced.
  std::wstring GetPdmDocHeader(bool force);
  void SetPdmDocHeader(const std::wstring& header) { header_ = header; }
  const std::wstring& GetHeaderText() const { return header_; }
  // Empties both header texts and the map; DATASET.DSET_NAME := name.
  void ResetToNewFile(const std::wstring& name);

  void SetSuppressHeaderList(bool v) { suppressHeaderList_ = v; }
  void SetOfficeMode(bool v) { officeMode_ = v; }
  void SetWithLinkedItems(bool v) { withLinkedItems_ = v; }
  bool GetOfficeMode() const { return officeMode_; }
  HWND GetOwnerWindow() const { return ownerWindow_; }

  _variant_t GetLinkedItems() const { return linkedItems_; }
  _variant_t GetLinkedItemsHeader();
  _variant_t GetAdditionalAttributes() const { return additionalAttributes_; }
  int GetCancelCode() const { return cancelCode_; }
  // What the reading of the FILE element at construction returned (0: settled).
  long GetReadResult() const { return readResult_; }

  // ---- reading a reply ----
  // Fills the record from one FILE element; 0, or non-zero when the main item was not settled
  // (cancelled: 1 and *cancelled = 1; the main-item component failed: its code).
  long ReadFromResponse(const Xml::Node& file, int* cancelled);

  // ---- synchronisation with the server ----
  // Posts SyncCadHeader (or SyncCadHeaderLatest) for the file name and returns the reply text. The
  // header must be a PdmDocHeader fragment (E_INVALIDARG otherwise, nothing posted).
  std::wstring GetSyncByFileName(const std::wstring& fileName, const std::wstring& originatingApp,
                                 const std::wstring& header, bool latest);
  // syncType is a PDM_SYNC_TYPE (Interfaces/Hubrelay.h): a read-only or check-out synchronisation
  // tells nothing of later revisions. result 0 in line, 1 failed, 2 cancelled; messageId 0, 40006,
  // 40009 or 40058.
  void SyncWithDatabase(long syncType, long* result, long* messageId);
  void SyncWithDatabaseLatest(long syncType, long* result, long* messageId, bool force);
  // Whether the last sync failed because the server's reply said so (its result code), and then
  // the server's text (the first message's description, "" without one), the login hidden in it
  // (MaskServerText). A sync that failed otherwise (a reply that cannot be read, told to the user
  // already; a choice that failed or was cancelled) has no refusal.
  bool LastSyncRefused(std::wstring* serverText) const;

  // ---- choices ----
  // The row to take among the FILE elements (-1 for none); *code leaves as a DIALOG_RESPONSE_TYPE.
  long ChooseHeader(const Xml::NodeList& files, long* code);
  // 0 after OK, 1 after cancel, or the component's creation error.
  long SelectMainItem(const std::wstring& docKey, const std::wstring& revision, const Xml::NodeList& items,
                      long* row, int* cancelled);
  // Tells the server the main item; marks the reply's items as sent when the server agrees. A
  // failed post keeps the marks and makes the result non-zero.
  long ApplyMainItem(long row, const Xml::NodeList& items);
  // The six main-item columns, one row per ITEM element (VT_EMPTY without items).
  static _variant_t BuildItemTable(const Xml::NodeList& items);
  static _variant_t ItemTableHeader();

 private:
  // Upper-cases DATASET.DSET_NAME in the record (when it has one) and returns it.
  std::wstring UpperCaseDatasetName();
  std::wstring PostTemplate(const std::wstring& name, std::initializer_list<TemplateField> fields);
  bool PostSetMainItem(const Xml::Node& item, const wchar_t* mark);

  bool withLinkedItems_ = false;
  HWND ownerWindow_ = 0;
  bool officeMode_ = false;
  bool suppressHeaderList_ = false;
  std::wstring header_;
  std::wstring generatedHeader_;
  CVixHttpPost* poster_ = nullptr;  // not owned
  std::wstring connectionInfo_;
  std::wstring vendorId_;
  _variant_t linkedItems_;
  _variant_t linkedItemsHeader_;
  _variant_t additionalAttributes_;
  int cancelCode_ = 0;
  long readResult_ = 0;
  std::optional<std::wstring> syncRefusal_;  // the server's text of the last sync's refused reply
};

}  // namespace hubrelay

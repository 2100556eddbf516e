// The stages that talk to the PDM server: the connection, the adapter, the structure
// ("TopDownFiles"), the opening of its files ("MultiSiteOpen") and their downloads.
//
// Requests are filled through the template filler: every value is escaped, the connection block
// (the connection component's own XML) is pasted as it is.
//
// TopDownFiles reply: //MethodResponse/UvoResult/ITEM elements, each field a child element
// (ITEM.ITEM_KEY, ITEM.REVISION, ITEM.STATUS, ITEM.CAD_FILE, ITEM.CAD_INSTANCE_NAME,
// CHILD_LINKS.QUANTITY, ..., PARENT_KEY, PARENT_REVISION), and //MethodResponse/UvoResult/FILE
// elements (FILE.FILE_ID, FILE.VERSION, ...).
// MultiSiteOpen reply: //MethodResponse/UvoResult/FILE elements with the attributes Server, Port,
// FullPath and AllowDocDatasetEdit, one DATASET (DSET_KEY, REVISION, ORIGINATING_APP, DSET_NAME,
// LOCKED_BY), one DOC (DOC_KEY, REVISION, STATUS) and any ITEM children (ITEM_KEY, REVISION, STATUS,
// CAD_INSTANCE_NAME, ORIGINATING_ITEM, ORIGINATING_APP); DOC_PS (parent, child) when asked.
#include <cstdio>
#include <limits>

#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Clock.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"
#include "Shared/ClientWrappers.h"
#include "Shared/TemplateFiller.h"
#include "Treesmith/GenerateTree.h"

namespace treesmith {

namespace {

// The placeholders in order are %r for the raw connection block, then %s for root key, revision,
// originating application, levels and date. TopDownFilesStage passes its six fields in exactly
// that order.
constexpr const wchar_t* kTopDownFilesTemplate =
    L"<Request>%r<Method><Name>TopDownFiles</Name><IN_OBJECT id=\"ITEM\"><ATTRS>"
    L"<ATTR id=\"ITEM.ITEM_KEY\" value=\"%s\"/><ATTR id=\"ITEM.REVISION\" value=\"%s\"/>"
    L"<ATTR id=\"ITEM.ORIGINATING_APP\" value=\"%s\"/></ATTRS></IN_OBJECT><PARAMS><!-- restrictions -->"
    L"<PARAM id=\"Levels\" value=\"%s\"/><PARAM id=\"Date\" value=\"%s\"/></PARAMS><REPORT_OBJECTS><ITEM>"
    L"<SelectFields><ITEM.ITEM_KEY/><ITEM.REVISION/><ITEM.STATUS/><ITEM.ORIGINATING_APP/><CHILD_LINKS.QUANTITY/>"
    L"<CHILD_LINKS.FIND_NO/><CHILD_LINKS.AS_REQUIRED/><ITEM.CAD_INSTANCE_NAME/><ITEM.ORIGINATING_ITEM/>"
    L"<ITEM.CAD_FILE/></SelectFields></ITEM><DOC><SelectFields><DOC.DOC_KEY/><DOC.REVISION/><DOC.STATUS/>"
    L"<DOC.ORIGINATING_APP/></SelectFields></DOC><FILE><SelectFields><FILE.FILE_ID/><FILE.FILE_NAME/>"
    L"<FILE.VERSION/><FILE.ORIGINATING_APP/><FILE.LOCKED_BY/></SelectFields></FILE></REPORT_OBJECTS>"
    L"</Method></Request>";

// There are nine placeholders: %r for the connection block, seven %s values (object kind, key,
// revision, active version, date, master file type, take-ownership flag), and a last %r that holds
// either kReportParentChildLinks or nothing.
constexpr const wchar_t* kMultiSiteOpenTemplate =
    L"<Request>%r<Method><Name>MultiSiteOpen</Name><OBJECT>%s</OBJECT><KEY>%s</KEY><REVISION>%s</REVISION>"
    L"<ACTIVE_VERSION>%s</ACTIVE_VERSION><DATE>%s</DATE><LEVELS>-1</LEVELS><MASTER_FILE_TYPE>%s"
    L"</MASTER_FILE_TYPE><FILTER_NEUTRAL_FILE>true</FILTER_NEUTRAL_FILE><TAKE_OWNERSHIP_FOR_FILES_WITH_NO_OWNER>"
    L"%s</TAKE_OWNERSHIP_FOR_FILES_WITH_NO_OWNER>%r</Method></Request>";

// Pasted raw into MultiSiteOpen only when variants are regenerated, so only those replies carry
// DOC_PS link elements.
constexpr const wchar_t* kReportParentChildLinks = L"<REPORT_PARENT_CHILD_LINKS>true</REPORT_PARENT_CHILD_LINKS>";

// A failed fill throws StageError with the request name and the filler's error text, so callers
// never check a return code.
std::wstring Fill(const wchar_t* name, const wchar_t* templateText, std::initializer_list<TemplateField> fields) {
  std::wstring request, error;
  if (FAILED(FillTemplate(templateText, fields, &request, &error)))
    throw StageError{std::wstring(L"the ") + name + L" request cannot be made: " + error};
  return request;
}

// The fields of an element: each child element's name and text (a later one wins).
Row ChildRow(const Xml::Node& element) {
  // Only element children count; text, comments and other node types are skipped. An element with
  // no element children therefore gives an empty row.
  Row row;
  for (Xml::Node child = element.firstChild(); child; child = child.nextSibling())
    if (child.nodeType() == Xml::NODE_ELEMENT) row[child.nodeName()] = child.text();
  return row;
}

// An absent field reads as an empty string. A missing ITEM.CAD_FILE therefore counts as not "Yes",
// and a missing key becomes an empty key.
std::wstring Field(const Row& row, const wchar_t* name) {
  auto it = row.find(name);
  return it == row.end() ? std::wstring() : it->second;
}

// A required attribute of a reply element.
std::wstring Required(const Xml::Node& element, const wchar_t* name) {
  // A missing attribute throws StageError, while a present but empty one is returned as "".
  std::optional<std::wstring> value = element.getAttribute(name);
  if (!value) throw StageError{L"the reply's " + element.nodeName() + L" element has no attribute " + name};
  return *value;
}

Xml::Node RequiredChild(const Xml::Node& element, const wchar_t* name) {
  // name is an XPath relative to element, so "DOC" finds the first DOC child. If there is none,
  // StageError is thrown.
  Xml::Node child = element.selectSingleNode(name);
  if (!child) throw StageError{L"the reply's " + element.nodeName() + L" element has no " + name};
  return child;
}

std::wstring Today() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  wchar_t text[16];
  // Month, day and four-digit year, each zero-padded: month 3, day 7 gives "03/07/" followed by
  // the year. The ten characters and the terminator fit in the 16-character buffer.
  std::swprintf(text, 16, L"%02u/%02u/%04u", static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay),
                static_cast<unsigned>(now.wYear));
  return text;
}

// Calls one put_ member through the member pointer. The _bstr_t frees its copy of the text on
// return, and a failing HRESULT is thrown as _com_error.
void Put(IPdmDocHeader* header, HRESULT (IPdmDocHeader::*put)(BSTR), const std::wstring& value) {
  _bstr_t text(value.c_str());
  HRESULT hr = (header->*put)(text);
  if (FAILED(hr)) _com_issue_error(hr);
}

// The port of a server as the runtime reads it into a 32-bit long: a text that is no number, or a
// number beyond a long, is no port (0), never another port by wrapping round.
LONG PortNumberOf(const std::wstring& text) {
  // std::stol reads a leading base-10 number and stops at the first other character, so "8080x"
  // gives 8080. Text with no digits throws invalid_argument, and a value beyond long throws
  // out_of_range; both are caught as 0.
  try {
    const long value = std::stol(text, nullptr, 10);
    // Where long is wider than LONG, any value outside LONG's range becomes 0. For example, port
    // 5000 plus 2^32 is 4294972296, which would otherwise truncate back to 5000.
    if (value > std::numeric_limits<LONG>::max() || value < std::numeric_limits<LONG>::min()) return 0;
    return static_cast<LONG>(value);
  } catch (...) {
    return 0;
  }
}

}  // namespace

// Returns the HRESULT when the connection component cannot be found or created. It returns 0 both
// when connected and when not; in the second case, server, port, connection block and user stay
// empty.
LONG CGenerateTree::ConnectStage() {
  CLSID clsid;
  HRESULT hr = CLSIDFromProgID(L"vixconn2.IConnect", &clsid);
  if (FAILED(hr)) return hr;
  ComPtr<IDispatch> dispatch;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, dispatch.put());
  if (FAILED(hr)) return hr;
  // These fields are cleared only after the component was created, so an early failure leaves the
  // values from an earlier call.
  serverName_.clear();
  portText_.clear();
  connectInfo_.clear();
  userName_.clear();
  IConnect connect(dispatch.get());
  // The "QK" session is asked first. Only a VARIANT_FALSE answer leads to asking again with an
  // empty name, and only VARIANT_TRUE from the last answer counts as connected.
  VARIANT_BOOL connected = connect.IsConnected(_bstr_t(L"QK"));
  if (connected == VARIANT_FALSE) connected = connect.IsConnected(_bstr_t(L""));
  if (connected != VARIANT_TRUE) return 0;
  connectInfo_ = connect.ConnectInfo(_bstr_t(L"QK")).str();
  PrintBuffer(L"Connection Info:\n", connectInfo_, 120);

  // Each table is read as rows of two columns, name then value. With a lower bound of 1 and two
  // rows, rows 1 and 2 are read, with names from column 1 and values from column 2.
  auto readTable = [](_variant_t table, auto&& visit) {
    CDpOleVariant2Dim rows(&table);
    // The component's tables may start at any index: rows and columns count from the lower bounds.
    const long count = rows.GetNumElements(true);
    const long firstRow = rows.GetLowerBound(true), firstColumn = rows.GetLowerBound(false);
    for (long r = 0; r < count; ++r) {
      _bstr_t name, value;
      // Attach takes ownership of the BSTR that GetString returns, so each string is freed when
      // name and value leave scope.
      name.Attach(rows.GetString(firstRow + r, firstColumn, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT));
      value.Attach(rows.GetString(firstRow + r, firstColumn + 1, FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT));
      visit(name.str(), value.str());
    }
  };
  // Unknown names are skipped, and a name that appears twice keeps its last value.
  readTable(connect.ConfigDetails(), [&](const std::wstring& name, const std::wstring& value) {
    if (name == L"ServerName") serverName_ = value;
    else if (name == L"PortNumber") portText_ = value;
  });
  readTable(connect.ConnectionDetails(), [&](const std::wstring& name, const std::wstring& value) {
    if (name == L"USER_NAME") userName_ = value;
  });
  return 0;
}

// The adapter object is created only on the first call and then kept in adapter_. The target is
// set on every call so it follows the server and port the last ConnectStage read; a port text that
// is no valid LONG sets port 0.
LONG CGenerateTree::AdapterStage() {
  if (!adapter_.Bound()) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(L"MorvHttpAdapter.WininetPost", &clsid);
    if (FAILED(hr)) return hr;
    ComPtr<IDispatch> dispatch;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, dispatch.put());
    if (FAILED(hr)) return hr;
    adapter_ = IWininetPost63(dispatch.get());
  }
  adapter_.SetTarget(serverName_, PortNumberOf(portText_), L"/VIXServer/vix");
  return 0;
}

// Each request and reply is passed to PrintBuffer at width 120 before any check.
std::optional<std::wstring> CGenerateTree::PostRequest(const wchar_t* name, const std::wstring& request) {
  PrintBuffer(L"Request Info:\n", request, 120);
  LONG status = 0;
  std::wstring errorText;
  std::wstring reply = adapter_.Post(request, &status, &errorText);
  PrintBuffer(L"Response Info:\n", reply, 120);
  // A nonzero status and an empty reply both count as failure. With status 0 and an empty reply,
  // the line reads "failed (status 0)", and callers return 1 without parsing.
  if (status != 0 || reply.empty()) {
    Report() << L"#ERROR Server request " << name << L" failed (status " << static_cast<long>(status) << L")"
             << (errorText.empty() ? std::wstring() : L": " + errorText) << L"\n";
    return std::nullopt;
  }
  return reply;
}

// A missing ResultCode throws StageError. Any other code than the two accepted ones writes the
// #ERROR line and returns false.
bool CGenerateTree::CheckReply(const Xml::Document& reply) {
  Xml::Node code = reply.selectSingleNode(L"//MethodResponse/ResultCode");
  if (!code) throw StageError{L"the server's reply has no result code"};
  std::wstring text = code.text();
  // The comparison is case-sensitive, so "OK" or "ok" rejects the reply.
  if (text == L"Ok" || text == L"Warning") return true;
  Report() << L"#ERROR MethodResponse ";
  // Only the first Message's ID is written; a reply with messages E-1 and E-2 reports E-1.
  if (Xml::Node id = reply.selectSingleNode(L"//MethodResponse/Messages/Message[1]/@ID")) Report() << id.text();
  // The line is ended also when the reply names no message, so that the next report line does not
  // run on after it.
  Report() << L"\n";
  return false;
}

// Returns 1 for a failed post, a rejected reply, or a root item that is no CAD file, and 0
// otherwise. A StageError from the filler or from CheckReply propagates to the caller.
LONG CGenerateTree::TopDownFilesStage() {
  // These two are emptied before the request is sent, so a failed post leaves them empty.
  // parentItems_ and childrenByParent_ are cleared only once the reply is accepted.
  cadItems_.clear();
  serverFiles_.clear();
  std::wstring request = Fill(L"TopDownFiles", kTopDownFilesTemplate,
                              {TemplateField::Raw(connectInfo_), TemplateField::Text(rootKey_),
                               TemplateField::Text(rootRevision_), TemplateField::Text(originatingApp_),
                               TemplateField::Text(std::to_wstring(static_cast<long>(levels_))),
                               TemplateField::Text(date_)});
  std::optional<std::wstring> reply = PostRequest(L"TopDownFiles", request);
  if (!reply) return 1;
  Xml::Document document;
  document.loadXML(*reply);
  if (!CheckReply(document)) return 1;
  parentItems_.clear();
  childrenByParent_.clear();

  LONG result = 0;
  for (const Xml::Node& item : document.selectNodes(L"//MethodResponse/UvoResult/ITEM")) {
    Row row = ChildRow(item);
    const std::wstring key = Field(row, L"ITEM.ITEM_KEY"), revision = Field(row, L"ITEM.REVISION");
    // Only the exact text "Yes" marks a CAD item.
    if (Field(row, L"ITEM.CAD_FILE") == L"Yes") {
      // The parent pair comes from the row's PARENT_KEY and PARENT_REVISION. An item listed under
      // two parents is added to each parent's children.
      KeyPair parent{Field(row, L"PARENT_KEY"), Field(row, L"PARENT_REVISION")};
      parentItems_.insert(parent);
      childrenByParent_[parent].insert(row);
      cadItems_.emplace(KeyPair{key, revision}, std::move(row));
    } else if (key == rootKey_ && revision == rootRevision_) {
      Report() << L"#INFO Item ID [" << key << L"] Revision [" << revision << L"] must be a cad file.\n";
      result = 1;
    } else {
      Report() << L"#INFO Item ID [" << key << L"] Revision [" << revision
               << L"] isn't a cad file item and will be ignored\n";
    }
  }
  // Server files are keyed by FILE_ID and VERSION, and MultiSiteOpenStage walks this map.
  for (const Xml::Node& file : document.selectNodes(L"//MethodResponse/UvoResult/FILE")) {
    Row row = ChildRow(file);
    KeyPair id{Field(row, L"FILE.FILE_ID"), Field(row, L"FILE.VERSION")};
    serverFiles_.emplace(std::move(id), std::move(row));
  }
  return result;
}

// One header object serves the whole stage and is refilled for each opened file. A failure to
// create the creator throws; a failing NewPdmDocHeader returns its HRESULT, and a null header
// returns E_POINTER.
LONG CGenerateTree::MultiSiteOpenStage() {
  const std::wstring today = Today();
  ComPtr<ILinkweaveCreator> creator;
  HRESULT hr = CoCreateInstance(CLSID_LinkweaveCreator, nullptr, CLSCTX_ALL, creator.put());
  if (FAILED(hr) || !creator)
    throw StageError{L"the document header class cannot be created (hr = " + std::to_wstring(static_cast<long>(hr)) +
                     L")"};
  ComPtr<IPdmDocHeader> header;
  _bstr_t empty(L"");
  hr = creator->NewPdmDocHeader(empty, header.put());
  if (FAILED(hr)) return hr;
  if (!header) return E_POINTER;

  // Each file gets its own request. The first failing request or file ends the stage with its
  // result, and later files are never asked for.
  for (const auto& [id, row] : serverFiles_) {
    if (datasets_.count(id)) continue;  // an earlier reply covered this file
    // The file id and version become KEY and REVISION of a FILE object. "FALSE" and "False" fill
    // the active-version and take-ownership fields, and the master file type stays empty.
    std::wstring request = Fill(L"MultiSiteOpen", kMultiSiteOpenTemplate,
                                {TemplateField::Raw(connectInfo_), TemplateField::Text(L"FILE"),
                                 TemplateField::Text(id.first), TemplateField::Text(id.second),
                                 TemplateField::Text(L"FALSE"), TemplateField::Text(today), TemplateField::Text(L""),
                                 TemplateField::Text(L"False"),
                                 TemplateField::Raw(regenerateVariants_ ? kReportParentChildLinks : L"")});
    std::optional<std::wstring> reply = PostRequest(L"MultiSiteOpen", request);
    if (!reply) return 1;
    Xml::Document document;
    document.loadXML(*reply);
    if (!CheckReply(document)) return 1;
    // The locked date and time are emptied once per reply, because the header keeps its values
    // from one file to the next.
    Put(header.get(), &IPdmDocHeader::put_LockedDate, L"");
    Put(header.get(), &IPdmDocHeader::put_LockedTime, L"");
    // A nonzero result from any FILE element ends the stage at once with that result.
    for (const Xml::Node& file : document.selectNodes(L"//MethodResponse/UvoResult/FILE"))
      if (LONG result = HandleOpenedFile(file, header.get()); result != 0) return result;
    // Each DOC_PS link needs both a parent and a child attribute; otherwise StageError is thrown.
    if (regenerateVariants_) {
      for (const Xml::Node& link : document.selectNodes(L"//MethodResponse/UvoResult/DOC_PS"))
        documentLinks_.insert({Required(link, L"parent"), Required(link, L"child")});
    }
  }
  return 0;
}

// Returns 1 when the dataset name is no plain file name, and 0 otherwise. Missing required
// elements or attributes throw StageError, and a failing header call throws _com_error.
LONG CGenerateTree::HandleOpenedFile(const Xml::Node& file, IPdmDocHeader* header) {
  Xml::Node dataset = RequiredChild(file, L"DATASET");
  const std::wstring datasetKey = Required(dataset, L"DSET_KEY"), datasetRevision = Required(dataset, L"REVISION");
  Put(header, &IPdmDocHeader::put_DatasetId, datasetKey);
  Put(header, &IPdmDocHeader::put_DatasetRevision, datasetRevision);
  const KeyPair id{datasetKey, datasetRevision};
  // The application check comes before the coverage check. A file of another application is
  // therefore reported by every reply that lists it, even after it was recorded.
  if (Required(dataset, L"ORIGINATING_APP") != originatingApp_) {
    Report() << L"#INFO File ID [" << datasetKey << L"] Revision [" << datasetRevision
             << L"] doesn't belong to the integration\n";
    // Recorded with an empty local path and header, which marks the dataset as covered.
    // MultiSiteOpenStage then never asks for it, and it is never added to the downloads.
    datasets_.emplace(id, std::pair<std::wstring, std::wstring>());
  }
  // A file of another application, or one an earlier element covered, is done: its DOC is not read.
  if (datasets_.count(id)) return 0;

  Xml::Node doc = RequiredChild(file, L"DOC");
  Xml::NodeList items = file.selectNodes(L"ITEM");
  Xml::Node chosen;
  // A single ITEM is taken whatever its mark. Among several, only the one marked ORIGINATING_ITEM
  // "Yes" is taken; zero or two or more marked leave no item, and the header's item fields are
  // empty.
  if (items.length() == 1) {
    chosen = items.item(0);
  } else {
    int marked = 0;
    for (const Xml::Node& item : items)
      if (item.getAttribute(L"ORIGINATING_ITEM").value_or(L"") == L"Yes") {
        chosen = item;
        ++marked;
      }
    if (marked != 1) chosen = Xml::Node();
  }
  const std::wstring name = Required(dataset, L"DSET_NAME"), lockedBy = Required(dataset, L"LOCKED_BY");
  Put(header, &IPdmDocHeader::put_DatasetName, name);
  Put(header, &IPdmDocHeader::put_DocAuthor, lockedBy);
  Put(header, &IPdmDocHeader::put_DocId, Required(doc, L"DOC_KEY"));
  Put(header, &IPdmDocHeader::put_DocRevision, Required(doc, L"REVISION"));
  Put(header, &IPdmDocHeader::put_DocStatus, Required(doc, L"STATUS"));
  Put(header, &IPdmDocHeader::put_ItemId, chosen ? Required(chosen, L"ITEM_KEY") : L"");
  Put(header, &IPdmDocHeader::put_ItemRevision, chosen ? Required(chosen, L"REVISION") : L"");
  Put(header, &IPdmDocHeader::put_ItemStatus, chosen ? Required(chosen, L"STATUS") : L"");
  // The file is editable only when all three hold: the server allows edits with exactly "true" (so
  // "True" does not count), the dataset is locked, and the lock holder is the connected user.
  const bool editable =
      Required(file, L"AllowDocDatasetEdit") == L"true" && !lockedBy.empty() && lockedBy == userName_;
  Put(header, &IPdmDocHeader::put_FileEditable, editable ? L"1" : L"0");
  // The BSTR is freed before a failing HRESULT is thrown.
  BSTR headerText = nullptr;
  HRESULT hr = header->GetPdmDocHeader(&headerText);
  std::wstring headerString = BstrToWstring(headerText);
  SysFreeString(headerText);
  if (FAILED(hr)) _com_issue_error(hr);

  // This check runs after the header is built but before any map is written, so a rejected name
  // adds nothing to the downloads.
  if (!IsPlainFileName(name)) {
    Report() << L"#ERROR File ID [" << datasetKey << L"] Revision [" << datasetRevision << L"] has the name ["
             << name << L"], which is no plain file name\n";
    return 1;
  }
  // The whole path is upper-cased, working directory included: "top.asm" in working directory
  // "/w/" becomes "/W/TOP.ASM".
  const std::wstring local = ToUpper(workingDirectory_ + name);
  const std::wstring server = Required(file, L"Server");
  const LONG port = PortNumberOf(Required(file, L"Port"));
  const std::wstring fullPath = Required(file, L"FullPath");
  // The site is stored only when the insertion adds a new entry.
  if (downloadList_.insert({local, fullPath}).second) downloadSites_[local] = {server, port};
  // Recording the dataset here marks it covered for later FILE elements and later requests.
  datasets_[id] = {local, headerString};
  editableFiles_[local] = editable;
  headersByFile_[local] = headerString;

  // A file with no items gets an empty variant, so every accepted file still has an entry in
  // linkedItemsByFile_.
  if (items.length() == 0) {
    linkedItemsByFile_[local] = _variant_t();
    return 0;
  }
  static const wchar_t* const kColumns[] = {L"CAD_INSTANCE_NAME", L"ORIGINATING_ITEM", L"ITEM_KEY",
                                            L"REVISION",          L"STATUS",           L"ORIGINATING_APP"};
  std::vector<std::wstring> cells;
  cells.reserve(items.length() * 6);
  for (const Xml::Node& item : items) {
    for (const wchar_t* column : kColumns) cells.push_back(item.getAttribute(column).value_or(L""));
    // Each item adds six cells in kColumns order. With two items, base is 6: the second item's
    // instance name is cells[6], its key cells[8] and its revision cells[9].
    const std::size_t base = cells.size() - 6;
    KeyPair itemKey{cells[base + 2], cells[base + 3]};
    // An item found in two files keeps the last file. The instance map is keyed by local file and
    // instance name.
    itemFiles_[itemKey] = local;
    instanceItems_[{local, cells[base]}] = itemKey;
  }
  VARIANT table;
  VariantInit(&table);
  // Turns the cells into an items-by-6 table of BSTRs. Attaching it to owned makes the _variant_t
  // free the table.
  CDpOleVariant2Dim(&table, cells.data(), items.length(), 6, VT_BSTR);
  _variant_t owned;
  owned.Attach(table);
  linkedItemsByFile_[local] = owned;
  return 0;
}

// Returns 0 when every file was fetched. It returns 1 when the user declines an overwrite or the
// adapter has no download member, the adapter's status when a download fails, and the system error
// (or 1) when read-only marking fails. Each failure stops the remaining downloads.
LONG CGenerateTree::DownloadStage() {
  LONG result = 0;
  for (const auto& [local, serverFile] : downloadList_) {
    // The user's Yes lets the adapter replace the local copy, a read-only one too; a download that
    // fails leaves the copy as it was.
    if (FileExists(local)) {
      // The question names the whole local path, however long it is.
      std::wstring text = L"Local file " + local + L" already exists\nand will be overwritten. Do you want to continue ?";
      // Any answer but Yes, including closing the box, ends the stage; files already fetched stay.
      if (MessageBox(0, text, kDownloadCaption, MB_YESNO | MB_ICONQUESTION) != IDYES) return 1;
    }
    // A local path with no recorded site is fetched with an empty server and port 0.
    auto site = downloadSites_.find(local);
    const std::wstring server = site == downloadSites_.end() ? std::wstring() : site->second.first;
    const LONG port = site == downloadSites_.end() ? 0 : site->second.second;
    Report() << L"Download File\t" << local << L"\n";
    LONG status = 0;
    std::wstring errorText;
    if (!adapter_.Download(server, port, L"/FileTransfer/file_transfer", serverFile, local, VARIANT_TRUE, &status,
                           &errorText)) {
      Report() << L"#ERROR: Failed to download file: the HTTP adapter has no download member\n";
      return 1;
    }
    if (status != 0) {
      Report() << L"#ERROR: Failed to download file\n";
      result = status;
      break;
    }
    // A file the user may edit stays writable. Any other file is made read-only, and its other
    // attributes are kept.
    auto editable = editableFiles_.find(local);
    if (editable != editableFiles_.end() && editable->second) continue;
    // The error code is cleared first, so a failure that sets no code is reported as 1 rather than
    // as an older code.
    SetLastError(0);
    DWORD attributes = GetFileAttributes(local);
    bool done = attributes != INVALID_FILE_ATTRIBUTES &&
                SetFileAttributes(local, attributes | FILE_ATTRIBUTE_READONLY);
    if (!done) {
      DWORD error = GetLastError();
      Report() << L"#ERROR: Failed to change write permission to R/O for file" << local << L" \n";
      result = error != 0 ? static_cast<LONG>(error) : 1;
      break;
    }
  }
  return result;
}

}  // namespace treesmith

// The file transfer after a metadata update: every dataset file of the update reply that the server
// did not mark as merely opened goes to the server's file store, one request registers them all,
// and the root document is checked in when asked. Two roads, chosen by the program's adapter-mode
// flag: the session road uploads into a folder the server hands out ("CreateDirectory") and
// registers with "HalvoFileUpdate"; the multi-site road uploads each file to the server, port and
// path the reply names for it and registers with "SetUpToDateFile". The requests are described in
// FileTransfer.h.
//
// Only local files that an update request of this object listed are sent: the reply's
// _CLIENT_PATH + DSET_NAME must name one of them (the comparison is made on the native paths the
// platform maps them to, without regard to case).
#include <algorithm>
#include <iterator>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/RequestDom.h"
#include "Hubrelay/Addin2Xml/Source.h"
#include "Hubrelay/PdmDocHeader/PdmDocHeaderRef.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Dom.h"
#include "Platform/Xml/XmlWriter.h"

namespace hubrelay {

namespace {

constexpr const wchar_t* kCreateDirectoryRequest =
    L"<Request><Method><Name>CreateDirectory</Name><Action>Register</Action></Method></Request>";
constexpr std::size_t kMaxDirectory = 255;
constexpr std::size_t kMaxConcatenatedName = 1023;

bool HasSeparator(std::wstring_view text) { return text.find_first_of(L"\\/") != std::wstring_view::npos; }

// The key under which a local file is compared: its native path, case folded.
std::wstring LocalFileKey(const std::wstring& path) {
  if (path.empty()) return {};
  std::wstring native = ResolvePath(path);
  return native.empty() ? native : ToLower(native);
}

// The IN_OBJECT element of one file in a registering request.
void AddFileObject(CRequestElement& method, const TransferRow& row) {
  CRequestElement object = method.AddChild(L"IN_OBJECT");
  object.SetAttribute(L"id", L"FILE");
  CRequestElement attributes = object.AddChild(L"ATTRS");
  const std::pair<const wchar_t*, const std::wstring*> values[] = {
      {L"FILE.FILE_ID", &row.key}, {L"FILE.VERSION", &row.revision}, {L"FILE.FILE_NAME", &row.name}};
  for (const auto& [id, value] : values) {
    CRequestElement attribute = attributes.AddChild(L"ATTR");
    attribute.SetAttribute(L"id", id);
    attribute.SetAttribute(L"value", *value);
  }
}

// The first child element of that name; null when there is none.
Xml::Node FirstChildElement(const Xml::Node& parent, std::wstring_view name) {
  for (Xml::Node child = parent.firstChild(); child; child = child.nextSibling())
    if (child.nodeType() == Xml::NODE_ELEMENT && child.nodeName() == name) return child;
  return {};
}

void AddParam(CRequestElement& method, const wchar_t* id, const std::wstring& value) {
  // The parameter element is named PARAMS inside PARAMS, as the server reads it.
  CRequestElement param = method.AddChild(L"PARAMS").AddChild(L"PARAMS");
  param.SetAttribute(L"id", id);
  param.SetAttribute(L"value", value);
}

}  // namespace

// ---- shared helpers -----------------------------------------------------------------------------------

void ToLowerInPlace(std::wstring& text) { text = ToLower(text); }

bool IsNameInPath(std::wstring_view path, std::wstring_view name) {
  std::wstring lowerPath(path);
  std::wstring lowerName(name);
  ToLowerInPlace(lowerPath);
  ToLowerInPlace(lowerName);
  const std::size_t at = lowerPath.rfind(lowerName);
  if (at == std::wstring::npos) return false;
  return at == 0 || lowerPath[at - 1] == L'\\' || lowerPath[at - 1] == L'/';
}

std::wstring FolderOf(std::wstring_view path) {
  std::size_t at = path.find_last_of(L'\\');
  if (at == std::wstring_view::npos) at = path.find_last_of(L'/');
  return at == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, at + 1));
}

std::wstring ConcatenatedLocalName(std::wstring_view folder, std::wstring_view key, std::wstring_view revision,
                                   std::wstring_view name) {
  if (HasSeparator(key) || HasSeparator(revision) || HasSeparator(name)) return {};
  std::wstring result;
  result.reserve(folder.size() + key.size() + revision.size() + name.size() + 2);
  result.append(folder).append(key).append(L"_").append(revision).append(L"_").append(name);
  if (result.size() > kMaxConcatenatedName) return {};
  return result;
}

// ---- the members ----------------------------------------------------------------------------------

HRESULT CAddin2Xml::TransferFilesCompleteEdit(BSTR bstrUpdateResponse, BSTR bstrRootPdmDocHeaders,
                                              VARIANT_BOOL checkInFlagIn, VARIANT_BOOL completeEditFlagIn) {
  LogMessage("CAddin2Xml::TransferFilesCompleteEdit: Entering");
  HRESULT result = S_OK;
  std::wstring failure;  // what went wrong, for the caller's error information
  try {
    const std::vector<TransferRow> rows = ParseTransferRows(BstrToWstring(bstrUpdateResponse));
    // A reply may name only the files the client asked to register: nothing moves otherwise.
    for (const TransferRow& row : rows) {
      if (IsListedLocalFile(row.namedPath)) continue;
      ReportError(40002, 16, 40048,
                  {L"The server's reply names the local file '" + row.namedPath +
                   L"', which no update request of this session listed. No file was transferred."});
      _com_issue_error(E_ACCESSDENIED);
    }
    if (!rows.empty()) result = TransferRows(rows, completeEditFlagIn);
    // The root is checked in only when every file reached the server.
    if (checkInFlagIn == VARIANT_TRUE && result == S_OK) {
      CPdmDocHeaderRef root(BstrToWstring(bstrRootPdmDocHeaders));
      Checkin(root.GetDocId(), root.GetDocRevision());
    }
    // An adapter status (an HTTP code, or 1) is no HRESULT: the caller sees a failure.
    if (result != S_OK && SUCCEEDED(result)) result = E_FAIL;
  } catch (const _com_error& e) {
    LogCaught(e);
    result = e.Error();
    if (e.Description().length()) failure = static_cast<const wchar_t*>(e.Description());
  } catch (...) {
    LogCaughtUnknown();
    result = E_FAIL;
  }
  // The transfer that checks in ends the check-in, whatever its outcome.
  if (checkInFlagIn == VARIANT_TRUE) lastCheckIn_ = VARIANT_FALSE;
  if (FAILED(result)) {
    // The caller learns why: the adapter's text of a failed upload, else a plain statement.
    if (failure.empty() && poster_) failure = MaskSessionBlocks(poster_->GetLastErrorText());
    if (failure.empty()) failure = L"The files were not transferred to the server.";
    FailWithError(result, failure, L"Addin2Xml");
  }
  LogMessage("CAddin2Xml::TransferFiles: Leaving");
  return result;
}

HRESULT CAddin2Xml::TransferFiles(BSTR bstrUpdateResponse, BSTR bstrRootPdmDocHeaders, VARIANT_BOOL checkInFlagIn) {
  return TransferFilesCompleteEdit(bstrUpdateResponse, bstrRootPdmDocHeaders, checkInFlagIn, VARIANT_FALSE);
}

// ---- the transfer's steps ---------------------------------------------------------------------------

HRESULT CAddin2Xml::TransferRows(const std::vector<TransferRow>& rows, VARIANT_BOOL completeEditFlagIn) {
  if (!poster_) _com_issue_error(E_UNEXPECTED);
  HRESULT result = S_OK;
  if (!IsHttp63AdapterMode()) {
    const std::wstring directory = RequestCreateDirectory();
    for (const TransferRow& row : rows) {
      // A failed upload has been shown by the poster.
      result = poster_->UploadFile(row.localPath, directory + row.name);
      if (result != S_OK) break;
    }
    if (result == S_OK) result = FilesUpdate(directory, rows, completeEditFlagIn);
    return result;
  }
  for (const TransferRow& row : rows) {
    result = poster_->UploadFileToSite(row.localPath, row.fullPath, row.server, row.port);
    if (result != S_OK) {
      ReportError(40002, 16, 40055, {row.localPath, row.server, row.port, row.fullPath, poster_->GetLastErrorText()});
      break;
    }
  }
  if (result == S_OK) result = FilesUpdateToSite(rows, completeEditFlagIn);
  return result;
}

std::vector<TransferRow> CAddin2Xml::ParseTransferRows(const std::wstring& updateReply) {
  LogMessage("CAddin2Xml::ParseFilesAndHeaders: Entering");
  CServerResponseParser parser(std::wstring_view(updateReply), CServerResponseParser::kBorrowed);
  Xml::NodeList files = parser.GetResponse().selectNodes(L"//MethodResponse/UvoResult/FILE");
  const bool concatenate = IsConcatenateItemIDAllFiles();
  std::vector<TransferRow> rows;
  rows.reserve(files.length());
  for (const Xml::Node& file : files) {
    Xml::Node dataset = FirstChildElement(file, L"DATASET");
    if (!dataset) _com_issue_error(E_POINTER);
    // The dataset's values in one pass over its children: the text of the first element of each name.
    std::wstring action, clientPath;
    TransferRow row;
    const std::pair<const wchar_t*, std::wstring*> fields[] = {{L"_ACTION", &action},
                                                              {L"DSET_KEY", &row.key},
                                                              {L"REVISION", &row.revision},
                                                              {L"DSET_NAME", &row.name},
                                                              {L"_CLIENT_PATH", &clientPath}};
    bool found[std::size(fields)] = {};
    for (Xml::Node child = dataset.firstChild(); child; child = child.nextSibling()) {
      if (child.nodeType() != Xml::NODE_ELEMENT) continue;
      const std::wstring name = child.nodeName();
      for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (found[i] || name != fields[i].first) continue;
        found[i] = true;
        *fields[i].second = child.text();
        break;
      }
    }
    if (action == L"Open") continue;  // merely opened: nothing to send
    row.namedPath = clientPath + row.name;
    row.localPath = row.namedPath;
    row.server = file.getAttribute(L"Server").value_or(std::wstring());
    row.port = file.getAttribute(L"Port").value_or(std::wstring());
    row.fullPath = file.getAttribute(L"FullPath").value_or(std::wstring());
    if (concatenate) {
      std::wstring candidate = ConcatenatedLocalName(clientPath, row.key, row.revision, row.name);
      if (!candidate.empty() && PathFileExists(std::wstring_view(candidate))) row.localPath = std::move(candidate);
    }
    rows.push_back(std::move(row));
  }
  LogMessage("CAddin2Xml::ParseFilesAndHeaders: Leaving");
  return rows;
}

bool CAddin2Xml::IsConcatenateItemIDAllFiles() {
  if (!workingPreferences_ || vendorId_ != L"MO") return false;
  const std::wstring value = workingPreferences_->GetValue(L"ConcatenateItemIDAllFiles");
  return !value.empty() && value.front() == L'1';
}

std::wstring CAddin2Xml::RequestCreateDirectory() {
  if (!poster_) _com_issue_error(E_UNEXPECTED);
  // The directory request goes out without a session block.
  const std::wstring reply = poster_->PostData(kCreateDirectoryRequest, std::wstring());
  CServerResponseParser parser(std::wstring_view(reply), CServerResponseParser::kBorrowed);
  CheckServerResponse(parser, __FILE__, __LINE__);
  Xml::Node node = parser.GetResponse().selectSingleNode(L"//Directory");
  const std::wstring directory = node ? node.text() : std::wstring();
  if (directory.empty() || directory.size() > kMaxDirectory) {
    ReportError(40002, 16, 40048,
                {node ? L"The server's folder for the transfer is longer than 255 characters."
                      : L"The server's reply names no folder for the transfer."});
    _com_issue_error(E_FAIL);
  }
  return directory + L"\\";
}

HRESULT CAddin2Xml::FilesUpdate(const std::wstring& directory, std::span<const TransferRow> rows,
                                VARIANT_BOOL completeEditFlagIn) {
  // The request grows with the files: it is written as text in one pass, no document built for it.
  // A value XML cannot carry fails it as the request document would (XML_E_BADVALUE).
  Xml::XmlWriter writer;
  writer.startElement(L"Request").startElement(L"Method");
  writer.element(L"Name", completeEditFlagIn != VARIANT_FALSE ? L"HalvoFileUpdateAndUnlock" : L"HalvoFileUpdate");
  // The parameter element is named PARAMS inside PARAMS, as the server reads it.
  writer.startElement(L"PARAMS").startElement(L"PARAMS").attribute(L"id", L"Directory").attribute(L"value", directory);
  writer.endElement().endElement();
  for (const TransferRow& row : rows) {
    writer.startElement(L"IN_OBJECT").attribute(L"id", L"FILE").startElement(L"ATTRS");
    const std::pair<const wchar_t*, const std::wstring*> values[] = {
        {L"FILE.FILE_ID", &row.key}, {L"FILE.VERSION", &row.revision}, {L"FILE.FILE_NAME", &row.name}};
    for (const auto& [id, value] : values)
      writer.startElement(L"ATTR").attribute(L"id", id).attribute(L"value", *value).endElement();
    writer.endElement().endElement();
  }
  writer.endElement().endElement();
  if (!writer.ok()) _com_issue_error(Xml::XML_E_BADVALUE);
  const std::wstring text = writer.str();
  HubAssert(!text.empty(), "bstrFilesUpdate.length() > 0", kAddin2XmlSource, __LINE__);
  CheckServerResponseText(Post(text), __FILE__, __LINE__);
  return S_OK;
}

HRESULT CAddin2Xml::FilesUpdateToSite(std::span<const TransferRow> rows, VARIANT_BOOL completeEditFlagIn) {
  log_->Entry(L"Start CAddin2Xml::FilesUpdateToSite\n");
  CRequestDocument document;
  CRequestElement request(document, L"Request");
  CRequestElement method = request.AddChild(L"Method");
  method.AddChildWithText(L"Name", L"SetUpToDateFile");
  for (const TransferRow& row : rows) AddFileObject(method, row);
  AddParam(method, L"UNLOCK", completeEditFlagIn != VARIANT_FALSE ? L"Yes" : L"No");
  log_->Entry(L"Before sending request\n");
  const std::wstring text = document.Xml();
  HubAssert(!text.empty(), "bstrFilesUpdate.length() > 0", kAddin2XmlSource, __LINE__);
  // Each entry ends in a line end; a session block the texts carry (a reply may echo the request)
  // is not written in the clear.
  if (log_->IsOpen()) log_->Entry(L"Send request - " + MaskSessionBlocks(text) + L"\n");
  ServerReply reply = Post(text);
  if (log_->IsOpen()) log_->Entry(L"Send result  - " + MaskSessionBlocks(reply.Text()) + L"\n");
  CheckServerResponseText(std::move(reply), __FILE__, __LINE__);
  log_->Entry(L"hRes =0\n");
  return S_OK;
}

// ---- the files the client listed ------------------------------------------------------------------------

void CAddin2Xml::RememberListedFiles(std::wstring_view updateRequest) {
  Xml::Document document;
  if (!document.loadXML(updateRequest)) return;  // the server has refused such a request already
  auto remember = [this](const std::wstring& clientPath, const std::wstring& name) {
    if (name.empty()) return;
    std::wstring key = LocalFileKey(clientPath + name);
    if (!key.empty()) listedLocalFiles_.insert(std::move(key));
  };
  // A registration: WX_FILE/DATASET with the name in ATTRS and the folder in PARAMS.
  for (const Xml::Node& dataset : document.selectNodes(L"/Request/Method/WX_FILE/DATASET"))
    remember(SelectNodeText(dataset, L"PARAMS/ATTR[@id='_CLIENT_PATH']/@value"),
             SelectNodeText(dataset, L"ATTRS/ATTR[@id='FILE.FILE_NAME']/@value"));
  // The older requests: FILE with FileName and DATASET/_CLIENT_PATH.
  for (const Xml::Node& file : document.selectNodes(L"/Request/Method/FILE"))
    remember(SelectNodeText(file, L"DATASET/_CLIENT_PATH"), SelectNodeText(file, L"FileName"));
}

bool CAddin2Xml::IsListedLocalFile(const std::wstring& localPath) const {
  const std::wstring key = LocalFileKey(localPath);
  return !key.empty() && listedLocalFiles_.count(key) > 0;
}

}  // namespace hubrelay

#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"

#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Hubrelay/VixHttpPost/VixHttpPost.h"
#include "Platform/OleAuto/Setting.h"

namespace hubrelay {

namespace {

constexpr const char* kServerResponseParserSource = "ServerResponseParser";

bool IsSuccess(std::wstring code) {
  if (code == L"Warning") code = L"Ok";
  return code == L"Ok";
}

// The document element's first child element, when the document element is a MethodResponse and
// that child is its ResultCode; else null.
Xml::Node LeadingResultCode(const Xml::Node& response) {
  if (!response || response.nodeName() != L"MethodResponse") return {};
  for (Xml::Node child = response.firstChild(); child; child = child.nextSibling()) {
    if (child.nodeType() == Xml::NODE_ELEMENT) return child.nodeName() == L"ResultCode" ? child : Xml::Node();
  }
  return {};
}

// What is wrong with a reply whose node lacks the attribute read from it.
std::wstring MissingAttribute(const Xml::Node& node, std::wstring_view attribute) {
  return L"the node \"" + node.nodeName() + L"\" of the reply has no attribute \"" + std::wstring(attribute) + L"\"";
}

}  // namespace

CServerResponseParser::CServerResponseParser(std::wstring reply) : ownText_(std::move(reply)) {
  LoadResponse(ownText_);
}

CServerResponseParser::CServerResponseParser(std::wstring_view reply, Borrowed) { LoadResponse(reply); }

CServerResponseParser::CServerResponseParser(ServerReply reply) : ownBytes_(std::move(reply)), fromBytes_(true) {
  LoadResponse(ownBytes_.Utf8());
}

CServerResponseParser::~CServerResponseParser() = default;

namespace {

// The reply inside its "<![CDATA[" ... "]]>" wrapper, when it has one (white space around the
// wrapper aside, as a transport may add line breaks); else the reply as it is.
template <class Char>
std::basic_string_view<Char> Unwrapped(std::basic_string_view<Char> text) {
  constexpr Char kSpace[] = {' ', '\t', '\r', '\n', 0};
  constexpr Char kOpen[] = {'<', '!', '[', 'C', 'D', 'A', 'T', 'A', '[', 0};
  constexpr Char kClose[] = {']', ']', '>', 0};
  const std::basic_string_view<Char> open(kOpen), close(kClose);
  std::basic_string_view<Char> trimmed = text;
  const std::size_t first = trimmed.find_first_not_of(kSpace);
  if (first != std::basic_string_view<Char>::npos) {
    trimmed.remove_prefix(first);
    trimmed.remove_suffix(trimmed.size() - 1 - trimmed.find_last_not_of(kSpace));
  }
  if (trimmed.substr(0, open.size()) != open) return text;
  text = trimmed;
  text.remove_prefix(open.size());
  // The closing "]]>" is dropped when it is there; a wrapper cut short loses nothing more.
  if (text.size() >= close.size() && text.substr(text.size() - close.size()) == close) text.remove_suffix(close.size());
  return text;
}

// The first characters of a reply, for the trace (which cuts it anyway): a large reply is not
// copied whole to be cut.
std::wstring Opening(std::string_view bytes) { return Utf8ToWide(bytes.substr(0, 4 * kMaxQuotedText)); }
std::wstring_view Opening(std::wstring_view text) { return text.substr(0, 4 * kMaxQuotedText); }

}  // namespace

void CServerResponseParser::LoadResponse(std::wstring_view reply) {
  text_ = Unwrapped(reply);
  if (!document_.loadXML(text_)) {
    LogMessage("CServerResponseParser::CServerResponseParser: failed to load '%s' ",
               WideToUtf8(BoundText(MaskSessionBlocks(Opening(text_)))).c_str());
  }
  TakeResponse();
}

void CServerResponseParser::LoadResponse(std::string_view reply) {
  bytes_ = Unwrapped(reply);
  if (!document_.loadUtf8(bytes_)) {
    LogMessage("CServerResponseParser::CServerResponseParser: failed to load '%s' ",
               WideToUtf8(BoundText(MaskSessionBlocks(Opening(bytes_)))).c_str());
  }
  TakeResponse();
}

void CServerResponseParser::TakeResponse() {
  response_ = document_.documentElement();
  if (!response_) RaiseUnreadable(UnreadableReason(), 287);
  TraceCheckHeld("m_spResponse != NULL", kServerResponseParserSource, 287);
}

std::wstring CServerResponseParser::Text() const {
  return fromBytes_ ? Utf8ToWide(bytes_) : std::wstring(text_);
}

bool CServerResponseParser::IsBlank() const {
  return fromBytes_ ? bytes_.find_first_not_of(" \t\r\n") == std::string_view::npos
                    : text_.find_first_not_of(L" \t\r\n") == std::wstring_view::npos;
}

bool CServerResponseParser::IsFailedPost() const {
  return fromBytes_ ? bytes_ == WideToUtf8(CVixHttpPost::kFailedPostReply) : text_ == CVixHttpPost::kFailedPostReply;
}

std::wstring CServerResponseParser::UnreadableReason() const {
  if (IsBlank()) return L"the reply is empty";
  Xml::ParseError error = document_.parseError();
  // A reply past the bound of what the hub reads is refused as the size of a reply is: the reason
  // names the setting.
  if (error.errorCode == Xml::XML_E_TOOMANYNODES) {
    std::wstring why = error.reason;
    if (!why.empty() && why.back() == L'.') why.pop_back();
    return L"the reply is too large to read (" + why + L")";
  }
  std::wstring reason = L"the reply is not XML";
  if (!error.reason.empty()) reason += L" (" + error.reason + L", line " + std::to_wstring(error.line) + L")";
  return reason;
}

void CServerResponseParser::RaiseUnreadable(const std::wstring& why, int line) const {
  // The poster answers its failed-post text after it has shown the "Server Error!" box of that
  // failure: the failure is not told twice.
  if (IsFailedPost()) {
    LogMessage("\tNo reply to read: the post failed, File:%s, line:%d", kServerResponseParserSource, line);
    _com_issue_error(E_FAIL);
  }
  RaiseUnreadableReply(why, kServerResponseParserSource, line);
}

void RaiseUnreadableReply(std::wstring_view why, const char* source, int line) {
  LogMessage("\tThe reply cannot be read: %s", WideToUtf8(BoundText(why)).c_str());
  RaiseServerError(L"The reply of the server cannot be read: " + std::wstring(why) + L".", source, line);
}

long MaxTableCells() { return setting::PositiveNumber(kMaxTableCellsSetting, kDefaultMaxTableCells); }

void RaiseTableTooLarge(std::size_t rows, std::size_t columns, long bound, const char* source, int line) {
  LogMessage("\tThe table of the reply is too large: %zu rows, at least %zu columns", rows, columns);
  RaiseServerError(L"The reply of the server holds a table of more than " + std::to_wstring(bound) + L" cells (" +
                       std::to_wstring(rows) + L" rows, at least " + std::to_wstring(columns) +
                       L" columns), the most " + Utf8ToWide(kMaxTableCellsSetting) +
                       L" allows; the table was not read.",
                   source, line);
}

void CheckTableCells(std::size_t rows, std::size_t columns, const char* source, int line) {
  const long bound = MaxTableCells();
  // rows x columns is compared without being computed: it may not fit.
  if (rows != 0 && columns > static_cast<std::size_t>(bound) / rows) RaiseTableTooLarge(rows, columns, bound, source, line);
}

bool CServerResponseParser::Ok() {
  // A MethodResponse inside a Response belongs to a multi-method reply, which AllMethodsOk decides.
  // A one-method reply mostly starts with its result code, which is then the first one in the
  // document: it is taken without a search through the whole reply (a large table's rows).
  Xml::Node code = LeadingResultCode(response_);
  if (!code) code = response_.selectSingleNode(L"//MethodResponse[not(ancestor::Response)]/ResultCode");
  if (code) {
    bool ok = IsSuccess(code.text());
    if (!ok) {
      Xml::Node id = response_.selectSingleNode(L"//MethodResponse[not(ancestor::Response)]/Messages/Message[1]/@ID");
      if (id) lastMessage_ = id.text();
    }
    return ok;
  }
  Xml::Node responseCode = response_.selectSingleNode(L"//Response/ResultCode");
  if (!responseCode) RaiseUnreadable(L"the reply has no result code", 122);
  TraceCheckHeld("spResultCodeNode != NULL", kServerResponseParserSource, 122);
  if (responseCode.text() == L"Failed") {
    Xml::Node id = response_.selectSingleNode(L"//Response/Messages/Message[1]/@ID");
    if (id) {
      lastMessage_ = id.text();
      if (lastMessage_ == kServerIsBlocked) ReportBlockedServer();
    }
  }
  return false;
}

void CServerResponseParser::ReportBlockedServer() {
  // The server's text is shown whole, as every other server message the hub shows (ReportError).
  std::wstring why = SelectNodeText(response_, L"//Response/Messages/Message[1]/@Desc");
  std::wstring text = FormatResourceMessage(40048, {why});
  std::wstring caption = GetResourceText(40002);
  ScopedOwnerWindow owner(14473);
  CMessageBoxDlg box(0x10, 40048, text, caption, false);
  box.DoModal(owner.Hwnd());
}

bool CServerResponseParser::IsMethodOk(const Xml::Node& methodResponse, std::wstring* message) {
  // A null node is the caller's fault; a method reply without its result code is the server's.
  if (!methodResponse) AssertFailed(kServerResponseParserSource, 62, "methodResponse != NULL");
  Xml::Node code = methodResponse.selectSingleNode(L"ResultCode");
  if (!code) RaiseUnreadable(L"a method of the reply has no result code", 62);
  TraceCheckHeld("spResultCodeNode != NULL", kServerResponseParserSource, 62);
  bool ok = IsSuccess(code.text());
  if (!ok) {
    Xml::Node id = methodResponse.selectSingleNode(L"Messages/Message[1]/@ID");
    if (id) {
      lastMessage_ = id.text();
      if (message) *message = lastMessage_;
    }
  }
  return ok;
}

bool CServerResponseParser::AllMethodsOk() {
  Xml::NodeList methods = response_.selectNodes(L"//Response/MethodResponse");
  bool ok = methods.length() > 0;
  std::wstring list;
  for (const Xml::Node& method : methods) {
    std::wstring message;
    if (!IsMethodOk(method, &message)) {
      list += message + L"\n";
      ok = false;
    }
  }
  if (!ok) lastMessage_ = list;
  return ok;
}

std::wstring CServerResponseParser::GetNodeValue(const std::wstring& xpath) {
  Xml::Node node = response_.selectSingleNode(xpath);
  CheckReply(static_cast<bool>(node), "spNode != NULL", kServerResponseParserSource, 208,
             [&] { return L"the reply has no node \"" + xpath + L"\""; });
  return node.text();
}

std::wstring SelectNodeText(const Xml::Node& node, std::wstring_view xpath) {
  if (!node) return {};
  Xml::Node found = node.selectSingleNode(xpath);
  return found ? found.text() : std::wstring();
}

std::wstring CServerResponseParser::GetNodeValueOrEmpty(const Xml::Node& node, const std::wstring& xpath) {
  return SelectNodeText(node, xpath);
}

std::wstring CServerResponseParser::GetAttributeAt(const std::wstring& xpath, const std::wstring& attribute) {
  Xml::Node node = response_.selectSingleNode(xpath);
  CheckReply(static_cast<bool>(node), "spNode != NULL", kServerResponseParserSource, 225,
             [&] { return L"the reply has no node \"" + xpath + L"\""; });
  return GetAttribute(node, attribute);
}

std::wstring CServerResponseParser::GetAttribute(const Xml::Node& node, const std::wstring& attribute) {
  bool hasAttributes = node && node.nodeType() == Xml::NODE_ELEMENT;
  HubAssert(hasAttributes, "spAttributes != NULL", kServerResponseParserSource, 402);
  Xml::Node spTempNode = node.getAttributeNode(attribute);
  CheckReply(static_cast<bool>(spTempNode), "spTempNode", kServerResponseParserSource, 239,
             [&] { return MissingAttribute(node, attribute); });
  return spTempNode.text();
}

std::wstring CServerResponseParser::GetAttributeOrEmpty(const Xml::Node& node, const std::wstring& attribute) {
  bool hasAttributes = node && node.nodeType() == Xml::NODE_ELEMENT;
  HubAssert(hasAttributes, "spAttributes != NULL", kServerResponseParserSource, 402);
  Xml::Node attr = node.getAttributeNode(attribute);
  return attr ? attr.text() : std::wstring();
}

std::wstring CServerResponseParser::GetElementAttribute(const Xml::Node& node, const _bstr_t& attribute) {
  bool hasAttributes = node && node.nodeType() == Xml::NODE_ELEMENT;
  HubAssert(hasAttributes, "spAttributes != NULL", kServerResponseParserSource, 411);
  Xml::Node spNode = node.getAttributeNode(attribute.str());
  CheckReply(static_cast<bool>(spNode), "spNode != NULL", kServerResponseParserSource, 385,
             [&] { return MissingAttribute(node, attribute.str()); });
  return spNode.text();
}

std::wstring CServerResponseParser::GetElementAttributeOrEmpty(const Xml::Node& node, const _bstr_t& attribute) {
  bool hasAttributes = node && node.nodeType() == Xml::NODE_ELEMENT;
  HubAssert(hasAttributes, "spAttributes != NULL", kServerResponseParserSource, 411);
  Xml::Node attr = node.getAttributeNode(attribute.str());
  return attr ? attr.text() : std::wstring();
}

bool CServerResponseParser::HasNode(const std::wstring& xpath) {
  return static_cast<bool>(response_.selectSingleNode(xpath));
}

HRESULT CServerResponseParser::GetAttributeMap(const Xml::Node& node, std::map<std::wstring, std::wstring>& map,
                                               bool childElements) {
  map.clear();
  if (!node) return E_POINTER;
  if (childElements) {
    for (const Xml::Node& child : node.childNodes()) {
      if (child.nodeType() != Xml::NODE_ELEMENT) continue;
      map[child.nodeName()] = child.text();
    }
  } else {
    Xml::NamedNodeMap attributes = node.attributes();
    for (long i = 0; i < attributes.length(); ++i) {
      Xml::Node a = attributes.item(i);
      if (!a) return E_FAIL;
      map[a.nodeName()] = a.text();
    }
  }
  return S_OK;
}

}  // namespace hubrelay

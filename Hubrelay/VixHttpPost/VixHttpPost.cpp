/*
 * Posts XML requests and moves files through an HTTP adapter COM object, using one of two adapter
 * slots chosen by the process-wide http63 mode when a poster is made. A request is rebuilt as
 * "<Request>", then the session block, then the part from "<Method>" through "</Request>". It is
 * sent as a BSTR or, when the adapter offers IWininetPostBytes, as UTF-8 bytes whose reply a
 * ServerReply owns. A nonzero adapter status goes to RaiseServerError, which shows a masked box
 * and throws E_FAIL; the posts catch it and return the failed-post reply, while UploadFile and the
 * downloads return the HRESULT. Init must succeed before posting.
 */
#include "Hubrelay/VixHttpPost/VixHttpPost.h"

#include <atomic>
#include <limits>
#include <utility>

#include "Hubrelay/Utils/HubUtils.h"
#include "Hubrelay/Utils/MessageBoxDlg.h"
#include "Keelbase/DpOleVariant.h"
#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/RequestViewer.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"
#include "Shared/ClientWrappers.h"

namespace hubrelay {

namespace {

// Passed as the source name to HUBRELAY_ASSERT and RaiseServerError, together with a fixed line
// number.
constexpr const char* kVixHttpPostSource = "VixHttpPost";
// The server-error box is captioned with the program's own string 40002, not with the installed
// message table's text of that id (which may be missing or worded otherwise).
constexpr const wchar_t* kServerErrorCaption = L"Server Error!";

// AddSessionBlock, JoinRequestParts and RequestBytes cut and rebuild requests by these tags, using
// a literal, case-sensitive search.
constexpr std::wstring_view kRequestOpen = L"<Request>";
constexpr std::wstring_view kRequestClose = L"</Request>";
constexpr std::wstring_view kMethodOpen = L"<Method>";

// Each CVixHttpPost constructor reads this once, so a later mode change leaves existing posters on
// the adapter they were made with.
std::atomic<bool> g_http63{false};

// Raises a failing HRESULT of an adapter call as an error exception.
void CheckAdapterCall(HRESULT hr) {
  // Each caller in this file calls it inside a try that turns the _com_error into a failed reply
  // or an HRESULT.
  if (FAILED(hr)) _com_issue_error(hr);
}

// An owned BSTR for an [in] argument.
struct InBstr {
  // The BSTR is freed when the temporary dies at the end of the full expression, so it stays valid
  // for the whole adapter call it is passed to.
  explicit InBstr(const std::wstring& s) : b(SysAllocString(std::wstring_view(s))) {}
  ~InBstr() { SysFreeString(b); }
  InBstr(const InBstr&) = delete;
  InBstr& operator=(const InBstr&) = delete;
  operator BSTR() const { return b; }
  BSTR b;
};

// Decimal value of the leading digits; 0 when there are none.
LONG PortOf(const std::wstring& text) {
  LONG value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    if (value > 100000000) break;  // far beyond any port; stop before overflowing
    // For "8080/x" the value runs 8, 80, 808, 8080 and then stops at '/'; "abc" gives 0.
    value = value * 10 + (c - L'0');
  }
  return value;
}

// Log text is handed to the narrow-string logger as UTF-8.
std::string Narrow(std::wstring_view text) { return WideToUtf8(text); }

// The request debug window: caption, system menu, sizing border, clipping its children; its text is
// a visible multi-line edit child with a vertical scroll bar.
constexpr wchar_t kDebugWindowTitle[] = L"IAddin2XML XML Data";
constexpr DWORD kDebugWindowStyle = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
constexpr DWORD kDebugTextStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE;

// The request with its session block put in, as AddSessionBlock puts it, written straight into
// UTF-8 bytes (VT_ARRAY | VT_UI1); VT_EMPTY when the request has no "<Method>" or no "</Request>"
// after it, or when memory runs out.
_variant_t RequestBytes(std::wstring_view request, std::wstring_view sessionBlock) {
  _variant_t out;
  const std::size_t method = request.find(kMethodOpen);
  // Both tags are required, and "</Request>" is searched for only after "<Method>"; otherwise the
  // empty variant tells the caller nothing was built.
  if (method == std::wstring_view::npos) return out;
  const std::size_t close = request.find(kRequestClose, method);
  if (close == std::wstring_view::npos) return out;
  // Everything before "<Method>", including any session block already there, and everything after
  // the first following "</Request>" is dropped. For example,
  // "<Request><S/><Method>m</Method></Request>" with the block "<T/>" becomes
  // "<Request><T/><Method>m</Method></Request>".
  const std::wstring_view parts[] = {kRequestOpen, sessionBlock,
                                     request.substr(method, close + kRequestClose.size() - method)};
  std::size_t size = 0;
  // The exact UTF-8 length is summed first, so the array is allocated once and each part is
  // written in place.
  for (std::wstring_view part : parts) size += WideUtf8Length(part);
  // A total above ULONG's range cannot be a SAFEARRAY element count.
  if (size > std::numeric_limits<ULONG>::max()) return out;
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (!bytes) return out;
  char* at = static_cast<char*>(bytes->pvData);
  for (std::wstring_view part : parts) {
    WideToUtf8(part, at);
    at += WideUtf8Length(part);
  }
  // The variant takes the array only once it is filled, so every early return leaves an empty
  // variant.
  out.vt = VT_ARRAY | VT_UI1;
  out.parray = bytes;
  return out;
}

}  // namespace

// ---- Replies ------------------------------------------------------------------------------------------

ServerReply::ServerReply(std::string_view utf8) : own_(utf8) {}

ServerReply ServerReply::Take(VARIANT& bytes) {
  ServerReply reply;
  // Only a non-null, one-dimensional byte array is taken. The variant is then left VT_EMPTY, so
  // the VariantClear below does not destroy the array.
  if (bytes.vt == (VT_ARRAY | VT_UI1) && bytes.parray && SafeArrayGetDim(bytes.parray) == 1) {
    reply.array_ = bytes.parray;
    bytes.parray = nullptr;
    bytes.vt = VT_EMPTY;
  }
  // Any other content, such as a text or an array of another shape, is freed here, and the reply
  // gets none of it.
  VariantClear(&bytes);
  return reply;
}

// The moved-from reply keeps no array, so only one destructor destroys it.
ServerReply::ServerReply(ServerReply&& other) noexcept
    : array_(std::exchange(other.array_, nullptr)), own_(std::move(other.own_)) {}

ServerReply& ServerReply::operator=(ServerReply&& other) noexcept {
  if (this != &other) {
    // The array held so far is destroyed before the other's is taken; a self-move does nothing.
    if (array_) SafeArrayDestroy(array_);
    array_ = std::exchange(other.array_, nullptr);
    own_ = std::move(other.own_);
  }
  return *this;
}

ServerReply::~ServerReply() {
  if (array_) SafeArrayDestroy(array_);
}

std::string_view ServerReply::Utf8() const {
  if (!array_) return own_;
  // This is a view straight into the array's bytes, with no copy, valid only while this reply
  // lives and holds the array; its length is the single dimension's element count.
  return std::string_view(static_cast<const char*>(array_->pvData), array_->rgsabound[0].cElements);
}

std::wstring ServerReply::Text() const { return Utf8ToWide(Utf8()); }

BSTR ServerReply::TextAsBstr() const { return SysAllocStringFromUtf8(Utf8()); }

namespace {
std::string_view FailedPostBytes() {
  // Built once on first use and kept for the process, so failed PostReply calls reuse the same
  // UTF-8 conversion.
  static const std::string bytes = WideToUtf8(CVixHttpPost::kFailedPostReply);
  return bytes;
}
}  // namespace

// Only posters made after this call use the new mode.
void SetHttp63AdapterMode(bool http63) { g_http63 = http63; }
bool IsHttp63AdapterMode() { return g_http63; }

// ---- Envelope ------------------------------------------------------------------------------------------

HRESULT AddSessionBlock(std::wstring_view request, std::wstring_view sessionBlock, std::wstring* result) {
  if (result == nullptr) return E_POINTER;
  std::size_t method = request.find(kMethodOpen);
  // This is the same rebuild as RequestBytes, done as a wide string; on E_INVALIDARG, *result is
  // left untouched.
  if (method == std::wstring_view::npos) return E_INVALIDARG;
  std::size_t close = request.find(kRequestClose, method);
  if (close == std::wstring_view::npos) return E_INVALIDARG;
  std::wstring out;
  out.reserve(kRequestOpen.size() + sessionBlock.size() + close + kRequestClose.size() - method);
  out.append(kRequestOpen).append(sessionBlock).append(request.substr(method, close + kRequestClose.size() - method));
  *result = std::move(out);
  return S_OK;
}

HRESULT JoinRequestParts(std::wstring_view first, std::wstring_view second, std::wstring* result) {
  if (result == nullptr) return E_POINTER;
  // The first part is cut before its first "</Request>" and the second is taken from its first
  // "<Method>". So "<Request><A/></Request>" and "<Request><Method>m</Method></Request>" join as
  // "<Request><A/><Method>m</Method></Request>".
  std::size_t close = first.find(kRequestClose);
  std::size_t method = second.find(kMethodOpen);
  if (close == std::wstring_view::npos || method == std::wstring_view::npos) return E_INVALIDARG;
  std::wstring out(first.substr(0, close));
  out.append(second.substr(method));
  *result = std::move(out);
  return S_OK;
}

void ReplaceAll(std::wstring& text, std::wstring_view what, std::wstring_view by) {
  if (what.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(what, pos)) != std::wstring::npos) {
    text.replace(pos, what.size(), by);
    // The search resumes after the inserted text, so a replacement that contains `what` is not
    // replaced again; an empty `what` returns at once because it would match everywhere.
    pos += by.size();
  }
}

// ---- Connection information --------------------------------------------------------------------------------

HRESULT GetConnectionInfo(std::wstring* server, std::wstring* portText, std::wstring* connectionInfo) {
  // Every output given is cleared first, so on any failure, or when not connected, the caller sees
  // empty strings.
  if (server) server->clear();
  if (portText) portText->clear();
  if (connectionInfo) connectionInfo->clear();
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(L"vixconn2.IConnect", &clsid);
  if (FAILED(hr)) return hr;
  ComPtr<IDispatch> disp;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(&disp));
  if (FAILED(hr)) return hr;
  try {
    IConnect connect(disp.get());
    VARIANT_BOOL connected = VARIANT_FALSE;
    connect.IsConnected(_bstr_t(L"QK"), &connected);
    // The connection named "QK" is asked first, then the one with the empty name; if neither is
    // connected, the call succeeds with nothing filled in.
    if (connected != VARIANT_TRUE) connect.IsConnected(_bstr_t(L""), &connected);
    if (connected != VARIANT_TRUE) return S_OK;
    _bstr_t info = connect.ConnectInfo(_bstr_t(L"QK"));
    if (connectionInfo) *connectionInfo = info.str();
    _variant_t details = connect.ConfigDetails();
    // ConfigDetails is read as a two-dimensional table of name and value rows, with the name in
    // the first column and the value in the next, indexed from the table's own lower bounds.
    CDpOleVariant2Dim table(&details);
    const long rows = table.GetNumElements(true);
    const long firstRow = table.GetLowerBound(true), firstColumn = table.GetLowerBound(false);
    for (long r = 0; r < rows; ++r) {
      // The false argument makes each _bstr_t attach to the returned BSTR and free it at the end
      // of the iteration.
      _bstr_t name(table.GetString(firstRow + r, firstColumn, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA), false);
      _bstr_t value(table.GetString(firstRow + r, firstColumn + 1, FIELD_TYPE_STRING, LOCALE_TYPE_ENGLISH_USA), false);
      // Only ServerName and PortNumber are taken; a later row with the same name overwrites an
      // earlier one.
      if (name == L"ServerName" && server) *server = value.str();
      else if (name == L"PortNumber" && portText) *portText = value.str();
    }
  } catch (const _com_error& e) {
    // A failing wrapper call ends here with its HRESULT, and outputs filled before it keep their
    // values.
    return e.Error();
  }
  return S_OK;
}

// ---- Server errors ---------------------------------------------------------------------------------------

void RaiseServerError(std::wstring_view text, const char* sourceFile, int line) {
  // A null source is treated as an empty path.
  std::string file = FileNameFromPath(sourceFile ? sourceFile : "");
  LogMessage("\tServer Error, File:%s, line:%d", file.c_str(), line);
  // Session blocks are masked and the text is bounded by BoundText before it reaches the box or
  // the log.
  std::wstring shown = BoundText(MaskSessionBlocks(text));
  // The server error ends its caller with its COM error whatever becomes of the box: a box that
  // cannot be shown (nobody there to answer it) does not turn the failure into another kind of
  // exception, which the caller would take for a fault of its own.
  try {
    MessageBox(GetOwnerWindow(), shown, kServerErrorCaption, MB_OK | MB_TASKMODAL | MB_SETFOREGROUND);
  } catch (...) {
    LogMessage("\tThe server error's box could not be shown");
  }
  LogMessage("\tServer Error, File:%s, line:%d\n%s", file.c_str(), line, Narrow(shown).c_str());
  // Reached whether or not the box was shown, so this function never returns normally; callers'
  // catch blocks receive E_FAIL.
  _com_issue_error(E_FAIL);
}

// ---- The poster --------------------------------------------------------------------------------------------

CVixHttpPost::CVixHttpPost() : http63_(IsHttp63AdapterMode()) { CreateAdapter(); }

CVixHttpPost::~CVixHttpPost() {
  // The debug window is destroyed only if it still exists, since the user may already have closed
  // it.
  if (debugWindow_ != 0 && IsWindow(debugWindow_)) DestroyWindow(debugWindow_);
  FreeLastError();
}

HRESULT CVixHttpPost::CreateAdapter() {
  ComPtr<IWininetPost> adapter;
  HRESULT hr = CoCreateInstance(CLSID_WininetPost, nullptr, CLSCTX_ALL, IWininetPost::kIid,
                                reinterpret_cast<void**>(&adapter));
  if (FAILED(hr)) adapter = nullptr;
  // The new adapter goes only into the slot for this poster's mode; a failed creation leaves that
  // slot null, which later calls check for before use.
  if (http63_) http63Adapter_ = adapter;
  else adapter_ = adapter;
  // A freshly made adapter needs Init again before posting.
  initialised_ = false;
  return hr;
}

void CVixHttpPost::FreeLastError() {
  SysFreeString(lastError_);
  lastError_ = nullptr;
}

HRESULT CVixHttpPost::Init(const std::wstring& server, const std::wstring& portText, const std::wstring& requestPath,
                           const std::wstring& fileTransferPath) {
  server_ = server;
  portText_ = portText;
  requestPath_ = requestPath;
  fileTransferPath_ = fileTransferPath;
  if (!portText_.empty()) {
    // The port text is parsed for its leading digits; an empty text falls back to port 8080, with
    // kDefaultPort as its text.
    portNumber_ = PortOf(portText_);
  } else {
    portNumber_ = 8080;
    portText_ = kDefaultPort;
  }
  initialised_ = false;
  HRESULT hr = S_OK;
  // Only the standard adapter is initialised here; the http63 adapter is given server, port and
  // path on every call, so it only has to exist.
  if (!http63_) {
    hr = adapter_ ? adapter_->Init(InBstr(server_), portNumber_, InBstr(requestPath_), 2) : E_POINTER;
  } else if (!http63Adapter_) {
    hr = E_POINTER;
  }
  if (FAILED(hr)) {
    LogMessage("CVixHttpPost::Init: the HTTP adapter failed (0x%08X)", static_cast<unsigned>(hr));
    MessageBox(GetOwnerWindow(), L"Failed to init MorvHttpAdapter.dll, please check for dll version.",
               L"Wrenlox Setup Error", MB_OK | MB_ICONERROR);
    return hr;
  }
  // Set only on success, and PostDataAsBstr and PostReply assert it.
  initialised_ = true;
  return S_OK;
}

std::wstring CVixHttpPost::PostData(const std::wstring& request, const std::wstring& sessionBlock) {
  const _bstr_t reply = PostDataAsBstr(request, sessionBlock);
  // The length is taken from the _bstr_t, so the reply is copied in full up to that length.
  return std::wstring(static_cast<const wchar_t*>(reply), reply.length());
}

_bstr_t CVixHttpPost::PostDataAsBstr(const std::wstring& request, const std::wstring& sessionBlock) {
  HUBRELAY_ASSERT(initialised_, kVixHttpPostSource, 159);
  FreeLastError();
  RememberSessionBlock(sessionBlock);
  std::wstring full;
  // A request without both tags sends nothing and returns the failed-post reply.
  if (FAILED(AddSessionBlock(request, sessionBlock, &full))) {
    LogMessage("CVixHttpPost::PostData: the request has no <Method> or no </Request>; nothing is sent");
    return _bstr_t(kFailedPostReply);
  }
  _bstr_t reply;
  try {
    LONG status = 0;
    BSTR replyText = nullptr;
    if (!http63_) {
      if (!adapter_) _com_issue_error(E_POINTER);
      // The adapter is re-initialised with the request path before each post, because UploadFile
      // and Download initialise the same adapter with the file transfer path; PostData overwrites
      // the status that Init returns.
      status = adapter_->Init(InBstr(server_), portNumber_, InBstr(requestPath_), 2);
      // When that file exists, the full request is shown in the debug window before it is sent.
      if (PathFileExists(std::wstring_view(L"C:/debug.txt"))) ShowInDebugWindow(full);
      CheckAdapterCall(adapter_->PostData(InBstr(full), 0, &status, &lastError_, &replyText));
    } else {
      if (!http63Adapter_) _com_issue_error(E_POINTER);
      if (PathFileExists(std::wstring_view(L"C:/debug.txt"))) ShowInDebugWindow(full);
      CheckAdapterCall(http63Adapter_->post(InBstr(server_), portNumber_, InBstr(requestPath_), InBstr(full), &status,
                                 &lastError_, &replyText));
    }
    // The false argument attaches the returned BSTR so it is freed with `reply`; a null reply
    // becomes an empty string.
    reply = _bstr_t(replyText ? replyText : SysAllocString(std::wstring_view()), false);
    // RaiseFailedPost throws E_FAIL, which is caught just below, so a server error yields
    // kFailedPostReply after its box, with lastError_ holding the masked text.
    if (status != 0) RaiseFailedPost(sessionBlock);
  } catch (const _com_error&) {
    reply = _bstr_t(kFailedPostReply);
  }
  return reply;
}

ServerReply CVixHttpPost::PostReply(std::wstring_view request, const std::wstring& sessionBlock) {
  // Only an adapter that also answers IWininetPostBytes takes the byte path; otherwise the text
  // post is used and its reply is converted to UTF-8.
  IWininetPost* adapter = http63_ ? http63Adapter_.get() : adapter_.get();
  ComPtr<IWininetPostBytes> bytes;
  if (adapter) adapter->QueryInterface(IWininetPostBytes::kIid, reinterpret_cast<void**>(bytes.put()));
  if (!bytes) {
    // An adapter that hands replies over as texts only.
    const _bstr_t reply = PostDataAsBstr(std::wstring(request), sessionBlock);
    return ServerReply(WideToUtf8(std::wstring_view(reply, reply.length())));
  }
  HUBRELAY_ASSERT(initialised_, kVixHttpPostSource, 159);
  FreeLastError();
  RememberSessionBlock(sessionBlock);
  // The request is built straight into UTF-8 bytes, without the wide copy that AddSessionBlock
  // makes.
  _variant_t body = RequestBytes(request, sessionBlock);
  if (body.vt == VT_EMPTY) {
    LogMessage("CVixHttpPost::PostData: the request has no <Method> or no </Request>; nothing is sent");
    return ServerReply(FailedPostBytes());
  }
  try {
    // The wide text is built only for the debug window.
    if (PathFileExists(std::wstring_view(L"C:/debug.txt"))) {
      std::wstring full;
      AddSessionBlock(request, sessionBlock, &full);
      ShowInDebugWindow(full);
    }
    LONG status = 0;
    VARIANT replyBytes;
    VariantInit(&replyBytes);
    CheckAdapterCall(bytes->PostBytes(InBstr(server_), portNumber_, InBstr(requestPath_), &body, &status, &lastError_,
                                      &replyBytes));
    // Take moves the reply's array into the ServerReply and leaves replyBytes empty.
    ServerReply reply = ServerReply::Take(replyBytes);
    // The request is not held past its post.
    body.Clear();
    // If RaiseFailedPost throws, `reply` is destroyed with its array, and the failed-post bytes
    // are returned instead.
    if (status != 0) RaiseFailedPost(sessionBlock);
    return reply;
  } catch (const _com_error&) {
    return ServerReply(FailedPostBytes());
  }
}

void CVixHttpPost::RaiseFailedPost(const std::wstring& sessionBlock) {
  // A server may quote the login it was sent in its explanation: the login is hidden before the
  // text is kept, shown or traced.
  // A text that quotes it XML-escaped is masked alike.
  std::wstring error = BstrToWstring(lastError_);
  // The error is replaced only when masking changed the text, so an unchanged error keeps its
  // BSTR.
  std::wstring masked = MaskQuotedSessionBlock(error, sessionBlock);
  if (masked != error) {
    error = std::move(masked);
    FreeLastError();
    lastError_ = SysAllocString(std::wstring_view(error));
  }
  RaiseServerError(error, kVixHttpPostSource, 278);
}

void CVixHttpPost::ShowInDebugWindow(const std::wstring& fullRequest) {
  // The login travels in the session block: it is never shown. The text is kept even when the
  // window cannot be made.
  debugText_ = ui::IndentForViewer(MaskSessionBlocks(fullRequest));
  // The masked text is stored first, so it is kept even when no window can be made.
  if (!IsWindow(debugWindow_)) {
    // A top-level window on the upper left quarter of the screen (half the desktop's rectangle),
    // shown and focused when it is made; a window closed by the user is made again.
    debugEdit_ = 0;
    ui::OpenRequestViewer(kDebugWindowTitle, 0, 0, GetSystemMetrics(SM_CXSCREEN) / 2,
                          GetSystemMetrics(SM_CYSCREEN) / 2, kDebugWindowStyle, debugWindow_);
    // With no window, the text stays in debugText_ and nothing is shown.
    if (debugWindow_ == 0) return;
  }
  // The text goes into an edit control that fills the window's client area, made once.
  ui::ShowTextInViewer(debugWindow_, debugText_, kDebugTextStyle, debugEdit_);
}

HRESULT CVixHttpPost::UploadFile(const std::wstring& localPath, const std::wstring& remotePath) {
  FreeLastError();
  try {
    // Only the standard adapter is used here, initialised with the file transfer path.
    if (!adapter_) _com_issue_error(E_POINTER);
    LONG status = adapter_->Init(InBstr(server_), portNumber_, InBstr(fileTransferPath_), 2);
    BSTR result = nullptr;
    CheckAdapterCall(adapter_->UploadFile(InBstr(remotePath), InBstr(localPath), &status, &lastError_, &result));
    SysFreeString(result);
    // RaiseServerError throws E_FAIL, which the catch below returns.
    if (status != 0) RaiseServerError(BstrToWstring(lastError_), kVixHttpPostSource, 366);
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

HRESULT CVixHttpPost::UploadFileToSite(const std::wstring& localPath, const std::wstring& remotePath,
                                       const std::wstring& server, const std::wstring& portText) {
  FreeLastError();
  try {
    if (!http63Adapter_) _com_issue_error(E_POINTER);
    LONG port = portText.empty() ? 8080 : PortOf(portText);
    LONG status = 0;
    VARIANT_BOOL done = VARIANT_FALSE;
    CheckAdapterCall(http63Adapter_->upload(InBstr(server), port, InBstr(fileTransferPath_), InBstr(remotePath),
                                 InBstr(localPath), VARIANT_TRUE, &status, &lastError_, &done));
    // An upload reported as not done with a zero status counts as status 1.
    if (done != VARIANT_TRUE && status == 0) status = 1;
    if (status != 0) {
      LogMessage("UploadFileToSite Error : %s",
                 Narrow(BoundText(MaskSessionBlocks(BstrToWstring(lastError_)))).c_str());
    }
    // The adapter status itself is returned as the HRESULT, so 0 gives S_OK; a failure is only
    // logged, masked, with no box.
    return status;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

HRESULT CVixHttpPost::DownloadFile(const std::wstring& localPath, const std::wstring& remotePath, bool* done) {
  // The standard path uses the stored server and port, with the adapter's Init.
  return Download(localPath, remotePath, done, false, server_, portNumber_);
}

HRESULT CVixHttpPost::DownloadFileFromSite(const std::wstring& localPath, const std::wstring& remotePath, bool* done,
                                           const std::wstring& server, const std::wstring& portText) {
  // Uses the same port rule as Init: an empty text gives 8080, otherwise the leading digits are
  // used.
  return Download(localPath, remotePath, done, true, server, portText.empty() ? 8080 : PortOf(portText));
}

LONG CVixHttpPost::AskOverwrite(const std::wstring& localPath) {
  // The prompt is message 40056 with the local path, also kept as lastError_; its caption is
  // message 40057, and the box shows "#40056".
  std::wstring text = FormatResourceMessage(40056, {localPath});
  FreeLastError();
  lastError_ = SysAllocString(std::wstring_view(text));
  std::wstring caption = GetResourceText(40057);
  int result;
  {
    ScopedOwnerWindow owner(14473);
    // Type 0x27 offers Yes, No, Cancel, Yes to All and No to All, with the question icon.
    CMessageBoxDlg box(0x27, 40056, text, caption, false);
    result = box.DoModal(owner.Hwnd());
  }
  // Box end codes become the answer values that Download acts on or passes back to the adapter: 5
  // for Yes, 4 for No, 1 for Cancel, 6 for Yes to All, 2 for No to All, and 0 for any other end.
  switch (result) {
    case 6: return 5;   // Yes
    case 7: return 4;   // No
    case 2: return 1;   // Cancel
    case 4: return 6;   // Yes to All
    case 5: return 2;   // No to All
    default: return 0;
  }
}

HRESULT CVixHttpPost::Download(const std::wstring& localPath, const std::wstring& remotePath, bool* done,
                               bool http63, const std::wstring& server, LONG port) {
  bool fetched = false;
  // done starts out false, so every early return reports nothing fetched.
  if (done) *done = false;
  FreeLastError();
  LONG status = 0;
  try {
    IWininetPost* adapter = http63 ? http63Adapter_.get() : adapter_.get();
    if (adapter == nullptr) _com_issue_error(E_POINTER);
    // Each attempt clears the last error and sets status by reference; the standard adapter gets
    // the answer value, while the http63 one gets only an overwrite flag.
    auto attempt = [&](LONG answer, bool overwrite) {
      FreeLastError();
      if (!http63) {
        BSTR result = nullptr;
        CheckAdapterCall(adapter->DownloadFile(InBstr(remotePath), InBstr(localPath), answer, &status, &lastError_, &result));
        SysFreeString(result);
      } else {
        VARIANT_BOOL got = VARIANT_FALSE;
        CheckAdapterCall(adapter->download(InBstr(server), port, InBstr(fileTransferPath_), InBstr(remotePath),
                                InBstr(localPath), overwrite ? VARIANT_TRUE : VARIANT_FALSE, &status, &lastError_,
                                &got));
        // A download reported as not done with status 0 counts as failure 1, as in
        // UploadFileToSite.
        if (got != VARIANT_TRUE && status == 0) status = 1;
      }
      if (status == 0) fetched = true;
    };

    // The first attempt overwrites the status that Init returns.
    if (!http63) status = adapter->Init(InBstr(server_), portNumber_, InBstr(fileTransferPath_), 2);
    // The first try passes the remembered answer to the standard adapter and never overwrites on
    // the http63 path.
    attempt(overwriteAnswer_, false);
    // Any failure other than an existing file raises the server error, and its E_FAIL is returned
    // from the catch.
    if (status != 0 && status != kStatusFileExists) {
      RaiseServerError(BstrToWstring(lastError_), kVixHttpPostSource, http63 ? 429 : 595);
    }
    if (status == kStatusFileExists) {
      LONG answer;
      if (!http63 && overwriteAnswer_ != 0) {
        // The adapter had the remembered answer already: after "No to All" it kept the file, which
        // the user chose to skip (not a failure).
        if (overwriteAnswer_ == 2) status = 0;
        if (done) *done = false;
        // With a remembered answer other than 2, the file-exists status is returned as it is,
        // without asking.
        return status;
      }
      // On the http63 path, the remembered answer is reused instead of asking again.
      if (http63 && overwriteAnswer_ != 0) {
        answer = overwriteAnswer_;
      } else {
        answer = AskOverwrite(localPath);
      }
      status = 0;
      // For example, Yes to All gives 6: the file is fetched with overwrite and 7 is remembered,
      // so later standard downloads pass 7 up front and later http63 downloads overwrite without
      // asking. Yes gives 5 and remembers nothing.
      if (answer == 5 || answer == 6 || answer == 7) {
        attempt(answer, true);
        if (answer == 6 || answer == 7) overwriteAnswer_ = 7;
      } else {
        // No (4) skips this file with status 0, Cancel (1) returns status 1, and No to All (2) is
        // remembered so that later existing files are skipped.
        fetched = false;
        if (answer == 1) status = 1;
        else if (answer == 2) overwriteAnswer_ = 2;
      }
    }
  } catch (const _com_error& e) {
    return e.Error();
  }
  // done is true only when an attempt ended with status 0.
  if (done) *done = fetched;
  return status;
}

}  // namespace hubrelay

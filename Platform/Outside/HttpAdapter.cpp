/*
 * Implements the adapter's two call layouts and its byte-level post on top of the HttpTransfer
 * core. Each public member first checks its out pointers. It then takes the target, either the one
 * Init stored (default layout) or the call's own arguments (Http63 layout), and hands it to the
 * private Post, Upload or Download helper. Those helpers refuse an empty or malformed server name,
 * a bad port or an unmappable local path before a URL is built, so nothing is sent for them. The
 * outcome then goes through Report into the caller's in-out status and error text, and the call
 * itself answers S_OK.
 */
#include "Platform/Outside/HttpAdapter.h"

#include <cstring>
#include <limits>

#include "Platform/OleAuto/Bstr.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/OleAuto/Variant.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Path.h"

namespace {

// Dispatch ids 1 to 7 follow the interface's order. InOut marks argument positions, counted from
// zero, whose by-reference values a late-bound caller gets back. For PostData these are 2 and 3,
// the status and error text after request and flags. Bool marks the VARIANT_BOOL positions of
// upload and download, including the done flag at 8.
constexpr DispMember kWininetPostMembers[] = {
    DispMethod<&IWininetPost::Init>(L"Init", 1),
    DispMethod<&IWininetPost::PostData>(L"PostData", 2).InOut(2).InOut(3),
    DispMethod<&IWininetPost::UploadFile>(L"UploadFile", 3).InOut(2).InOut(3),
    DispMethod<&IWininetPost::DownloadFile>(L"DownloadFile", 4).InOut(3).InOut(4),
    DispMethod<&IWininetPost::post>(L"post", 5).InOut(4).InOut(5),
    DispMethod<&IWininetPost::upload>(L"upload", 6).Bool(5).InOut(6).InOut(7).Bool(8),
    DispMethod<&IWininetPost::download>(L"download", 7).Bool(5).InOut(6).InOut(7).Bool(8),
};
constexpr DispatchTable kWininetPostTable(IWininetPost::kIid, kWininetPostMembers);

std::wstring AdapterText(BSTR s) { return BstrToWstring(s); }

// Hands the outcome to the caller's in-out status and error text (the old text is freed).
void Report(const outside::HttpOutcome& outcome, LONG* status, BSTR* errorText) {
  *status = outcome.status;
  // The caller's previous text is freed first, so a stale text passed in is not leaked. On success
  // the text becomes null, not an empty string, which the tests check through errorIsNull.
  SysFreeString(*errorText);
  *errorText = outcome.ok() ? nullptr : SysAllocString(Utf8ToWide(outcome.error));
}

// Accepts 1 to 65535 only: 0, negatives and 65536 all fail.
bool ValidPort(LONG port) { return port > 0 && port <= 65535; }

// The server name as a message shows it: cut, and with control characters as '?'.
std::string Shown(const std::wstring& server) {
  // The cut counts wide characters before conversion. For example, a 250-character name shows as
  // its first 200 characters followed by "...".
  std::string text = WideToUtf8(server.size() > 200 ? server.substr(0, 200) + L"..." : server);
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

// A target the adapter refuses before anything is sent: no server name, one that could carry its
// own port, path or query into the URL, or a bad port.
bool ValidTarget(const std::wstring& server, LONG port) {
  // IsValidServerName receives the UTF-8 form, the same text that MakeUrl later gets.
  return !server.empty() && ValidPort(port) && outside::HttpTransfer::IsValidServerName(WideToUtf8(server));
}

// Called only after ValidTarget failed, and its checks run in a fixed order, so the first failure
// chooses the message. An empty name with port 0 reports the missing name; the port is named only
// when the name itself passes. Every refusal carries kHttpBadArgument.
outside::HttpOutcome BadTarget(const std::wstring& server, LONG port) {
  if (server.empty()) return {outside::kHttpBadArgument, "No server name given"};
  if (!outside::HttpTransfer::IsValidServerName(WideToUtf8(server)))
    return {outside::kHttpBadArgument, "The server name '" + Shown(server) +
                                           "' is not a host name, an IPv4 address or a bracketed IPv6 address"};
  return {outside::kHttpBadArgument, "Invalid port " + std::to_string(port) + " for the server '" + Shown(server) + "'"};
}

// The native file a local path names; empty when the platform cannot map it.
std::filesystem::path LocalFile(BSTR localPath) {
  // ResolvePath maps Windows-style paths such as "C:\Work\a.prt" through the platform's drive
  // mapping. An empty result means there is no mapping, and the callers turn that into
  // BadLocalPath.
  std::wstring resolved = ResolvePath(AdapterText(localPath));
  if (resolved.empty()) return {};
  return std::filesystem::path(WideToUtf8(resolved));
}

outside::HttpOutcome BadLocalPath(BSTR localPath) {
  // The message quotes the path as the caller wrote it, not the resolved native path.
  return {outside::kHttpBadArgument, "The local path '" + WideToUtf8(AdapterText(localPath)) + "' is not supported"};
}

}  // namespace

const DispatchTable& DispatchTableFor(IWininetPost*) { return kWininetPostTable; }

outside::HttpOutcome HttpAdapter::Post(const std::wstring& server, LONG port, const std::wstring& path,
                                       BSTR request, BSTR* reply) {
  // The target is checked before anything else, so a bad target is reported even when the request
  // is null.
  if (!ValidTarget(server, port)) return BadTarget(server, port);
  std::string body;
  std::string url = outside::HttpTransfer::MakeUrl(WideToUtf8(server), port, WideToUtf8(path));
  // A null request BSTR is sent as an empty body, since SysStringLen gives 0 for null. The length
  // comes from the BSTR, not a terminator.
  outside::HttpOutcome outcome =
      transfer_.Post(url, WideToUtf8(std::wstring_view(request ? request : L"", SysStringLen(request))), body);
  // The reply's bytes go straight into the BSTR (a large reply is not built twice).
  *reply = SysAllocStringFromUtf8(body);
  // The reply is filled whatever the outcome, so a failed post still hands back the body that
  // came. On a refused target the early return leaves *reply untouched, and PostData and post
  // cover that case.
  return outcome;
}

outside::HttpOutcome HttpAdapter::Upload(const std::wstring& server, LONG port, const std::wstring& path,
                                         BSTR remotePath, BSTR localPath) {
  if (!ValidTarget(server, port)) return BadTarget(server, port);
  std::filesystem::path local = LocalFile(localPath);
  // The target is checked before the local path, so with a malformed server name the target
  // message wins even when the local path cannot be mapped.
  if (local.empty()) return BadLocalPath(localPath);
  std::string url = outside::HttpTransfer::MakeUrl(WideToUtf8(server), port, WideToUtf8(path));
  return transfer_.Upload(url, WideToUtf8(AdapterText(remotePath)), local);
}

outside::HttpOutcome HttpAdapter::Download(const std::wstring& server, LONG port, const std::wstring& path,
                                           BSTR remotePath, BSTR localPath, bool overwrite) {
  if (!ValidTarget(server, port)) return BadTarget(server, port);
  std::filesystem::path local = LocalFile(localPath);
  if (local.empty()) return BadLocalPath(localPath);
  std::string url = outside::HttpTransfer::MakeUrl(WideToUtf8(server), port, WideToUtf8(path));
  return transfer_.Download(url, WideToUtf8(AdapterText(remotePath)), local, overwrite);
}

// Stores copies of the target without checking it and marks the adapter initialised; a later Init
// replaces the stored target. The mode argument is ignored.
HRESULT HttpAdapter::Init(BSTR server, LONG port, BSTR path, LONG) {
  // The target is checked when it is used, so that a bad one reaches the caller as a status with
  // a text rather than as a failed Init.
  server_ = AdapterText(server);
  port_ = port;
  path_ = AdapterText(path);
  initialised_ = true;
  return S_OK;
}

namespace {
// Reported by the default-layout calls made before any Init, as status kHttpBadArgument with this
// text; nothing is sent.
const outside::HttpOutcome kNotInitialised{outside::kHttpBadArgument,
                                           "The HTTP adapter was not initialised (Init was not called)"};
}

// The request may be null and is then sent as an empty body; status, errorText and reply may not
// be null.
HRESULT HttpAdapter::PostData(BSTR request, LONG, LONG* status, BSTR* errorText, BSTR* reply) {
  if (!status || !errorText || !reply) return E_POINTER;
  *reply = nullptr;
  // *reply was nulled first so that the check below can tell whether Post set it. Post does not
  // set it for kNotInitialised or for a refused target.
  outside::HttpOutcome outcome = initialised_ ? Post(server_, port_, path_, request, reply) : kNotInitialised;
  // The client always receives a BSTR, which is empty when nothing came back.
  if (!*reply) *reply = SysAllocString(std::wstring_view());
  Report(outcome, status, errorText);
  return S_OK;
}

// The result BSTR is always empty; the outcome lives only in *status and *errorText.
HRESULT HttpAdapter::UploadFile(BSTR remotePath, BSTR localPath, LONG* status, BSTR* errorText, BSTR* result) {
  if (!status || !errorText || !result) return E_POINTER;
  Report(initialised_ ? Upload(server_, port_, path_, remotePath, localPath) : kNotInitialised, status, errorText);
  *result = SysAllocString(std::wstring_view());
  return S_OK;
}

HRESULT HttpAdapter::DownloadFile(BSTR remotePath, BSTR localPath, LONG overwriteAnswer, LONG* status,
                                  BSTR* errorText, BSTR* result) {
  if (!status || !errorText || !result) return E_POINTER;
  // The answer becomes a yes-or-no leave to overwrite. In the tests, only answers 5, 6 and 7 give
  // that leave.
  bool overwrite = outside::AnswerAllowsOverwrite(overwriteAnswer);
  Report(initialised_ ? Download(server_, port_, path_, remotePath, localPath, overwrite) : kNotInitialised, status,
         errorText);
  *result = SysAllocString(std::wstring_view());
  return S_OK;
}

// Works like PostData but takes the target from the arguments. It needs no Init and neither reads
// nor changes the stored target.
HRESULT HttpAdapter::post(BSTR server, LONG port, BSTR path, BSTR request, LONG* status, BSTR* errorText,
                          BSTR* reply) {
  if (!status || !errorText || !reply) return E_POINTER;
  *reply = nullptr;
  outside::HttpOutcome outcome = Post(AdapterText(server), port, AdapterText(path), request, reply);
  if (!*reply) *reply = SysAllocString(std::wstring_view());
  Report(outcome, status, errorText);
  return S_OK;
}

HRESULT HttpAdapter::upload(BSTR server, LONG port, BSTR fileTransferPath, BSTR remotePath, BSTR localPath,
                            VARIANT_BOOL, LONG* status, BSTR* errorText, VARIANT_BOOL* done) {
  if (!status || !errorText || !done) return E_POINTER;
  outside::HttpOutcome outcome = Upload(AdapterText(server), port, AdapterText(fileTransferPath), remotePath, localPath);
  // *done mirrors outcome.ok(), so it is VARIANT_TRUE exactly when the status is 0. The
  // VARIANT_BOOL flag argument is ignored.
  Report(outcome, status, errorText);
  *done = outcome.ok() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT HttpAdapter::download(BSTR server, LONG port, BSTR fileTransferPath, BSTR remotePath, BSTR localPath,
                              VARIANT_BOOL overwrite, LONG* status, BSTR* errorText, VARIANT_BOOL* done) {
  if (!status || !errorText || !done) return E_POINTER;
  // Any nonzero VARIANT_BOOL counts as leave to overwrite, not only VARIANT_TRUE.
  outside::HttpOutcome outcome =
      Download(AdapterText(server), port, AdapterText(fileTransferPath), remotePath, localPath, overwrite != VARIANT_FALSE);
  Report(outcome, status, errorText);
  *done = outcome.ok() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT HttpAdapter::PostBytes(BSTR server, LONG port, BSTR path, const VARIANT* request, LONG* status,
                               BSTR* errorText, VARIANT* reply) {
  // reply is initialised straight after the pointer checks, so on E_INVALIDARG it is VT_EMPTY
  // rather than left unset.
  if (!request || !status || !errorText || !reply) return E_POINTER;
  VariantInit(reply);
  std::string converted;
  std::string_view text;
  // A BSTR request is converted into `converted`, and text views that string, so `converted` must
  // stay alive until the post has run.
  if (request->vt == VT_BSTR) {
    converted = WideToUtf8(std::wstring_view(request->bstrVal ? request->bstrVal : L"", SysStringLen(request->bstrVal)));
    text = converted;
  } else if (request->vt == (VT_ARRAY | VT_UI1) && request->parray && SafeArrayGetDim(request->parray) == 1) {
    text = std::string_view(static_cast<const char*>(request->parray->pvData), request->parray->rgsabound[0].cElements);
  } else {
    return E_INVALIDARG;
  }
  const std::wstring target = AdapterText(server);
  outside::HttpOutcome outcome;
  std::string body;
  // A refused target does not return early here. The body stays empty, so the caller still gets an
  // empty byte array alongside the refusal status.
  if (!ValidTarget(target, port)) {
    outcome = BadTarget(target, port);
  } else {
    outcome = transfer_.Post(outside::HttpTransfer::MakeUrl(WideToUtf8(target), port, WideToUtf8(AdapterText(path))),
                             text, body);
  }
  // The UTF-8 copy of a BSTR request is released before the reply array is allocated, so it does
  // not sit in memory alongside the body and its copy.
  converted = std::string();
  // The bytes move into the array that is handed over, and the body is freed at once.
  SAFEARRAY* bytes = body.size() <= std::numeric_limits<ULONG>::max()
                        ? SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(body.size()))
                        : nullptr;
  // A body too large for a ULONG count, or a failed allocation, replaces the post's outcome with
  // kHttpTransferFailed, and the reply stays VT_EMPTY.
  if (!bytes) {
    outcome = {outside::kHttpTransferFailed, "Not enough memory for the reply of " + std::to_string(body.size()) +
                                                 " bytes"};
  } else {
    // The copy is skipped for an empty body, so nothing is written through a zero-element array's
    // data pointer.
    if (!body.empty()) std::memcpy(bytes->pvData, body.data(), body.size());
    reply->vt = VT_ARRAY | VT_UI1;
    reply->parray = bytes;
  }
  // Post outcomes never change the HRESULT: only argument errors give something other than S_OK.
  Report(outcome, status, errorText);
  return S_OK;
}

// *ppv is nulled first so that every failure leaves it null. QueryInterface adds the reference the
// caller keeps, and the local ComPtr drops its own at return, so an unsupported riid frees the new
// object.
HRESULT CreateHttpAdapter(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ComPtr<HttpAdapter> adapter = CreateInstance<HttpAdapter>();
  if (!adapter) return E_OUTOFMEMORY;
  return adapter->QueryInterface(riid, ppv);
}

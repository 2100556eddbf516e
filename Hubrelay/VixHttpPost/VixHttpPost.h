// The hub's side of the server protocol: every request is an XML text posted to the PDM server and
// every file moves through the server's file-transfer path, both through the outside HTTP adapter
// ("MorvHttpAdapter.WininetPost", created by class id). CVixHttpPost wraps the adapter.
//
// Request envelope: "<Request>" + session block + one or more "<Method><Name>name</Name>...
// </Method>" + "</Request>". The session block is the connection component's text for the
// application id "QK"; the hub passes it through unread.
#pragma once

#include <string>
#include <string_view>

#include "Platform/OleAuto/OleAuto.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/Outside/HttpAdapter.h"

namespace hubrelay {

inline constexpr const wchar_t* kRequestPath = L"/VIXServer/vix";
inline constexpr const wchar_t* kFileTransferPath = L"/FileTransfer/file_transfer";
inline constexpr const wchar_t* kDefaultPort = L"8080";

// The local file exists and was kept (adapter status of a download).
constexpr LONG kStatusFileExists = static_cast<LONG>(0x80040408);

// A reply of the server as the adapter handed it over: its UTF-8 bytes, held once. The reply
// parser reads them where they lie; a member that hands the reply's text out makes the one wide
// copy of it (Text, or the conversion to std::wstring).
class ServerReply {
 public:
  ServerReply() = default;
  // A copy of the bytes (the poster's failed-post text, a reply a test makes).
  explicit ServerReply(std::string_view utf8);
  // Takes over the bytes of a VT_ARRAY | VT_UI1 variant (left empty); anything else gives no bytes.
  static ServerReply Take(VARIANT& bytes);
  ServerReply(ServerReply&& other) noexcept;
  ServerReply& operator=(ServerReply&& other) noexcept;
  ServerReply(const ServerReply&) = delete;
  ServerReply& operator=(const ServerReply&) = delete;
  ~ServerReply();

  std::string_view Utf8() const;
  bool empty() const { return Utf8().empty(); }
  // The reply's text (a wide copy of it).
  std::wstring Text() const;
  operator std::wstring() const { return Text(); }
  // The text as a new BSTR, converted straight into it; null only when out of memory.
  BSTR TextAsBstr() const;

 private:
  SAFEARRAY* array_ = nullptr;
  std::string own_;
};

// The program-wide adapter-mode flag: false for the default call layout, true for the Http63
// layout (the program sets it at start-up when "Http63.txt" is present).
void SetHttp63AdapterMode(bool http63);
bool IsHttp63AdapterMode();

// "<Request>" + session block + the request from its first "<Method>" up to and including its
// first "</Request>" (what follows is dropped). E_INVALIDARG, and *result untouched, when the
// request has no "<Method>" or no "</Request>" after it.
HRESULT AddSessionBlock(std::wstring_view request, std::wstring_view sessionBlock, std::wstring* result);
// The first request up to its first "</Request>" + the second from its first "<Method>" on: one
// request with the first's session block and the methods of both. E_INVALIDARG, and *result
// untouched, when the first has no "</Request>" or the second no "<Method>".
HRESULT JoinRequestParts(std::wstring_view first, std::wstring_view second, std::wstring* result);
// Replaces every occurrence of `what` by `by`, scanning on after each replacement.
void ReplaceAll(std::wstring& text, std::wstring_view what, std::wstring_view by);

// The server name, port text and session block of the connection component for "QK" (or any
// session). S_OK also when nothing is connected (the outs are then empty); the creation's failure
// otherwise.
HRESULT GetConnectionInfo(std::wstring* server, std::wstring* portText, std::wstring* connectionInfo);

// Shows the "Server Error!" box with the text (cut to a readable length), traces where it came from
// and raises _com_error(E_FAIL), also when the box cannot be shown.
[[noreturn]] void RaiseServerError(std::wstring_view text, const char* sourceFile, int line);

class CVixHttpPost {
 public:
  // Creates the adapter for the current adapter mode; a failed creation leaves it null.
  CVixHttpPost();
  virtual ~CVixHttpPost();
  CVixHttpPost(const CVixHttpPost&) = delete;
  CVixHttpPost& operator=(const CVixHttpPost&) = delete;

  // Stores the target; an empty port text means "8080". In the default layout the adapter is
  // initialised: a missing adapter gives E_POINTER, an adapter that fails gives its code (both
  // after the "Wrenlox Setup Error" box). S_OK marks the poster initialised.
  HRESULT Init(const std::wstring& server, const std::wstring& portText, const std::wstring& requestPath,
               const std::wstring& fileTransferPath);
  bool IsInitialised() const { return initialised_; }

  // Posts the request with the session block put in; the reply text, or the failed-post text
  // "m_spHttpPost->PostData threw exception" when the post failed (after the "Server Error!"
  // box, whose text and the last error text have the session block hidden). A request that lacks "<Method>" or "</Request>" is not posted and fails the same way.
  // A poster that was never initialised fails its assertion (_com_error E_FAIL).
  std::wstring PostData(const std::wstring& request, const std::wstring& sessionBlock);
  // The same post with the reply as the adapter handed it over (a large reply that goes back to a
  // client as a BSTR is then neither converted nor copied again).
  _bstr_t PostDataAsBstr(const std::wstring& request, const std::wstring& sessionBlock);
  // The same post with the reply as the bytes the server sent, for the reply parser: no wide copy
  // of it is made. The request goes to the adapter as its UTF-8 bytes, the session block put in
  // as they are written (no wide copy of the whole request either).
  ServerReply PostReply(std::wstring_view request, const std::wstring& sessionBlock);

  // Default layout.
  HRESULT UploadFile(const std::wstring& localPath, const std::wstring& remotePath);
  HRESULT DownloadFile(const std::wstring& localPath, const std::wstring& remotePath, bool* done);
  // Http63 layout: the target travels with the call. UploadFileToSite answers the adapter's status,
  // which may be positive (an HTTP code, or 1): anything but S_OK is a failed upload.
  HRESULT UploadFileToSite(const std::wstring& localPath, const std::wstring& remotePath,
                           const std::wstring& server, const std::wstring& portText);
  HRESULT DownloadFileFromSite(const std::wstring& localPath, const std::wstring& remotePath, bool* done,
                               const std::wstring& server, const std::wstring& portText);

  // Forgets the remembered answer of the download overwrite question.
  void ResetOverwriteAnswer() { overwriteAnswer_ = 0; }
  LONG OverwriteAnswer() const { return overwriteAnswer_; }

  std::wstring GetServer() const { return server_; }
  std::wstring GetPort() const { return portText_; }
  LONG GetPortNumber() const { return portNumber_; }
  // The error text of the adapter's last failing call.
  std::wstring GetLastErrorText() const { return BstrToWstring(lastError_); }

  // The text of the latest request posted while "C:/debug.txt" existed, as the debug window shows
  // it (also when the window could not be made); "" before any such request.
  std::wstring DebugWindowText() const { return debugText_; }
  HWND DebugWindow() const { return debugWindow_; }
  // The edit control inside the debug window that holds that text; 0 before the first request.
  HWND DebugTextControl() const { return debugEdit_; }

  // The text of the failed post.
  static constexpr const wchar_t* kFailedPostReply = L"m_spHttpPost->PostData threw exception";

 private:
  HRESULT CreateAdapter();
  // Tells a post the adapter failed (its status and last error text) as a server error, the
  // login masked in the text kept, shown and traced, and raises it.
  [[noreturn]] void RaiseFailedPost(const std::wstring& sessionBlock);
  void FreeLastError();
  void ShowInDebugWindow(const std::wstring& fullRequest);
  HRESULT Download(const std::wstring& localPath, const std::wstring& remotePath, bool* done, bool http63,
                   const std::wstring& server, LONG port);
  LONG AskOverwrite(const std::wstring& localPath);

  std::wstring server_;
  LONG portNumber_ = 80;
  std::wstring portText_;
  std::wstring requestPath_ = kRequestPath;
  std::wstring fileTransferPath_ = kFileTransferPath;
  bool initialised_ = false;
  ComPtr<IWininetPost> adapter_;        // default layout
  ComPtr<IWininetPost> http63Adapter_;  // Http63 layout
  bool http63_ = false;
  LONG overwriteAnswer_ = 0;            // 0 ask, 2 skip all, 7 overwrite all
  HWND debugWindow_ = 0;
  HWND debugEdit_ = 0;
  std::wstring debugText_;
  BSTR lastError_ = nullptr;
};

}  // namespace hubrelay

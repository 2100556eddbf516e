/*
 * Wraps a COM automation object's post and download methods and buffers text for a log file. Each
 * wrapper copies the caller's error text into a BSTR, passes it and the status by reference,
 * copies the BSTR back and frees it on both normal and exception paths. The stream converts text
 * to UTF-8 with CRLF line ends and holds it until 64 KiB build up or Flush is called.
 */
#include "Treesmith/Wrappers.h"

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Path.h"

namespace treesmith {

std::wstring IWininetPost63::Post(const std::wstring& request, LONG* status, std::wstring* errorText) {
  BSTR errorBstr = SysAllocString(errorText->c_str());
  _variant_t result;
  bool called = false;
  try {
    called = CallMethod(L"post",
                        Args(server_, port_, path_, request, DispArg::Ref(status), DispArg::Ref(&errorBstr)),
                        &result);
  } catch (...) {
    // Freeing before the rethrow keeps the BSTR from leaking when CallMethod throws.
    SysFreeString(errorBstr);
    throw;
  }
  *errorText = BstrToWstring(errorBstr);
  SysFreeString(errorBstr);
  // A failed call or a non-BSTR result yields an empty string.
  if (!called || result.vt != VT_BSTR) return {};
  return BstrToWstring(result.bstrVal);
}

bool IWininetPost63::Download(const std::wstring& server, LONG port, const std::wstring& path,
                              const std::wstring& serverFile, const std::wstring& localFile, SHORT overwrite,
                              LONG* status, std::wstring* errorText) {
  BSTR errorBstr = SysAllocString(errorText->c_str());
  _variant_t result;
  bool called = false;
  try {
    called = CallMethod(L"download",
                        Args(server, port, path, serverFile, localFile, overwrite, DispArg::Ref(status),
                             DispArg::Ref(&errorBstr)),
                        &result);
  } catch (...) {
    SysFreeString(errorBstr);
    throw;
  }
  *errorText = BstrToWstring(errorBstr);
  SysFreeString(errorBstr);
  // Only whether the call went through is returned; the result variant is ignored.
  return called;
}

bool COFStreamSync::Open(const std::wstring& path) {
  Close();
  const std::size_t separator = path.find_last_of(L"\\/");
  // A path with no separator, or ending in one such as "C:\logs\", has no file name and fails.
  if (separator == std::wstring::npos || separator + 1 == path.size()) return false;
  file_ = LogFile::OpenEmptied(std::wstring_view(path).substr(0, separator + 1), std::wstring_view(path).substr(separator + 1));
  return file_.IsOpen();
}

void COFStreamSync::Flush() {
  if (!pending_.empty()) file_.Write(pending_);
  pending_.clear();
}

COFStreamSync& COFStreamSync::operator<<(const std::wstring& text) {
  if (!file_.IsOpen()) return *this;
  std::string bytes;
  bytes.reserve(text.size() + 8);
  std::size_t start = 0;
  // The "<=" lets a trailing newline yield a final empty piece, so "a\nb" becomes "a\r\nb" and
  // "a\n" becomes "a\r\n".
  while (start <= text.size()) {
    std::size_t lf = text.find(L'\n', start);
    std::wstring_view piece(text.data() + start, (lf == std::wstring::npos ? text.size() : lf) - start);
    bytes += WideToUtf8(piece);
    if (lf == std::wstring::npos) break;
    bytes += "\r\n";
    start = lf + 1;
  }
  pending_ += bytes;
  constexpr std::size_t kBlock = 64 * 1024;
  // Smaller writes stay in pending_ until a later Flush.
  if (pending_.size() >= kBlock) Flush();
  return *this;
}

void PrintBuffer(const wchar_t*, const std::wstring&, int) {
  // The texts are the connection's session block and the requests that carry it: they go to no
  // output, in a debug build neither, so that the session is never traced in the clear.
}

}  // namespace treesmith

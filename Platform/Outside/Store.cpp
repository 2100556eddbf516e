// The client's file store stand-in.
#include "Platform/Outside/Store.h"

#include <filesystem>
#include <system_error>

#include "Platform/OleAuto/SafeArray.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Outside/Connect.h"
#include "Platform/Outside/HttpTransfer.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Path.h"

namespace outside {

namespace {

// The path part of the transfer URL; MakeUrl joins it to the server and port, and the test server
// sees it as the request path.
constexpr char kFileTransferPath[] = "/FileTransfer/file_transfer";

// One request row as read, with the folder from column 2 and the name from column 4, kept as given
// before any splitting.
struct FileRequest {
  std::wstring folder;
  std::wstring name;
};

// Finds the SAFEARRAY in an argument. It looks through one VT_BYREF|VT_VARIANT wrapper, then
// through an array held by reference, such as the test's VT_BYREF|VT_ARRAY|VT_BSTR pointing at its
// own parray. A non-array value, or a null pointer on the way, gives nullptr.
SAFEARRAY* ArrayIn(const VARIANT& v) {
  const VARIANT* value = v.vt == (VT_BYREF | VT_VARIANT) ? v.pvarVal : &v;
  if (!value || !(value->vt & VT_ARRAY)) return nullptr;
  if (value->vt & VT_BYREF) return value->pparray ? *value->pparray : nullptr;
  return value->parray;
}

// Reads one cell as text. A BSTR array yields its element. A VARIANT array yields the text only
// when the cell holds VT_BSTR. Any other element type, a failed fetch or a non-text cell gives an
// empty string, which Refusal rejects when it is the name.
std::wstring CellOf(SAFEARRAY* a, LONG row, LONG column) {
  VARTYPE vt = VT_EMPTY;
  // The result is not checked; on failure vt stays VT_EMPTY, so the code falls through to the
  // empty return below.
  SafeArrayGetVartype(a, &vt);
  LONG at[2] = {row, column};
  if (vt == VT_BSTR) {
    BSTR b = nullptr;
    if (FAILED(SafeArrayGetElement(a, at, &b))) return {};
    std::wstring text = BstrToWstring(b);
    // SafeArrayGetElement hands back a copy of the BSTR that the caller owns, so it is freed once
    // converted.
    SysFreeString(b);
    return text;
  }
  // _variant_t clears the copied VARIANT when it leaves scope, so a BSTR inside it is freed too.
  _variant_t cell;
  if (vt != VT_VARIANT || FAILED(SafeArrayGetElement(a, at, static_cast<VARIANT*>(&cell)))) return {};
  return cell.vt == VT_BSTR ? BstrToWstring(cell.bstrVal) : std::wstring();
}

// Why the request's row may not be fetched, or empty.
std::wstring Refusal(const FileRequest& r) {
  // The order of the checks decides the message. "x..xml" has no separator, so it passes the
  // second check and fails the '..' check. The folder may hold separators and is only checked for
  // '..', so "Mapping\..\.." is refused here.
  if (r.name.empty()) return L"IGetFiles: the request names no file";
  if (r.name.find_first_of(L"\\/") != std::wstring::npos)
    return L"IGetFiles: the file name '" + r.name + L"' holds a folder separator";
  if (r.name.find(L"..") != std::wstring::npos || r.folder.find(L"..") != std::wstring::npos)
    return L"IGetFiles: '" + r.folder + L"\\" + r.name + L"' holds '..'";
  return {};
}

// Case-insensitive lookup that returns the first matching ConfigDetails row. A missing row and a
// row with an empty value both give an empty string, so callers treat them alike.
std::wstring ConfigRow(const ConnectSettings& state, const wchar_t* name) {
  for (const auto& [row, value] : state.configDetails)
    if (EqualsNoCase(row, name)) return value;
  return {};
}

// An empty DownloadDir counts as absent. With ClientHome "C:\client", the folder becomes
// "C:\client\Config\download". The chosen text goes through GetFullPathName and UTF-8 conversion
// before it becomes a path.
std::filesystem::path DownloadFolder(const ConnectSettings& state) {
  std::wstring folder = ConfigRow(state, L"DownloadDir");
  if (folder.empty()) {
    std::wstring home = ConfigRow(state, L"ClientHome");
    if (!home.empty()) folder = home + L"\\Config\\download";
  }
  if (folder.empty()) folder = GetTempPath() + L"vixStore\\download";
  return std::filesystem::path(WideToUtf8(GetFullPathName(folder)));
}

// The folder's parts below `root`, empty and "." parts left out.
std::filesystem::path Below(std::filesystem::path root, const std::wstring& folder) {
  // Splits on both separators, so "Mapping\MS" and "Mapping/MS" both give root/Mapping/MS. Empty
  // parts from doubled or leading separators are dropped, and so are "." parts. GetFiles has
  // already refused any ".." before calling this.
  std::wstring part;
  auto flush = [&] {
    if (!part.empty() && part != L".") root /= WideToUtf8(part);
    part.clear();
  };
  for (wchar_t c : folder) {
    if (c == L'\\' || c == L'/') flush();
    else part += c;
  }
  // Picks up the last part, which has no separator after it.
  flush();
  return root;
}

// Checks every row before connecting, so a bad row fails the call with nothing fetched. It then
// resolves the server and fetches the rows in order. It builds the answer only after all rows
// succeed, and each failure leaves its description in call.error.
HRESULT GetFiles(StandinCall& call) {
  // Only the first argument is read; any others are ignored.
  SAFEARRAY* request = call.args.empty() ? nullptr : ArrayIn(call.args[0]);
  LONG rowLo = 0, rowHi = -1, colLo = 0, colHi = -1;
  // Requires two dimensions and a column range that covers 2 to 4. The test's columns 0 to 6 pass,
  // while columns 3 to 6 fail because colLo > 2. The row count is not limited.
  if (!request || SafeArrayGetDim(request) != 2 || FAILED(SafeArrayGetLBound(request, 1, &rowLo)) ||
      FAILED(SafeArrayGetUBound(request, 1, &rowHi)) || FAILED(SafeArrayGetLBound(request, 2, &colLo)) ||
      FAILED(SafeArrayGetUBound(request, 2, &colHi)) || colLo > 2 || colHi < 4) {
    call.error = L"IGetFiles: the request is no table of files";
    return E_INVALIDARG;
  }
  std::vector<FileRequest> files;
  // The counter is long long so that r <= rowHi still ends when rowHi is LONG's maximum, where ++
  // on a LONG would overflow.
  for (long long r = rowLo; r <= rowHi; ++r) {
    FileRequest f{CellOf(request, static_cast<LONG>(r), 2), CellOf(request, static_cast<LONG>(r), 4)};
    // The first refused row ends the call. Its reason becomes the error description, which the
    // tests read back from the dispatch failure.
    if (std::wstring why = Refusal(f); !why.empty()) {
      call.error = why;
      return E_INVALIDARG;
    }
    files.push_back(std::move(f));
  }

  // PrepareConnectState may fill call.error itself; its HRESULT is passed through unchanged.
  HRESULT hr = PrepareConnectState(&call.error);
  if (FAILED(hr)) return hr;
  const ConnectSettings state = GetConnectState();
  const std::wstring server = ConfigRow(state, L"ServerName");
  const std::wstring port = ConfigRow(state, L"PortNumber");
  if (server.empty()) {
    call.error = L"IGetFiles: the connection names no server";
    return E_FAIL;
  }
  // An empty port gives 8080. wcstol reads the leading digits, so "8081x" gives 8081, and text
  // with no digits gives 0.
  const std::string url =
      HttpTransfer::MakeUrl(WideToUtf8(server), port.empty() ? 8080 : std::wcstol(port.c_str(), nullptr, 10),
                            kFileTransferPath);
  // An empty URL means MakeUrl refused the server name.
  if (url.empty()) {
    call.error = L"IGetFiles: the server name '" + server + L"' is not valid";
    return E_FAIL;
  }
  const std::filesystem::path root = DownloadFolder(state);
  HttpTransfer transfer;
  std::vector<std::wstring> local;
  for (const FileRequest& f : files) {
    // For root D and folder "Mapping\MS", this makes D/Mapping/MS with its parents. A folder that
    // already exists is not an error for create_directories.
    const std::filesystem::path folder = Below(root, f.folder);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      call.error = L"IGetFiles: the folder " + Utf8ToWide(folder.string()) + L" cannot be made";
      return E_FAIL;
    }
    // The name is used as one component; Refusal has made sure it holds no separator.
    const std::filesystem::path target = folder / WideToUtf8(f.name);
    // The remote path joins with a backslash, and an empty folder leaves the name alone, e.g.
    // "Mapping\MS\MS_Report.xml" as the test expects.
    const std::wstring remote = f.folder.empty() ? f.name : f.folder + L"\\" + f.name;
    const HttpOutcome outcome = transfer.Download(url, WideToUtf8(remote), target, true);
    // Returns without setting call.result, so the caller gets VT_EMPTY. Files already fetched for
    // earlier rows stay on disk.
    if (outcome.status == 404) return S_OK;  // not in the store: no array
    // Other failures, such as a stopped server, report the remote path and then the transfer's
    // error text.
    if (!outcome.ok()) {
      call.error = L"IGetFiles: " + remote + L": " + Utf8ToWide(outcome.error);
      return E_FAIL;
    }
    // local gets one entry per row in order, so local[i] belongs to row rowLo + i.
    local.push_back(Utf8ToWide(target.string()));
  }

  // The answer keeps the request's bounds in both dimensions; rows 0..0 and columns 0..6 give a
  // 1×7 array with lower bounds 0. SafeArrayCreate zeroes the VARIANTs, so cells other than column
  // 2 stay VT_EMPTY.
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rowHi - rowLo + 1), rowLo},
                              {static_cast<ULONG>(colHi - colLo + 1), colLo}};
  SAFEARRAY* answer = SafeArrayCreate(VT_VARIANT, 2, bounds);
  if (!answer) return E_OUTOFMEMORY;
  for (std::size_t i = 0; i < local.size(); ++i) {
    // Column 2 is fixed; the bounds check above guarantees colLo <= 2 <= colHi.
    LONG at[2] = {static_cast<LONG>(rowLo + static_cast<LONG>(i)), 2};
    _variant_t path(local[i].c_str());
    // SafeArrayPutElement copies the VARIANT, so the local path can be destroyed afterwards.
    SafeArrayPutElement(answer, at, static_cast<VARIANT*>(&path));
  }
  // The element type is VT_VARIANT, so the caller sees VT_ARRAY|VT_VARIANT, as the test asserts.
  call.result = _variant_t(answer, VT_VARIANT, false);
  return S_OK;
}

}  // namespace

void detail::DefineStore() {
  // V, B and S are by-reference VARIANT, BOOL and BSTR. A test shows that a plain string passed
  // where S is declared is refused with DISP_E_TYPEMISMATCH.
  constexpr VARTYPE V = VT_BYREF | VT_VARIANT, B = VT_BYREF | VT_BOOL, S = VT_BYREF | VT_BSTR;
  // Each entry gives a member's name, kind, argument types and result type. IGetFiles alone takes
  // a by-value VARIANT, which ArrayIn accepts directly or as a reference to an array.
  StandinClass& store = detail::Define(
      kStoreProgId,
      {
          {L"IGetDirList", MemberKind::Method, {V, B}, VT_VARIANT},
          {L"IGetDirListWithData", MemberKind::Method, {V, B}, VT_VARIANT},
          {L"IGetQueryList", MemberKind::Method, {B, S, S}, VT_VARIANT},
          {L"IGetTemplateList", MemberKind::Method, {B, S, S}, VT_VARIANT},
          {L"IGetUserTemplateList", MemberKind::Method, {B, S, S}, VT_VARIANT},
          {L"IGetWorkspacesList", MemberKind::Method, {S, S}, VT_VARIANT},
          {L"IPutFiles", MemberKind::Method, {V}, VT_BOOL},
          {L"IGetFiles", MemberKind::Method, {VT_VARIANT}, VT_VARIANT},
          {L"IGetWorkSpaceFile", MemberKind::Method, {S}, VT_VARIANT},
          {L"IGetQueryFile", MemberKind::Method, {S, B}, VT_VARIANT},
          {L"IGetTemplateFile", MemberKind::Method, {S, B}, VT_VARIANT},
          {L"IGetGeneralTemplateFile", MemberKind::Method, {S, B}, VT_VARIANT},
          {L"IGetUserTemplateFile", MemberKind::Method, {S, B}, VT_VARIANT},
          {L"IPutWorkSpaceFile", MemberKind::Method, {S, S}, VT_BOOL},
          {L"IPutQueryFile", MemberKind::Method, {S, S, B}, VT_BOOL},
          {L"IPutTemplateFile", MemberKind::Method, {S, S, B}, VT_BOOL},
          {L"LoadResFilePath", MemberKind::Method, {S}, VT_EMPTY},
          {L"IGetModificationFile", MemberKind::Method, {S, B}, VT_VARIANT},
          {L"IPutModificationFile", MemberKind::Method, {S, S}, VT_BOOL},
          {L"IDeleteFile", MemberKind::Method, {V}, VT_VARIANT},
          {L"IDeleteWorkSpaceFile", MemberKind::Method, {S}, VT_VARIANT},
          {L"IDeleteQueryFile", MemberKind::Method, {S}, VT_VARIANT},
          {L"GetDefaultsTemplate", MemberKind::Method, {S}, VT_BSTR},
          {L"GetUI_Def", MemberKind::Method, {S}, VT_BSTR},
          {L"PutSettingFile", MemberKind::Method, {S, S}, VT_BOOL},
          {L"IGetCopyStructureFile", MemberKind::Method, {S}, VT_VARIANT},
          {L"IPutCopyStructureFile", MemberKind::Method, {S, S}, VT_BOOL},
          {L"IGetFileFromServer", MemberKind::Method, {S, S}, VT_VARIANT},
          {L"IPutFileOnServer", MemberKind::Method, {S, S, S}, VT_BOOL},
      });
  // Gives IGetFiles its behaviour; the other members keep whatever a test scripts.
  store.Behave(L"IGetFiles", GetFiles);
}

}  // namespace outside

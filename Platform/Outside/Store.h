// "vixStore.IStore": the client's file store, as a stand-in (see Standin.h for how stand-ins answer
// and are scripted).
//
// Members, in the store's order ("ref": by reference; a string is VT_BSTR, a flag VT_BOOL, a VARIANT
// any value; every argument of a member that takes references is one):
//   IGetDirList, IGetDirListWithData (VARIANT, flag) -> VARIANT
//   IGetQueryList, IGetTemplateList, IGetUserTemplateList (flag, string, string) -> VARIANT
//   IGetWorkspacesList (string, string) -> VARIANT
//   IPutFiles (VARIANT) -> flag
//   IGetFiles (VARIANT by value: the request, or a reference to it) -> VARIANT   see below
//   IGetWorkSpaceFile (string) -> VARIANT
//   IGetQueryFile, IGetTemplateFile, IGetGeneralTemplateFile, IGetUserTemplateFile (string, flag) -> VARIANT
//   IPutWorkSpaceFile (string, string) -> flag
//   IPutQueryFile, IPutTemplateFile (string, string, flag) -> flag
//   LoadResFilePath (string)
//   IGetModificationFile (string, flag) -> VARIANT
//   IPutModificationFile (string, string) -> flag
//   IDeleteFile (VARIANT) -> VARIANT
//   IDeleteWorkSpaceFile, IDeleteQueryFile (string) -> VARIANT
//   GetDefaultsTemplate, GetUI_Def (string) -> string
//   PutSettingFile (string, string) -> flag
//   IGetCopyStructureFile (string) -> VARIANT
//   IPutCopyStructureFile (string, string) -> flag
//   IGetFileFromServer (string, string) -> VARIANT
//   IPutFileOnServer (string, string, string) -> flag
// Only IGetFiles has a behaviour of its own; the others answer what a test scripts (else nothing).
//
// IGetFiles fetches files from the server's file store. The request is a two-dimensional array of
// texts (VT_BSTR or VARIANTs holding texts), first index the row, second the column 0 to 6: column
// 2 the store folder ("Mapping\MS"), column 4 the file name; the other columns are not read. Each
// row's file is fetched from "<folder>\<name>" over the file-transfer path ("GET
// /FileTransfer/file_transfer?path=..." of the server that the connection component's ServerName
// and PortNumber rows name, port 8080 when none) into the download folder, under the store folder's
// parts. The answer is an array of VARIANTs with the request's bounds whose column 2 holds each
// row's local path (native). A file the server does not have (404) makes the answer empty: no
// array. A file name holding "\" or "/", or ".." anywhere in folder or name, or an empty name is
// refused (E_INVALIDARG, with the reason as the error's description) before anything is fetched;
// so is a request that is no two-dimensional array of at least five columns. No server named, or a
// transfer failing otherwise, fails the call with the transfer's error text.
//
// The download folder: the connection component's ConfigDetails row "DownloadDir" (settings line
// "config.DownloadDir = ..."), else its row "ClientHome" followed by "Config\download", else the
// temporary folder followed by "vixStore\download".
#pragma once

namespace outside {

inline constexpr wchar_t kStoreProgId[] = L"vixStore.IStore";

}  // namespace outside

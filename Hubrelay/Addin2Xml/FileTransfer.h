// What the metadata update, the file transfer and the single-file members share: the transfer row
// read from an update reply, the local-name rule of the Office add-ins, and the name tests.
//
// The transfer requests the hub writes itself (no template files):
//   "CreateDirectory"        <Request><Method><Name>CreateDirectory</Name><Action>Register</Action>
//                            </Method></Request>; the reply's first Directory element names a folder
//                            of the server's file store for this transfer (1 to 255 characters).
//   "HalvoFileUpdate"        the session road's registering request; "...AndUnlock" also unlocks
//                            the files: Name, PARAMS/PARAMS (id "Directory", value the folder and
//                            "\"), then per file IN_OBJECT id "FILE" / ATTRS / three ATTR (id,
//                            value): FILE.FILE_ID, FILE.VERSION, FILE.FILE_NAME.
//   "SetUpToDateFile"        the multi-site road's registering request: Name, the same IN_OBJECT
//                            per file, then PARAMS/PARAMS (id "UNLOCK", value "Yes" or "No").
//   "GetFileLocation"        where a registered file lies: IN_OBJECT "FILE" with FILE.FILE_ID and
//                            FILE.VERSION, PARAMS/PARAM LocalSiteOnly "1"; the reply's
//                            UvoResult/Server, Port and FullPath.
// Every value is XML-escaped.
#pragma once

#include <string>
#include <string_view>

namespace hubrelay {

// One dataset file to move: where it lies on the user's disk, its dataset's name, key and revision,
// and (multi-site road) the server, port and full path of its site.
struct TransferRow {
  std::wstring localPath;
  std::wstring namedPath;  // _CLIENT_PATH + DSET_NAME as the reply names it (the concatenated name aside)
  std::wstring name;
  std::wstring key;
  std::wstring revision;
  std::wstring server;
  std::wstring port;
  std::wstring fullPath;
};

// Lower-cases every character (the platform's per-character folding, the same in every locale the
// suite supports).
void ToLowerInPlace(std::wstring& text);

// Whether `name` names the file or a folder of `path`, without regard to case: its last occurrence
// in the path stands at the start or right after a "\" or "/" (it need not end the path).
bool IsNameInPath(std::wstring_view path, std::wstring_view name);

// The folder of a path: up to and including its last "\", or without one its last "/"; empty when
// it has neither.
std::wstring FolderOf(std::wstring_view path);

// The name under which the Office add-ins keep a file locally: folder, key, "_", revision, "_",
// name. Empty when the result would leave the folder (a key, revision or name holding a separator)
// or exceed 1,023 characters.
std::wstring ConcatenatedLocalName(std::wstring_view folder, std::wstring_view key, std::wstring_view revision,
                                   std::wstring_view name);

}  // namespace hubrelay

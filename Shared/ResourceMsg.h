// The message table: every caption, label and message text shown, by numeric id, read once from
// "Wrenlox_Resource.xml" in the folder where the hub program is registered.
//
// The file is any XML document whose RESOURCE element holds one child element per message, named
// by a letter and the decimal id ("m40043"), its text the message. In a text, the pairs backslash
// "t" and backslash "n" become a blank and a tab, or a blank and a line break (the length stays).
// A message the file lacks is a null text; a missing or malformed file leaves the table empty.
#pragma once

#include <map>
#include <string>

#include "Platform/OleAuto/OleAuto.h"

class CResourceMsg {
 public:
  // The table of the process, made and loaded on first use, deleted at exit.
  static CResourceMsg& Instance();

  // Loads the file from the hub's installation folder (GetInstallFolder). Without a known
  // installation folder (or with a relative one) the table stays empty: the current folder is never
  // looked in.
  CResourceMsg();
  // Loads the given file (a table that reads another file than the installed one).
  explicit CResourceMsg(const std::wstring& filePath);
  virtual ~CResourceMsg();
  CResourceMsg(const CResourceMsg&) = delete;
  CResourceMsg& operator=(const CResourceMsg&) = delete;

  bool HasMessage(LONG id) const;
  // The text, or a null _bstr_t when the table lacks the id.
  _bstr_t GetMessage(LONG id) const;
  // Stores a text, replacing an earlier one of the same id.
  void AddMessage(LONG id, const _bstr_t& text);

  // The folder of the registered hub program, ending with its separator; empty when the hub is not
  // registered or its path has no folder. Read once, then kept.
  _bstr_t GetInstallFolder();

  // The folder part of a registered server command: a path in quotes is taken without them, and
  // arguments after the program are dropped (the first prefix that names an existing file wins; failing
  // that the text before the first blank that starts a switch, "/x" or "-x"). The folder ends with the
  // last "\" or "/" of the program path; empty when it has none.
  static std::wstring FolderOfServerCommand(const std::wstring& command);

  // The registry key whose default value is the hub program's path.
  static constexpr const wchar_t* kServerKey = L"CLSID\\{3023F0A5-17CB-11D5-8E9C-005056A6C598}\\LocalServer32";
  static constexpr const wchar_t* kFileName = L"Wrenlox_Resource.xml";

 private:
  void Load(const std::wstring& path);

  std::map<LONG, _bstr_t> messages_;
  _bstr_t installFolder_;
};

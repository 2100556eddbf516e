// The per-object log of an add-in request object: one UTF-16 little-endian file with a byte-order
// mark, every entry followed by CR LF, written only when the folder "Wrenlox/" under TMP exists and
// is the user's own, closed to everybody else.
//
// The file is "HubrelayLog_<process>_<thread>.txt" in that folder; while a file (or link) of that
// name exists, "HubrelayLog_<process>_<thread>_<n>.txt" with n = 0, 1, 2 ... is tried, and the
// first free name is created, mode 0600 (LogFile::CreateUnique). A log that cannot be opened is no
// log: every write is skipped.
#pragma once

#include <string>
#include <string_view>

#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Win/LogFile.h"

namespace hubrelay {

// The log folder for a TMP value: the value, "/" when it does not end in a separator, "Wrenlox/".
// Empty for an empty value.
std::wstring ObjectLogFolderFor(std::wstring_view tmpValue);

class CObjectLog {
 public:
  // Opens a new log in the folder TMP names when "Wrenlox/" exists there; otherwise no log.
  CObjectLog();
  // Opens a new log in `folder` (ending in a separator) when that folder exists and is private.
  explicit CObjectLog(const std::wstring& folder);
  ~CObjectLog();
  CObjectLog(const CObjectLog&) = delete;
  CObjectLog& operator=(const CObjectLog&) = delete;

  bool IsOpen() const { return file_.IsOpen(); }
  const std::wstring& Path() const { return path_; }

  // One entry: the text followed by CR LF; the stream is flushed.
  void Entry(std::wstring_view text);
  // The entry of an input or output parameter: a text, or "NULL" for a null one, followed by "\n".
  void Text(BSTR text);
  // A VARIANT with a list (one-dimensional) or table (two-dimensional) as its tagged text; an empty
  // (or null) VARIANT as "NULL".
  void List(const VARIANT* value);
  void Table(const VARIANT* value);
  void Bool(const VARIANT_BOOL* value);

 private:
  void Open(const std::wstring& folder);
  void Write(std::wstring_view text);

  LogFile file_;
  std::wstring path_;
};

}  // namespace hubrelay

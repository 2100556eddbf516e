// Working preferences: named text values that an add-in keeps between runs, either for the user
// alone ("USER") or imposed from above ("GLOBAL"), held in memory and in a small text file beside
// the hub program, one file per vendor id.
//
// The file is UTF-8 text (a byte-order mark is accepted when read, and written only when the first
// name begins with U+FEFF, so that this character is not taken for the mark), one preference per line:
//
//   name=scope=value
//
// The scope is written "USER" or "GLOBAL"; when read, any scope that begins with "G" counts as
// global and every other as user. The value runs to the end of the line (lines end at LF, CR LF or
// a lone CR). Lines have no length limit. Lines without "=", and lines whose name or
// value is empty, are ignored. Lines are written in the order of the names (by character code).
//
// A name or value that holds "=" or a line break could not be read back as it was, and could add
// lines of its own to the file: such texts are refused and never stored.
//
// Saving is a durable replace of the file (a temporary file beside it, flushed to the disk and
// renamed over it), so the file always holds either the old or the new preferences, never a part of
// them, even after a crash or a power cut.
//
// Used on the hub's main thread only. Two objects of the same vendor id (two add-ins) share the file
// but not the memory: each sees the other's saves because a read checks the file's stamp first.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Win/Clock.h"

namespace hubrelay {

// The file of a vendor's working preferences: folder (ending in a separator) + "Hubrelay_Preferences_"
// + vendor id + ".ini". Empty when the vendor id holds a character that would lead out of the folder
// or that a file name cannot carry (a path separator, ':', a wildcard, a quote, '<', '>', '|' or a
// control character), and when the folder is not known (empty or relative: the current folder is
// never used): the caller then has no file, and Load and Save fail. The path has no length limit.
std::wstring WorkingPreferencesPath(std::wstring_view folder, std::wstring_view vendorId);

class CWorkingPreferences {
 public:
  // Stores the path and loads the file when it is there; remembers the file's stamp.
  explicit CWorkingPreferences(std::wstring path);
  virtual ~CWorkingPreferences();
  CWorkingPreferences(const CWorkingPreferences&) = delete;
  CWorkingPreferences& operator=(const CWorkingPreferences&) = delete;

  // The value of the name, or an empty text when it is not known. When the file has changed since
  // it was last loaded or saved here (another object or program wrote it), it is loaded again
  // first, and its values replace those in memory.
  virtual std::wstring GetValue(std::wstring_view name);

  // Loads the file again when it has changed since it was last loaded or saved here; its values
  // then replace those in memory. A writer calls it before it changes values that it will save, so
  // that its save keeps what another object or program saved in the meantime.
  void Refresh();

  // Stores the value under the name, global when the scope begins with "G", user otherwise. False,
  // and nothing changed, when the name or the value is empty or holds "=" or a line break.
  bool SetValue(std::wstring_view name, std::wstring_view value, std::wstring_view scope);

  // Takes the rows (name, value, scope) of a two-dimensional string table (dimension 1 the column,
  // dimension 2 the row; a table without a third column gives user scope). With `force` every row
  // goes through SetValue; without it, a name already marked global keeps its value and flag. Rows
  // with an empty name or value are skipped. An empty (or null) VARIANT, or a table without rows,
  // changes nothing and answers true. Answers false, after taking every other row, when a row was
  // refused because its name or value holds "=" or a line break; and false, with nothing changed,
  // for a VARIANT that is no table of at least two string columns.
  bool SetFromArray(const VARIANT& rows, bool force);

  // An n x 3 table of strings, one row per preference in name order: name, value, "USER" or
  // "GLOBAL"; VT_EMPTY when there are no preferences.
  _variant_t ToArray() const;

  // Writes every preference to the file (atomically) and remembers the new stamp. False when the
  // path is empty or the file cannot be written; the values stay in memory and the old file, when
  // there was one, is untouched.
  bool Save();

  // Reads the file and merges its lines into memory: names that are no longer in the file keep
  // their values. False when the path is empty or the file cannot be read.
  bool Load();

  // The file's last-write time; false when the file cannot be read.
  bool GetFileTime(FILETIME* time) const;

  const std::wstring& Path() const { return m_path; }

 private:
  struct Entry {
    std::wstring value;
    bool global = false;
  };
  // What tells one version of the file from another: its last-write time and its size.
  struct Stamp {
    bool known = false;
    ULONGLONG time = 0;
    ULONGLONG size = 0;
    bool operator==(const Stamp&) const = default;
  };

  Stamp ReadStamp() const;

  std::wstring m_path;
  std::map<std::wstring, Entry, std::less<>> m_values;  // by name, ordered by character code
  Stamp m_stamp;  // of the file as last loaded or saved here
};

}  // namespace hubrelay

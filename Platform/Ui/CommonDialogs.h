// The common dialogs as models: the file picker (open or save) and the folder picker. The current
// backend runs them; the headless one takes the chosen path from the test's script.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/OleAuto/Types.h"

namespace ui {

struct FileFilter {
  std::wstring name;      // "Text files"
  std::wstring patterns;  // "*.txt;*.log"
};

class FileDialog {
 public:
  enum class Mode { Open, Save };

  Mode mode = Mode::Open;
  std::wstring title;
  std::vector<FileFilter> filters;
  int filterIndex = 0;              // the filter shown first; the one chosen after a run
  std::wstring initialFolder;
  std::wstring fileName;            // proposed name
  std::wstring defaultExtension;    // without the dot; added to a saved name that has none
  bool allowMultiple = false;       // open only
  bool overwritePrompt = true;      // save only
  bool fileMustExist = true;        // open only

  // After a run that returned true: the chosen paths (one unless allowMultiple).
  std::vector<std::wstring> results;
  std::wstring Path() const { return results.empty() ? std::wstring() : results.front(); }

  // Runs the picker; true when the person chose, false when cancelled.
  bool Show(HWND owner);

  // The picker's rules for a choice: a relative name is taken in the initial folder, a saved name
  // without extension gets the default one. Returns why the choice is refused, or nothing when it
  // was taken into `results`.
  std::optional<std::wstring> Accept(const std::vector<std::wstring>& paths, int chosenFilter);
};

class FolderDialog {
 public:
  std::wstring title;
  std::wstring initialFolder;
  std::wstring result;  // after a run that returned true

  bool Show(HWND owner);
  std::optional<std::wstring> Accept(const std::wstring& path);
};

}  // namespace ui

// clsPrefrences: the Office integration's user preferences in "VIXOfficeConfig.xml" (in the
// VIX_OFFICE_APP_DIR folder): manual identifiers for new documents (//PREFRENCES/CHK_MANUAL_ID) and
// renaming files to their PI file name (//PREFRENCES/PI_RENAME_FILE), "1" meaning on. Each object
// reads the file afresh when made; its dialog (frmPrefrences) edits the two and OK writes them
// back, keeping the rest of the file as loaded, and passes the rename preference on to the host.
#pragma once

#include <string>

#include "Interfaces/Lanternplug.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Xml/Dom.h"

namespace ui {
class Dialog;
}

namespace officecore {

class clsPrefrences : public ComObject<DispatchImpl<_clsPrefrences>> {
 public:
  // The file, loaded at creation (a box "can not load file:" and the path when it does not load).
  clsPrefrences();

  HRESULT show() override;

  bool ManualId() const { return manualId_; }
  void SetManualId(bool on) { manualId_ = on; }
  bool PiRename() const { return piRename_; }
  void SetPiRename(bool on) { piRename_ = on; }
  bool Loaded() const { return loaded_; }
  // Writes the preferences and saves the file, then sends the working preferences to the host;
  // a failure shows a box titled "clsPrefrences:onOK".
  void onOK();

  // "VIXOfficeConfig.xml" in the VIX_OFFICE_APP_DIR folder.
  static std::wstring FilePath();

 private:
  bool manualId_ = false;
  bool piRename_ = false;
  bool loaded_ = false;
  Xml::Document config_;
};

// The dialog's control ids.
constexpr int kPrefrencesDialogId = 9127;
constexpr int kChkManualId = 101;
constexpr int kChkPiRename = 102;
constexpr int kCmdOK = 1;      // IDOK
constexpr int kCmdCancel = 2;  // IDCANCEL

}  // namespace officecore

/*
 * Loads the preferences XML once, when the object is made, and reads two flags from it. A modal
 * dialog shows the flags as check boxes, and each toggle is written straight into the object's
 * fields. OK writes both flags into the loaded document, saves it to the same path and passes the
 * rename flag and the work and temp folders to mConnections. Cancel only closes the dialog: the
 * file is untouched, but any flags toggled before it stay changed in this object.
 */
#include "Lanternplug/Core/Prefrences.h"

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/Late.h"
#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/MessageBox.h"

namespace officecore {

namespace {

// When myDir raises, its error info is cleared and "\\" is returned. FilePath then becomes
// "\\VIXOfficeConfig.xml", at the root of the current drive.
std::wstring PreferencesFolder() {
  try {
    return modEnvironment::myDir(L"VIX_OFFICE_APP_DIR");
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
    return L"\\";
  }
}

// A missing node, or any text other than exactly "1" (for example "true" or " 1"), reads as off.
bool IsOne(const Xml::Document& doc, const wchar_t* path) {
  Xml::Node node = doc.selectSingleNode(path);
  return node && node.text() == L"1";
}

// A missing element is reported, not created. onOK sets both flags before saving, so if either
// element is missing the save is skipped.
void SetFlag(Xml::Document& doc, const wchar_t* path, bool on) {
  Xml::Node node = doc.selectSingleNode(path);
  // The box names the element and the file, so that the user knows what to put right.
  if (!node)
    late::Raise(E_POINTER, std::wstring(L"The preferences file ") + clsPrefrences::FilePath() + L" has no element " +
                               path + L"; nothing was saved.");
  late::Check(node.put_text(on ? L"1" : L"0"));
}

}  // namespace

// The folder and the name are joined without adding a separator.
std::wstring clsPrefrences::FilePath() { return PreferencesFolder() + L"VIXOfficeConfig.xml"; }

// If the load fails, both flags stay false and loaded_ stays false; the object is still made after
// the box.
clsPrefrences::clsPrefrences() {
  const std::wstring path = FilePath();
  loaded_ = config_.load(path);
  if (loaded_) {
    manualId_ = IsOne(config_, L"//PREFRENCES/CHK_MANUAL_ID");
    piRename_ = IsOne(config_, L"//PREFRENCES/PI_RENAME_FILE");
  } else {
    ::MessageBox(0, L"can not load file:" + path, DefaultTitle(), MB_OK);
  }
}

// The steps run in this order and the first raise skips the rest: if the save fails, the host is
// not told of the new preferences.
void clsPrefrences::onOK() {
  try {
    SetFlag(config_, L"//PREFRENCES/CHK_MANUAL_ID", manualId_);
    SetFlag(config_, L"//PREFRENCES/PI_RENAME_FILE", piRename_);
    late::Check(config_.save(FilePath()));
    mConnections::SetWorkingPreferences(piRename_, modEnvironment::myDir(L"VIX_OFFICE_WORK_DIR"),
                                        modEnvironment::myDir(L"VIX_OFFICE_TEMP_DIR"));
  } catch (const _com_error& e) {
    const std::wstring why = late::FailureText(e);
    ::MessageBox(0, why, L"clsPrefrences:onOK", MB_OK | MB_ICONERROR);
  }
}

HRESULT clsPrefrences::show() {
  // Holds a reference for the whole modal loop, because the handlers below capture this.
  ComPtr<clsPrefrences> self(this);
  // A fixed tool window of 4860 x 1875 twips, not in the task bar.
  ui::Dialog form(kPrefrencesDialogId, mResources::Text(L"PREFRENCES_TITLE"), ui::Rect{0, 0, 4860, 1875});
  form.SetTwips(true);
  ui::DialogStyle style;
  style.toolWindow = true;
  form.SetStyle(style);
  // The check boxes have room for two lines of their captions.
  form.AddCheckBox(kChkManualId, mResources::Text(L"CHK_MANUAL_ID"), ui::Rect{120, 120, 4620, 480});
  form.AddCheckBox(kChkPiRename, mResources::Text(L"PI_RENAME_FILE"), ui::Rect{120, 660, 4620, 480});
  form.AddPushButton(kCmdOK, mResources::Text(L"OK"), ui::Rect{2250, 1320, 1140, 360}, true);
  form.AddPushButton(kCmdCancel, mResources::Text(L"CANCEL"), ui::Rect{3540, 1320, 1140, 360});
  mGlobals::SetFormFont(form);
  // The boxes start from the fields, which hold the loaded values or those left by an earlier
  // show.
  form.onInit = [this](ui::Dialog& d) {
    static_cast<ui::Button*>(d.Find(kChkManualId))->SetChecked(manualId_);
    static_cast<ui::Button*>(d.Find(kChkPiRename))->SetChecked(piRename_);
  };
  // Toggling writes into the fields at once, which is why Cancel does not undo it.
  form.onCheckToggled = [this](ui::Dialog&, int id, bool checked) {
    if (id == kChkManualId)
      manualId_ = checked;
    else if (id == kChkPiRename)
      piRename_ = checked;
  };
  // Other command ids return false.
  form.onCommand = [this](ui::Dialog& d, int id) {
    if (id == kCmdOK) {
      onOK();
      d.EndDialog(IDOK);
      return true;
    }
    if (id == kCmdCancel) {
      d.EndDialog(IDCANCEL);
      return true;
    }
    return false;
  };
  // Blocks until EndDialog; show returns S_OK for OK and for Cancel alike.
  form.DoModal(0);
  return S_OK;
}

}  // namespace officecore

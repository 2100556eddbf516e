#include "Lanternplug/Core/Prefrences.h"

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/Connections.h"
#include "Lanternplug/Core/Late.h"
#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/MessageBox.h"

namespace officecore {

namespace {

std::wstring PreferencesFolder() {
  try {
    return modEnvironment::myDir(L"VIX_OFFICE_APP_DIR");
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
    return L"\\";
  }
}

bool IsOne(const Xml::Document& doc, const wchar_t* path) {
  Xml::Node node = doc.selectSingleNode(path);
  return node && node.text() == L"1";
}

void SetFlag(Xml::Document& doc, const wchar_t* path, bool on) {
  Xml::Node node = doc.selectSingleNode(path);
  // The box names the element and the file, so that the user knows what to put right.
  if (!node)
    late::Raise(E_POINTER, std::wstring(L"The preferences file ") + clsPrefrences::FilePath() + L" has no element " +
                               path + L"; nothing was saved.");
  late::Check(node.put_text(on ? L"1" : L"0"));
}

}  // namespace

std::wstring clsPrefrences::FilePath() { return PreferencesFolder() + L"VIXOfficeConfig.xml"; }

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
  ComPtr<clsPrefrences> self(this);
  // A fixed tool window of 4860 x 1875 twips (15 twips a pixel), not in the task bar.
  ui::Dialog form(kPrefrencesDialogId, mResources::Text(L"PREFRENCES_TITLE"), ui::Rect{0, 0, 324, 125});
  ui::DialogStyle style;
  style.toolWindow = true;
  form.SetStyle(style);
  form.AddCheckBox(kChkManualId, mResources::Text(L"CHK_MANUAL_ID"), ui::Rect{8, 8, 300, 20});
  form.AddCheckBox(kChkPiRename, mResources::Text(L"PI_RENAME_FILE"), ui::Rect{8, 34, 300, 20});
  form.AddPushButton(kCmdOK, mResources::Text(L"OK"), ui::Rect{150, 70, 76, 24}, true);
  form.AddPushButton(kCmdCancel, mResources::Text(L"CANCEL"), ui::Rect{236, 70, 76, 24});
  mGlobals::SetFormFont(form);
  form.onInit = [this](ui::Dialog& d) {
    static_cast<ui::Button*>(d.Find(kChkManualId))->SetChecked(manualId_);
    static_cast<ui::Button*>(d.Find(kChkPiRename))->SetChecked(piRename_);
  };
  form.onCheckToggled = [this](ui::Dialog&, int id, bool checked) {
    if (id == kChkManualId)
      manualId_ = checked;
    else if (id == kChkPiRename)
      piRename_ = checked;
  };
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
  form.DoModal(0);
  return S_OK;
}

}  // namespace officecore

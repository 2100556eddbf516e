/*
 * Reads a message box type word into what the box shows and offers: the button answers left to
 * right, their labels through AnswerName, the default and Escape answers, the icon and the
 * modality. MessageBox builds the model and refuses an invalid type or a dead owner with 0 before
 * anything is shown. Otherwise it hands the model and owner to the current backend and returns
 * that backend's answer.
 */
#include "Platform/Ui/MessageBox.h"

#include <algorithm>

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/Backend.h"
#include "Platform/Ui/MessageBoxModel.h"

namespace ui {

bool MessageBoxModel::Valid() const {
  // Buttons and icon are coded values inside their masks, so comparing against the highest known
  // code rejects unknown sets; setting both modality bits is ambiguous and rejected.
  UINT buttons = type & MB_TYPEMASK;
  UINT icon = type & MB_ICONMASK;
  UINT modality = type & (MB_SYSTEMMODAL | MB_TASKMODAL);
  return buttons <= MB_CANCELTRYCONTINUE && icon <= MB_ICONASTERISK &&
         modality != (MB_SYSTEMMODAL | MB_TASKMODAL);
}

std::vector<int> MessageBoxModel::Buttons() const {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    case MB_CANCELTRYCONTINUE: return {IDCANCEL, IDTRYAGAIN, IDCONTINUE};
    default: return {};
  }
}

std::vector<std::wstring> MessageBoxModel::ButtonLabels() const {
  std::vector<std::wstring> labels;
  for (int b : Buttons()) labels.push_back(AnswerName(b));
  return labels;
}

int MessageBoxModel::DefaultAnswer() const {
  std::vector<int> buttons = Buttons();
  if (buttons.empty()) return 0;
  // The default-button bits shifted right by 8 give a zero-based index: MB_DEFBUTTON2 gives 1, so
  // MB_OKCANCEL | MB_DEFBUTTON2 defaults to IDCANCEL.
  std::size_t index = (type & MB_DEFMASK) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

int MessageBoxModel::EscapeAnswer() const {
  if (Offers(IDCANCEL)) return IDCANCEL;
  // An OK-only box has no Cancel, so Escape gives its one answer; every other box without Cancel
  // gives 0.
  if ((type & MB_TYPEMASK) == MB_OK) return IDOK;
  return 0;
}

bool MessageBoxModel::Offers(int answer) const {
  std::vector<int> buttons = Buttons();
  return std::find(buttons.begin(), buttons.end(), answer) != buttons.end();
}

Icon::Kind MessageBoxModel::IconKind() const {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return Icon::Kind::Error;
    case MB_ICONQUESTION: return Icon::Kind::Question;
    case MB_ICONEXCLAMATION: return Icon::Kind::Warning;
    case MB_ICONASTERISK: return Icon::Kind::Information;
    default: return Icon::Kind::None;
  }
}

Modality MessageBoxModel::GetModality() const {
  if (type & MB_SYSTEMMODAL) return Modality::System;
  if (type & MB_TASKMODAL) return Modality::Task;
  return Modality::Application;
}

std::wstring AnswerName(int answer) {
  switch (answer) {
    case IDOK: return L"OK";
    case IDCANCEL: return L"Cancel";
    case IDABORT: return L"Abort";
    case IDRETRY: return L"Retry";
    case IDIGNORE: return L"Ignore";
    case IDYES: return L"Yes";
    case IDNO: return L"No";
    case IDCLOSE: return L"Close";
    case IDHELP: return L"Help";
    case IDTRYAGAIN: return L"Try Again";
    case IDCONTINUE: return L"Continue";
    default: return L"answer " + std::to_wstring(answer);
  }
}

}  // namespace ui

int MessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
  ui::MessageBoxModel box{text, caption, type};
  // As the platform: an unknown type or an owner that is not a window shows nothing and answers 0.
  if (!box.Valid()) return 0;
  // An owner of 0 is allowed and means no owner.
  if (owner != 0 && !IsWindow(owner)) return 0;
  return ui::CurrentBackend().RunMessageBox(box, owner);
}

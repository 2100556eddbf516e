/*
 * Asks the user for a document identifier and revision in a modal dialog and hands the accepted
 * pair back to a clsManualId. ShowManualIdDialog makes a frmManualId, ties it to the owner through
 * Init and runs Show, which builds the controls and routes OK to OnOK. OnOK either shows an error
 * box and keeps the dialog open, or writes the id, the revision and the confirmation flag into the
 * owner's private fields.
 */
#include "Lanternplug/Core/ManualId.h"

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/VixOffice.h"
#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/MousePointer.h"

namespace officecore {

namespace {

// The characters the server does not take in an identifier or a revision.
constexpr std::wstring_view kRefused = L"][\\*%?\"',&";

// True as soon as any one refused character occurs anywhere in the text; "A-1" passes, "A,1" does
// not.
bool HoldsRefused(const std::wstring& text) { return text.find_first_of(kRefused) != std::wstring::npos; }

}  // namespace

class frmManualId {
 public:
  // Must run before Show, because OnOK dereferences owner_ without a null check.
  void Init(clsManualId& owner) { owner_ = &owner; }

  void Show() {
    // A fixed tool window of 5160 x 1635 twips, centred on the screen, not in the task bar.
    ui::Dialog form(kManualIdDialogId, mResources::Text(L"TTL_ADD_DOC_ID_PROPERTIES"),
                    ui::Rect{0, 0, 5160, 1635});
    form.SetTwips(true);
    ui::DialogStyle style;
    style.toolWindow = true;
    form.SetStyle(style);
    form.AddStaticText(kLblId, mResources::Text(L"LBL_DOC_ID") + L" :", ui::Rect{120, 165, 1335, 255});
    ui::EditStyle idStyle;
    idStyle.limit = 32;
    form.AddEdit(kTxtId, ui::Rect{1500, 120, 3495, 315}, idStyle).SetText(kAutoNumber);
    form.AddStaticText(kLblRev, mResources::Text(L"LBL_REVISION") + L" :", ui::Rect{120, 600, 1335, 255});
    ui::EditStyle revStyle;
    revStyle.limit = 6;
    form.AddEdit(kTxtRev, ui::Rect{1500, 555, 3495, 315}, revStyle).SetText(kAutoNumber);
    form.AddPushButton(kManualIdOK, mResources::Text(L"OK"), ui::Rect{2520, 1020, 1215, 375}, true);
    form.AddPushButton(kManualIdCancel, mResources::Text(L"CANCEL"), ui::Rect{3780, 1020, 1215, 375});
    form.onInit = [](ui::Dialog&) { ui::SetMousePointer(ui::vbDefault); };
    form.onCommand = [this](ui::Dialog& d, int id) {
      if (id == kManualIdOK) {
        // OnOK shows its own error box, so a false result only leaves the dialog open; the command
        // counts as handled either way.
        if (OnOK(d.Get<ui::Edit>(kTxtId).Text(), d.Get<ui::Edit>(kTxtRev).Text())) d.EndDialog(IDOK);
        return true;
      }
      if (id == kManualIdCancel) {  // the Cancel button and the close box
        d.EndDialog(IDCANCEL);
        return true;
      }
      return false;
    };
    form.DoModal(0);
  }

 private:
  // The checks of OK in their order; false (after a box) keeps the dialog open.
  bool OnOK(const std::wstring& id, const std::wstring& rev) {
    const std::wstring& title = mResources::Text(L"TTL_ADD_DOC_ID_PROPERTIES");
    auto refuse = [](const std::wstring& text, const std::wstring& caption) {
      ::MessageBox(0, text, caption, MB_OK | MB_ICONERROR);
      return false;
    };
    if (id.empty())
      return refuse(mResources::Text(L"MSG_MANDATORY_FIELD") + L": " + mResources::Text(L"LBL_DOC_ID"), title);
    // The placeholder holds '*', one of the refused characters, so it is let through before the
    // character check; otherwise every untouched field would be refused.
    if (id != kAutoNumber && HoldsRefused(id)) return refuse(mResources::Text(L"MSG_INVALID_CHARACTER"), title);
    if (rev.empty())
      return refuse(mResources::Text(L"MSG_MANDATORY_FIELD") + L": " + mResources::Text(L"LBL_REVISION"), title);
    if (rev != kAutoNumber && HoldsRefused(rev)) return refuse(mResources::Text(L"MSG_INVALID_CHARACTER"), title);
    // Without a proxy the duplicate check is skipped and the values are accepted as typed.
    if (owner_->officeProxy_ &&
        owner_->officeProxy_->DoesObjectExist(_bstr_t(L"DOC"), _bstr_t(id.c_str()), _bstr_t(rev.c_str())))
      return refuse(mResources::Text(L"MSG_DUPLICATE_DOC_ID"), mResources::Text(L"LBL_OFFICE_INTEG_NAME"));
    // An untouched placeholder reaches the owner as an empty string, which marks a value the
    // server numbers itself.
    owner_->docId_ = id == kAutoNumber ? std::wstring() : id;
    owner_->docRev_ = rev == kAutoNumber ? std::wstring() : rev;
    owner_->confirmed_ = true;
    return true;
  }

  clsManualId* owner_ = nullptr;
};

void clsManualId::ShowManualIdDialog() {
  frmManualId form;
  form.Init(*this);
  form.Show();
}

}  // namespace officecore

// clsManualId: the document identifier and revision the user gives a new document when the
// preference for manual identifiers is on. The registration makes one, hands it the host proxy,
// shows its dialog (frmManualId) and reads the entered values once the user confirmed.
//
// frmManualId: a text box for the id (at most 32 typed characters) and one for the revision (at
// most 6), both starting with the placeholder "(**Auto-number**)", which stands for a value the
// server numbers itself. OK refuses an empty field, a typed value holding one of ] [ \ * % ? " ' , &
// and an id and revision that exist as a document already; Cancel and the close box leave the
// values unconfirmed.
#pragma once

#include <memory>
#include <string>

#include "Interfaces/Lanternplug.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace officecore {

class CVixOffice;

// A public class of the library (VixOfficeAddin.clsManualId); its default interface has no members.
class clsManualId : public ComObject<DispatchImpl<_clsManualId>> {
 public:
  clsManualId() = default;

  void SetOfficeProxy(std::shared_ptr<CVixOffice> proxy) { officeProxy_ = std::move(proxy); }
  const std::wstring& DocId() const { return docId_; }
  void SetDocId(std::wstring id) { docId_ = std::move(id); }
  const std::wstring& DocRev() const { return docRev_; }
  void SetDocRev(std::wstring rev) { docRev_ = std::move(rev); }
  bool Confirmed() const { return confirmed_; }

  // Shows frmManualId modally for this object; returns when it closes.
  void ShowManualIdDialog();

 private:
  friend class frmManualId;
  std::shared_ptr<CVixOffice> officeProxy_;
  std::wstring docId_, docRev_;
  bool confirmed_ = false;
};

// The text a field starts with: the server numbers the value itself.
inline constexpr wchar_t kAutoNumber[] = L"(**Auto-number**)";

// The dialog's control ids.
constexpr int kManualIdDialogId = 9126;
constexpr int kLblId = 101;
constexpr int kTxtId = 102;
constexpr int kLblRev = 103;
constexpr int kTxtRev = 104;
constexpr int kManualIdOK = 1;      // IDOK
constexpr int kManualIdCancel = 2;  // IDCANCEL

}  // namespace officecore

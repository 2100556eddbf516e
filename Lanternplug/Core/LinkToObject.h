// Link to item: the dialog frmLinkToObject over the active document's PDM header. The user picks an
// object type (the children of //VIXOfficeConfig/LINK_TO_OBJECTS in "VIXOfficeConfig.xml"), types
// the object's key and revision or browses for them in the query window, and confirms. An object
// that exists and whose status is "UNDEFINED" gets an element in the header, named after the type,
// with the children the type's MAPPING names (KEY, REVISION, STATUS), built through the DOM.
//
// The command's entry point is RunLinkToObject: it takes the header text and answers the edited
// header with a flag that is true only when the element was appended. Cancel answers an empty
// header; the close box, or OK on a type the header already holds, the header unchanged.
#pragma once

#include <memory>
#include <string>

#include "Interfaces/Lanternplug.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/Xml/Dom.h"

namespace ui {
class Dialog;
}

namespace officecore {

class clsQueryWrapper;

struct LinkToObjectOutcome {
  std::wstring header;  // the edited header; empty when the user cancelled
  bool linked = false;  // true only when the object's element was appended
};
// Shows the dialog over `header` (the document may be edited: the caller checked it) and answers
// what the user did. The existence check goes to the host through this Office process's proxy.
LinkToObjectOutcome RunLinkToObject(const std::wstring& header);

// The process's copy of "VIXOfficeConfig.xml" (objOfficeConfig), loaded afresh by every
// clsLinkToObject from the VIX_OFFICE_APP_DIR folder; LoadOfficeConfig loads it now (false when it
// does not load: the document is empty then).
Xml::Document& OfficeConfig();
bool LoadOfficeConfig();

// Reads the query window's result: "<a>" + text + "</a>" parsed, the first //VIX_PDM_OBJECT/KEYS
// gives the key (first attribute of its first child) and the revision (of its second child, when
// there is one), the field type + ".STATUS" under FIELDS its status (attribute "Value"). A status
// other than "UNDEFINED" is shown (MSG_NOT_UNDEFINED) and empties key and revision. Text that does
// not parse, or lacks KEYS, changes nothing; without the status field, status stays as it was.
void ParseQueryResult(const std::wstring& text, const std::wstring& type, std::wstring& key, std::wstring& revision,
                      std::wstring& status);

class clsLinkToObject : public ComObject<DispatchImpl<_clsLinkToObject>> {
 public:
  clsLinkToObject();  // loads objOfficeConfig
  ~clsLinkToObject() override;

  // Runs the dialog modally; editMode receives the outcome's flag (see RunLinkToObject).
  std::wstring ShowLinkDialog(const std::wstring& header, bool& editMode);

  // Runs a query for one object of the type without showing the query window and answers its
  // status ("" when the result holds none, or after an error, which a box reports).
  std::wstring QueryToCheckStatus(const std::wstring& type, const std::wstring& key, const std::wstring& revision);

  std::wstring HeaderText, ItemKey, Revision, ObjectType;
  bool EditMode = false;
  bool QueryActionDone = false;
  std::unique_ptr<clsQueryWrapper> QueryWrapper;

 private:
  bool ReadExistingLink(const std::wstring& type);
  void FillObjectList(ui::Dialog& form);
  void OnChooseType(ui::Dialog& form);
  void OpenQueryDialog();
  void OnDialogCompleted(std::wstring& selected);
  void OnOK(ui::Dialog& form);
  void ApplyLink(ui::Dialog& form, const std::wstring& key, const std::wstring& revision);
  std::wstring GetMappingName(const std::wstring& name) const;
  // A new wrapper into QueryWrapper, listening; the earlier one is retired (dropped later, so that
  // one ending inside its own event is never destroyed while it runs).
  void NewQueryWrapper();
  void ReleaseQueryWrapper();

  // Why the list of object types is empty, for the refusals of OK and the browse button.
  std::wstring WhyNoType() const;

  bool configLoaded_ = false;   // "VIXOfficeConfig.xml" loaded when this object was made
  ui::Dialog* form_ = nullptr;  // while the dialog runs
  bool formEditFlag_ = false;   // the dialog's own copy of the edit flag
  bool linked_ = false;
  std::unique_ptr<clsQueryWrapper> retired_;
};

// The dialog's ids.
constexpr int kLinkToObjectDialogId = 9125;
constexpr int kCboObjects = 201;
constexpr int kTxtItemKey = 202;
constexpr int kCmdQuery = 203;
constexpr int kTxtRevision = 204;
constexpr int kLinkOK = 1;      // IDOK
constexpr int kLinkCancel = 2;  // IDCANCEL

}  // namespace officecore

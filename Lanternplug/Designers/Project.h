// dsrProject: the designer that Project loads (visible or not). It reaches Project only by the
// dispatch ids of Project's members (kProjectIds below), writes the status bar around its commands,
// saves a plan through Project before registering it, handles none of Project's events, keeps the
// header in custom property pieces as Excel does, and has no link repointing. The add-in core
// serves it (keeps it, routes ".mpp" files and connection changes to it) only while the add-in
// library carries its own file name; under another one it loads and runs its commands all the
// same, and the core refuses its plans as not Office files.
#pragma once

#include "Lanternplug/Designers/Designer.h"

namespace designers {

// The dispatch ids the designer binds to.
namespace projectid {
// The application.
constexpr DISPID kProjects = 5000;       // the open plans; their kCount gives the number
constexpr DISPID kWindows = 5001;        // the windows; kActiveWindow of them, kClose of that
constexpr DISPID kActiveProject = 5002;
constexpr DISPID kVersion = 5020;        // "9.0", "10.0", ...
constexpr DISPID kCommandBars = 5041;
constexpr DISPID kStatusBar = 5050;
constexpr DISPID kFileOpen = 102;        // one argument: the path
constexpr DISPID kFileSave = 106;        // saves the active plan
constexpr DISPID kCount = 0xFFF5;
constexpr DISPID kActiveWindow = 51;
constexpr DISPID kClose = 9;
// A plan.
constexpr DISPID kName = 0;
constexpr DISPID kPath = 11;             // the folder; empty for a plan never saved
constexpr DISPID kFullName = 42;
constexpr DISPID kSaved = 50;            // true when it has no unsaved changes
constexpr DISPID kActivate = 13;
constexpr DISPID kReadOnly = 5104;       // true: the plan is not saved before a registration
}  // namespace projectid

inline constexpr wchar_t kProjectTemplateName[] = L"VixMSProjectTemplate.mpt";

class ProjectDesigner : public PiecesHeaderDesigner {
 public:
  ProjectDesigner();
  ~ProjectDesigner() override;
  const office::ClassInfo& Info() const override;

  void OpenFile(LONG action, const std::wstring& path, bool readOnly) override;
  // Not among the designer's members: a plan has no links to repoint. Raises DISP_E_MEMBERNOTFOUND.
  void UpdateLinkPath(IDispatch* doc, std::wstring& ret) override;
  ComPtr<IDispatch> ActiveObjectOf(IDispatch* application) override;
  // The role's masks, whatever plans are open.
  void ConnectSequent() override;
  void DisconnectSequent() override;

  // The add-in template's path, formed at load and not used.
  const std::wstring& TemplatePath() const { return m_strTemplatePath; }

 protected:
  void Loaded(IDispatch* application, IDispatch* addInInstance) override;
  void Unloaded() override;
  long DocumentCount() override;
  ComPtr<IDispatch> ActiveDocument() override;
  void OnGetVersion() override;
  void OnConnect() override;
  void BringToFront() override {}
  void ConnectEvents(IDispatch* application) override;
  void UnregisterWithCore() override;
  void RunDocumentCommand(Command command) override;
  void SetStatus(const wchar_t* key) override;
  std::wstring DocumentName(IDispatch* doc) override;

 private:
  enum class Saved { Stored, Stopped };
  // Saves the plan through Project before it is registered: Project's Save command for a plan never
  // saved (Stopped when the user cancels its Save As); the save method for a changed plan that is
  // not read-only. A save that fails raises.
  Saved SaveStep(IDispatch* plan);
  void OnRegister(bool unlock);
  void OnCheckin();
  void OnCheckout();
  void OnLinkToItem();
  void MsProjectUnloaded();

  std::wstring m_strTemplatePath;
  ComPtr<EventSink> events_;
};

}  // namespace designers

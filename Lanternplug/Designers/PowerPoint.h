// dsrPowerPoint: the designer that PowerPoint loads, visible or not. Besides the frame it ties
// Register, Register and unlock and Check in to PowerPoint's own save (the pending save), opens
// presentations for the Office host (through the file's moniker when PowerPoint's Open refuses
// one), replaces the linked shapes of a presentation by linked objects of the same-named files
// beside it, and follows PowerPoint's PresentationClose, PresentationSave and WindowActivate
// events. It shows no status-bar texts.
//
// The pending save: a command that must have the presentation stored marks itself with the
// presentation and has PowerPoint save it; the PresentationSave handler runs the marked command
// once, for that presentation only, and tells the command that started the save to stop there. A
// command run by the handler neither marks itself again nor saves before its registration, and a
// command that stops early (Save As cancelled, the save failed) leaves no mark behind.
#pragma once

#include "Lanternplug/Designers/Designer.h"

namespace designers {

class PowerPointDesigner : public PiecesHeaderDesigner {
 public:
  PowerPointDesigner();
  ~PowerPointDesigner() override;
  const office::ClassInfo& Info() const override;

  // `action` 1 makes the file read-only on disk first.
  void OpenFile(LONG action, const std::wstring& path, bool readOnly) override;
  // "OK" when every linked shape (linked object, linked picture, linked media) whose file lies
  // beside the presentation was replaced; "" when a replacement failed. A shape whose file is not
  // beside the presentation keeps its link.
  void UpdateLinkPath(IDispatch* doc, std::wstring& ret) override;
  ComPtr<IDispatch> ActiveObjectOf(IDispatch* application) override;

  // The application's events.
  void PresentationClose(IDispatch* presentation);
  void PresentationSave(IDispatch* presentation);
  void WindowActivate(IDispatch* presentation);

  // The pending save, as the tests read it.
  const std::wstring& SaveAction() const { return m_strSaveAction; }
  bool SaveActionDone() const { return m_bSaveActionDone; }
  LONG WindowStateKept() const { return m_lWindowState; }

 protected:
  void Loaded(IDispatch* application, IDispatch* addInInstance) override;
  void Unloaded() override;
  long DocumentCount() override;
  ComPtr<IDispatch> ActiveDocument() override;
  void OnGetVersion() override;
  void BringToFront() override;
  void ConnectEvents(IDispatch* application) override;
  void UnregisterWithCore() override;
  void RunDocumentCommand(Command command) override;
  void SetStatus(const wchar_t*) override {}

 private:
  // The presentation a command works on: the one the save handler ran it for, else the active one.
  ComPtr<IDispatch> CommandPresentation();
  void OnRegister(bool unlock);
  void OnCheckin();
  void OnCheckout();
  void ResetToolbarForNoPresentations();
  // Marks `command` as waiting for the save of `presentation`, or clears the mark.
  void Mark(const wchar_t* action, std::optional<Command> command, IDispatch* presentation);

  std::wstring m_strSaveAction;      // "Register", "CheckIn" or empty
  std::optional<Command> waiting_;   // the marked command (Register or Register and unlock keep apart)
  ComPtr<IUnknown> markedPresentation_;
  bool m_bSaveActionDone = false;
  // Set while the save handler runs the marked command: the presentation that was saved.
  ComPtr<IDispatch> savedPresentation_;
  ComPtr<EventSink> events_;
};

}  // namespace designers

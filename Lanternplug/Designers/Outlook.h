// dsrOutlook: the designer that Outlook loads. It puts nothing on Outlook's main window: every
// inspector window that shows a mail item gets a PDM menu and toolbar of its own when it opens, and
// every command works on one mail item, the item of the window whose button was clicked. A mail
// item travels to the PDM system as a ".msg" file in the Office temporary folder and comes back as
// one, which becomes a mail item again in "Oxa PDM Work" or "Oxa PDM Temp" (OutlookFiles.h).
//
// The buttons of each window are bound apart, so that a click in any open window runs its command
// once, in that window, whichever window was opened last; a control of no window (a bar of the main
// window) runs its command once too.
#pragma once

#include "Lanternplug/Designers/Designer.h"

namespace designers {

// The fixed masks of an inspector window's bars: Change project and the mapping entries are never
// shown (the menu's 22nd entry, About, keeps what it was made with).
inline constexpr wchar_t kOutlookMenuVisible[] = L"110111110001111111111";
inline constexpr wchar_t kOutlookToolbarVisible[] = L"1101111011111";

class OutlookDesigner : public Designer {
 public:
  OutlookDesigner();
  ~OutlookDesigner() override;
  const office::ClassInfo& Info() const override;

  // ---- the members the core calls by name ----
  _variant_t GetPdmDocHeader(IDispatch* ignored) override;
  // Keeps the header for the next write into the current item; `ret` is left as it is.
  void SetPdmDocHeader(const std::wstring& header);
  void RemoveOutlookPdmDocHeader();
  // Writes the kept header into the current item and saves it; with `createFile`, exports it again.
  void SetOutlookPdmDocHeader(bool createFile);
  // Turns a ".msg" file that the host delivers into a mail item in its PDM folder.
  void OpenFile(LONG action, const std::wstring& path, bool readOnly) override;
  void ConnectSequent() override;
  void DisconnectSequent() override;
  // Outlook has no such members.
  void UpdateLinkPath(IDispatch* doc, std::wstring& ret) override;
  ComPtr<IDispatch> ActiveObjectOf(IDispatch* application) override;

  // ---- the parts the tests look at ----
  // The NewInspector handler.
  void NewInspector(IDispatch* inspector);
  // The current item's export: the ".msg" path, or empty when nothing was written.
  std::wstring MessageToFile();
  void FileToMessage(LONG action, const std::wstring& path, bool readOnly);
  void setCbarStateByAction(LONG action, const std::wstring& path, bool readOnly);
  IDispatch* CurrentItem() const { return objMailItem.get(); }
  const std::wstring& KeptHeader() const { return m_strPdmDocHeader; }
  bool IgnoringNewInspector() const { return m_bIgnoreNewInspector; }

 protected:
  void Loaded(IDispatch* application, IDispatch* addInInstance) override;
  void Unloaded() override;
  long DocumentCount() override;
  ComPtr<IDispatch> ActiveDocument() override;
  void StoreHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret) override;
  std::wstring ReadHeader(IDispatch* doc) override;
  void DeleteHeader(IDispatch* doc) override;
  std::wstring DocumentName(IDispatch* doc) override;
  void OnGetVersion() override;
  void OnConnect() override;
  void SetStatus(const wchar_t*) override {}  // Outlook's windows show no PDM status
  void BringToFront() override;
  void ConnectEvents(IDispatch* application) override;
  void UnregisterWithCore() override;
  void RunDocumentCommand(Command command) override;
  void Clicked(Command command, IDispatch* own, IDispatch* clicked) override;

 private:
  // The load sequence's steps; the first failure ends it.
  void OutlookLoaded(IDispatch* application, IDispatch* addInInstance);
  void OutlookUnloaded();
  // The masks of a window whose item is read-only, or the role's.
  void ApplyToWindow(IDispatch* inspector, bool readOnly);
  // The file name the host knows the current item by: its cleaned subject and ".msg".
  std::wstring MailFileName();
  // Register, Register and unlock, Check in; Check out.
  void RegisterFlow(Command command);
  void CheckOut();
  void Link();
  void Update(const wchar_t* objectType);
  // The error line of a command whose errors are trapped.
  void LogTrapped(std::wstring_view prefix, std::wstring_view proc, const _com_error& e) const;

  ComPtr<IDispatch> objInspecters;
  ComPtr<EventSink> inspectorEvents_;
  ComPtr<IDispatch> objMailItem;
  // The window the click being run was made in (Check out closes it); null for a control of no
  // window, whose Check out closes the active window.
  ComPtr<IDispatch> window_;
  std::wstring m_strPdmDocHeader;
  bool m_bIgnoreNewInspector = false;
  long windows_ = 0;  // windows given bars, for the bindings' keys
};

}  // namespace designers

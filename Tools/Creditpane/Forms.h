// The about box's forms as dialog models: the about box itself, the system-information page and the
// technical-support page. Each form is loaded when it is shown and unloaded when it is closed.
//
// Geometry is laid out in twips (1/1440 inch; 15 a pixel at 96 dpi) and kept in dialog units of the
// forms' font (MS Sans Serif 8: a horizontal unit is 1.5 pixels, a vertical one 1.625 pixels).
#pragma once

#include <memory>
#include <string>

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Types.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/Ui/Dialog.h"

namespace creditpane {

// A place on a form, in twips (the forms are laid out in twips).
ui::Rect Twips(int left, int top, int width, int height);

// ---- ids ----------------------------------------------------------------------------------------
inline constexpr int IDD_ABOUT = 101;
inline constexpr int IDD_SYSINFO = 102;
inline constexpr int IDD_TECHSUPPORT = 103;
// The background picture of the about box (a bitmap resource of the library) and the forms' icon.
inline constexpr int IDB_ABOUT_BACKGROUND = 201;

// frmAbout
inline constexpr int IDC_IMAGE1 = 1001;
inline constexpr int IDC_LABEL_VERSION = 1002;
inline constexpr int IDC_COPYRIGHT_INFO = 1003;
inline constexpr int IDC_CMD_TECHSUPPORT = 1004;
inline constexpr int IDC_CMD_SYSINFO = 1005;
// Every form's close button.
inline constexpr int IDC_CMD_CLOSE = 1006;

// frmSysInfo: the value labels, one per row in page order.
inline constexpr int IDC_TXT_USERNAME = 1101;
inline constexpr int IDC_TXT_USERTYPE = 1102;
inline constexpr int IDC_TXT_SERVERNAME = 1103;
inline constexpr int IDC_TXT_DBNAME = 1104;
inline constexpr int IDC_TXT_PROJNAME = 1105;
inline constexpr int IDC_TXT_HPDMVER = 1106;
inline constexpr int IDC_TXT_HPDMCLIENTVER = 1107;
inline constexpr int IDC_TXT_HPDMSERVERVER = 1108;
inline constexpr int IDC_TXT_DBINFO = 1109;

// frmTechSupport: the hosting window of the hyperlink label (a child window of the running form).
inline constexpr int IDC_HYPERLINK = 1201;

// Texts of our own: the design-time notice of the about box, and the support page's contact data.
inline constexpr const wchar_t* kDesignTimeNotice =
    L"Oxa PDM integrations are developed by the Oxa PDM team.\r\n"
    L"Copyright (C) Oxa PDM. All rights reserved.\r\n"
    L"For more about Oxa PDM, visit www.oxapdm.example.";
inline constexpr const wchar_t* kWebHost = L"www.oxapdm.example";
inline constexpr const wchar_t* kWebPage = L"http://www.oxapdm.example/support";

// The version line: "Oxa PDM ", the name, " integration, Version ", the version.
std::wstring VersionLine(const std::wstring& appName, const std::wstring& appVersion);

// ---- frmSysInfo ---------------------------------------------------------------------------------
class frmSysInfo {
 public:
  // Kept for the next load of the page.
  void VendorId(const std::wstring& vendorId) { m_vendorId = vendorId; }
  // Loads the page (asking the connection-information object), shows it modally and unloads it.
  int Show(HWND owner);

 private:
  static std::unique_ptr<ui::Dialog> Build();
  void Form_Load(ui::Dialog& form, HWND owner);

  std::wstring m_vendorId;
};

// ---- frmTechSupport -----------------------------------------------------------------------------
class frmTechSupport {
 public:
  int Show(HWND owner);

 private:
  static std::unique_ptr<ui::Dialog> Build();
};

// ---- frmAbout -----------------------------------------------------------------------------------
class frmAbout {
 public:
  frmAbout();
  ~frmAbout();
  frmAbout(const frmAbout&) = delete;
  frmAbout& operator=(const frmAbout&) = delete;

  // Builds the form and runs its load step (the disclaimer file).
  void Load();
  void SetVersionInfo(const std::wstring& appName, const std::wstring& appVersion, const std::wstring& vendorId);
  // Shows the loaded form modally; it is unloaded when it closes.
  int Show(HWND owner);
  // Closes the disclaimer stream and releases the file system object; failures are ignored.
  void Unload();

  ui::Dialog* Form() const { return form_.get(); }

 private:
  void Form_Load();
  bool OnCommand(ui::Dialog& form, int id);

  std::unique_ptr<ui::Dialog> form_;
  ComPtr<IDispatch> fso;
  ComPtr<IDispatch> txtfile;
  std::wstring m_disclaimerPath;
  std::wstring m_vendorId;
  frmSysInfo sysInfo_;
  frmTechSupport techSupport_;
};

}  // namespace creditpane

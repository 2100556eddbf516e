/*
 * Builds and shows the About dialog and the System Information dialog that its button opens. Both
 * are laid out in twips with design-time captions, and those captions are replaced from the
 * installed resource file when it loads. The About form shows a background bitmap, the integration
 * name and the disclaimer file's text. The System Information form fills its value labels from the
 * client configuration, the shared Office configuration and the current connection file; when the
 * client configuration or connection file cannot be loaded, its values show the resource file's
 * "connection required" text. Every lookup reads the XML by path, apart from the resource map.
 */
#include "Lanternplug/Core/About.h"

#include <fstream>
#include <iterator>

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Resources.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/LinkToObject.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Dialog.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Path.h"
#include "Platform/Xml/Dom.h"

namespace officecore {

namespace {

// The folder of an environment key (ending with its separator), or empty when it is not known.
std::wstring Folder(const wchar_t* key) {
  try {
    return modEnvironment::myDir(key);
  } catch (const _com_error&) {
    // The thread's error object is cleared, so a failed lookup leaves no error information behind
    // for the caller.
    SetErrorInfo(0, nullptr);
    return L"";
  }
}

bool Load(Xml::Document& doc, const wchar_t* key, const wchar_t* file) {
  const std::wstring folder = Folder(key);
  // An empty folder stops here, so no load is tried with the bare file name.
  return !folder.empty() && doc.load(folder + file);
}

// The text of the first node the path selects; empty when there is none.
std::wstring NodeText(const Xml::Document& doc, const std::wstring& path) {
  Xml::Node node = doc.selectSingleNode(path);
  return node ? node.text() : std::wstring();
}

// The whole disclaimer; empty when the file cannot be read.
std::wstring ReadDisclaimer() {
  const std::wstring folder = Folder(L"VIX_OFFICE_APP_DIR");
  if (folder.empty()) return L"";
  const std::wstring native = ResolvePath(folder + L"txtOfficeDisclaimer.txt");
  if (native.empty()) return L"";
  // The file is opened in binary mode and decoded as UTF-8, so its own line breaks reach the edit
  // control unchanged.
  std::ifstream in(WideToUtf8(native), std::ios::binary);
  if (!in) return L"";
  return Utf8ToWide(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

ui::DialogStyle FixedDialog(bool centred) {
  ui::DialogStyle style;  // a fixed dialog frame without minimise and maximise boxes
  style.centred = centred;
  return style;
}

}  // namespace

void ShowAbout() {
  ui::Dialog form(kAboutDialogId, L"About", ui::Rect{0, 0, 8370, 5565}, ui::Font{L"Tahoma", 8});
  form.SetTwips(true);
  form.SetStyle(FixedDialog(true));
  // The background is the installed picture beside the library (none when it is missing); neither
  // form carries an icon of its own.
  const std::wstring background = LibraryFolder() + L"\\Bitmaps\\about.bmp";
  if (mGlobals::FileExists(background)) form.SetBackgroundPicture(background);
  ui::Static& name = form.AddStaticText(kLblOfficeIntegName, L"", ui::Rect{1680, 2320, 4815, 255});
  name.SetFont(ui::Font{L"MS Sans Serif", 8, 0, 700});  // bold; the form font below keeps the weight
  ui::EditStyle disclaimerStyle;
  disclaimerStyle.multiLine = true;
  ui::Edit& disclaimer = form.AddEdit(kTxtDisclaimer, ui::Rect{1680, 2700, 6540, 2175}, disclaimerStyle);
  ui::Button& sysInfo = form.AddPushButton(kCmdSysInfo, L"System Info...", ui::Rect{4080, 5040, 2000, 375});
  ui::Button& close = form.AddPushButton(kCmdAboutClose, L"Close", ui::Rect{6240, 5040, 2000, 375}, true);
  mGlobals::SetFormFont(form);

  const std::wstring text = ReadDisclaimer();
  Xml::Document resources;
  // Only when the resource file loads does the disclaimer get its text and become read-only;
  // otherwise the edit stays empty and the captions keep their design-time text.
  if (Load(resources, L"VIX_OFFICE_APP_DIR", L"OfficeResources.xml")) {
    form.SetCaption(NodeText(resources, L"//RESOURCES//LABELS//LBL_ABOUT_CAPTION"));
    name.SetText(NodeText(resources, L"//RESOURCES//LABELS//LBL_OFFICE_INTEG_NAME"));
    disclaimer.SetText(text);
    disclaimer.SetReadOnly(true);
    sysInfo.SetText(NodeText(resources, L"//RESOURCES//BUTTONS//BTN_ABOUT_SYSTEMINFO"));
    close.SetText(NodeText(resources, L"//RESOURCES//BUTTONS//BTN_CLOSE"));
  }
  // Returns true only for its two buttons; System Info opens the second dialog modally from inside
  // this one.
  form.onCommand = [](ui::Dialog& d, int id) {
    if (id == kCmdSysInfo) {
      ShowSystemInfo();
      return true;
    }
    if (id == kCmdAboutClose) {
      d.EndDialog(IDCANCEL);
      return true;
    }
    return false;
  };
  form.DoModal(0);
}

void ShowSystemInfo() {
  struct Row {
    int top;
    const wchar_t* designCaption;
    const wchar_t* captionKey;
    int valueId;
    int valueHeight;
  };
  // Each caption label takes the id valueId - 1, so each value-label constant must sit exactly one
  // above the id of its caption.
  static const Row rows[] = {
      {120, L"User name:", L"LBL_SYSINFO_USER_NAME", kLblUserNameValue, 255},
      {480, L"User type:", L"LBL_SYSINFO_USER_TYPE", kLblUserTypeValue, 255},
      {1200, L"Server name:", L"LBL_SYSINFO_SERVER_NAME", kLblServerNameValue, 255},
      {1560, L"Database name:", L"LBL_SYSINFO_DATABASE_NAME", kLblDbNameValue, 255},
      {1920, L"Project name:", L"LBL_SYSINFO_PROJECT_NAME", kLblProjectNameValue, 255},
      {2640, L"TarvoPDM version:", L"LBL_SYSINFO_TARVOPDM_VERSION", kLblHpdmVersionValue, 255},
      {3000, L"Vix Client Version:", L"LBL_SYSINFO_VIX_CLIENT_VERSION", kLblClientVersionValue, 255},
      {3360, L"Vix server version:", L"LBL_SYSINFO_VIX_SERVER_VERSION", kLblServerVersionValue, 255},
      {3720, L"Vix Office Integration Vertsion", L"LBL_SYSINFO_OFFICE_INTEG_VERSION", kLblIntegVersionValue, 255},
      {4080, L"Database Information:", L"LBL_SYSINFO_DB_INFO", kLblDatabaseInformationValue, 735},
  };
  ui::Dialog form(kSystemInfoDialogId, L"System Information", ui::Rect{0, 0, 7365, 5595});
  form.SetTwips(true);
  form.SetStyle(FixedDialog(false));
  // The jumps in the row tops (480 to 1200, 1920 to 2640) leave room for the etched lines at 900
  // and 2340.
  for (const Row& r : rows) {
    form.AddStaticText(r.valueId - 1, r.designCaption, ui::Rect{120, r.top, 3615, 255});
    form.AddStaticText(r.valueId, L"Label1", ui::Rect{3840, r.top, 3375, r.valueHeight});
  }
  // The etched lines between the user rows and the server rows, and between the project row and
  // the version rows.
  form.AddStaticText(ui::IDC_STATIC, L"", ui::Rect{120, 900, 7095, 30}).SetEtched(true);
  form.AddStaticText(ui::IDC_STATIC, L"", ui::Rect{120, 2340, 7095, 30}).SetEtched(true);
  form.AddPushButton(kCmdSystemInfoClose, L"Close", ui::Rect{4440, 5040, 1215, 375}, true);
  mGlobals::SetFormFont(form);
  // Find is dereferenced without a check, so every id passed to set must belong to a control added
  // above.
  auto set = [&form](int id, const std::wstring& text) { form.Find(id)->SetText(text); };

  Xml::Document resources, clientConfig, connection;
  std::wstring required;
  if (Load(resources, L"VIX_OFFICE_APP_DIR", L"OfficeResources.xml")) {
    form.SetCaption(NodeText(resources, L"//RESOURCES//LABELS//LBL_SYSINFO_CAPTION"));
    for (const Row& r : rows) set(r.valueId - 1, NodeText(resources, std::wstring(L"//RESOURCES//LABELS//") + r.captionKey));
    set(kCmdSystemInfoClose, NodeText(resources, L"//RESOURCES//BUTTONS//BTN_CLOSE"));
    required = NodeText(resources, L"//RESOURCES//LABELS//LBL_SYSINFO_CONNECTION_REQUIRED");
  }
  // Without the client configuration the server name shows the required text, which is empty when
  // the resource file also failed to load.
  if (Load(clientConfig, L"CONFIG_DIR", L"ClientConfig.xml"))
    set(kLblServerNameValue, NodeText(clientConfig, L"//ClientConfig//ServerName"));
  else
    set(kLblServerNameValue, required);
  // The process's shared copy of the Office configuration is loaded afresh and stays loaded.
  if (LoadOfficeConfig())
    set(kLblIntegVersionValue, NodeText(OfficeConfig(), L"//VIXOfficeConfig//OFFICE_INTEG_VERSION"));
  const std::pair<int, const wchar_t*> connected[] = {
      {kLblUserNameValue, L"//ConnectData//USER_NAME"},
      {kLblUserTypeValue, L"//ConnectData//USER_TYPE"},
      {kLblDbNameValue, L"//ConnectData//CONNECTION_NAME"},
      {kLblProjectNameValue, L"//ConnectData//PROJECT_ID"},
      {kLblHpdmVersionValue, L"//ConnectData//TARVOPDM_VERSION"},
      {kLblClientVersionValue, L"//ConnectInfo//CLIENT_VERSION"},
      {kLblServerVersionValue, L"//ConnectData//VIX_SERVER_VERSION"},
      {kLblDatabaseInformationValue, L"//ConnectData//DB_VERSION"},
  };
  // For example, when the connection file cannot be loaded, all eight values in the table show the
  // required text instead.
  const bool loaded = Load(connection, L"CONNECTIONS_DIR", L"CurrentConnection.xml");
  for (const auto& [id, path] : connected) set(id, loaded ? NodeText(connection, path) : required);

  form.onCommand = [](ui::Dialog& d, int id) {
    if (id == kCmdSystemInfoClose) {
      d.EndDialog(IDCANCEL);
      return true;
    }
    return false;
  };
  form.DoModal(0);
}

}  // namespace officecore

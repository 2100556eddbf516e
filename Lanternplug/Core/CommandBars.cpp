/*
 * Builds the add-in's menus and toolbars in an Office application through late-bound CommandBars
 * calls and applies visibility and enabled masks to their entries; mAuthorize picks those masks by
 * role and connection state. InitResourcesForMenuToolbar reads captions and button pictures from
 * the resources file into the current OfficeProcess, where Caption and Picture look them up. It
 * must therefore run before buttons get their faces and before ResetOn can find the menu by its
 * caption. Each late-bound call runs inside its own late::Step, whose false result the code treats
 * as a failed step, so one failing property does not stop the following ones.
 */
#include "Lanternplug/Core/CommandBars.h"

#include "Lanternplug/Common/Environment.h"
#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/OfficeProcess.h"
#include "Platform/Xml/Dom.h"

namespace mCommandBars {

using officecore::Process;
namespace late = officecore::late;

namespace {

// Prefix of every In/Out log line written by mCommandBars.
constexpr wchar_t kModule[] = L"VixOfficeAddin:mCommandBars: ";

// Each key is looked up under //RESOURCES//MENU_TOOLBAR// and stored under the key itself. A key
// absent from the file gets no entry, so Caption returns an empty string for it.
constexpr const wchar_t* kCaptionKeys[] = {
    L"MENU_TOOLBAR_CONNECT_NAME",
    L"MENU_TOOLBAR_DISCONNECT_NAME",
    L"MENU_TOOLBAR_CHANGE_PROJECT_NAME",
    L"MENU_TOOLBAR_REGISTER_NAME",
    L"MENU_TOOLBAR_REGISTER_UNLOCK_NAME",
    L"MENU_TOOLBAR_GETVERSION_NAME",
    L"MENU_TOOLBAR_CHECKIN_NAME",
    L"MENU_TOOLBAR_MAPPING_NAME",
    L"MENU_VIX_NAME",
    L"TOOLBAR_VIX_NAME",
    L"MENU_TOOLBAR_HELP_NAME",
    L"MENU_TOOLBAR_ABOUT_NAME",
    L"MENU_TOOLBAR_LINK_TO_ITEM",
    L"MENU_TOOLBAR_CHECKOUT_NAME",
    L"MENU_TOOLBAR_CHANGE_OWNER_NAME",
    L"MENU_TOOLBAR_OPEN_IN_WS_NAME",
    L"MENU_TOOLBAR_PREFERENCES_NAME",
    L"MENU_TOOLBAR_DISPLAY_MAP_NAME",
    L"MENU_TOOLBAR_ASSOCIATE_MAP_NAME",
    L"MENU_TOOLBAR_REMOVE_MAP_NAME",
    L"MENU_TOOLBAR_UPDETE_DOC",
    L"MENU_TOOLBAR_UPDETE_FILE",
    L"MENU_TOOLBAR_UPDETE_ITEM",
    L"MENU_TOOLBAR_FLAG_NEW_FILE",
};
// Each key is looked up under //RESOURCES//BMPS//. The node text is appended directly to the
// library folder to give the picture file.
constexpr const wchar_t* kPictureKeys[] = {
    L"CONNECT_BMP",      L"DISCONNECT_BMP",  L"CHANGE_PROJECT_BMP", L"REGISTER_BMP",
    L"GETVERSION_BMP",   L"CHECKIN_BMP",     L"MAPPING_BMP",        L"VIX_BMP",
    L"HELP_BMP",         L"ABOUT_BMP",       L"ITEM_BMP",           L"CHECKOUT_BMP",
    L"CHANGE_OWNER_BMP", L"OPEN_IN_WS_BMP",  L"PREFERENCES_BMP",    L"UPDATE_DOC_BMP",
    L"UPDATE_FILE_BMP",  L"UPDATE_ITEM_BMP", L"FLAG_NEW_FILE_BMP",
};

// Keeps the clipboard's content and puts it back at the end of the scope.
class KeptClipboard {
 public:
  // Takes the snapshot on construction. The destructor clears the clipboard and puts back the
  // text, then the picture, so pasting a button face does not leave the user's clipboard replaced;
  // if neither was there, the clipboard ends empty.
  KeptClipboard() : text_(ui::clipboard::GetText()), picture_(ui::clipboard::GetPicture()) {}
  ~KeptClipboard() {
    ui::clipboard::Clear();
    if (text_) ui::clipboard::SetText(*text_);
    if (picture_) ui::clipboard::SetPicture(*picture_);
  }
  KeptClipboard(const KeptClipboard&) = delete;
  KeptClipboard& operator=(const KeptClipboard&) = delete;

 private:
  std::optional<std::wstring> text_;
  std::optional<ui::Picture> picture_;
};

// Adds a control of type 1 with the fifth Controls.Add argument (Temporary) true, then sets
// caption, tooltip, tag, action, face, style and group start, each in its own step.
ComPtr<IDispatch> AddButton(IDispatch* parent, const std::wstring& caption, const std::wstring& tooltip,
                            const ui::Picture* picture, bool beginGroup, long style, std::wstring& strReturn) {
  strReturn.clear();
  ComPtr<IDispatch> button;
  late::Step([&] {
    button =
        late::Object(late::Call(late::GetObject(parent, L"Controls").get(), L"Add",
                                {_variant_t(1L), late::Missing(), late::Missing(), late::Missing(), _variant_t(true)}));
  });
  // Only a failed Add gives "Error" and a null result. Otherwise the result is "OK" even if some
  // later property steps failed.
  if (!button) {
    strReturn = L"Error";
    return nullptr;
  }
  late::Step([&] { late::Put(button.get(), L"Caption", _variant_t(caption.c_str())); });
  late::Step([&] { late::Put(button.get(), L"TooltipText", _variant_t(tooltip.c_str())); });
  // For caption "Connect" the Tag becomes "Connect_Word" and OnAction becomes "!<Connect>".
  late::Step([&] { late::Put(button.get(), L"Tag", _variant_t((caption + L"_Word").c_str())); });
  late::Step([&] { late::Put(button.get(), L"OnAction", _variant_t((L"!<" + caption + L">").c_str())); });
  {
    // The clipboard is kept only around the paste. With no picture the step raises before
    // PasteFace, so the button gets no face and the clipboard is still restored.
    KeptClipboard kept;
    late::Step([&] {
      if (picture)
        ui::clipboard::SetPicture(*picture);
      else
        late::Raise(E_POINTER, L"Object variable not set (picture)");
      late::Call(button.get(), L"PasteFace");
    });
  }
  late::Step([&] { late::Put(button.get(), L"Style", _variant_t(style)); });
  late::Step([&] { late::Put(button.get(), L"BeginGroup", _variant_t(beginGroup)); });
  strReturn = L"OK";
  return button;
}

// Deletes the first existing bar with the same name in one step, then adds a new one. Position and
// Visible are set only if the add returned a bar. strReturn is "OK" even when the add failed, so
// callers must test bar itself.
void AddBar(IDispatch* owner, const std::wstring& name, ComPtr<IDispatch>& bar, std::wstring& strReturn) {
  strReturn.clear();
  late::Step([&] {
    ComPtr<IDispatch> bars = late::GetObject(owner, L"CommandBars");
    const long count = late::Long(late::Get(bars.get(), L"Count"));
    for (long i = 1; i <= count; ++i) {
      ComPtr<IDispatch> b = late::GetObject(bars.get(), L"Item", {_variant_t(i)});
      if (late::Text(late::Get(b.get(), L"Name")) == name) {
        late::Call(b.get(), L"Delete");
        break;
      }
    }
  });
  late::Step([&] {
    bar = late::Object(late::Call(late::GetObject(owner, L"CommandBars").get(), L"Add",
                                  {_variant_t(name.c_str()), late::Missing(), late::Missing(), _variant_t(true)}));
  });
  if (bar) {
    late::Step([&] { late::Put(bar.get(), L"Position", _variant_t(1L)); });
    late::Step([&] { late::Put(bar.get(), L"Visible", _variant_t(true)); });
  }
  strReturn = L"OK";
}

// Character i of a mask sets entry i+1 (Controls are 1-based): '1' shows or enables, '0' hides or
// disables, and any other character leaves that property alone. The loop runs over the visible
// mask, so enabled characters beyond its length are ignored. Example: visible "10" with enabled
// "0" leaves entry 1 shown and disabled and entry 2 hidden, with its Enabled untouched.
void ApplyMasks(IDispatch* controlsOwner, const std::wstring& visible, const std::wstring& enabled) {
  if (!controlsOwner) return;
  ComPtr<IDispatch> controls;
  if (!late::Step([&] { controls = late::GetObject(controlsOwner, L"Controls"); })) return;
  for (std::size_t i = 0; i < visible.size(); ++i) {
    ComPtr<IDispatch> entry;
    // An entry that cannot be fetched, such as one beyond the control count, is skipped while
    // later positions are still tried.
    if (!late::Step([&] { entry = late::GetObject(controls.get(), L"Item", {_variant_t(static_cast<long>(i + 1))}); }))
      continue;
    if (visible[i] == L'1' || visible[i] == L'0')
      late::Step([&] { late::Put(entry.get(), L"Visible", _variant_t(visible[i] == L'1')); });
    if (i < enabled.size() && (enabled[i] == L'1' || enabled[i] == L'0'))
      late::Step([&] { late::Put(entry.get(), L"Enabled", _variant_t(enabled[i] == L'1')); });
  }
}

void ResetOn(IDispatch* owner, const std::wstring& menuVisible, const std::wstring& menuEnabled,
             const std::wstring& toolbarVisible, const std::wstring& toolbarEnabled) {
  // Returns at once when both menu masks are empty, even if toolbar masks are given. An unknown
  // role therefore changes nothing.
  if (menuVisible.empty() && menuEnabled.empty()) return;
  const std::wstring& name = Caption(L"MENU_VIX_NAME");
  ComPtr<IDispatch> menu;
  late::Step([&] {
    ComPtr<IDispatch> menuBar = late::GetObject(late::GetObject(owner, L"CommandBars").get(), L"ActiveMenuBar");
    ComPtr<IDispatch> controls = late::GetObject(menuBar.get(), L"Controls");
    const long count = late::Long(late::Get(controls.get(), L"Count"));
    // Stops at the first control on the active menu bar whose caption equals MENU_VIX_NAME. If
    // none matches, menu stays null and ApplyMasks returns for it.
    for (long i = 1; i <= count && !menu; ++i) {
      ComPtr<IDispatch> c = late::GetObject(controls.get(), L"Item", {_variant_t(i)});
      if (late::Text(late::Get(c.get(), L"Caption")) == name) menu = c;
    }
  });
  ApplyMasks(menu.get(), menuVisible, menuEnabled);
  ComPtr<IDispatch> toolbar;
  late::Step([&] {
    // The toolbar is fetched by the same caption through CommandBars.Item. If that fails, toolbar
    // stays null and its masks are skipped.
    toolbar = late::GetObject(late::GetObject(owner, L"CommandBars").get(), L"Item", {_variant_t(name.c_str())});
  });
  ApplyMasks(toolbar.get(), toolbarVisible, toolbarEnabled);
}

}  // namespace

void InitResourcesForMenuToolbar() {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"InitResourcesForMenuToolbar");
  officecore::OfficeProcess& process = Process();
  Xml::Document doc;
  std::wstring path;
  // The path is built inside a step, so a failure there leaves it empty and skips loading
  // altogether.
  late::Step([&] { path = modEnvironment::myDir(L"VIX_OFFICE_APP_DIR") + L"OfficeResources.xml"; });
  if (!path.empty() && doc.load(path)) {
    for (const wchar_t* key : kCaptionKeys) {
      Xml::Node node = doc.selectSingleNode(std::wstring(L"//RESOURCES//MENU_TOOLBAR//") + key);
      // Captions are added to the process map without clearing it first, so entries from an
      // earlier load stay when the file lacks a key.
      if (node) process.captions[key] = node.text();
    }
    const std::wstring folder = officecore::LibraryFolder();
    for (const wchar_t* key : kPictureKeys) {
      Xml::Node node = doc.selectSingleNode(std::wstring(L"//RESOURCES//BMPS//") + key);
      if (!node) continue;
      // The folder has no trailing separator, so the node text must start with one. Example:
      // folder "...\bin" and text "\Bitmaps\about.bmp" give "...\bin\Bitmaps\about.bmp". A picture
      // that fails to load is skipped.
      std::optional<ui::Picture> picture = ui::LoadPicture(folder + node.text());
      if (picture) process.pictures[key] = std::move(*picture);
    }
  }
  log.Out(kModule, L"InitResourcesForMenuToolbar");
}

void UnInitResourcesForMenuToolbar() {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"UnInitResourcesForMenuToolbar");
  // Only the pictures are released; the captions stay in the process.
  Process().pictures.clear();
  log.Out(kModule, L"UnInitResourcesForMenuToolbar");
}

// A missing key gives a reference to a static empty string, so callers never get a dangling
// reference or an exception.
const std::wstring& Caption(const std::wstring& key) {
  static const std::wstring empty;
  const auto& captions = Process().captions;
  auto it = captions.find(key);
  return it == captions.end() ? empty : it->second;
}

// Gives nullptr for a missing key; AddButton then raises in its paste step, so that button gets no
// face.
const ui::Picture* Picture(const std::wstring& key) {
  const auto& pictures = Process().pictures;
  auto it = pictures.find(key);
  return it == pictures.end() ? nullptr : &it->second;
}

// Deletes the first top-level control whose caption equals strCaption, then adds a control of type
// 10 with Before set to the count read after the deletion. With 5 controls the new menu goes to
// position 5, ahead of the last one. The result is "OK" even if the add failed, so callers must
// test objMenu.
void CbarAddMenu(IDispatch* objApplication, const std::wstring& strCaption, ComPtr<IDispatch>& objMenu,
                 std::wstring& strReturn) {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"CbarAddMenu");
  strReturn.clear();
  ComPtr<IDispatch> controls;
  late::Step([&] {
    controls = late::GetObject(
        late::GetObject(late::GetObject(objApplication, L"CommandBars").get(), L"ActiveMenuBar").get(), L"Controls");
  });
  if (controls) {
    late::Step([&] {
      const long count = late::Long(late::Get(controls.get(), L"Count"));
      for (long i = 1; i <= count; ++i) {
        ComPtr<IDispatch> c = late::GetObject(controls.get(), L"Item", {_variant_t(i)});
        if (late::Text(late::Get(c.get(), L"Caption")) == strCaption) {
          late::Call(c.get(), L"Delete");
          break;
        }
      }
    });
    late::Step([&] {
      const long count = late::Long(late::Get(controls.get(), L"Count"));
      objMenu = late::Object(
          late::Call(controls.get(), L"Add",
                     {_variant_t(10L), late::Missing(), late::Missing(), _variant_t(count), _variant_t(true)}));
    });
    if (objMenu) late::Step([&] { late::Put(objMenu.get(), L"Caption", _variant_t(strCaption.c_str())); });
  }
  strReturn = L"OK";
  log.Out(kModule, L"CbarAddMenu");
}

// The second parameter is not used. Menu buttons differ from toolbar buttons only in the tooltip
// ("Tooltip" plus the caption) and in style 11.
ComPtr<IDispatch> CbarAddMenuButton(IDispatch* objParent, const std::wstring&, const std::wstring& strCaption,
                                    const ui::Picture* objPicture, bool bBeginGroup, std::wstring& strReturn) {
  return AddButton(objParent, strCaption, L"Tooltip" + strCaption, objPicture, bBeginGroup, 11, strReturn);
}

ComPtr<IDispatch> CbarAddToolBarButton(IDispatch* objParent, const std::wstring&, const std::wstring& strCaption,
                                       const ui::Picture* objPicture, bool bBeginGroup, std::wstring& strReturn) {
  // The tooltip equals the caption and the style is 1.
  return AddButton(objParent, strCaption, strCaption, objPicture, bBeginGroup, 1, strReturn);
}

void CbarAddToolBar(IDispatch* objApplication, const std::wstring& strName, ComPtr<IDispatch>& objToolbar,
                    std::wstring& strReturn) {
  CVixOfficeLog& log = TheLog();
  log.In(kModule, L"CbarAddToolBar");
  AddBar(objApplication, strName, objToolbar, strReturn);
  log.Out(kModule, L"CbarAddToolBar");
}

// Same as CbarAddToolBar for an inspector, but writes no log lines.
void CbarAddInspectorToolBar(IDispatch* objInspector, const std::wstring& strName, ComPtr<IDispatch>& objToolbar,
                             std::wstring& strReturn) {
  AddBar(objInspector, strName, objToolbar, strReturn);
}

void ResetMenuToolbars(IDispatch* objApplication, const std::wstring& strMenuVisible,
                       const std::wstring& strMenuEnabled, const std::wstring& strToolbarVisible,
                       const std::wstring& strToolbarEnabled) {
  ResetOn(objApplication, strMenuVisible, strMenuEnabled, strToolbarVisible, strToolbarEnabled);
}

void ResetToolbarsOL(IDispatch* objInspector, const std::wstring& strMenuVisible, const std::wstring& strMenuEnabled,
                     const std::wstring& strToolbarVisible, const std::wstring& strToolbarEnabled) {
  ResetOn(objInspector, strMenuVisible, strMenuEnabled, strToolbarVisible, strToolbarEnabled);
}

}  // namespace mCommandBars

namespace mAuthorize {

namespace {

// One role: matched by its number or its name, with its menu mask when connected and its toolbar
// masks for both states. The disconnected menu mask is shared by every role.
struct RoleRow {
  const wchar_t* number;
  const wchar_t* name;
  const wchar_t* menuConnected;
  const wchar_t* toolbarConnected;
  const wchar_t* toolbarDisconnected;
};

// The masks as the roles' rights give them (some rows are shorter or longer than the entries:
// characters beyond the entries touch nothing, a missing one leaves its entry as it is).
constexpr RoleRow kRoles[] = {
    {L"8", L"GENERAL_ADMINISTRATOR", L"0111111111111111111111", L"0111111111111", L"1000000000011"},
    {L"7", L"PROJECT_ADMINISTRATOR", L"0111111111111111111111", L"0111111111111", L"1000000000011"},
    {L"6", L"APPROVER", L"0111111110011111111111", L"0111111111111111", L"1000000000000011"},
    {L"5", L"SPECIALIST", L"0111110110011110000111", L"0111101111111", L"1000000000011"},
    {L"4", L"DESIGNER", L"0111110110011110000111", L"0111101111111", L"1000000000011"},
    {L"3", L"INITIATOR", L"011011001000110000111", L"0110100101111", L"1000000000011"},
    {L"2", L"LIMTED_USER", L"0110010010000000000111", L"0110100100011", L"1000000000011"},
    {L"1", L"OBSERVER", L"0110010010000000000011", L"0110100100011", L"1000000000000011"},
    {L"0", L"UNRECOGNIZED", L"0110010000000000000011", L"0110100000011", L"1000000000011"},
};
constexpr wchar_t kMenuDisconnected[] = L"1000000000000000000011";

// Linear search that returns the first row matching either column. Matching is exact and
// case-sensitive, and an unknown role gives nullptr.
const RoleRow* Find(const std::wstring& role) {
  for (const RoleRow& row : kRoles)
    if (role == row.number || role == row.name) return &row;
  return nullptr;
}

}  // namespace

// Gives an empty mask for an unknown role or for any state other than exactly "CONNECTED" or
// "DISCONNECTED". For example, role "4" with "CONNECTED" gives the DESIGNER row's menu mask, and
// any known role with "DISCONNECTED" gives kMenuDisconnected.
std::wstring getCbarState(const std::wstring& strRole, const std::wstring& strState) {
  CVixOfficeLog& log = TheLog();
  log.In(L"VixOfficeAddin:mAuthorize: getCbarState");
  std::wstring mask;
  if (const RoleRow* row = Find(strRole)) {
    if (strState == L"CONNECTED")
      mask = row->menuConnected;
    else if (strState == L"DISCONNECTED")
      mask = kMenuDisconnected;
  }
  log.Out(L"VixOfficeAddin:mAuthorize: getCbarState");
  return mask;
}

// Works like getCbarState, but the disconnected toolbar mask comes from the role's own row.
std::wstring getTbarState(const std::wstring& strRole, const std::wstring& strState) {
  CVixOfficeLog& log = TheLog();
  log.In(L"VixOfficeAddin:mAuthorize: getTbarState");
  std::wstring mask;
  if (const RoleRow* row = Find(strRole)) {
    if (strState == L"CONNECTED")
      mask = row->toolbarConnected;
    else if (strState == L"DISCONNECTED")
      mask = row->toolbarDisconnected;
  }
  log.Out(L"VixOfficeAddin:mAuthorize: getTbarState");
  return mask;
}

}  // namespace mAuthorize

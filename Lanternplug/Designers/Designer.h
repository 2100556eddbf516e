// The frame that the application designers share: the Office COM add-in face (IDTExtensibility2),
// the PDM popup menu and toolbar with their click handlers, the connected and disconnected states
// and the commands of the menu. Each application's designer (WordDesigner, ExcelDesigner) adds how
// its application is loaded and unloaded, how it keeps the header and opens files, and its events.
//
// A designer is created by its class id, by the application that loads it (OnConnection hands it
// the application) or by the add-in core, which then only uses the members that take a document.
// All of it runs on the application's thread. A failing step of the load or unload is skipped; a
// click handler never lets a failure reach the application.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Lanternplug/Common/Log.h"
#include "Lanternplug/Core/Late.h"
#include "Lanternplug/Core/Texts.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Office/AddIn.h"
#include "Platform/Office/Object.h"

namespace designers {

// The commands of the menu and toolbar, each with one click handler.
enum class Command {
  Connect,
  Disconnect,
  ChangeProject,
  Register,
  RegisterUnlock,
  GetVersion,
  Checkin,
  Checkout,
  DisplayMapping,
  AssociateMapping,
  RemoveMapping,
  Link,
  ChangeOwner,
  OpenInWS,
  Vix,
  Preferences,
  UpdateDoc,
  UpdateFile,
  UpdateItem,
  FlagNewFile,
  Help,
  About,
  ToolBarVix,
};

// The fixed masks of the command bars (visibility, and the enabled masks of the states that do not
// depend on the role).
inline constexpr wchar_t kMenuVisible[] = L"1101111111111111111111";
inline constexpr wchar_t kToolbarVisible[] = L"1101111111111";
inline constexpr wchar_t kMenuNoDocument[] = L"010001000000000000011";
inline constexpr wchar_t kToolbarNoDocument[] = L"0100100000011";
inline constexpr wchar_t kMenuReadOnly[] = L"0100010110000000000111";  // CBAR_STATE_RO
inline constexpr wchar_t kToolbarReadOnly[] = L"0100101000111";

// An entry of the PDM popup or toolbar: its caption's and picture's keys, whether it begins a group,
// the event member its button is bound to, and the command its clicks run (none: the clicks reach
// the handler of the entry that shares its caption).
struct BarEntry {
  const wchar_t* caption;
  const wchar_t* picture;
  bool beginGroup;
  const wchar_t* member;
  std::optional<Command> command;
};

// How the popup or the toolbar is filled (Designer.cpp).
struct BarKind;

class Designer : public office::Object, public office::IDTExtensibility2 {
 public:
  // IUnknown and IDispatch, once for both faces.
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return office::Object::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return office::Object::AddRef(); }
  ULONG Release() override { return office::Object::Release(); }
  HRESULT GetTypeInfoCount(UINT* pctinfo) override { return office::Object::GetTypeInfoCount(pctinfo); }
  HRESULT GetTypeInfo(UINT i, LCID lcid, ITypeInfo** pp) override { return office::Object::GetTypeInfo(i, lcid, pp); }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return office::Object::GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override {
    return office::Object::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
  }

  // IDTExtensibility2
  HRESULT OnConnection(IDispatch* Application, LONG ConnectMode, IDispatch* AddInInst, SAFEARRAY** custom) override;
  HRESULT OnDisconnection(LONG RemoveMode, SAFEARRAY** custom) override;
  HRESULT OnAddInsUpdate(SAFEARRAY** custom) override;
  HRESULT OnStartupComplete(SAFEARRAY** custom) override;
  HRESULT OnBeginShutdown(SAFEARRAY** custom) override;

  // The connected state: the role's masks, or CBAR_STATE_RO while no document is open. Failures
  // are logged and end it.
  virtual void ConnectSequent();
  // The disconnected state.
  virtual void DisconnectSequent();

  IDispatch* Application() const { return application_.get(); }
  const std::wstring& ProgId() const { return m_strProgId; }
  const std::wstring& CbarState() const { return strCbarState; }
  const std::wstring& TbarState() const { return strTbarState; }
  // The bound button of an event member ("mcbMenuCheckin"), or null.
  IDispatch* BoundButton(const std::wstring& member) const;
  // The handler of a command, as a click on its button runs it.
  void Run(Command command);

  // ---- the members the core and automation clients call by name ----
  virtual _variant_t GetPdmDocHeader(IDispatch* doc) = 0;
  void SetPdmDocHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret);
  void RemovePdmDocHeader(IDispatch* doc);
  virtual void OpenFile(LONG action, const std::wstring& path, bool readOnly) = 0;
  virtual void UpdateLinkPath(IDispatch* doc, std::wstring& ret) = 0;
  // The given application's active document (Word) or workbook (Excel).
  virtual ComPtr<IDispatch> ActiveObjectOf(IDispatch* application) = 0;

  std::wstring m_objApplName;

 protected:
  // `name`: "dsrWord", "dsrExcel"; `defaultIid`: the class's default dispatch interface (_dsrWord).
  Designer(std::wstring name, const IID& defaultIid);
  ~Designer() override;
  HRESULT QueryMore(REFIID riid, void** ppv) override;

  // The members every designer answers (the add-in face, the name, the two states).
  template <class T>
  static void AddAddInMembers(office::Members<T>& m) {
    using office::Call;
    m.Method(L"OnConnection",
             [](T& d, Call& c) {
               d.OnConnection(c.Object(0).get(), c.Long(1, 0), c.Object(2).get(), nullptr);
             },
             {L"Application", L"ConnectMode", L"AddInInst", L"custom"}, 1)
        .Method(L"OnDisconnection", [](T& d, Call& c) { d.OnDisconnection(c.Long(0, 0), nullptr); },
                {L"RemoveMode", L"custom"}, 2)
        .Method(L"OnAddInsUpdate", [](T& d, Call&) { d.OnAddInsUpdate(nullptr); }, {L"custom"}, 3)
        .Method(L"OnStartupComplete", [](T& d, Call&) { d.OnStartupComplete(nullptr); }, {L"custom"}, 4)
        .Method(L"OnBeginShutdown", [](T& d, Call&) { d.OnBeginShutdown(nullptr); }, {L"custom"}, 5)
        .Prop(L"m_objApplName", [](T& d, Call& c) { c.result = d.m_objApplName.c_str(); },
              [](T& d, Call& c) { d.m_objApplName = c.Text(0); })
        .Prop(L"objApplName", [](T& d, Call& c) { c.result = d.m_objApplName.c_str(); },
              [](T& d, Call& c) { d.m_objApplName = c.Text(0); })
        .Method(L"ConnectSequent", [](T& d, Call&) { d.ConnectSequent(); })
        .Method(L"DisconnectSequent", [](T& d, Call&) { d.DisconnectSequent(); });
  }

  // The members the designers of document applications answer, added to a class's table.
  template <class T>
  static void AddFrameMembers(office::Members<T>& m) {
    using office::Call;
    AddAddInMembers(m);
    m.Get(L"objActiveObject",
             [](T& d, Call& c) { c.result = office::Dispatch(d.ActiveObjectOf(c.Object(0).get()).get()); },
             {L"objApplication"})
        .Method(L"GetPdmDocHeader", [](T& d, Call& c) { c.result = d.GetPdmDocHeader(c.Object(0).get()); },
                {L"objDoc"})
        .Method(L"SetPdmDocHeader",
                [](T& d, Call& c) {
                  std::wstring ret;
                  d.SetPdmDocHeader(c.Object(0).get(), c.Text(1, L""), ret);
                  c.SetOut(2, _variant_t(ret.c_str()));
                },
                {L"objDoc", L"strPdmDocHeader", L"strRetValue"})
        .Method(L"RemovePdmDocHeader", [](T& d, Call& c) { d.RemovePdmDocHeader(c.Object(0).get()); }, {L"objDoc"})
        .Method(L"OpenFile", [](T& d, Call& c) { d.OpenFile(c.Long(0, 0), c.Text(1, L""), c.Bool(2, false)); },
                {L"actionIn", L"strFileFullPath", L"bOpenReadOnly", L"objAppl"})
        .Method(L"UpdateLinkPath",
                [](T& d, Call& c) {
                  std::wstring ret;
                  d.UpdateLinkPath(c.Object(0).get(), ret);
                  c.SetOut(1, _variant_t(ret.c_str()));
                },
                {L"objDoc", L"strReturn"});
  }

  // ---- what each application adds ----
  virtual void Loaded(IDispatch* application, IDispatch* addInInstance) = 0;
  virtual void Unloaded() = 0;
  // Whether OnDisconnection runs the unload sequence (the application is set and visible).
  virtual bool ShouldUnload();
  // The documents open (Word) or workbooks (Excel); raises when the application cannot tell.
  virtual long DocumentCount() = 0;
  // The active document or workbook, or null when none is open.
  virtual ComPtr<IDispatch> ActiveDocument() = 0;
  virtual void AfterStateApplied() {}
  virtual void StoreHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret) = 0;
  virtual std::wstring ReadHeader(IDispatch* doc) = 0;
  virtual void DeleteHeader(IDispatch* doc) = 0;
  // The commands that differ between the applications.
  virtual void OnGetVersion() = 0;
  // The commands that need the add-in core's document commands (Commands.cpp).
  virtual void RunDocumentCommand(Command command) = 0;
  // The shared ones among them; `excel`: the Excel designer, handed to the core.
  void OnChangeOwner();
  void OnOpenInWS();
  void OnUpdate(const wchar_t* objectType, bool recalculate);
  void OnAbout();
  // Link to item; `keepView`: Word takes the view and window state (and refuses print preview).
  void OnLink(bool keepView, IDispatch* excelDesigner);
  // The status bar's text, or the idle one on failure (for steps whose errors are ignored).
  void SetStatusQuietly(const wchar_t* key);
  // The name the host knows a document by (its file name).
  virtual std::wstring DocumentName(IDispatch* doc);
  // Brings the application (Word) or its active window (Excel) to the front after Connect.
  virtual void BringToFront() = 0;

  // ---- the frame ----
  // Keeps the application (its events from now on) and the add-in instance's ProgID.
  void InitHandler(IDispatch* application, const std::wstring& progId);
  // InitHandler as a load step: the add-in instance's ProgID read when there is one; failures skipped.
  void InitHandlerStep(IDispatch* application, IDispatch* addInInstance);
  // Lets go of the application, the bars and the buttons; the core's proxy and registration too.
  void UnInitHandler();
  virtual void ConnectEvents(IDispatch* application) = 0;
  virtual void UnregisterWithCore() = 0;
  void CreateMenuBar(std::wstring& status);
  void CreateToolBar(std::wstring& status);
  // The PDM popup on the active menu bar of `holder` (the application, or an Outlook window) with
  // `entries`, each button bound to its event member; the popup in `menu`.
  void CreateMenuBarOn(IDispatch* holder, std::span<const BarEntry> entries, ComPtr<IDispatch>& menu,
                       std::wstring& status);
  // The PDM toolbar among the command bars of `holder`; `inspector`: an Outlook window's.
  void CreateToolBarOn(IDispatch* holder, std::span<const BarEntry> entries, bool inspector, ComPtr<IDispatch>& bar,
                       std::wstring& status);
  // The second half of both: a bar that was not made (or whose maker did not say "OK") is logged and
  // told to the user, status "Error"; else the bar is kept in `kept` and gets a button for each entry,
  // bound to its event member, status "OK".
  void FillBar(const BarKind& kind, const ComPtr<IDispatch>& bar, const std::wstring& result,
               std::span<const BarEntry> entries, ComPtr<IDispatch>& kept, std::wstring& status);
  // A click reached the button bound to an event member (`own`); `clicked` is the control the user
  // clicked (null when unknown). Runs the command.
  virtual void Clicked(Command command, IDispatch* own, IDispatch* clicked);
  // Drops the bindings whose buttons went with their window.
  void UnbindGone();
  // Of the buttons bound to run `command` that still answer, the one bound last (null when none).
  IDispatch* LastLiveButton(Command command) const;
  // Loads the bars' resources and builds both bars, keeping the user's clipboard picture.
  void BuildBars();
  // The masks through the core, with the fixed visibility masks.
  void ApplyMasks(const std::wstring& menuEnabled, const std::wstring& toolbarEnabled);
  // Keeps the connected state's masks of a role, or the disconnected state's masks (role "0"), as
  // strCbarState and strTbarState.
  void KeepConnectedMasks(const std::wstring& role);
  void KeepDisconnectedMasks();
  // The status bar's text of a resource key (PowerPoint shows none).
  virtual void SetStatus(const wchar_t* key);
  // mConnections.CheckOut of the document under its name; on "OK", `close` closes what the command
  // began on (whichever document is active after the host's reply) and the checked-out copy opens.
  // A raising step clears the host's in-process flag and is passed on. Whether the host said "OK".
  bool CheckOutAndReopen(IDispatch* doc, std::wstring& header, const std::function<void()>& close);
  // The unload steps of the application's last add-in: when no other Office application is counted,
  // disconnect and delete the temporary files; then the bars' resources are let go.
  void LastUnloadSteps();
  // mConnections.Connect with this add-in's calling application and folders.
  void ConnectSilently(bool silent, std::wstring& status);
  bool Connected();
  // The end of loading: a silent connection, then the connected or the disconnected sequence (each
  // step's failure logged, the next still run).
  void ConnectAtLoad();
  // The host's query window, whose picked documents come back through the host's open event.
  void OpenQuery();

  // ---- the log ----
  // Each line is Prefix() and the pieces of the procedure's (or callee's) text, as CVixOfficeLog
  // takes them; nothing is built while logging is off.
  std::wstring Prefix() const { return L"VixOfficeAddin:" + name_ + L": "; }
  template <class... Pieces>
  void LogIn(const Pieces&... proc) const {
    if (CVixOfficeLog& log = TheLog(); log.bLogFile()) log.In(Prefix(), proc...);
  }
  template <class... Pieces>
  void LogOut(const Pieces&... proc) const {
    if (CVixOfficeLog& log = TheLog(); log.bLogFile()) log.Out(Prefix(), proc...);
  }
  template <class... Pieces>
  void LogCall(const Pieces&... callee) const {
    if (CVixOfficeLog& log = TheLog(); log.bLogFile()) log.CallSub(Prefix(), L"Call: ", callee...);
  }
  // A line of the same kind as LogCall's that tells what happens rather than whom it calls.
  template <class... Pieces>
  void LogSub(const Pieces&... text) const {
    if (CVixOfficeLog& log = TheLog(); log.bLogFile()) log.CallSub(Prefix(), text...);
  }
  template <class... Pieces>
  void LogErr(std::wstring_view proc, const Pieces&... what) const {
    if (CVixOfficeLog& log = TheLog(); log.bLogFile()) log.Err(Prefix(), proc, L" errHandler: ", what...);
  }

  // ---- the commands shared by both applications ----
  virtual void OnConnect();
  void OnDisconnect();
  void OnChangeProject();
  void OnFlagNewFile();
  void OnMapping(Command command);
  void OnVix();
  void OnPreferences();
  void OnHelp();

  std::wstring name_;
  IID defaultIid_;
  ComPtr<IDispatch> application_;
  ComPtr<IDispatch> m_objPdmMenu, m_objPdmToolBar;
  std::wstring m_strProgId;
  std::wstring strCbarState, strTbarState;
  LONG m_lViewType = 0;
  LONG m_lWindowState = 0;
  // Appended to the event members' names as the bindings' keys: the Outlook designer binds the
  // buttons of each window apart ("" binds the one set of bars of an application).
  std::wstring bindScope_;

 private:
  struct Binding {
    ComPtr<IDispatch> button;
    ComPtr<EventSink> sink;
    std::optional<Command> command;
    unsigned long order = 0;  // later bindings have higher numbers
  };
  // Binds an event member to a button; with a command, the button's clicks run its handler.
  void Bind(const std::wstring& member, IDispatch* button, std::optional<Command> command);
  void UnbindAll();

  std::map<std::wstring, Binding> bound_;
  unsigned long bindings_ = 0;  // bindings made so far
};

// A designer whose documents keep the header as custom properties in pieces (workbooks,
// presentations, plans).
class PiecesHeaderDesigner : public Designer {
 public:
  using Designer::Designer;
  _variant_t GetPdmDocHeader(IDispatch* doc) override;

 protected:
  void StoreHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret) override;
  std::wstring ReadHeader(IDispatch* doc) override;
  void DeleteHeader(IDispatch* doc) override;
};

// The core's runner of steps whose failures are skipped, and its information box.
using officecore::late::Step;
using officecore::Inform;
using officecore::InformText;

// A failure's text for the error log: its description, else "error " and its code.
std::wstring Describe(const _com_error& e);

// The name of a command's click handler, as its log lines give it: the event member whose button
// runs it ("mcbMenuCheckin"), then "_Click".
std::wstring ClickProcedure(Command c);

// Office's built-in Save command (the control id FindControl looks for).
inline constexpr LONG kSaveControlId = 3;
// A shape's type when it is a linked OLE object (msoLinkedOLEObject).
inline constexpr LONG kLinkedOle = 10;

}  // namespace designers

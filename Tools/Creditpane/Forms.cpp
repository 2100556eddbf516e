/*
 * Builds and runs the about form and its two pages as modal dialogs laid out in twips. The about
 * form reads a disclaimer through the scripting file-system object in steps; a step that fails
 * with a missing file or an unset object is skipped, and any other failure is reported through
 * ModGeneral::ReportError. Its command handler opens the other pages and passes the vendor id to
 * the system-information page, which queries the connection object on each opening and fills its
 * labels from two returned tables. Failures travel as thrown VbError values and are caught at each
 * form's load.
 */
#include "Tools/Creditpane/Forms.h"

#include <functional>
#include <utility>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/SafeArray.h"
#include "Platform/OleAuto/Variant.h"
#include "Platform/OleAuto/Wrappers.h"
#include "Platform/Outside/ConnectionInfo.h"
#include "Platform/Outside/HyperLink.h"
#include "Platform/Ui/ControlHost.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/Env.h"
#include "Tools/Creditpane/ModGeneral.h"

namespace creditpane {

namespace {

// Runtime error numbers the forms raise themselves.
constexpr long kErrSubscript = 9;
constexpr long kErrTypeMismatch = 13;
// This number and the object-not-set number are the only ones the about form's load steps skip;
// any other number ends the load.
constexpr long kErrFileNotFound = 53;
constexpr long kErrObjectNotSet = 91;
constexpr long kErrInvalidNull = 94;
// A ProgID that cannot be resolved and a failed creation both become this number, which the error
// box shows as 1AD.
constexpr long kErrCannotCreate = 429;
constexpr long kErrNoInterface = 430;

// Errors leave these helpers as thrown VbError values, which are caught only at each form's load.
[[noreturn]] void Raise(long number, std::wstring description) { throw VbError{number, std::move(description)}; }

[[noreturn]] void RaiseResult(HRESULT hr, std::wstring description = {}) {
  // With no description given, the one from TakeErrorDescription is used; ErrorOfResult then turns
  // the result into an error number, for example 0x800A0035 into 53.
  if (description.empty()) description = TakeErrorDescription();
  throw ErrorOfResult(hr, std::move(description));
}

// CreateObject of a ProgID.
ComPtr<IDispatch> CreateObject(const wchar_t* progId) {
  CLSID clsid{};
  ComPtr<IDispatch> object;
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::kIid, reinterpret_cast<void**>(object.put()));
  // The HRESULT is dropped: any failure, or a success with no object, becomes error 429.
  if (FAILED(hr) || !object) Raise(kErrCannotCreate, L"ActiveX component can't create object");
  return object;
}

// A late-bound call; a failure raises the member's error.
_variant_t Call(IDispatch* object, const wchar_t* member, WORD flags, std::initializer_list<_variant_t> args) {
  // A null object raises 91, which the about form's steps skip, so a step that follows a failed
  // creation or open is skipped too instead of being reported.
  if (!object) Raise(kErrObjectNotSet, L"Object variable or With block variable not set");
  _variant_t result;
  DispatchFailure failure;
  HRESULT hr = DispatchInvoke(object, member, flags, args, &result, &failure);
  // The description supplied by the callee travels with the raised error; without one, RaiseResult
  // falls back to TakeErrorDescription.
  if (FAILED(hr)) RaiseResult(hr, failure.description);
  return result;
}

bool Truth(const _variant_t& v) {
  _variant_t b;
  // Anything VariantChangeType cannot turn into a boolean raises 13; any value other than
  // VARIANT_FALSE counts as true.
  if (FAILED(VariantChangeType(&b, &v, 0, VT_BOOL))) Raise(kErrTypeMismatch, L"Type mismatch");
  return b.boolVal != VARIANT_FALSE;
}

// A value shown as text, as a label's caption takes it.
std::wstring TextOf(const VARIANT& value) {
  // Null raises 94 instead of being converted, and Empty gives empty text without any conversion.
  if (value.vt == VT_NULL) Raise(kErrInvalidNull, L"Invalid use of Null");
  if (value.vt == VT_EMPTY) return {};
  _variant_t text;
  if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR))) Raise(kErrTypeMismatch, L"Type mismatch");
  // A null BSTR from the conversion is read as empty text.
  return text.bstrVal ? std::wstring(text.bstrVal) : std::wstring();
}

// Element (1, i) of a two-dimensional table, as text.
std::wstring Element(const _variant_t& table, LONG i) {
  const VARIANT* v = &table;
  // A table passed as a reference to a VARIANT is unwrapped one level first.
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if ((v->vt & VT_ARRAY) == 0) Raise(kErrTypeMismatch, L"Type mismatch");
  // The array may be held directly or by reference; a null pointer in either form counts as no
  // array.
  SAFEARRAY* psa = (v->vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray;
  // Only a two-dimensional array is accepted; anything else raises 9.
  if (!psa || SafeArrayGetDim(psa) != 2) Raise(kErrSubscript, L"Subscript out of range");
  // The pair goes to SafeArrayGetElement as written, the fixed 1 first and i second; an index
  // outside the bounds makes the get fail, which raises 9.
  const LONG index[2] = {1, i};
  VARTYPE vt = VT_EMPTY;
  // If the element type cannot be read, vt stays VT_EMPTY and the function ends by raising 13.
  SafeArrayGetVartype(psa, &vt);
  if (vt == VT_VARIANT) {
    VARIANT cell;
    VariantInit(&cell);
    if (FAILED(SafeArrayGetElement(psa, index, &cell))) Raise(kErrSubscript, L"Subscript out of range");
    // Ownership of the copied element passes to owned, which clears it; TextOf then applies its
    // Null and Empty rules to the cell.
    _variant_t owned(cell, false);
    return TextOf(owned);
  }
  if (vt == VT_BSTR) {
    BSTR cell = nullptr;
    if (FAILED(SafeArrayGetElement(psa, index, &cell))) Raise(kErrSubscript, L"Subscript out of range");
    // owned frees the copied string; a zero-length or null BSTR gives empty text.
    _bstr_t owned(cell, false);
    return owned.length() ? std::wstring(static_cast<const wchar_t*>(owned)) : std::wstring();
  }
  Raise(kErrTypeMismatch, L"Type mismatch");
}

}  // namespace

// Only builds the rectangle; the unit comes from each form's SetTwips(true).
ui::Rect Twips(int left, int top, int width, int height) { return ui::Rect{left, top, width, height}; }

std::wstring VersionLine(const std::wstring& appName, const std::wstring& appVersion) {
  // An empty name leaves two spaces before "integration"; with "Word" and "2003" the line ends
  // "Word integration, Version 2003".
  return L"Oxa PDM " + appName + L" integration, Version " + appVersion;
}

// ---- frmSysInfo ---------------------------------------------------------------------------------

std::unique_ptr<ui::Dialog> frmSysInfo::Build() {
  // Captions sit at left 120 and value labels at 2760, one row at each top below; the gaps around
  // 840 and 2400 hold the separators.
  auto form = std::make_unique<ui::Dialog>(IDD_SYSINFO, L"System Information", Twips(0, 0, 5895, 4815));
  form->SetTwips(true);
  struct Row {
    int top;
    const wchar_t* caption;
    int id;
  };
  const Row rows[] = {
      {120, L"User Name:", IDC_TXT_USERNAME},
      {480, L"User Type:", IDC_TXT_USERTYPE},
      {1200, L"Server Name:", IDC_TXT_SERVERNAME},
      {1560, L"Database Name:", IDC_TXT_DBNAME},
      {1920, L"Project Name:", IDC_TXT_PROJNAME},
      {2640, L"Mantel version:", IDC_TXT_HPDMVER},
      {3000, L"Oxa PDM Client Version:", IDC_TXT_HPDMCLIENTVER},
      {3360, L"Oxa PDM Server Version:", IDC_TXT_HPDMSERVERVER},
      {3720, L"Database Information:", IDC_TXT_DBINFO},
  };
  for (const Row& row : rows) {
    form->AddStaticText(ui::IDC_STATIC, row.caption, Twips(120, row.top, 2055, 255));
    // Every value label starts as "Connection Required" except the client version, which starts
    // empty; these texts stay when there is no connection or the load fails.
    form->AddStaticText(row.id, row.id == IDC_TXT_HPDMCLIENTVER ? L"" : L"Connection Required",
                        Twips(2760, row.top, 3015, 255));
  }
  // The two separator lines, after the second and the fifth row.
  form->AddStaticText(ui::IDC_STATIC, L"", Twips(120, 840, 5655, 30)).SetEtched(true);
  form->AddStaticText(ui::IDC_STATIC, L"", Twips(120, 2400, 5655, 30)).SetEtched(true);
  form->AddPushButton(IDC_CMD_CLOSE, L"&Close", Twips(4320, 4200, 1455, 375), true);
  return form;
}

void frmSysInfo::Form_Load(ui::Dialog& form, HWND owner) {
  try {
    ComPtr<IUnknown> object;
    // Created as IUnknown and then queried, so a missing class raises 429 and a class without the
    // interface raises 430.
    HRESULT hr = CoCreateInstance(outside::kConnectionInfoClsid, nullptr, CLSCTX_ALL, IUnknown::kIid,
                                  reinterpret_cast<void**>(object.put()));
    if (FAILED(hr) || !object) Raise(kErrCannotCreate, L"ActiveX component can't create object");
    ComPtr<outside::IConnectionInfo> info;
    if (FAILED(object->QueryInterface(outside::IConnectionInfo::kIid, reinterpret_cast<void**>(info.put()))) || !info)
      Raise(kErrNoInterface, L"Class does not support Automation or does not support expected interface");

    VARIANT_BOOL connected = VARIANT_FALSE;
    // The vendor id is the one the about form set just before Show.
    _bstr_t vendor(m_vendorId.c_str());
    hr = info->IsConnected(vendor, &connected);
    if (FAILED(hr)) RaiseResult(hr);
    // When not connected, all default texts stay and no message is shown.
    if (connected == VARIANT_FALSE) return;

    _variant_t client, details;
    hr = info->ClientInformation(&client);
    if (FAILED(hr)) RaiseResult(hr);
    hr = info->ConnectionDetails(&details);
    if (FAILED(hr)) RaiseResult(hr);

    // Each label is taken from a fixed position in one of the two tables; if Element raises 9 or
    // 13, the remaining sets are skipped and the labels set so far keep their values.
    auto set = [&form](int id, std::wstring text) { form.Get<ui::Static>(id).SetText(std::move(text)); };
    set(IDC_TXT_USERNAME, Element(details, 0));
    set(IDC_TXT_USERTYPE, Element(details, 1));
    set(IDC_TXT_PROJNAME, Element(details, 2));
    set(IDC_TXT_DBNAME, Element(details, 4));
    set(IDC_TXT_SERVERNAME, Element(client, 3));
    set(IDC_TXT_HPDMCLIENTVER, Element(client, 0));
    set(IDC_TXT_HPDMSERVERVER, Element(details, 6));
    set(IDC_TXT_HPDMVER, Element(details, 7));
    set(IDC_TXT_DBINFO, Element(details, 8));
  } catch (const VbError& error) {
    // Every VbError here ends in a plain OK box owned by the about box and captioned with the
    // library title; the page still opens afterwards.
    MessageBox(owner, error.description, kLibraryTitle, MB_OK);
  }
}

int frmSysInfo::Show(HWND owner) {
  std::unique_ptr<ui::Dialog> form = Build();
  // The load runs on the built dialog before it is shown, so any error box comes before the page,
  // and every opening shows fresh values.
  Form_Load(*form, owner);
  form->onCommand = [](ui::Dialog& d, int id) {
    // Close is the only command handled here; any other id returns false.
    if (id != IDC_CMD_CLOSE) return false;
    d.EndDialog(IDC_CMD_CLOSE);
    return true;
  };
  return form->DoModal(owner);
}

// ---- frmTechSupport -----------------------------------------------------------------------------

std::unique_ptr<ui::Dialog> frmTechSupport::Build() {
  auto form = std::make_unique<ui::Dialog>(IDD_TECHSUPPORT, L"Technical Support", Twips(0, 0, 6015, 4575));
  form->SetTwips(true);
  const wchar_t* lines[] = {
      L"Help is available for:",
      L"European customers",
      L"Monday to Friday, 8:00 to 17:00 CET, telephone +44 20 7946 0000",
      L"US and Canadian customers",
      L"Monday to Friday, 8:00 to 20:00 EST",
      L"US Toll-free number: 1-800-555-0100",
      L"Canada Toll-free number: 1-800-555-0199",
      L"For more about Oxa PDM, visit our web site:",
  };
  int top = 120;
  for (const wchar_t* line : lines) {
    form->AddStaticText(ui::IDC_STATIC, line, Twips(240, top, 5535, 255));
    // Lines are 360 twips apart starting at 120, so after the eight lines top is 120 + 8 × 360 =
    // 3000, where the hyperlink goes.
    top += 360;
  }
  form->AddPushButton(IDC_CMD_CLOSE, L"&Close", Twips(4320, 3600, 1455, 375), true);
  // The link is created in onInit because its host window needs the dialog's window as its parent;
  // top is captured by value after the loop.
  form->onInit = [top](ui::Dialog& d) {
    // The hyperlink label, hosted in a child window of the form (pixels: 15 twips each).
    HWND host = CreateWindowEx(0, kAxWinClassName, outside::kHyperLinkProgId, WS_CHILD | WS_VISIBLE, 240 / 15,
                               top / 15, 3000 / 15, 255 / 15, d.Hwnd(), IDC_HYPERLINK, nullptr, nullptr);
    // Twips are divided by 15 in integer division: left 16, top 200, width 200, and 17 pixels of
    // height for 255 twips.
    ComPtr<IUnknown> control;
    // If the host window or its control is not there, the page opens without the link.
    if (host == 0 || AtlAxGetControl(host, control.put()) != S_OK || !control) return;
    ComPtr<IDispatch> link(control);
    if (!link) return;
    // The results of both puts are ignored.
    DispatchInvoke(link.get(), L"Caption", DISPATCH_PROPERTYPUT, {_variant_t(kWebHost)}, nullptr);
    DispatchInvoke(link.get(), L"Target", DISPATCH_PROPERTYPUT, {_variant_t(kWebPage)}, nullptr);
  };
  form->onCommand = [](ui::Dialog& d, int id) {
    if (id != IDC_CMD_CLOSE) return false;
    d.EndDialog(IDC_CMD_CLOSE);
    return true;
  };
  return form;
}

int frmTechSupport::Show(HWND owner) {
  // A new dialog is built on each call, so onInit creates the link again every time.
  std::unique_ptr<ui::Dialog> form = Build();
  return form->DoModal(owner);
}

// ---- frmAbout -----------------------------------------------------------------------------------

frmAbout::frmAbout() = default;

// Unload closes any open stream before the objects are released.
frmAbout::~frmAbout() { Unload(); }

void frmAbout::Load() {
  // A second Load first closes and releases whatever the first one opened.
  Unload();
  form_ = std::make_unique<ui::Dialog>(IDD_ABOUT, L"About Oxa PDM", Twips(0, 0, 8400, 5580));
  form_->SetTwips(true);
  // The background picture covers the whole form, beneath the other controls.
  form_->AddStaticIcon(IDC_IMAGE1, ui::Icon::FromResource(IDB_ABOUT_BACKGROUND), Twips(0, 0, 8400, 5580))
      .SetPicture(true);
  form_->AddStaticText(IDC_LABEL_VERSION, L"", Twips(1800, 1440, 6615, 255));
  ui::EditStyle style;
  style.multiLine = true;
  style.readOnly = true;
  // The design-time notice is the text that stays when no disclaimer is read.
  form_->AddEdit(IDC_COPYRIGHT_INFO, Twips(1800, 1800, 6615, 1695), style).SetText(kDesignTimeNotice);
  form_->AddPushButton(IDC_CMD_TECHSUPPORT, L"&Tech Support ...", Twips(2880, 3600, 1575, 375));
  form_->AddPushButton(IDC_CMD_SYSINFO, L"&System Info ...", Twips(4560, 3600, 1455, 375));
  form_->AddPushButton(IDC_CMD_CLOSE, L"&Close", Twips(6120, 3600, 1455, 375), true);
  // The handler captures this, so the frmAbout must outlive form_, which it owns.
  form_->onCommand = [this](ui::Dialog& d, int id) { return OnCommand(d, id); };
  // Form_Load runs before SetVersionInfo, so the version line is prepended to whatever text the
  // load leaves in the box.
  Form_Load();
}

void frmAbout::Form_Load() {
  // A step that fails because a file is not there, or because an object it needs is not, is
  // skipped; any other failure is reported and ends the load.
  auto step = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const VbError& error) {
      // The rethrow reaches the outer catch, which reports the error and ends the load; the steps
      // after it do not run.
      if (error.number != kErrFileNotFound && error.number != kErrObjectNotSet) throw;
    }
  };
  try {
    // A 429 from this step is not skipped: the load is reported and ends, and the notice stays.
    step([this] { fso = CreateObject(L"Scripting.FileSystemObject"); });
    step([this] {
      // No separator is inserted, so the variable must end with one; when it is unset, the path is
      // relative to the current folder.
      m_disclaimerPath = GetEnvironmentVariable(L"VIX_CLIENT_HOME").value_or(L"") + L"help\\txtDisclaimer.txt";
    });
    bool exists = false;
    step([this, &exists] { exists = Truth(Call(fso.get(), L"FileExists", DISPATCH_METHOD, {_variant_t(m_disclaimerPath.c_str())})); });
    // exists stays false when the check step was skipped, so the file is read only after a
    // successful check.
    if (!exists || m_disclaimerPath.empty()) return;
    step([this] {
      _variant_t stream = Call(fso.get(), L"OpenTextFile", DISPATCH_METHOD, {_variant_t(m_disclaimerPath.c_str()), _variant_t(1L)});
      // Any earlier stream is released first; a result that is not an object leaves txtfile null,
      // so the next step raises 91 and is skipped.
      txtfile = nullptr;
      if (stream.vt == VT_DISPATCH && stream.pdispVal) txtfile = ComPtr<IDispatch>(stream.pdispVal);
    });
    step([this] {
      // An empty file holds an empty text (reading all of it would fail past its end).
      std::wstring text;
      if (!Truth(Call(txtfile.get(), L"AtEndOfStream", DISPATCH_PROPERTYGET, {})))
        text = TextOf(Call(txtfile.get(), L"ReadAll", DISPATCH_METHOD, {}));
      // Reached only if both calls succeeded; the text replaces the notice, so an empty file
      // leaves an empty box.
      form_->Get<ui::Edit>(IDC_COPYRIGHT_INFO).SetText(std::move(text));
    });
  } catch (const VbError& error) {
    // The procedure name appears in the error box after "Occurred in:".
    ModGeneral::ReportError(error, L"frmAbout:Form_Load");
  }
}

void frmAbout::SetVersionInfo(const std::wstring& appName, const std::wstring& appVersion, const std::wstring& vendorId) {
  // Loads on demand when called before Load.
  if (!form_) Load();
  const std::wstring line = VersionLine(appName, appVersion);
  form_->Get<ui::Static>(IDC_LABEL_VERSION).SetText(line);
  m_vendorId = vendorId;
  ui::Edit& text = form_->Get<ui::Edit>(IDC_COPYRIGHT_INFO);
  // Prepends to the current text, so each call adds one more line; after a single call the box
  // reads the line, CR LF, then the disclaimer or the notice.
  text.SetText(line + L"\r\n" + text.Text());
}

int frmAbout::Show(HWND owner) {
  if (!form_) Load();
  int result = form_->DoModal(owner);
  // Unload releases the stream and the file-system object but leaves form_, so a later Show on the
  // same object reuses that dialog without reading the file again.
  Unload();
  return result;
}

bool frmAbout::OnCommand(ui::Dialog& form, int id) {
  switch (id) {
    case IDC_CMD_CLOSE:
      form.EndDialog(IDC_CMD_CLOSE);
      return true;
    case IDC_CMD_SYSINFO:
      // The vendor id is passed just before each opening, so the page gets the value from the
      // latest SetVersionInfo.
      sysInfo_.VendorId(m_vendorId);
      sysInfo_.Show(form.Hwnd());
      return true;
    case IDC_CMD_TECHSUPPORT:
      techSupport_.Show(form.Hwnd());
      return true;
    default:
      return false;
  }
}

void frmAbout::Unload() {
  if (txtfile) {
    DispatchInvoke(txtfile.get(), L"Close", DISPATCH_METHOD, {}, nullptr);
    // The result of Close is ignored, and any error object it leaves on the thread is cleared.
    SetErrorInfo(0, nullptr);
  }
  txtfile = nullptr;
  fso = nullptr;
}

}  // namespace creditpane

/*
 * Tests the dispatch client wrappers, each built over an IDispatch, that invoke one named member
 * with fixed flags and argument types and turn the answer into a typed result or a default. One
 * table of WrapperCase rows drives a loop that runs every wrapper against RecordingDispatch
 * objects three ways: with a well-typed answer, with an answer of another type, and with the
 * member absent, where the headless UI script must answer one error box unless the row is silent.
 * Further tests cover failing HRESULTs, the by-reference outputs of the mapping calls, the XML
 * built for workspaces, when the workspace builders release the manager and show the window, and
 * the task-list lookup that raises no box.
 */
#include "Shared/ClientWrappers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "Platform/Com/Apartment.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"
#include "Platform/Xml/Dom.h"
#include "Shared/testsupport/TestDispatch.h"

namespace {
namespace client_wrappers_test {

// ---- Summaries of wrapper results, so that one table covers every result type ---------------------

std::wstring Flag(VARIANT_BOOL b) { return L"flag " + std::to_wstring(b); }
// _bstr_t::GetBSTR is null when no string is held, so a wrapper's default text reads as "null
// text" and stays apart from any real string.
std::wstring Text(const _bstr_t& s) { return s.GetBSTR() ? L"'" + s.str() + L"'" : L"null text"; }
// Reports only whether the pointer is set, not which object it points at, so the object rows check
// the result's interface kind and presence.
std::wstring Object(const ComPtr<IDispatch>& p) { return p ? L"object" : L"null object"; }
std::wstring Unknown(const ComPtr<IUnknown>& p) { return p ? L"unknown" : L"null unknown"; }
std::wstring Number(long n) { return L"number " + std::to_wstring(n); }
// Prints only the variant type in hex, so an answer of VT_ARRAY|VT_VARIANT gives "vt 0x200c" and
// the VT_EMPTY default, Table(empty), gives "vt 0x0000".
std::wstring Table(const _variant_t& v) {
  wchar_t buffer[32];
  std::swprintf(buffer, 32, L"vt 0x%04x", static_cast<unsigned>(v.vt));
  return buffer;
}
// Joins the HRESULT and the flag for wrappers that report a status, e.g. Status(S_OK, -1) gives
// "hr 0x00000000 flag -1"; the VARIANT_BOOL is promoted to int for %d.
std::wstring Status(HRESULT hr, VARIANT_BOOL flag) {
  wchar_t buffer[48];
  std::swprintf(buffer, 48, L"hr 0x%08x flag %d", static_cast<unsigned>(hr), flag);
  return buffer;
}
// Returned by the lambdas of wrappers whose result is not checked, so those rows test only the
// invocation shape, the wrong-type pass and the box.
const std::wstring kNone = L"";

using Call = std::function<std::wstring(IDispatch*, IDispatch* someObject)>;

// One row of the table: a wrapper call plus everything the loop checks about its invocation and
// its three outcomes.
struct WrapperCase {
  // Label handed to SCOPED_TRACE so a failure names its row.
  const char* what;
  // Both the name the recorded call must carry and the member that the missing-member pass leaves
  // undefined.
  std::wstring member;
  WORD flags;
  // Compared as a whole with the recorded call's argument types, so a wrapper that adds, drops or
  // retypes an argument fails.
  std::vector<VARTYPE> argTypes;
  _variant_t good;            // what the object answers
  std::wstring expectGood;    // what the wrapper returns then
  _variant_t wrong;           // an answer of another type
  std::wstring expectDefault; // what the wrapper returns then, and when the member is missing
  // When true, the loop scripts no box answer for the missing-member pass.
  bool silent;                // looked up without a box
  Call call;
};

// Fixture over the headless UI test; SetUp runs the base setup before creating child_, which every
// row may use as an object answer or as the second call argument.
class ClientWrappersTest : public ui::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    child_ = CreateInstance<RecordingDispatch>();
  }
  // Wraps child_ as a VT_DISPATCH answer; the same object is also offered as VT_UNKNOWN in the
  // first test, so a row can present it under a type the wrapper refuses.
  _variant_t ChildObject() { return _variant_t(static_cast<IDispatch*>(child_.get())); }
  // A two-element, zero-based array of the given element type; Table summarises such arrays only
  // by vt, so the rows tell arrays apart solely by their element type.
  static _variant_t Array(VARTYPE element) {
    return _variant_t(SafeArrayCreateVector(element, 0, 2), element, false);
  }
  ComPtr<RecordingDispatch> child_;
};

// One-letter aliases keep each row on few lines; P and R rows also get the named-argument checks
// in the loop.
constexpr WORD M = DISPATCH_METHOD;
constexpr WORD G = DISPATCH_PROPERTYGET;
constexpr WORD P = DISPATCH_PROPERTYPUT;
constexpr WORD R = DISPATCH_PROPERTYPUTREF;
constexpr VARTYPE S = VT_BSTR;
constexpr VARTYPE I2 = VT_I2;

// Every wrapper must invoke exactly its member, with its flags and argument types, and must return
// a default for a wrongly typed answer or a missing member.
TEST_F(ClientWrappersTest, EachMemberInvokesItsNameWithItsArgumentTypesAndAcceptsOnlyItsResultType) {
  // The value of these string arguments is never checked, only that they travel as VT_BSTR.
  const _bstr_t s(L"s");
  const _variant_t strings = Array(VT_BSTR);
  const _variant_t flagFalse(false);
  const _variant_t key(L"OpenInCollectionSpace");
  // VT_EMPTY; answers members whose result is unused and serves as the wrong answer for several
  // object rows.
  const _variant_t empty;
  // yes and i2Yes both hold -1 but as VT_BOOL and VT_I2, so rows that take i2Yes as the wrong
  // answer show the wrappers judge the variant type, not its value.
  const _variant_t yes(true), i2Yes(SHORT(-1)), handle(4711), text(L"value"), number(5);
  // Three arrays that differ only by element type, so a wrapper accepting one kind of array can be
  // given another as its wrong answer.
  const _variant_t varTable = Array(VT_VARIANT), bstrTable = Array(VT_BSTR), i4Table = Array(VT_I4);
  // object and unknown hold the same child_ under VT_DISPATCH and VT_UNKNOWN; QueryResults and
  // objEvents refuse the unknown form, the NewEnum rows refuse the object form.
  const _variant_t object = ChildObject();
  const _variant_t unknown(static_cast<IUnknown*>(child_.get()));

  // Column order is what, member, flags, argument types, good answer, its summary, wrong answer,
  // default summary, silent, call; e.g. the IVixTaskList::HWnd row expects "number 4711" for a
  // VT_I4 answer and "number 0" for a VT_I2 one.
  const WrapperCase cases[] = {
      // Task list.
      {"IVixTaskList::Load", L"Load", M, {}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { IVixTaskList(d).Load(); return kNone; }},
      {"IVixTaskList::Refresh", L"Refresh", M, {}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { IVixTaskList(d).Refresh(); return kNone; }},
      {"IVixTaskList::Visible", L"Visible", M, {I2}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { IVixTaskList(d).Visible(-1); return kNone; }},
      {"IVixTaskList::HWnd", L"HWnd", G, {}, handle, Number(4711), i2Yes, Number(0), false,
       [](IDispatch* d, IDispatch*) { return Number(IVixTaskList(d).HWnd()); }},
      {"IVixTaskList::CloseMe", L"CloseMe", M, {}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { IVixTaskList(d).CloseMe(); return kNone; }},
      // Query window.
      {"IQueryManager::Init", L"Init", M, {S, S, S, S, S, S, S}, yes, Flag(-1), i2Yes, Flag(0), false,
       [](IDispatch* d, IDispatch*) {
         // A single null _bstr_t fills all seven arguments, yet the row still expects seven
         // VT_BSTR argument types.
         _bstr_t n;
         return Flag(IQueryManager(d).Init(n, n, n, n, n, n, n));
       }},
      {"IQueryManager::Title", L"Title", P, {S}, empty, kNone, empty, kNone, false,
       [s](IDispatch* d, IDispatch*) { IQueryManager(d).Title(s); return kNone; }},
      {"IQueryManager::SingleAction", L"SingleAction", P, {I2}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { IQueryManager(d).SingleAction(0); return kNone; }},
      {"IQueryManager::AddinApplication", L"AddinApplication", R, {VT_DISPATCH}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch* o) { IQueryManager(d).AddinApplication(o); return kNone; }},
      {"IQueryManager::AllowMultiSelection", L"AllowMultiSelection", P, {I2}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { IQueryManager(d).AllowMultiSelection(0); return kNone; }},
      {"IQueryManager::CriteriaConstructor", L"CriteriaConstructor", G, {}, object, L"object", text, L"null object", false,
       [](IDispatch* d, IDispatch*) { return Object(IQueryManager(d).CriteriaConstructor()); }},
      {"IQueryManager::Show", L"Show", M, {S}, empty, kNone, empty, kNone, false,
       [s](IDispatch* d, IDispatch*) { IQueryManager(d).Show(s); return kNone; }},
      {"IQueryManager::QueryResults", L"QueryResults", G, {}, object, L"object", unknown, L"null object", false,
       [](IDispatch* d, IDispatch*) { return Object(IQueryManager(d).QueryResults()); }},
      {"IQueryManager::Visible", L"Visible", P, {I2}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { IQueryManager(d).Visible(-1); return kNone; }},
      {"IQueryManager::SetFocus", L"SetFocus", M, {}, yes, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { IQueryManager(d).SetFocus(); return kNone; }},
      {"IQueryManager::HWnd", L"HWnd", G, {}, handle, Number(4711), text, Number(0), false,
       [](IDispatch* d, IDispatch*) { return Number(IQueryManager(d).HWnd()); }},
      {"IQueryManager::Unload", L"Unload", M, {}, yes, Flag(-1), number, Flag(0), false,
       [](IDispatch* d, IDispatch*) { return Flag(IQueryManager(d).Unload()); }},
      // Query results and menus.
      {"IQueryResults::SelectedValueByKey", L"SelectedValueByKey", G, {S}, text, L"'value'", number, L"null text",
       false, [](IDispatch* d, IDispatch*) { return Text(IQueryResults(d).SelectedValueByKey(L"FILE.FILE_NAME")); }},
      {"IQueryResults::MenuCommands", L"MenuCommands", G, {}, object, L"object", empty, L"null object", false,
       [](IDispatch* d, IDispatch*) { return Object(IQueryResults(d).MenuCommands()); }},
      {"IMenuCommands::Items", L"Items", G, {}, object, L"object", empty, L"null object", false,
       [](IDispatch* d, IDispatch*) { return Object(IMenuCommands(d).Items()); }},
      {"IMenuCommands::ExternalCommands", L"ExternalCommands", G, {}, object, L"object", empty, L"null object",
       false, [](IDispatch* d, IDispatch*) { return Object(IMenuCommands(d).ExternalCommands()); }},
      {"IListElements::Count", L"Count", G, {}, _variant_t(SHORT(3)), Number(3), _variant_t(3), Number(0), false,
       [](IDispatch* d, IDispatch*) { return Number(IListElements(d).Count()); }},
      {"IListElements::Item", L"Item", G, {S}, object, L"object", text, L"null object", false,
       [key](IDispatch* d, IDispatch*) { return Object(IListElements(d).Item(key)); }},
      {"IListElements::NewEnum", L"NewEnum", G, {}, unknown, L"unknown", object, L"null unknown", false,
       [](IDispatch* d, IDispatch*) { return Unknown(IListElements(d).NewEnum()); }},
      {"IListElement::Visible", L"Visible", P, {I2}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { IListElement(d).Visible(0); return kNone; }},
      {"IListElement::Key", L"Key", G, {}, text, L"'value'", number, L"null text", false,
       [](IDispatch* d, IDispatch*) { return Text(IListElement(d).Key()); }},
      {"IListElement::NewEnum", L"NewEnum", G, {}, unknown, L"unknown", number, L"null unknown", false,
       [](IDispatch* d, IDispatch*) { return Unknown(IListElement(d).NewEnum()); }},
      {"IExternalCommands::Add", L"Add", M, {S, S, S, I2, I2, S}, yes, Flag(-1), i2Yes, Flag(0), false,
       [](IDispatch* d, IDispatch*) {
         // Both -1 values travel as VT_I2, matching the row's two I2 entries.
         return Flag(IExternalCommands(d).Add(L"ID_WRENLOX_VIEW", L"View", L"VIEW", -1, -1, L""));
       }},
      {"ICriteriaConstructor::ActiveVersion", L"ActiveVersion", P, {I2}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { ICriteriaConstructor(d).ActiveVersion(-1); return kNone; }},
      {"ICriteriaConstructor::EditedStatment", L"EditedStatment", G, {}, object, L"object", empty, L"null object",
       false, [](IDispatch* d, IDispatch*) { return Object(ICriteriaConstructor(d).EditedStatment()); }},
      {"ICriteriaConstructor::SearchObjects", L"SearchObjects", G, {}, object, L"object", empty, L"null object",
       false, [](IDispatch* d, IDispatch*) { return Object(ICriteriaConstructor(d).SearchObjects()); }},
      {"IEditedStatment::SelectSearchObject", L"SelectSearchObject", M, {S, VT_BOOL}, empty, kNone, empty, kNone,
       false,
       [s, flagFalse](IDispatch* d, IDispatch*) { IEditedStatment(d).SelectSearchObject(s, flagFalse); return kNone; }},
      // Dialogs.
      {"IVixManualCheckOutDlg::ShowManualCheckOut", L"ShowManualCheckOut", M,
       {S, VT_ARRAY | VT_BSTR, VT_ARRAY | VT_BSTR, S, I2, I2, S, S}, yes, Flag(-1), text, Flag(0), false,
       [s, strings](IDispatch* d, IDispatch*) {
         // The same string array fills both array parameters, each recorded as VT_ARRAY | VT_BSTR,
         // and the two zeros go as VT_I2.
         return Flag(IVixManualCheckOutDlg(d).ShowManualCheckOut(L"DOC", strings, strings, s, 0, 0, s, s));
       }},
      {"IVixListForm::Init", L"Init", M, {S, S}, empty, kNone, empty, kNone, false,
       [s](IDispatch* d, IDispatch*) { IVixListForm(d).Init(s, s); return kNone; }},
      {"IVixListForm::Caption", L"Caption", P, {S}, empty, kNone, empty, kNone, false,
       [s](IDispatch* d, IDispatch*) { IVixListForm(d).Caption(s); return kNone; }},
      {"IVixListForm::Show", L"Show", M, {S, S, S}, yes, Flag(-1), i2Yes, Flag(0), false,
       [s](IDispatch* d, IDispatch*) { return Flag(IVixListForm(d).Show(s, s, s)); }},
      {"IVixListForm::ArrSelected", L"ArrSelected", G, {}, varTable, Table(varTable), bstrTable, Table(empty),
       false, [](IDispatch* d, IDispatch*) { return Table(IVixListForm(d).ArrSelected()); }},
      // Client application.
      {"IVixApplication::HWnd", L"HWnd", G, {}, handle, Number(4711), yes, Number(0), false,
       [](IDispatch* d, IDispatch*) { return Number(IVixApplication(d).HWnd()); }},
      {"IVixApplication::WorkspacesMgr", L"WorkspacesMgr", G, {}, object, L"object", text, L"null object", false,
       [](IDispatch* d, IDispatch*) { return Object(IVixApplication(d).WorkspacesMgr()); }},
      {"IVixWorkspaceMgr::AddWorkspace", L"AddWorkspace", M, {S}, empty, kNone, empty, kNone, false,
       [s](IDispatch* d, IDispatch*) { IVixWorkspaceMgr(d).AddWorkspace(s); return kNone; }},
      // Attribute dialog.
      {"IClsAttributes::ArrGridData", L"ArrGridData", R, {VT_ARRAY | VT_VARIANT}, empty, kNone, empty, kNone, false,
       [varTable](IDispatch* d, IDispatch*) { IClsAttributes(d).ArrGridData(varTable); return kNone; }},
      {"IClsAttributes::ShowByObject", L"ShowByObject", M,
       {S, VT_I4, S, VT_ARRAY | VT_VARIANT, VT_EMPTY, I2, I2, I2, I2, I2, I2, VT_DISPATCH, VT_DISPATCH}, yes,
       Flag(-1), number, Flag(0), false,
       [varTable, empty](IDispatch* d, IDispatch*) {
         // The empty variant must arrive as VT_EMPTY, the 1 as VT_I4, and the two null dispatch
         // pointers are still expected as VT_DISPATCH.
         return Flag(IClsAttributes(d).ShowByObject(L"DOC", 1, L"UI_ENABLED_CREATE", varTable, empty, -1, 0, 0, 0, 0,
                                                    0, static_cast<IDispatch*>(nullptr),
                                                    static_cast<IDispatch*>(nullptr)));
       }},
      {"IClsAttributes::ObjData", L"ObjData", G, {}, object, L"object", empty, L"null object", false,
       [](IDispatch* d, IDispatch*) { return Object(IClsAttributes(d).ObjData()); }},
      {"IClsAttributes::UnloadDialog", L"UnloadDialog", M, {}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { IClsAttributes(d).UnloadDialog(); return kNone; }},
      {"IClsAttributesData::ObjectValues", L"ObjectValues", G, {}, varTable, Table(varTable), i4Table, Table(empty),
       false, [](IDispatch* d, IDispatch*) { return Table(IClsAttributesData(d).ObjectValues()); }},
      {"IClsAttributesData::ObjectData", L"ObjectData", G, {}, varTable, Table(varTable), bstrTable, Table(empty),
       false, [](IDispatch* d, IDispatch*) { return Table(IClsAttributesData(d).ObjectData()); }},
      {"IClsAttributesData::LastActionResponse", L"LastActionResponse", G, {}, object, L"object", text,
       L"null object", false,
       [](IDispatch* d, IDispatch*) { return Object(IClsAttributesData(d).LastActionResponse()); }},
      {"IClsResponse::StrResult", L"StrResult", G, {}, text, L"'value'", handle, L"null text", false,
       [](IDispatch* d, IDispatch*) { return Text(IClsResponse(d).StrResult()); }},
      // File browser.
      {"IClsFile::AddLinksCriteria", L"AddLinksCriteria", M, {S, S, S}, yes, Flag(-1), text, Flag(0), true,
       [s](IDispatch* d, IDispatch*) { return Flag(IClsFile(d).AddLinksCriteria(L"FILE", s, L"DocFiles")); }},
      {"IClsFile::ShowWithoutLogic", L"ShowWithoutLogic", M, {VT_EMPTY, VT_EMPTY, S, S, S}, yes, Flag(-1), i2Yes,
       Flag(0), false,
       [s, empty](IDispatch* d, IDispatch*) { return Flag(IClsFile(d).ShowWithoutLogic(empty, empty, s, s, s)); }},
      {"IClsFile::GetSelectedFileKeys", L"GetSelectedFileKeys", M, {}, varTable, Table(varTable), bstrTable,
       Table(empty), false, [](IDispatch* d, IDispatch*) { return Table(IClsFile(d).GetSelectedFileKeys()); }},
      {"IClsFile::GetSelectedFileValues", L"GetSelectedFileValues", M, {}, bstrTable, Table(bstrTable), i4Table,
       Table(empty), false, [](IDispatch* d, IDispatch*) { return Table(IClsFile(d).GetSelectedFileValues()); }},
      {"IClsFile::GetAttributeValue", L"GetAttributeValue", M, {S}, text, L"'value'", varTable, L"null text", false,
       [](IDispatch* d, IDispatch*) { return Text(IClsFile(d).GetAttributeValue(L"FILE.ORIGINATING_APP")); }},
      {"IClsFile::GetSelectedFileName", L"GetSelectedFileName", M, {}, text, L"'value'", number, L"null text",
       false, [](IDispatch* d, IDispatch*) { return Text(IClsFile(d).GetSelectedFileName()); }},
      // Mapping tool, workflow editor, selective check-out.
      {"IClsMapping::showDisplayMappingRules", L"showDisplayMappingRules", M, {S, S, VT_ARRAY | VT_VARIANT}, yes,
       Flag(-1), i2Yes, Flag(0), false,
       [s, varTable](IDispatch* d, IDispatch*) { return Flag(IClsMapping(d).showDisplayMappingRules(s, s, varTable)); }},
      {"IClsWfEditor::Init", L"Init", M, {S, I2}, yes, Flag(-1), i2Yes, Flag(0), false,
       [s](IDispatch* d, IDispatch*) { return Flag(IClsWfEditor(d).Init(s, 1)); }},
      {"IClsWfEditor::IShowWFEditor", L"IShowWFEditor", M, {S, S, S, S}, empty, kNone, empty, kNone, false,
       [s](IDispatch* d, IDispatch*) { IClsWfEditor(d).IShowWFEditor(L"", s, s, L"UNDEFINED"); return kNone; }},
      {"IClsWfEditor::objEvents", L"objEvents", G, {}, object, L"object", unknown, L"null object", false,
       [](IDispatch* d, IDispatch*) { return Object(IClsWfEditor(d).objEvents()); }},
      {"ISelectiveCheckOutListDlg::arrObjects", L"arrObjects", R, {VT_ARRAY | VT_VARIANT}, empty, kNone, empty,
       kNone, false,
       [varTable](IDispatch* d, IDispatch*) { ISelectiveCheckOutListDlg(d).arrObjects(varTable); return kNone; }},
      {"ISelectiveCheckOutListDlg::Show", L"Show", M, {}, yes, Status(S_OK, -1), i2Yes, Status(S_OK, 0), false,
       [](IDispatch* d, IDispatch*) {
         // Starts at 5, neither true nor false, so the summary shows the wrapper wrote the flag in
         // every pass: -1 for VT_BOOL true, 0 for the VT_I2 answer and for the missing member,
         // always with S_OK.
         VARIANT_BOOL flag = 5;
         HRESULT hr = ISelectiveCheckOutListDlg(d).Show(&flag);
         return Status(hr, flag);
       }},
      {"ISelectiveCheckOutListDlg::selectedRows", L"selectedRows", G, {}, varTable, Table(varTable), text,
       Table(empty), false, [](IDispatch* d, IDispatch*) { return Table(ISelectiveCheckOutListDlg(d).selectedRows()); }},
      // Connection component.
      {"IConnect::Connect", L"Connect", M, {S, S, S, S, S, S, S, I2}, yes, Flag(-1), i2Yes, Flag(0), false,
       [s](IDispatch* d, IDispatch*) { return Flag(IConnect(d).Connect(s, s, s, s, s, s, s, -1)); }},
      {"IConnect::Disconnect", L"Disconnect", M, {S, I2}, yes, Flag(-1), number, Flag(0), false,
       [s](IDispatch* d, IDispatch*) { return Flag(IConnect(d).Disconnect(s, 0)); }},
      {"IConnect::IsConnected", L"IsConnected", G, {S}, yes, Flag(-1), i2Yes, Flag(0), false,
       [](IDispatch* d, IDispatch*) { return Flag(IConnect(d).IsConnected(L"QK")); }},
      {"IConnect::IsConnected (status)", L"IsConnected", G, {S}, yes, Status(S_OK, -1), i2Yes, Status(S_OK, 0), false,
       [](IDispatch* d, IDispatch*) {
         VARIANT_BOOL flag = 0;
         IConnect connect(d);
         HRESULT hr = connect.IsConnected(L"QK", &flag);
         // A member the object lacks leaves the status of "no invocation yet".
         if (hr == E_UNEXPECTED) hr = S_OK;
         return Status(hr, flag);
       }},
      {"IConnect::ConnectInfo", L"ConnectInfo", M, {S}, text, L"'value'", number, L"null text", false,
       [](IDispatch* d, IDispatch*) { return Text(IConnect(d).ConnectInfo(L"QK")); }},
      {"IConnect::ConnectionDetails", L"ConnectionDetails", G, {}, bstrTable, Table(bstrTable), text, Table(empty),
       false, [](IDispatch* d, IDispatch*) { return Table(IConnect(d).ConnectionDetails()); }},
      {"IConnect::ConfigDetails", L"ConfigDetails", G, {}, varTable, Table(varTable), text, Table(empty), false,
       [](IDispatch* d, IDispatch*) { return Table(IConnect(d).ConfigDetails()); }},
      {"IConnect::ShowPreferences", L"ShowPreferences", P, {I2}, empty, kNone, empty, kNone, false,
       [](IDispatch* d, IDispatch*) { IConnect(d).ShowPreferences(-1); return kNone; }},
      {"IClsAboutQuorix::ShowAbout", L"ShowAbout", M, {S}, empty, kNone, empty, kNone, false,
       [s](IDispatch* d, IDispatch*) { IClsAboutQuorix(d).ShowAbout(s); return kNone; }},
  };

  // Each row runs three times against fresh objects so the calls recorded in one pass cannot leak
  // into another.
  for (const WrapperCase& c : cases) {
    // Labels every failure inside this iteration with the row's name.
    SCOPED_TRACE(c.what);
    // The expected answer.
    ComPtr<RecordingDispatch> good = CreateInstance<RecordingDispatch>();
    good->Returns(c.member, c.good);
    // The good pass: the wrapper must turn the well-typed answer into its summary.
    EXPECT_EQ(c.call(good.get(), child_.get()), c.expectGood);
    // Exactly one invocation per wrapper call; ASSERT stops the test here because the following
    // lines index Calls()[0].
    ASSERT_EQ(good->Calls().size(), 1u);
    const RecordedCall& call = good->Calls()[0];
    EXPECT_EQ(call.name, c.member);
    EXPECT_EQ(call.flags, c.flags);
    EXPECT_EQ(call.types, c.argTypes);
    // Property puts and putrefs must pass their value as one named argument with
    // DISPID_PROPERTYPUT, as IDispatch::Invoke expects for puts; methods and gets pass no named
    // arguments.
    if (c.flags == P || c.flags == R) {
      EXPECT_EQ(call.namedCount, 1u);
      EXPECT_EQ(call.namedId, DISPID_PROPERTYPUT);
    } else {
      EXPECT_EQ(call.namedCount, 0u);
    }
    // An answer of another type gives the default.
    ComPtr<RecordingDispatch> wrong = CreateInstance<RecordingDispatch>();
    // The wrong pass: the member exists but answers with another variant type, and the wrapper
    // must fall back to its default rather than coerce.
    wrong->Returns(c.member, c.wrong);
    EXPECT_EQ(c.call(wrong.get(), child_.get()), c.expectDefault);
    // A member the object lacks: the box (unless looked up silently), no call, the default.
    ComPtr<RecordingDispatch> missing = CreateInstance<RecordingDispatch>();
    // Clears steps and failures left from earlier rows, so this row's checks see only its own box.
    Script().Reset();
    if (!c.silent) {
      // The box must carry the driver error caption and the lookup failure text ending in the
      // member name, and is answered with IDOK.
      Script().Then(ui::Step::Answer(ui::Expect::Box(kDispatchDriverErrorCaption, kFailedToFindMethod + c.member),
                                     IDOK));
    }
    // The missing pass gives the same default as the wrong pass.
    EXPECT_EQ(c.call(missing.get(), child_.get()), c.expectDefault);
    // The lookup failed, so no invocation may be made.
    EXPECT_TRUE(missing->Calls().empty());
    EXPECT_TRUE(Script().Failures().empty());
    // Every scripted step is used, so a non-silent row showed exactly the one expected box.
    EXPECT_EQ(Script().PendingSteps(), 0u);
  }
}

// Most wrappers throw _com_error on a failed invocation; the status forms return the HRESULT
// instead and leave the flag at 0.
TEST_F(ClientWrappersTest, FailedInvocationsRaiseExceptWhereTheMemberReportsTheStatus) {
  ComPtr<RecordingDispatch> object = CreateInstance<RecordingDispatch>();
  // Returns takes an optional HRESULT, here making each member fail while still offering a
  // well-typed answer.
  object->Returns(L"Init", _variant_t(), E_FAIL)
      .Returns(L"Show", _variant_t(true), DISP_E_EXCEPTION)
      .Returns(L"IsConnected", _variant_t(true), E_ACCESSDENIED);
  // E_FAIL from Init surfaces as _com_error even though its result type would otherwise get a
  // default.
  EXPECT_THROW(IQueryManager(object.get()).Init(L"", L"", L"", L"", L"", L"", L""), _com_error);

  ISelectiveCheckOutListDlg list(object.get());
  // 7 comes back as 0, so the wrapper clears the flag before invoking and does not copy the true
  // answer after DISP_E_EXCEPTION.
  VARIANT_BOOL flag = 7;
  EXPECT_EQ(list.Show(&flag), DISP_E_EXCEPTION);
  EXPECT_EQ(flag, 0) << "the flag starts at 0 and is not read after a failure";

  IConnect connect(object.get());
  flag = 0;
  // The status form returns E_ACCESSDENIED and leaves the flag 0; the flag-only form of the same
  // member throws instead.
  EXPECT_EQ(connect.IsConnected(L"QK", &flag), E_ACCESSDENIED);
  EXPECT_EQ(flag, 0);
  EXPECT_THROW(connect.IsConnected(L"QK"), _com_error) << "the flag form raises";

  // Before any invocation the status form never reads as connected, also without the member.
  ComPtr<RecordingDispatch> bare = CreateInstance<RecordingDispatch>();
  // Only the caption is matched here, so the box text may be anything.
  Script().Then(ui::Step::Answer(ui::Expect::Box(kDispatchDriverErrorCaption), IDOK));
  IConnect fresh(bare.get());
  flag = 0;
  // With the member missing no invocation happens, and the status form reports E_UNEXPECTED with
  // the flag still 0.
  EXPECT_EQ(fresh.IsConnected(L"QK", &flag), E_UNEXPECTED);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(Script().PendingSteps(), 0u);
}

// ArrGridData swallows every failure and keeps it for GetLastInvokeResult, except that
// DISP_E_NOTACOLLECTION is recorded as S_OK.
TEST_F(ClientWrappersTest, GridDataNeverRaisesAndACollectionRefusalCountsAsSuccess) {
  _variant_t table(L"one");
  ComPtr<RecordingDispatch> collection = CreateInstance<RecordingDispatch>();
  collection->Returns(L"ArrGridData", _variant_t(), DISP_E_NOTACOLLECTION);
  IClsAttributes attributes(collection.get());
  // The table here is a plain string, not an array; the put is still made and must not throw.
  EXPECT_NO_THROW(attributes.ArrGridData(table));
  EXPECT_EQ(attributes.GetLastInvokeResult(), S_OK);

  ComPtr<RecordingDispatch> failing = CreateInstance<RecordingDispatch>();
  failing->Returns(L"ArrGridData", _variant_t(), E_FAIL);
  IClsAttributes other(failing.get());
  EXPECT_NO_THROW(other.ArrGridData(table));
  // Any other failure stays visible through GetLastInvokeResult though nothing is thrown.
  EXPECT_EQ(other.GetLastInvokeResult(), E_FAIL);
}

// The mapping calls return their answers through by-reference arguments that the object writes
// during Invoke, while the flag follows the VT_BOOL result.
TEST_F(ClientWrappersTest, MappingToolAnswersComeBackThroughTheByReferenceArguments) {
  ComPtr<RecordingDispatch> tool = CreateInstance<RecordingDispatch>();
  // OnCall hooks run during the invocation with the DISPPARAMS the wrapper built, which lets them
  // write through its by-reference arguments.
  tool->Returns(L"showMapFileSpecificRules", _variant_t(true))
      .OnCall(L"showMapFileSpecificRules",
              [](DISPPARAMS* p) {
                // DISPPARAMS stores arguments in reverse order, so rgvarg[0] is the last argument,
                // here the by-reference variant.
                VARIANT* edited = p->rgvarg[0].pvarVal;
                // Clears whatever the wrapper put in the variant before writing a new string into
                // it.
                VariantClear(edited);
                edited->vt = VT_BSTR;
                edited->bstrVal = SysAllocString(L"edited");
              })
      .Returns(L"showAssociateMappingRules", _variant_t(SHORT(-1)))
      .OnCall(L"showAssociateMappingRules",
              [](DISPPARAMS* p) { *p->rgvarg[0].pbstrVal = SysAllocString(L"TEMPLATE_A"); })
      .Returns(L"showClassifyMapping", _variant_t(true))
      .OnCall(L"showClassifyMapping", [](DISPPARAMS* p) {
        // rgvarg[1] is the category BSTR*; the callee frees the caller's old string before storing
        // its own, per the in/out by-reference convention, so the test must not free "old" itself.
        SysFreeString(*p->rgvarg[1].pbstrVal);
        *p->rgvarg[1].pbstrVal = SysAllocString(L"CATEGORY_7");
        // The rules output becomes VT_I4 9 through its variant pointer.
        p->rgvarg[0].pvarVal->vt = VT_I4;
        p->rgvarg[0].pvarVal->lVal = 9;
      });
  IClsMapping mapping(tool.get());
  _variant_t table(L"rules");

  VARIANT_BOOL flag = 0;
  // edited comes back with the string the hook wrote, and the VT_BOOL true result sets flag to
  // VARIANT_TRUE.
  _variant_t edited = mapping.showMapFileSpecificRules(L"Word", L"T", L"", table, &flag);
  EXPECT_EQ(_bstr_t(edited).str(), L"edited");
  EXPECT_EQ(flag, VARIANT_TRUE);
  // The output variant must be passed by reference, or the hook's write would not reach the
  // wrapper.
  EXPECT_EQ(tool->Calls()[0].types.back(), VT_BYREF | VT_VARIANT);

  // 3 is neither true nor false, so an unchanged 3 proves the VT_I2 answer left the flag alone.
  flag = 3;
  _bstr_t chosen = mapping.showAssociateMappingRules(L"Word", table, &flag);
  EXPECT_EQ(chosen.str(), L"TEMPLATE_A");
  EXPECT_EQ(flag, 3) << "a VT_I2 answer does not set the flag";
  EXPECT_EQ(tool->Calls()[1].types.back(), VT_BYREF | VT_BSTR);

  // The test owns category before and after the call and frees the callee's string at the end.
  BSTR category = SysAllocString(L"old");
  _variant_t rules;
  EXPECT_EQ(mapping.showClassifyMapping(L"Word", L"T", L"C", L"", table, &category, &rules), VARIANT_TRUE);
  EXPECT_EQ(std::wstring(category), L"CATEGORY_7");
  EXPECT_EQ(rules.vt, VT_I4);
  SysFreeString(category);
}

// ---- Workspace texts -----------------------------------------------------------------------------

TEST_F(ClientWrappersTest, WorkspaceTextsNameTheirValuesInTheirPlaces) {
  // The XML is parsed and queried by XPath, so only the values and their places are checked, not
  // element order or spacing.
  Xml::Document attached;
  ASSERT_TRUE(attached.loadXML(IVixApplication::AttachedItemsWorkspaceText(L"E1", L"R1", L"S1")));
  EXPECT_EQ(attached.selectSingleNode(L"//TYPE").text(), L"ATTACHED_ITEMS");
  // The third argument fills both TASK_NAME and STEP_ID.
  EXPECT_EQ(attached.selectSingleNode(L"//TASK_NAME").text(), L"S1");
  EXPECT_EQ(attached.selectSingleNode(L"//OBJECT_TYPE/@Value").text(), L"ITEM");
  EXPECT_EQ(attached.selectSingleNode(L"//KEYS/EO.EO_ID/@Value").text(), L"E1");
  EXPECT_EQ(attached.selectSingleNode(L"//KEYS/ROUTE_ID/@Value").text(), L"R1");
  EXPECT_EQ(attached.selectSingleNode(L"//KEYS/STEP_ID/@Value").text(), L"S1");

  // workInProgress picks the WORKSPACE_MODE text; item picks ITEM over DOC for TYPE and for the
  // key and revision element names.
  struct StructureCase {
    bool workInProgress, item;
    const wchar_t *type, *mode, *keyPath, *revPath;
  };
  const StructureCase cases[] = {
      {true, false, L"DOC_STRUCTURE", L"Work-in-progress", L"//DOC.DOC_KEY/@Value", L"//DOC.REVISION/@Value"},
      {false, false, L"DOC_STRUCTURE", L"Released", L"//DOC.DOC_KEY/@Value", L"//DOC.REVISION/@Value"},
      {true, true, L"ITEM_STRUCTURE", L"Work-in-progress", L"//ITEM.ITEM_KEY/@Value", L"//ITEM.REVISION/@Value"},
      {false, true, L"ITEM_STRUCTURE", L"Released", L"//ITEM.ITEM_KEY/@Value", L"//ITEM.REVISION/@Value"},
  };
  for (const StructureCase& c : cases) {
    Xml::Document doc;
    // Key and revision stay fixed, so the four cases differ only by the two flags.
    ASSERT_TRUE(doc.loadXML(IVixApplication::StructureWorkspaceText(L"K-1", L"B", c.workInProgress, c.item)));
    EXPECT_EQ(doc.selectSingleNode(L"//TYPE").text(), c.type);
    EXPECT_EQ(doc.selectSingleNode(L"//WORKSPACE_MODE").text(), c.mode);
    EXPECT_EQ(doc.selectSingleNode(L"//SOURCE/@Value").text(), L"VixQuery");
    EXPECT_EQ(doc.selectSingleNode(c.keyPath).text(), L"K-1");
    EXPECT_EQ(doc.selectSingleNode(c.revPath).text(), L"B");
  }
}

TEST_F(ClientWrappersTest, WorkspaceValuesAreEscapedAndNeverCut) {
  // The five XML special characters plus 5000 more characters; reading them back unchanged shows
  // the builder escapes every value and imposes no length limit.
  const std::wstring hostile = L"a'b\"c<d>&e" + std::wstring(5000, L'x');
  Xml::Document attached;
  ASSERT_TRUE(attached.loadXML(IVixApplication::AttachedItemsWorkspaceText(hostile, hostile, hostile)));
  EXPECT_EQ(attached.selectSingleNode(L"//KEYS/ROUTE_ID/@Value").text(), hostile);
  EXPECT_EQ(attached.selectSingleNode(L"//TASK_NAME").text(), hostile);
  Xml::Document structure;
  ASSERT_TRUE(structure.loadXML(IVixApplication::StructureWorkspaceText(hostile, L"A&B", false, true)));
  EXPECT_EQ(structure.selectSingleNode(L"//ITEM.ITEM_KEY/@Value").text(), hostile);
  // An ampersand in the revision must survive the attribute round trip as well.
  EXPECT_EQ(structure.selectSingleNode(L"//ITEM.REVISION/@Value").text(), L"A&B");
}

// The builders return 0 after passing the text to AddWorkspace and 1 when there is no manager or
// no application.
TEST_F(ClientWrappersTest, WorkspaceBuildersHandTheTextToTheManagerOrAnswerOne) {
  ComPtr<RecordingDispatch> manager = CreateInstance<RecordingDispatch>();
  // AddWorkspace exists but has no scripted answer; only its call is checked.
  manager->Member(L"AddWorkspace");
  ComPtr<RecordingDispatch> app = CreateInstance<RecordingDispatch>();
  app->Returns(L"WorkspacesMgr", _variant_t(static_cast<IDispatch*>(manager.get()))).Returns(L"HWnd", _variant_t(12));
  IVixApplication application(app.get());
  EXPECT_EQ(application.ShowAttachedItemsWorkspace(L"E1", L"R1", L"S1"), 0);
  ASSERT_EQ(manager->Calls().size(), 1u);
  // The manager receives exactly the text the static builder returns for the same values.
  EXPECT_EQ(_bstr_t(manager->Calls()[0].args[0]).str(),
            IVixApplication::AttachedItemsWorkspaceText(L"E1", L"R1", L"S1"));
  EXPECT_EQ(application.ShowStructureWorkspace(L"K", L"A", true, false), 0);
  EXPECT_EQ(manager->Calls().size(), 2u);

  // The manager is released once it has the text, before the application's window is asked for.
  ULONG managerRefsAtHWnd = 0;
  // Takes the manager's reference count at the moment HWnd is asked for.
  app->OnCall(L"HWnd", [&](DISPPARAMS*) { managerRefsAtHWnd = manager->Refs(); });
  EXPECT_EQ(application.ShowStructureWorkspace(L"K", L"A", false, true), 0);
  EXPECT_EQ(manager->Calls().size(), 3u);
  // Equal counts at HWnd and after the call mean the builder had already dropped its reference to
  // the manager when it read the window handle.
  EXPECT_EQ(managerRefsAtHWnd, manager->Refs()) << "the builder still held the manager when it read HWnd";

  // No workspace manager: 1.
  ComPtr<RecordingDispatch> bare = CreateInstance<RecordingDispatch>();
  // A VT_EMPTY answer for WorkspacesMgr counts as having no manager.
  bare->Returns(L"WorkspacesMgr", _variant_t()).Returns(L"HWnd", _variant_t(12));
  EXPECT_EQ(IVixApplication(bare.get()).ShowStructureWorkspace(L"K", L"A", false, true), 1);
  // No application at all: 1 at once, nothing asked.
  EXPECT_EQ(IVixApplication().ShowAttachedItemsWorkspace(L"E", L"R", L"S"), 1);
  // None of these outcomes shows a box.
  EXPECT_TRUE(Script().Shown().empty());
}

TEST_F(ClientWrappersTest, WorkspaceBuildersShowTheApplicationWindowOnlyAfterAHandOver) {
  // Two windows let the test see whether the builder changes placement and which window is in
  // front.
  HWND window = CreateWindowHandle(L"client", 0, nullptr);
  HWND other = CreateWindowHandle(L"other", 0, nullptr);
  ASSERT_NE(window, 0);
  // Both windows start hidden, so ShowWindow returns FALSE; other is then shown normally and is
  // the foreground window.
  ASSERT_TRUE(ShowWindow(other, SW_SHOWNORMAL) == FALSE && GetForegroundWindow() == other);
  // The client window starts minimized so a restore can be seen.
  ASSERT_TRUE(ShowWindow(window, SW_SHOWMINIMIZED) == FALSE);
  // The handle is answered as a VT_I4 long, the type the HWnd getters accept.
  const _variant_t handle(static_cast<long>(window));

  // No workspace manager: the window stays as it was.
  ComPtr<RecordingDispatch> bare = CreateInstance<RecordingDispatch>();
  bare->Returns(L"WorkspacesMgr", _variant_t()).Returns(L"HWnd", handle);
  // Without a manager the builder returns 1 and leaves the window minimized and behind other.
  EXPECT_EQ(IVixApplication(bare.get()).ShowAttachedItemsWorkspace(L"E", L"R", L"S"), 1);
  EXPECT_TRUE(IsIconic(window));
  EXPECT_EQ(GetForegroundWindow(), other);

  // Handed over: the window is shown in its normal placement and comes forward.
  ComPtr<RecordingDispatch> manager = CreateInstance<RecordingDispatch>();
  manager->Member(L"AddWorkspace");
  ComPtr<RecordingDispatch> app = CreateInstance<RecordingDispatch>();
  app->Returns(L"WorkspacesMgr", _variant_t(static_cast<IDispatch*>(manager.get()))).Returns(L"HWnd", handle);
  // After a hand-over the window is restored to normal placement, not maximized, and brought to
  // the foreground.
  EXPECT_EQ(IVixApplication(app.get()).ShowStructureWorkspace(L"K", L"A", false, true), 0);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_FALSE(IsIconic(window));
  EXPECT_FALSE(IsZoomed(window));
  EXPECT_EQ(GetForegroundWindow(), window);

  // A handle the process does not know (or none) fails to show but the workspace still counts.
  for (long unknown : {0L, 987654L}) {
    ComPtr<RecordingDispatch> stranger = CreateInstance<RecordingDispatch>();
    stranger->Returns(L"WorkspacesMgr", _variant_t(static_cast<IDispatch*>(manager.get())))
        .Returns(L"HWnd", _variant_t(unknown));
    EXPECT_EQ(IVixApplication(stranger.get()).ShowAttachedItemsWorkspace(L"E", L"R", L"S"), 0) << unknown;
    EXPECT_EQ(GetForegroundWindow(), window) << unknown;
  }
  // Window handling never raises a box.
  EXPECT_TRUE(Script().Shown().empty());
  DestroyWindow(window);
  DestroyWindow(other);
}

// The task list is looked up silently: a missing ShowTaskList gives 1 with no box, a present one
// gives 0 whatever it answers.
TEST_F(ClientWrappersTest, ATaskListTheApplicationLacksIsReportedWithoutABox) {
  ComPtr<RecordingDispatch> without = CreateInstance<RecordingDispatch>();
  EXPECT_EQ(IVixApplication(without.get()).ShowTaskList(), 1);
  EXPECT_TRUE(Script().Shown().empty());
  ComPtr<RecordingDispatch> with = CreateInstance<RecordingDispatch>();
  // A string answer is accepted because the result's value is not used.
  with->Returns(L"ShowTaskList", _variant_t(L"ignored"));
  EXPECT_EQ(IVixApplication(with.get()).ShowTaskList(), 0);
  // The invocation still requests a result even though its value is discarded.
  EXPECT_TRUE(with->Calls()[0].wantsResult);
}

}  // namespace client_wrappers_test
}  // namespace

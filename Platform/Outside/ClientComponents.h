// The other client components, as stand-ins (see Standin.h for how they answer and are scripted).
//
//   vixlistdlgs.clsListForm            Init(2 strings), Caption write (string),
//                                      Show(3 strings) -> flag (true), ArrSelected read (table)
//   vix.Application                    HWnd read (VT_I4), WorkspacesMgr read, ShowTaskList()
//   vix.WorkspaceMgr                   AddWorkspace(string)
//   vixAttrs.IclsAttributes            ArrGridData write (VARIANT), ShowByObject(string, VT_I4, string,
//                                      VARIANT, VARIANT, 6 x VT_I2, 2 x VT_DISPATCH) -> flag (true),
//                                      ObjData read, UnloadDialog(); see "The attribute dialog"
//   vixAttrs.AttributesData            ObjectValues read, ObjectData read (tables), LastActionResponse read
//   vixAttrs.Response                  StrResult read (string)
//   vixfile2.iclsfile                  AddLinksCriteria(3 strings) -> flag (true),
//                                      ShowWithoutLogic(VARIANT, VARIANT, 3 strings) -> flag (true),
//                                      GetSelectedFileKeys(), GetSelectedFileValues() -> tables,
//                                      GetAttributeValue(string) -> string, GetSelectedFileName() -> string
//   vixtasklist.IclsTaskList           Load() (makes the list's window "Task List"), Refresh(),
//                                      Visible(VT_I2) (a method: shows or hides the window), HWnd read
//                                      (the window, 0 before Load), CloseMe() (destroys the window)
//   vixmappingtool.clsmapping          showMapFileSpecificRules(3 strings, VARIANT, ref VARIANT),
//                                      showAssociateMappingRules(string, VARIANT, ref string),
//                                      showDisplayMappingRules(2 strings, VARIANT),
//                                      showClassifyMapping(4 strings, VARIANT, ref string, ref VARIANT);
//                                      each -> flag (true); SetOutArgument scripts the by-reference values
//   vixmanualcheckout.iclsManualCheckOut  ShowManualCheckOut(string, VARIANT, VARIANT, string,
//                                      2 x VT_I2, 2 strings) -> flag (true)
//   vixwfeditor.IclswfEditor           Init(string, VT_I2) -> flag (true), IShowWFEditor(4 strings),
//                                      objEvents read: the event source ("vixwfeditor.Events"), a
//                                      connection point for kWfEditorEventsIid
//   vixcadselchkout.clschkout          arrObjects write (VARIANT), Show() -> flag (true),
//                                      selectedRows read: unless scripted, every object written to
//                                      arrObjects as offered (a table of VARIANTs, one column per
//                                      object: row 0 its position, row 1 the number 1 when its
//                                      CHECK_OUT_MAJOR, row 6, is "TRUE", else 0)
//   vixsplash.IclsAboutQuorix          ShowAbout(string)
//   vixgenproperty.ctlgenproperty      the property panel, a control a window hosts (no window of its
//                                      own): clsConfiguration write (object), ParentType, ParentKeys,
//                                      ParentValues write and read, cacheFilePrefix write, Refresh(),
//                                      Load(VT_I2), CloseMe(), RefreshConnection(), SelectPageFromList(VT_I2),
//                                      objEvents read: the event source ("vixgenproperty.Events", a
//                                      connection point for kPropertyPanelEventsIid, the same for
//                                      every read), ActiveControl read (the page the test set with
//                                      SetProperty(L"ActiveControl", ...), else null), SelectedObject,
//                                      QueryObjectType (strings), ListIndex (VT_I2), SelectedKeys,
//                                      SelectedValues (VARIANTs) reads: what the test set on the object
//                                      or scripted, else empty. It is not persisted (no InitNew).
//
// The attribute dialog. ShowByObject(object, mode, mode text, names, values, ...) shows the fields
// of the object: the names and values lists when given, else the grid written to ArrGridData (one
// row per field, column 0 the name and column 1 the value; or row 0 the names and row 1 the values,
// whichever holds field names "OBJECT.FIELD"). The user confirms (true) unless the test scripts the
// answer (SetResult(L"ShowByObject", Flag(false)) is a cancel); what he typed in first is the
// class's value "Edits", a table of (field, value) rows that replace or add to the fields shown.
// On confirming, the dialog does its work, and its data object (ObjData, the same for every read)
// tells the outcome:
//   mode 1 (create), 2 (update)  it sends "CreateObj" or "UpdateObj" with the fields (ATTR id is the
//                                field name) to the PDM server that the connection component's
//                                ServerName and PortNumber name, with its session block, on
//                                "/VIXServer/vix"; LastActionResponse's StrResult is the reply (""
//                                when there is no server or it cannot be reached); on "Ok" the
//                                ObjectValues are the object's key and revision from the reply (a
//                                list of VARIANTs, else an empty list); ObjectData stays empty.
//   mode 3 (display)             ObjectData is the fields shown, one column per field (row 0 the
//                                names, row 1 the values); ObjectValues the values.
//
// A user's choice is a scripted result: Standin(kListFormProgId).SetResult(L"Show", Flag(false)) is
// the list dialog cancelled; SetResult(L"ArrSelected", MakeTable(...)) the rows chosen.
#pragma once

#include <utility>
#include <vector>

#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Wrappers.h"

namespace outside {

inline constexpr wchar_t kListFormProgId[] = L"vixlistdlgs.clsListForm";
inline constexpr wchar_t kApplicationProgId[] = L"vix.Application";
inline constexpr wchar_t kAttributesProgId[] = L"vixAttrs.IclsAttributes";
inline constexpr wchar_t kFileBrowserProgId[] = L"vixfile2.iclsfile";
inline constexpr wchar_t kTaskListProgId[] = L"vixtasklist.IclsTaskList";
inline constexpr wchar_t kMappingToolProgId[] = L"vixmappingtool.clsmapping";
inline constexpr wchar_t kManualCheckOutProgId[] = L"vixmanualcheckout.iclsManualCheckOut";
inline constexpr wchar_t kWfEditorProgId[] = L"vixwfeditor.IclswfEditor";
inline constexpr wchar_t kSelectiveCheckOutProgId[] = L"vixcadselchkout.clschkout";
inline constexpr wchar_t kAboutProgId[] = L"vixsplash.IclsAboutQuorix";
// The host services: HelpType() -> string (the class value "HelpType", empty by default) and
// XmlHelpPath(tag) -> string (the class value "XmlHelpPath" followed by the tag, empty when unset).
inline constexpr wchar_t kHostServicesProgId[] = L"vixhostservices.clsHostServices";

// The workflow editor's outgoing interface: event 1 carries a long (999: the editor was closed),
// events 2 and 3 a string.
inline constexpr IID kWfEditorEventsIid = MakeGuid("{559DCEFB-1A5C-4A05-8078-C8DE5410333C}");
inline constexpr DISPID kWfEditorClosedValue = 999;

// The property panel, and its outgoing interface: event 1 carries a long, events 2 and 3 a string
// (3: a command of the panel, such as "EditFileInIntegrationWX").
inline constexpr wchar_t kPropertyPanelProgId[] = L"vixgenproperty.ctlgenproperty";
inline constexpr IID kPropertyPanelEventsIid = MakeGuid("{559DCEFB-1A5C-4A05-8078-C8DE5410333C}");
// Fires an event of the property panel created last to the sinks advised on its event source. The
// number of sinks called; -1 when there is no panel.
int FirePropertyPanelEvent(DISPID id, const _variant_t& argument);

// Fires an event of the workflow editor created last to the sinks advised on its event source.
// The number of sinks called; -1 when there is no editor.
int FireWorkflowEditorEvent(DISPID id, const _variant_t& argument);
// Events every workflow editor fires on its own after IShowWFEditor, in order (posted to the
// thread's message queue, so that they arrive while the suite waits; at once without a queue).
void SetWorkflowEditorEventsOnShow(std::vector<std::pair<DISPID, _variant_t>> events);

}  // namespace outside

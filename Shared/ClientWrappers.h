// Thin late-bound wrappers of the desktop client's components, one class per outside interface.
//
// Each member invokes the outside member of the same name (unless noted) with the argument types
// listed, following the driver's protocol: a name the object lacks shows the driver's box and gives
// the default result; a failed invocation raises _com_error unless noted; a result of another type
// than expected gives the default. Objects come back as owning pointers, tables as VARIANTs the
// caller owns.
#pragma once

#include "Shared/DispatchDriver.h"

// Task list window: "vixtasklist.IclsTaskList".
class IVixTaskList : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  void Load();
  void Refresh();
  void Visible(SHORT visible);  // a method of the component, not a property
  HWND HWnd();                  // VT_I4, else 0
  void CloseMe();
};

// Query window: "vixquery.iQueryManager".
class IQueryManager : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  VARIANT_BOOL Init(const _bstr_t& a1, const _bstr_t& a2, const _bstr_t& a3, const _bstr_t& a4, const _bstr_t& a5,
                    const _bstr_t& a6, const _bstr_t& a7);
  void Title(const _bstr_t& title);
  void SingleAction(SHORT flag);
  void AddinApplication(IDispatch* callback);
  void AllowMultiSelection(SHORT flag);
  ComPtr<IDispatch> CriteriaConstructor();
  void Show(const _bstr_t& text);
  ComPtr<IDispatch> QueryResults();
  void Visible(SHORT visible);
  void SetFocus();
  HWND HWnd();
  VARIANT_BOOL Unload();
};

class IQueryResults : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  _bstr_t SelectedValueByKey(const _bstr_t& key);  // indexed read
  ComPtr<IDispatch> MenuCommands();
};

// A command collection of the query window (also the search objects of the criteria builder).
class IMenuCommands : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  ComPtr<IDispatch> Items();
  ComPtr<IDispatch> ExternalCommands();
};

class IListElements : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  SHORT Count();                               // VT_I2, else 0
  ComPtr<IDispatch> Item(const VARIANT& key);  // indexed read
  ComPtr<IUnknown> NewEnum();                  // VT_UNKNOWN, else null
};

class IListElement : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  void Visible(SHORT visible);
  _bstr_t Key();
  ComPtr<IUnknown> NewEnum();
};

class IExternalCommands : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  VARIANT_BOOL Add(const _bstr_t& commandId, const _bstr_t& caption, const _bstr_t& verb, SHORT v1, SHORT v2,
                   const _bstr_t& extra);
};

class ICriteriaConstructor : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  void ActiveVersion(SHORT flag);
  ComPtr<IDispatch> EditedStatment();
  ComPtr<IDispatch> SearchObjects();
};

class IEditedStatment : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  void SelectSearchObject(const _bstr_t& text, const VARIANT& value);
};

// Manual check-out dialog: "vixmanualcheckout.iclsManualCheckOut".
class IVixManualCheckOutDlg : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  VARIANT_BOOL ShowManualCheckOut(const _bstr_t& objectName, const VARIANT& keyNames, const VARIANT& keyValues,
                                  const _bstr_t& replyData, SHORT v1, SHORT v2, const _bstr_t& s1,
                                  const _bstr_t& s2);
};

// List dialog: "vixlistdlgs.clsListForm".
class IVixListForm : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  void Init(const _bstr_t& a1, const _bstr_t& a2);
  void Caption(const _bstr_t& caption);
  VARIANT_BOOL Show(const _bstr_t& a1, const _bstr_t& a2, const _bstr_t& a3);
  _variant_t ArrSelected();  // element type VT_VARIANT, else empty
};

// Client application: "vix.Application".
class IVixApplication : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  HWND HWnd();
  ComPtr<IDispatch> WorkspacesMgr();
  // Looked up silently: 0 after the invocation, 1 when the application lacks the member.
  LONG ShowTaskList();
  // Builders: hand a workspace text to the workspace manager. 0 when it was handed over, else 1.
  // The values are escaped for XML, and a text of any length is built whole.
  LONG ShowAttachedItemsWorkspace(const _bstr_t& eoId, const _bstr_t& routeId, const _bstr_t& stepId);
  LONG ShowStructureWorkspace(const _bstr_t& key, const _bstr_t& revision, bool workInProgress, bool item);

  // The workspace texts the builders hand over.
  static std::wstring AttachedItemsWorkspaceText(const std::wstring& eoId, const std::wstring& routeId,
                                                 const std::wstring& stepId);
  static std::wstring StructureWorkspaceText(const std::wstring& key, const std::wstring& revision,
                                             bool workInProgress, bool item);

 private:
  LONG HandOver(const std::wstring& text);
};

class IVixWorkspaceMgr : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  void AddWorkspace(const _bstr_t& workspaceInfo);
};

// Attribute dialog: "vixAttrs.IclsAttributes".
class IClsAttributes : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  // Never raises: DISP_E_NOTACOLLECTION counts as success, any other failure is kept in the status.
  void ArrGridData(const VARIANT& table);
  VARIANT_BOOL ShowByObject(const _bstr_t& objectName, LONG mode, const _bstr_t& uiMode, const VARIANT& v1,
                            const VARIANT& v2, SHORT s1, SHORT s2, SHORT s3, SHORT s4, SHORT s5, SHORT s6,
                            IDispatch* o1, IDispatch* o2);
  ComPtr<IDispatch> ObjData();
  void UnloadDialog();
};

class IClsAttributesData : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  _variant_t ObjectValues();  // element type VT_VARIANT
  _variant_t ObjectData();    // element type VT_VARIANT
  ComPtr<IDispatch> LastActionResponse();
};

class IClsResponse : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  _bstr_t StrResult();
};

// File browser: "vixfile2.iclsfile".
class IClsFile : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  VARIANT_BOOL AddLinksCriteria(const _bstr_t& a1, const _bstr_t& a2, const _bstr_t& a3);  // silent lookup
  VARIANT_BOOL ShowWithoutLogic(const VARIANT& v1, const VARIANT& v2, const _bstr_t& s1, const _bstr_t& s2,
                                const _bstr_t& s3);
  _variant_t GetSelectedFileKeys();    // element type VT_VARIANT
  _variant_t GetSelectedFileValues();  // element type VT_VARIANT or VT_BSTR
  // The text of a VT_BSTR answer, also when it comes by reference (a VARIANT referring to a string);
  // a null text for anything else (an array, or a reference to a VARIANT that holds no string).
  _bstr_t GetAttributeValue(const _bstr_t& fieldName);
  _bstr_t GetSelectedFileName();
};

// Mapping tool: "vixmappingtool.clsmapping". By-reference arguments come last.
class IClsMapping : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  // Returns the by-reference VARIANT as the tool left it; *flag is set only from a VT_BOOL result.
  _variant_t showMapFileSpecificRules(const _bstr_t& app, const _bstr_t& templateName, const _bstr_t& additional,
                                      const VARIANT& table, VARIANT_BOOL* flag);
  // Returns the by-reference string as the tool left it; *flag is set only from a VT_BOOL result.
  _bstr_t showAssociateMappingRules(const _bstr_t& app, const VARIANT& table, VARIANT_BOOL* flag);
  VARIANT_BOOL showDisplayMappingRules(const _bstr_t& app, const _bstr_t& templateName, const VARIANT& table);
  // The tool writes the chosen category into *category and the rule table into *rules.
  VARIANT_BOOL showClassifyMapping(const _bstr_t& app, const _bstr_t& templateName, const _bstr_t& category,
                                   const _bstr_t& additional, const VARIANT& table, BSTR* categoryOut,
                                   VARIANT* rulesOut);
};

// Workflow editor: "vixwfeditor.IclswfEditor".
class IClsWfEditor : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  VARIANT_BOOL Init(const _bstr_t& text, SHORT value);
  void IShowWFEditor(const _bstr_t& a1, const _bstr_t& eoId, const _bstr_t& routeId, const _bstr_t& a4);
  ComPtr<IDispatch> objEvents();
};

// CAD selective check-out list: "vixcadselchkout.clschkout".
class ISelectiveCheckOutListDlg : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  void arrObjects(const VARIANT& rows);
  // Never raises: returns the invocation's HRESULT (S_OK when the member is missing); *flag starts
  // at 0 and is set from a VT_BOOL result only after S_OK.
  HRESULT Show(VARIANT_BOOL* flag);
  _variant_t selectedRows();  // element type VT_VARIANT
};

// Connection component: "vixconn2.IConnect".
class IConnect : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  VARIANT_BOOL Connect(const _bstr_t& a1, const _bstr_t& a2, const _bstr_t& a3, const _bstr_t& a4,
                       const _bstr_t& a5, const _bstr_t& a6, const _bstr_t& a7, SHORT flag);
  VARIANT_BOOL Disconnect(const _bstr_t& text, SHORT flag);
  // Indexed read of the flag.
  VARIANT_BOOL IsConnected(const _bstr_t& applicationId);
  // Status form: never raises; returns the last-invocation status and sets *flag only from VT_BOOL.
  HRESULT IsConnected(const _bstr_t& applicationId, VARIANT_BOOL* flag);
  _bstr_t ConnectInfo(const _bstr_t& applicationId);
  _variant_t ConnectionDetails();  // array of VT_BSTR, else empty
  _variant_t ConfigDetails();      // array of VT_VARIANT or VT_BSTR, else empty
  void ShowPreferences(SHORT flag);
};

// About box: "vixsplash.IclsAboutQuorix".
class IClsAboutQuorix : public CComDispatchDriverCached {
 public:
  using CComDispatchDriverCached::CComDispatchDriverCached;
  void ShowAbout(const _bstr_t& text);
};

// Thin wrappers over two outside components of the PDM client: the query window's manager
// ("vixquery.iQueryManager") and the file store ("vixStore.IStore"). Each member forwards one call;
// a failing call raises _com_error with the component's description, except clsQueryWrapper::Init,
// which shows it in a box.
//
// The criteria builder of the query window is reached through CriteriaConstructor; the calls the
// add-in makes on it go by these names:
//   SearchObjects.Items: Count, Item(i) (1-based), each with Key (string) and Visible (flag, written)
//   EditedStatment: SelectSearchObject(object type, true), Scope, Field and Operator (strings,
//                   written), SetValue(stored value, shown text)
//   Statements.Add(): adds the edited statement, as it stands, to the criteria
// and QueryResults.ResultsXml gives the objects found, one VIX_PDM_OBJECT element each.
#pragma once

#include <functional>
#include <string>

#include "Platform/Com/ConnectionPoint.h"
#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Wrappers.h"

namespace officecore {

class clsQueryWrapper {
 public:
  clsQueryWrapper() = default;
  ~clsQueryWrapper();  // stops listening and drops the manager
  clsQueryWrapper(const clsQueryWrapper&) = delete;
  clsQueryWrapper& operator=(const clsQueryWrapper&) = delete;

  // Creates the manager, listens to its events, then calls its Init with the seven paths. Any
  // error: a box with its description, the error icon and the title "clsQueryWrapper:Init".
  void Init();

  ComPtr<IDispatch> CriteriaConstructor();
  ComPtr<IDispatch> QueryResults();
  void SetAllowMultiSelection(bool allow);
  bool Visible();
  void SetVisible(bool visible);
  long hWnd();
  void ShowDialog(const std::wstring& applicationId);
  void show(const std::wstring& applicationId);
  void StartQuery();
  bool OpenQuery(const std::wstring& fileName);
  void SetFocus();
  bool Unload();

  // Handed to the manager's Init, in this order.
  std::wstring QueryResFilePath, QueryXmlFilePath, QueryXmlMenuPath, ClientPrefXmlPath, AdminObjDefFilePath,
      AuthFilePath, VixHelpFilePath;

  // The wrapper's own events: the manager's DialogCompleted (the selected results, by reference)
  // and QueryAction (the action code). A handler may destroy the wrapper.
  std::function<void(std::wstring& selectedResults)> DialogCompleted;
  std::function<void(long action)> QueryAction;

 private:
  IDispatch* Manager();
  ComPtr<IDispatch> m_objQueryManager;
  ComPtr<EventSink> sink_;
};

// The file store, created by its ProgID with the wrapper (a failure raises from the constructor).
// By-reference arguments are written back when the store changes them.
class clsStoreWrapper {
 public:
  clsStoreWrapper();
  clsStoreWrapper(const clsStoreWrapper&) = delete;
  clsStoreWrapper& operator=(const clsStoreWrapper&) = delete;

  IDispatch* Store() const { return store_.get(); }
  void SetStore(ComPtr<IDispatch> store) { store_ = std::move(store); }

  _variant_t IGetDirList(VARIANT& dir, bool& flag);
  _variant_t IGetDirListWithData(VARIANT& dir, bool& flag);
  _variant_t IGetQueryList(bool& flag, std::wstring& a, std::wstring& b);
  _variant_t IGetTemplateList(bool& flag, std::wstring& a, std::wstring& b);
  _variant_t IGetUserTemplateList(bool& flag, std::wstring& a, std::wstring& b);
  _variant_t IGetWorkspacesList(std::wstring& a, std::wstring& b);
  bool IPutFiles(VARIANT& files);
  // The request by value: a VARIANT holding a reference to the caller's table.
  _variant_t IGetFiles(const VARIANT& request);
  _variant_t IGetWorkSpaceFile(std::wstring& name);
  _variant_t IGetQueryFile(std::wstring& name, bool& flag);
  _variant_t IGetTemplateFile(std::wstring& name, bool& flag);
  _variant_t IGetGeneralTemplateFile(std::wstring& name, bool& flag);
  _variant_t IGetUserTemplateFile(std::wstring& name, bool& flag);
  bool IPutWorkSpaceFile(std::wstring& a, std::wstring& b);
  bool IPutQueryFile(std::wstring& a, std::wstring& b, bool& flag);
  bool IPutTemplateFile(std::wstring& a, std::wstring& b, bool& flag);
  void LoadResFilePath(std::wstring& path);
  _variant_t IGetModificationFile(std::wstring& name, bool& flag);
  bool IPutModificationFile(std::wstring& a, std::wstring& b);
  _variant_t IDeleteFile(VARIANT& files);
  _variant_t IDeleteWorkSpaceFile(std::wstring& name);
  _variant_t IDeleteQueryFile(std::wstring& name);
  std::wstring GetDefaultsTemplate(std::wstring& name);
  std::wstring GetUI_Def(std::wstring& name);
  bool PutSettingFile(std::wstring& a, std::wstring& b);
  // The class's second forwarders of GetUI_Def and PutSettingFile: the same calls.
  std::wstring GetUI_Def2(std::wstring& name);
  bool PutSettingFile2(std::wstring& a, std::wstring& b);
  _variant_t IGetCopyStructureFile(std::wstring& name);
  bool IPutCopyStructureFile(std::wstring& a, std::wstring& b);
  _variant_t IGetFileFromServer(std::wstring& a, std::wstring& b);
  bool IPutFileOnServer(std::wstring& a, std::wstring& b, std::wstring& c);

 private:
  ComPtr<IDispatch> store_;
};

}  // namespace officecore

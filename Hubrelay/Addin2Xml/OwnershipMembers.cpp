// Ownership and workspaces: a managed file's dataset gets a new owner (chosen by the caller or
// picked by the user among the project's users) or none, and a document or item is opened as a
// structure workspace in the outside client application.
#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/PdmDocHeader/HeaderCache.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/UserProfile/UserProfile.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Keelbase/DpOleVariant.h"
#include "Shared/ClientWrappers.h"

namespace hubrelay {

namespace {

// Opens the structure workspace in the outside client application; whether it was handed over.
bool ShowStructureWorkspace(const std::wstring& key, const std::wstring& revision, bool workInProgress, bool item) {
  ComPtr<IDispatch> object = CreateByProgId(L"vix.Application");
  if (!object) return false;
  IVixApplication application(object.get());
  return application.ShowStructureWorkspace(_bstr_t(key.c_str()), _bstr_t(revision.c_str()), workInProgress, item) == 0;
}

}  // namespace

HRESULT CAddin2Xml::PostOwnership(CHeaderInfo& record, const std::wstring& owner, BSTR* pbstrNewHeaderInfo,
                                  VARIANT_BOOL* pbSucceded) {
  // Fields: the dataset's key and revision, the new owner, the document's key and revision, the
  // item's key and revision.
  std::wstring request = FillRequest(
      L"ChangeOwnership.xml",
      {TemplateField::Text(record.GetDatasetKey()), TemplateField::Text(record.GetDatasetRevision()),
       TemplateField::Text(owner), TemplateField::Text(record.GetDocKey()),
       TemplateField::Text(record.GetDocRevision()), TemplateField::Text(record.GetItemKey()),
       TemplateField::Text(record.GetItemRevision())});
  CServerResponseParser parser(Post(request));
  if (!parser.Ok()) CheckServerResponse(parser, __FILE__, __LINE__);
  record.SetLockedBy(owner);
  // Only the logged-in user's own undefined document may be edited (exact comparison).
  record.SetDocDatasetEditAllowed(owner == GetHeaderServices().userName() && record.GetDocStatusKind() == 0);
  SysFreeString(*pbstrNewHeaderInfo);
  *pbstrNewHeaderInfo = SysAllocString(std::wstring_view(record.GetPdmDocHeader(true)));
  *pbSucceded = VARIANT_TRUE;
  return S_OK;
}

HRESULT CAddin2Xml::ChangeOwner(BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR bstrNewOwner, BSTR* pbstrNewHeaderInfo,
                                VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::ChangeOwner: Entering");
  if (!pbstrNewHeaderInfo || !pbSucceded) return E_POINTER;
  *pbstrNewHeaderInfo = nullptr;
  *pbSucceded = VARIANT_FALSE;
  HRESULT result = S_OK;
  try {
    HeaderRecord record = GetHeaderInfo(BstrToWstring(bstrFileName), BstrToWstring(bstrHeaderInfo));
    std::wstring owner = BstrToWstring(bstrNewOwner);
    if (owner.empty()) {
      // The user picks the new owner among the users authorised for the current project.
      if (!listForm_) listForm_ = CreateByProgId(L"vixlistdlgs.clsListForm");
      if (listForm_) {
        // Fields: the project id. The list form posts the request itself.
        std::wstring request =
            FillRequest(L"GetAuthorizedUsers.xml", {TemplateField::Text(GetHeaderServices().projectId())});
        std::wstring completed;
        HRESULT hr = AddSessionBlock(request, connectionInfo_, &completed);
        if (FAILED(hr)) _com_issue_error(hr);
        IVixListForm form(listForm_.get());
        form.Init(_bstr_t(L""), _bstr_t(L""));
        form.Caption(_bstr_t(GetResourceText(40037).c_str()));
        VARIANT_BOOL chosen = VARIANT_FALSE;
        {
          DialogOwner ownerWindow(ownerWindow_, 14466);
          chosen = form.Show(_bstr_t(completed.c_str()), _bstr_t(L"USERS"), _bstr_t(L"USERS.USER_NAME,USERS.FULL_NAME"));
        }
        if (chosen == VARIANT_TRUE) {
          _variant_t selected = form.ArrSelected();
          if (selected.vt & VT_ARRAY) {
            CDpOleVariant2Dim table(&selected.GetVARIANT());
            if (table.GetNumElements(true) > 0 && table.GetNumElements(false) > 1) {
              // The first row's second column, counted from the table's lower bounds.
              _bstr_t cell(table.GetString(table.GetLowerBound(true), table.GetLowerBound(false) + 1L,
                                           FIELD_TYPE_STRING, LOCALE_TYPE_CURRENT),
                           false);
              owner = cell.str();
            }
          }
        }
      }
    }
    if (!owner.empty()) result = PostOwnership(*record, owner, pbstrNewHeaderInfo, pbSucceded);
  } catch (const _com_error& e) {
    // A refused change was reported to the user; the caller sees the failure.
    LogCaught(e);
    *pbSucceded = VARIANT_FALSE;
    result = FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (...) {
    LogCaughtUnknown();
    *pbSucceded = VARIANT_FALSE;
    result = E_FAIL;
  }
  LogMessage("CAddin2Xml::ChangeOwner: Leaving");
  return result;
}

HRESULT CAddin2Xml::ReleaseOwnership(BSTR bstrFileName, BSTR bstrHeaderInfo, BSTR* pbstrNewHeaderInfo,
                                     VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::ReleaseOwnership: Entering");
  if (!pbstrNewHeaderInfo || !pbSucceded) return E_POINTER;
  *pbstrNewHeaderInfo = nullptr;
  *pbSucceded = VARIANT_FALSE;
  HRESULT result = S_OK;
  try {
    HeaderRecord record = GetHeaderInfo(BstrToWstring(bstrFileName), BstrToWstring(bstrHeaderInfo));
    result = PostOwnership(*record, L"", pbstrNewHeaderInfo, pbSucceded);
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSucceded = VARIANT_FALSE;
    result = FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (...) {
    LogCaughtUnknown();
    *pbSucceded = VARIANT_FALSE;
    result = E_FAIL;
  }
  LogMessage("CAddin2Xml::ReleaseOwnership: Leaving");
  return result;
}

HRESULT CAddin2Xml::OpenWorkspace(BSTR bstrFileName, BSTR bstrHeaderInfo, VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::OpenWorkspace: Entering");
  if (!pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  try {
    if (!CUserProfile::Instance().IsConnected(L"QK") && ServerPreferences().m_bOpenWorkspaceVixConnected) {
      ReportError(40044, 16, 40046);
    } else {
      const std::wstring fileName = BstrToWstring(bstrFileName);
      HeaderRecord record = GetHeaderInfo(fileName, BstrToWstring(bstrHeaderInfo));
      long syncResult = 1, messageId = 0;
      record->SyncWithDatabase(PDM_SYNC_TYPE_READ_ONLY, &syncResult, &messageId);
      if (syncResult == 0) {
        if (record->HasNoHeader()) {
          ReportError(40044, 16, 40045, {fileName});
        } else if (ShowStructureWorkspace(record->GetDocKey(), record->GetDocRevision(),
                                          record->GetDocStatusKind() == 0, false)) {
          *pbSucceded = VARIANT_TRUE;
        }
      }
    }
  } catch (...) {
    // The failure is logged and told by the success flag; the call itself succeeds.
    CaughtStatus();
    *pbSucceded = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::OpenWorkspace: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::OpenWorkspaceForObject(BSTR bstrObjectType, BSTR bstrObjectKey, BSTR bstrObjectRevision,
                                           BSTR bstrObjectStatus, VARIANT_BOOL* pbSucceded) {
  LogMessage("CAddin2Xml::OpenWorkspaceForObject: Entering");
  if (!pbSucceded) return E_POINTER;
  *pbSucceded = VARIANT_FALSE;
  try {
    bool workInProgress = BstrToWstring(bstrObjectStatus) == L"UNDEFINED";
    bool item = BstrToWstring(bstrObjectType) == L"ITEM";
    if (ShowStructureWorkspace(BstrToWstring(bstrObjectKey), BstrToWstring(bstrObjectRevision), workInProgress, item))
      *pbSucceded = VARIANT_TRUE;
  } catch (...) {
    CaughtStatus();
    *pbSucceded = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::OpenWorkspaceForObject: Leaving");
  return S_OK;
}

}  // namespace hubrelay

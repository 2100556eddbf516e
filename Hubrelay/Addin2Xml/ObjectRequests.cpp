// Object-level requests by logical name: one request template per logical name and request
// (logical name + "_DeleteChildren.xml", "_CheckIn.xml", "_CheckOut.xml",
// "_AuthorizeToProject.xml"), so that a new object kind needs only new templates. The logical name
// picks a file: only letters, digits and "_" are taken.
#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/ObjectSupport.h"
#include "Hubrelay/Addin2Xml/ObjectTables.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Shared/ClientWrappers.h"

namespace hubrelay {

namespace {

// The key field the manual check-out dialog names for a logical name ("" for other kinds).
std::wstring ManualKeyField(const std::wstring& logicalName) {
  if (logicalName == L"DOC") return L"DOC.DOC_KEY";
  if (logicalName == L"ITEM") return L"ITEM.ITEM_KEY";
  if (logicalName == L"FOLDER") return L"FOLDER.FOLDER_KEY";
  return L"";
}

const wchar_t* YesNo(VARIANT_BOOL flag) { return flag == VARIANT_TRUE ? L"Yes" : L"No"; }

}  // namespace

std::unique_ptr<CServerResponseParser> CAddin2Xml::PostObjectRequest(const std::wstring& logicalName,
                                                                     const wchar_t* suffix,
                                                                     std::initializer_list<TemplateField> fields) {
  // The name check runs before any template is filled. RaiseWithDescription never returns, so only
  // a plain name reaches FillRequest. For example, "DOC" with L"_CheckIn.xml" fills the template
  // "DOC_CheckIn.xml".
  if (!IsPlainObjectName(logicalName))
    RaiseWithDescription(E_INVALIDARG, L"The object name \"" + logicalName +
                                           L"\" may hold only letters, digits and \"_\"; no request template is "
                                           L"looked for.");
  return std::make_unique<CServerResponseParser>(Post(FillRequest(logicalName + suffix, fields)));
}

HRESULT CAddin2Xml::PostObjectRequestReported(const char* member, BSTR logicalName, const wchar_t* suffix,
                                              std::initializer_list<TemplateField> fields,
                                              VARIANT_BOOL* pbSuccessful) {
  // The member name is prefixed for the log lines. For example, "ObjectCheckIn" logs
  // "CAddin2Xml::ObjectCheckIn: Entering" and later "...: Leaving".
  const std::string name = std::string("CAddin2Xml::") + member;
  LogMessage("%s: Entering", name.c_str());
  // A null out pointer is the only case that returns an error HRESULT. In every other case the
  // result starts as false, so any path that does not reach the Ok branch leaves it false.
  if (!pbSuccessful) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  try {
    auto parser = PostObjectRequest(BstrToWstring(logicalName), suffix, fields);
    // When the server's reply is not Ok, its last message is passed to ReportError and the result
    // stays false.
    if (parser->Ok()) {
      *pbSuccessful = VARIANT_TRUE;
    } else {
      ReportError(40002, 16, 40048, {parser->GetLastMessage()});
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  LogMessage("%s: Leaving", name.c_str());
  // S_OK is returned on every path after the pointer check, whether or not the request succeeded.
  return S_OK;
}

HRESULT CAddin2Xml::ObjectDeleteChildren(BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision,
                                         VARIANT_BOOL* pbSuccessful) {
  // Fields: the key, the revision.
  return PostObjectRequestReported("ObjectDeleteChildren", bstrObjectLogicName, L"_DeleteChildren.xml",
                                   {TemplateField::Text(BstrToWstring(bstrKey)), TemplateField::Text(BstrToWstring(bstrRevision))},
                                   pbSuccessful);
}

HRESULT CAddin2Xml::ObjectCheckIn(BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision,
                                  VARIANT_BOOL bUnlockDataset, VARIANT_BOOL* pbSuccessful) {
  // Fields: the key, the revision, whether the dataset is unlocked ("True" or "False").
  return PostObjectRequestReported("ObjectCheckIn", bstrObjectLogicName, L"_CheckIn.xml",
                                   {TemplateField::Text(BstrToWstring(bstrKey)), TemplateField::Text(BstrToWstring(bstrRevision)),
                                    TemplateField::Text(TrueFalse(bUnlockDataset))},
                                   pbSuccessful);
}

HRESULT CAddin2Xml::ObjectCheckOut(BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision,
                                   VARIANT_BOOL bCheckOutMajor, VARIANT_BOOL bLockDataset,
                                   VARIANT_BOOL bManualRevision, VARIANT_BOOL* pbSuccessful) {
  (void)bManualRevision;
  LogMessage("CAddin2Xml::ObjectCheckOut: Entering");
  if (!pbSuccessful) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  try {
    const std::wstring logicalName = BstrToWstring(bstrObjectLogicName);
    const std::wstring key = BstrToWstring(bstrKey), revision = BstrToWstring(bstrRevision);
    // Fields: the key, the revision, the lock flag, the major flag ("True" or "False").
    auto parser = PostObjectRequest(logicalName, L"_CheckOut.xml",
                                    {TemplateField::Text(key), TemplateField::Text(revision),
                                     TemplateField::Text(TrueFalse(bLockDataset)),
                                     TemplateField::Text(TrueFalse(bCheckOutMajor))});
    // Check-out tells two server messages apart where the shared helper reports them all alike.
    // "Other revision checked out" is reported with the key. "Manual check-out required" hands the
    // choice of revision to the client's dialog.
    if (parser->Ok()) {
      *pbSuccessful = VARIANT_TRUE;
    } else if (parser->GetLastMessage() == kOtherRevisionCheckedOut) {
      ReportError(40002, 16, 40042, {key});
    } else if (parser->GetLastMessage() == kManualCheckOutRequired) {
      // The new revision is chosen by hand in the client's own dialog.
      ComPtr<IDispatch> object = CreateByProgId(L"vixmanualcheckout.iclsManualCheckOut");
      // If the dialog object cannot be created, the key and revision are reported and the result
      // stays false.
      if (!object) {
        ReportError(14474, 16, 40005, {key, revision});
      } else {
        _variant_t names, values;
        // The names and values lists run in parallel. For "DOC" the names are {"DOC.DOC_KEY",
        // "DOC.REVISION"} and the values are {key, revision}. For a kind ManualKeyField does not
        // know, the first name is "".
        PutStringList(&names.GetVARIANT(), {ManualKeyField(logicalName), logicalName + L".REVISION"});
        PutStringList(&values.GetVARIANT(), {key, revision});
        // The Data text of the reply's message is handed to the dialog. A reply without it raises
        // E_POINTER, which the catch below turns into a false result.
        Xml::Node data = parser->GetDocument().selectSingleNode(L"//MethodResponse/Messages/Message/Data");
        if (!data) RaiseWithDescription(E_POINTER, L"The manual check-out reply holds no Data.");
        IVixManualCheckOutDlg dialog(object.get());
        VARIANT_BOOL accepted = VARIANT_FALSE;
        {
          // The owner object lives only in this block, so its destructor runs as soon as the
          // dialog call returns.
          DialogOwner owner(ownerWindow_, 14469);
          // Each flag becomes a SHORT: -1 when it is VARIANT_TRUE, 0 otherwise. The result is true
          // only when the dialog returns VARIANT_TRUE.
          accepted = dialog.ShowManualCheckOut(
              _bstr_t(logicalName.c_str()), names, values, _bstr_t(data.text().c_str()),
              static_cast<SHORT>(bCheckOutMajor == VARIANT_TRUE ? -1 : 0),
              static_cast<SHORT>(bLockDataset == VARIANT_TRUE ? -1 : 0), _bstr_t(L""), _bstr_t(vendorId_.c_str()));
        }
        *pbSuccessful = accepted == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE;
      }
    } else {
      ReportError(40002, 16, 40048, {parser->GetLastMessage()});
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::ObjectCheckOut: Leaving");
  return S_OK;
}

HRESULT CAddin2Xml::ObjectAuthorizeToProject(BSTR bstrObjectLogicName, BSTR bstrKey, BSTR bstrRevision,
                                             BSTR bstrProjectID, VARIANT_BOOL bRecursive,
                                             VARIANT_BOOL* pbSuccessful) {
  (void)bstrRevision;
  // Fields: the key, the project id, whether its children follow ("Yes" or "No").
  return PostObjectRequestReported("ObjectAuthorizeToProject", bstrObjectLogicName, L"_AuthorizeToProject.xml",
                                   {TemplateField::Text(BstrToWstring(bstrKey)), TemplateField::Text(BstrToWstring(bstrProjectID)),
                                    TemplateField::Text(YesNo(bRecursive))},
                                   pbSuccessful);
}

}  // namespace hubrelay

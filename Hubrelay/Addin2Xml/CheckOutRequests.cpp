// The check-out and check-in of the document behind a managed file: "HalvoCheckOut" after asking
// for the latest released revision ("DOC_LatestReleased"), with the two answers that are no plain
// failure (a revision chosen by hand, another revision checked out), then the header refresh and
// the ownership of the logged-in user; and "HalvoCheckIn", which ends an edit.
#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/RequestDom.h"
#include "Hubrelay/PdmDocHeader/HeaderInfo.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"
#include "Platform/Ui/MessageBox.h"
#include "Shared/ClientWrappers.h"

namespace hubrelay {

namespace {

// <Request><Method><Name>name</Name><IN_OBJECT id="DOC"><ATTRS>
//   <ATTR id="DOC.DOC_KEY" value=key/><ATTR id="DOC.REVISION" value=revision/></ATTRS></IN_OBJECT>
//   <PARAMS><PARAM id= value=/>...</PARAMS></Method></Request>
std::wstring DocumentRequest(const wchar_t* name, const std::wstring& key, const std::wstring& revision,
                             std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> params) {
  // The element tree is built in the order the template above shows: the method name, then the
  // document's key and revision as two ATTR children of IN_OBJECT, then one PARAM for each pair.
  CRequestDocument document;
  CRequestElement request(document, L"Request");
  CRequestElement method = request.AddChild(L"Method");
  method.AddChildWithText(L"Name", name);
  CRequestElement object = method.AddChild(L"IN_OBJECT");
  object.SetAttribute(L"id", L"DOC");
  CRequestElement attrs = object.AddChild(L"ATTRS");
  CRequestElement docKey = attrs.AddChild(L"ATTR");
  docKey.SetAttribute(L"id", L"DOC.DOC_KEY");
  docKey.SetAttribute(L"value", key);
  CRequestElement docRevision = attrs.AddChild(L"ATTR");
  docRevision.SetAttribute(L"id", L"DOC.REVISION");
  docRevision.SetAttribute(L"value", revision);
  CRequestElement list = method.AddChild(L"PARAMS");
  // Parameters keep the order of the initializer list, so the check-out request carries LOCK
  // before MAJOR; an empty list still leaves an empty PARAMS element.
  for (const auto& [id, value] : params) {
    CRequestElement param = list.AddChild(L"PARAM");
    param.SetAttribute(L"id", id);
    param.SetAttribute(L"value", value);
  }
  return document.Xml();
}

}  // namespace

HRESULT CAddin2Xml::PermissingForCheckOutForLatestReleased(const std::wstring& fileName, const std::wstring& docKey,
                                                           const std::wstring& docRevision,
                                                           std::wstring* latestRevision, bool* continueCheckOut,
                                                           VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::PermissingForCheckOutForLatestReleased: Entering");
  *pbSuccessful = VARIANT_FALSE;
  // The outputs are reset before anything can throw, so every early exit, the catch included,
  // leaves no revision and no permission to go on.
  latestRevision->clear();
  *continueCheckOut = false;
  try {
    // Fields: the document's key, the revision the client holds.
    std::wstring request = FillRequest(L"DOC_LatestReleased.xml",
                                       {TemplateField::Text(docKey), TemplateField::Text(docRevision)});
    CServerResponseParser parser(Post(request));
    // A refused reply goes to CheckServerResponse; anything thrown from here to the end of the try
    // becomes the returned status through the catch.
    if (!parser.Ok()) CheckServerResponse(parser, __FILE__, __LINE__);
    Xml::NodeList rows = parser.GetDocument().selectNodes(kReplyRowsPath);
    // Only the first row is read. With no row, or with no DOC.REVISION attribute in it, both flags
    // stay false and nothing is asked, so a never-released document is turned away without a
    // message.
    if (rows.length() > 0) {
      Xml::NamedNodeMap attributes = rows.item(0).attributes();
      for (long i = 0; i < attributes.length(); ++i) {
        Xml::Node attribute = attributes.item(i);
        // A null attribute ends the scan as if the list had ended.
        if (!attribute) break;
        if (attribute.nodeName() != L"DOC.REVISION") continue;
        *pbSuccessful = VARIANT_TRUE;
        *latestRevision = attribute.text();
        // The comparison is exact, letter case included: a reply of "a" against the header's "A"
        // is put to the user. Only IDYES lets the check-out go on; any other answer, such as the
        // one given while errors are kept, clears the success flag.
        if (*latestRevision == docRevision) {
          *continueCheckOut = true;
        } else if (ReportError(14474, 36, 40060, {fileName, docKey, docRevision, *latestRevision}) == IDYES) {
          *continueCheckOut = true;
        } else {
          *pbSuccessful = VARIANT_FALSE;
        }
        // Only the first DOC.REVISION attribute counts.
        break;
      }
    }
  } catch (...) {
    *pbSuccessful = VARIANT_FALSE;
    *continueCheckOut = false;
    return CaughtStatus();
  }
  LogMessage("CAddin2Xml::PermissingForCheckOutForLatestReleased: Leaving");
  return S_OK;
}

void CAddin2Xml::Checkout(BSTR* header, VARIANT_BOOL bMajorChange, VARIANT* pvarLinkedItems,
                          VARIANT* pvarLinkedItemsHeader, VARIANT* pvarAdditionalAttributes,
                          VARIANT_BOOL* pbSuccessful) {
  LogMessage("CAddin2Xml::Checkout: Entering");
  const std::wstring headerText = BstrToWstring(*header);
  HeaderFields fields = ReadHeaderFields(headerText);

  std::wstring latest;
  bool go = false;
  // When go comes back true, pbSuccessful is true as well. On a No, a missing row or a caught
  // error, both are false.
  HRESULT permission = PermissingForCheckOutForLatestReleased(fields.datasetName, fields.docKey, fields.docRevision,
                                                              &latest, &go, pbSuccessful);
  // Leaving here posts no check-out, and pbSuccessful stays false as the permission check left it
  // on every path that reaches this return.
  if (!go) {
    LogMessage("CAddin2Xml::Checkout: Leaving");
    return;
  }

  *pbSuccessful = VARIANT_FALSE;
  // The check set the flag true, so it is cleared first and only the refresh and ownership change
  // below can report success. MAJOR comes from TrueFalse, for which a flag of 1 is sent as False,
  // as the tests show.
  std::wstring request = DocumentRequest(L"HalvoCheckOut", fields.docKey, fields.docRevision,
                                         {{L"LOCK", L"False"}, {L"MAJOR", TrueFalse(bMajorChange)}});
  CServerResponseParser parser(Post(request));
  bool checkedOut = false;
  if (parser.Ok()) {
    checkedOut = permission == S_OK;
  } else if (parser.GetLastMessage() == kManualCheckOutRequired) {
    // The server wants the new revision chosen by hand: the client's own dialog does that.
    ComPtr<IDispatch> object = CreateByProgId(L"vixmanualcheckout.iclsManualCheckOut");
    // Without the client's dialog object the check-out is reported as impossible, and checkedOut
    // stays false.
    if (!object) {
      ReportError(14474, 16, 40005, {fields.docKey, fields.docRevision});
    } else {
      _variant_t names, values;
      // Names and values are parallel lists: the n-th name labels the n-th value.
      PutStringList(&names.GetVARIANT(), {L"DOC.DOC_KEY", L"DOC.REVISION"});
      PutStringList(&values.GetVARIANT(), {fields.docKey, fields.docRevision});
      Xml::Node data = parser.GetDocument().selectSingleNode(L"//MethodResponse/Messages/Message/Data");
      // A manual-revision reply without a Data node raises E_POINTER before the dialog is shown.
      // No catch is in this member, so the error leaves it with the caller's header untouched.
      if (!data) _com_issue_error(E_POINTER);
      IVixManualCheckOutDlg dialog(object.get());
      VARIANT_BOOL accepted = VARIANT_FALSE;
      {
        // The owner object lives only as long as the dialog call and ends with the inner block.
        DialogOwner owner(ownerWindow_, 14469);
        // The major flag is passed as a SHORT, -1 for VARIANT_TRUE and 0 otherwise; the sixth
        // argument is 0 and the last is the vendor id.
        accepted = dialog.ShowManualCheckOut(_bstr_t(L"DOC"), names, values, _bstr_t(data.text().c_str()),
                                             static_cast<SHORT>(bMajorChange == VARIANT_TRUE ? -1 : 0), 0,
                                             _bstr_t(L""), _bstr_t(vendorId_.c_str()));
      }
      // An accepted dialog counts as a check-out and goes through the same refresh and ownership
      // change as a plain one.
      checkedOut = accepted == VARIANT_TRUE;
    }
  } else if (parser.GetLastMessage() == kOtherRevisionCheckedOut) {
    // This answer is reported without throwing: the call succeeds with pbSuccessful false and the
    // header untouched.
    ReportError(40002, 16, 40042, {fields.docKey});
  } else {
    // Any other refusal is left to CheckServerResponse; in the tests a second user's check-out
    // ends here with E_FAIL and message 40048.
    CheckServerResponse(parser, __FILE__, __LINE__);
  }

  if (checkedOut) {
    // The header is refreshed from the server (the new revision) and the logged-in user takes
    // ownership; the caller's header is replaced only when both succeed.
    const std::wstring name = UpperCase(fields.datasetName);
    BSTR refreshed = nullptr;
    HRESULT ownership = S_OK;
    // The refresh starts from the caller's unchanged header and fills the linked-item and
    // attribute outputs handed on to it.
    HRESULT hr = GetCurrentPdmDocHeaderWithConfigurations1(_bstr_t(name.c_str()), *header, pvarLinkedItems,
                                                           pvarLinkedItemsHeader, pvarAdditionalAttributes, &refreshed);
    // A failed or empty refresh skips the ownership change and leaves ownership at S_OK, so
    // nothing is rethrown below and the call ends with a false flag.
    if (hr == S_OK && refreshed) {
      BSTR owned = nullptr;
      // The logged-in user named by the header services becomes the owner; ChangeOwner sets
      // pbSuccessful and returns its own status.
      ownership = ChangeOwner(_bstr_t(name.c_str()), refreshed, _bstr_t(GetHeaderServices().userName().c_str()),
                              &owned, pbSuccessful);
      if (*pbSuccessful == VARIANT_TRUE && owned) {
        // The caller's old BSTR is freed and replaced by the owned header. owned is nulled so that
        // the free below does not release the string the caller now holds.
        SysFreeString(*header);
        *header = owned;
        owned = nullptr;
      }
      SysFreeString(owned);
    }
    // refreshed is freed on every path; a null string is a no-op for SysFreeString.
    SysFreeString(refreshed);
    // This is reached with the flag still false after a failed refresh, or with whatever
    // ChangeOwner left after a refused change; either way it is forced to VARIANT_FALSE.
    if (*pbSuccessful != VARIANT_TRUE) {
      *pbSuccessful = VARIANT_FALSE;
      log_->Entry(L"#### Checkout: the server checked out Document(" + fields.docKey + L") revision(" +
                  fields.docRevision + L") and holds its lock, but the header could not be refreshed or the "
                  L"ownership not taken.\n");
      // A refused ownership change fails the call, as it does on its own.
      if (FAILED(ownership)) _com_issue_error(ownership);
    }
  }
  LogMessage("CAddin2Xml::Checkout: Leaving");
}

void CAddin2Xml::Checkin(const std::wstring& docKey, const std::wstring& docRevision) {
  LogMessage("CAddin2Xml::Checkin: Entering");
  // Setting UnlockFiles to True clears the lock on check-in. A refusal is turned by
  // CheckServerResponseText into an error that the tests see as a thrown _com_error.
  std::wstring request = DocumentRequest(L"HalvoCheckIn", docKey, docRevision, {{L"UnlockFiles", L"True"}});
  CheckServerResponseText(Post(request), __FILE__, __LINE__);
  LogMessage("CAddin2Xml::Checkin: Leaving");
}

}  // namespace hubrelay

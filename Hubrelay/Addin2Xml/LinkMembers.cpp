// Links: a named link between two PDM objects created, updated or deleted on the server through a
// request of the object and link request generator.
#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Addin2Xml/MemberSupport.h"
#include "Hubrelay/Addin2Xml/ObjectSupport.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Hubrelay/Utils/HubUtils.h"

namespace hubrelay {

// Shared body of CreateLink, UpdateLink and DeleteLink: kind 0 creates, 1 updates and 2 deletes,
// and kind also picks the name used in the trace lines. Once the pointers pass the check, the
// method returns S_OK; whether the link was written is told only through pbSuccessful.
HRESULT CAddin2Xml::WriteLink(int kind, BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1,
                              BSTR bstrKey1, BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2,
                              BSTR bstrKey2, BSTR bstrRevision2, VARIANT varAdditionalFields2,
                              VARIANT* pvarOutFields, VARIANT_BOOL* pbSuccessful) {
  static constexpr const char* kNames[] = {"CreateLink", "UpdateLink", "DeleteLink"};
  LogMessage("CAddin2Xml::%s: Entering", kNames[kind]);
  // Only create and update return fields, so delete may pass a null pvarOutFields. On E_POINTER,
  // pbSuccessful is not touched and no Leaving line is traced.
  if (!pbSuccessful || (kind != 2 && !pvarOutFields)) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  // A _com_error or any other exception from building, posting or checking the request is logged
  // and leaves pbSuccessful false, and the call still returns S_OK.
  try {
    HRESULT hr = S_OK;
    ComPtr<IPdmObjectGen> generator = CreateObjectGenerator(&hr);
    // Without a generator nothing is posted, and the call ends with no success.
    if (generator) {
      // The field tables go as copies; an empty one stays an empty VARIANT.
      _variant_t linkFields(varAdditionalLinkFields), fields1(varAdditionalFields1), fields2(varAdditionalFields2);
      switch (kind) {
        case 0:
          hr = generator->CreateLink(bstrLinkName, linkFields, bstrObjectType1, bstrKey1, bstrRevision1, fields1,
                                     bstrObjectType2, bstrKey2, bstrRevision2, fields2);
          break;
        case 1:
          hr = generator->UpdateLink(bstrLinkName, linkFields, bstrObjectType1, bstrKey1, bstrRevision1, fields1,
                                     bstrObjectType2, bstrKey2, bstrRevision2, fields2);
          break;
        default:
          // Reached for kind 2, the delete.
          hr = generator->DeleteLink(bstrLinkName, linkFields, bstrObjectType1, bstrKey1, bstrRevision1, fields1,
                                     bstrObjectType2, bstrKey2, bstrRevision2, fields2);
          break;
      }
      // A failing generator call means no request is posted and pbSuccessful stays false.
      if (SUCCEEDED(hr)) {
        // The reply is checked before any field is read from it; a check that throws lands in the
        // catch blocks below.
        CServerResponseParser parser(Post(GeneratorRequest(generator.get())));
        CheckServerResponse(parser, __FILE__, __LINE__);
        if (kind != 2) {
          _variant_t output;
          // The reply node named after the link becomes the out field table; a delete reads
          // nothing back, which is why it needs no out pointer.
          ReplyNodeToFieldTable(parser, BstrToWstring(bstrLinkName), &output.GetVARIANT());
          PutValue(pvarOutFields, output);
        }
        *pbSuccessful = VARIANT_TRUE;
      }
    }
  } catch (const _com_error& e) {
    LogCaught(e);
    *pbSuccessful = VARIANT_FALSE;
  } catch (...) {
    LogCaughtUnknown();
    *pbSuccessful = VARIANT_FALSE;
  }
  LogMessage("CAddin2Xml::%s: Leaving", kNames[kind]);
  // Callers must read pbSuccessful: an HRESULT of S_OK also covers a server failure.
  return S_OK;
}

// Passes kind 0 to WriteLink with every argument unchanged.
HRESULT CAddin2Xml::CreateLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                               BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                               BSTR bstrRevision2, VARIANT varAdditionalFields2, VARIANT* pvarOutFields,
                               VARIANT_BOOL* pbSuccessful) {
  return WriteLink(0, bstrLinkName, varAdditionalLinkFields, bstrObjectType1, bstrKey1, bstrRevision1,
                   varAdditionalFields1, bstrObjectType2, bstrKey2, bstrRevision2, varAdditionalFields2, pvarOutFields,
                   pbSuccessful);
}

HRESULT CAddin2Xml::UpdateLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                               BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                               BSTR bstrRevision2, VARIANT varAdditionalFields2, VARIANT* pvarOutFields,
                               VARIANT_BOOL* pbSuccessful) {
  return WriteLink(1, bstrLinkName, varAdditionalLinkFields, bstrObjectType1, bstrKey1, bstrRevision1,
                   varAdditionalFields1, bstrObjectType2, bstrKey2, bstrRevision2, varAdditionalFields2, pvarOutFields,
                   pbSuccessful);
}

// Has no out-fields parameter, so it passes nullptr, which the kind 2 check in WriteLink accepts.
HRESULT CAddin2Xml::DeleteLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                               BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                               BSTR bstrRevision2, VARIANT varAdditionalFields2, VARIANT_BOOL* pbSuccessful) {
  return WriteLink(2, bstrLinkName, varAdditionalLinkFields, bstrObjectType1, bstrKey1, bstrRevision1,
                   varAdditionalFields1, bstrObjectType2, bstrKey2, bstrRevision2, varAdditionalFields2, nullptr,
                   pbSuccessful);
}

}  // namespace hubrelay

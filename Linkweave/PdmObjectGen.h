// The object and link request generator: each call appends one Method to the request
//   <Request [ContinueOnFailure="Yes"]><Method><Name>CreateObj</Name><IN_OBJECT id="DOC"><ATTRS>
//     <ATTR id="DOC.DOC_KEY" value="..."/>...</ATTRS></IN_OBJECT>...</Method>...</Request>
// and XML gives the request as text. A call that fails leaves no Method of its own behind.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Interfaces/Linkweave.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/Xml/Dom.h"

class CPdmObjectGen : public ComObject<DispatchImpl<IPdmObjectGen>, SupportErrorInfoImpl<IPdmObjectGen>> {
 public:
  CPdmObjectGen();

  HRESULT get_XML(BSTR* pVal) override;
  HRESULT CreateObject(BSTR bstrObjectType, BSTR bstrKey, BSTR bstrRevision, VARIANT varAdditionalFields) override;
  HRESULT UpdateObject(BSTR bstrObjectType, BSTR bstrKey, BSTR bstrRevision, VARIANT varAdditionalFields) override;
  HRESULT DeleteObject(BSTR bstrObjectType, BSTR bstrKey, BSTR bstrRevision, VARIANT varAdditionalFields,
                       VARIANT_BOOL bDeleteAllVersions) override;
  HRESULT CreateLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                     BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                     BSTR bstrRevision2, VARIANT varAdditionalFields2) override;
  HRESULT UpdateLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                     BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                     BSTR bstrRevision2, VARIANT varAdditionalFields2) override;
  HRESULT DeleteLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                     BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                     BSTR bstrRevision2, VARIANT varAdditionalFields2) override;
  HRESULT ClassifyItem(BSTR strItemKey, BSTR strItemRev, BSTR strCategoryID, VARIANT varClassifyValues) override;

 private:
  struct ObjectArgs {
    BSTR type;
    BSTR key;
    BSTR revision;
    VARIANT* fields;
  };

  HRESULT ObjectMethod(const wchar_t* methodName, const ObjectArgs& object, bool deleteAll);
  HRESULT LinkMethod(const wchar_t* methodName, BSTR linkName, VARIANT* linkFields, const ObjectArgs& object1,
                     const ObjectArgs& object2);
  // A new Method element with its Name, not yet in the request.
  Xml::Node NewMethod(const wchar_t* methodName);
  void AppendObjectElement(Xml::Node& method, const ObjectArgs& object);
  void AppendAttr(Xml::Node& attrs, const std::wstring& id, const std::wstring& value);
  // Puts a finished Method into the request.
  void Commit(const Xml::Node& method);

  Xml::Document document_;
  Xml::Node request_;
  // False when the request document could not be made: every member then fails with E_POINTER and
  // the description "The request document could not be created.".
  bool ready_ = false;
  long classifications_ = 0;
};

// The dependency generator: clients describe files, their PDM document headers, items and the links
// between files; XML gives the registration request built from that model.
//
// The members are spread over the files of this folder by what they do:
//   DependencyGen1.cpp   the object, its initialisation and reset, files and file links
//   Request.cpp          the registration request (XML) and the writers of the model's elements
//   MapToPdm.cpp         attribute values into the model
//   CadLinks.cpp         CAD instances (AddCadLink, DelCadLink)
//   ContextualLinks.cpp  contextual and external-reference links
//   ItemLinks.cpp        item links
//   Queries.cpp          model queries and reports
//
// A null text argument is read as the empty one: a null file name names no file (AddFile refuses
// it with E_INVALIDARG, the other members find no such file), and a null user name is the empty one.
#pragma once

#include <string>

#include "Interfaces/Linkweave.h"
#include "Linkweave/Dependency/Model.h"
#include "Linkweave/GeneratorMethod.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

class CRequestViewer;

class CDependencyGen1 : public ComObject<DispatchImpl<IDependencyGen1>, SupportErrorInfoImpl<IDependencyGen1>>,
                        public CDependencyModel {
 public:
  // Resets the object: an empty model, the request viewer when asked for, the trace file.
  CDependencyGen1();
  ~CDependencyGen1() override;

  // Stores the creator's arguments; a flag is true only when it is exactly VARIANT_TRUE.
  void Initialise(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc, VARIANT_BOOL bManualVerDoc,
                  VARIANT_BOOL bManualIdDset, VARIANT_BOOL bManualVerDset, VARIANT_BOOL bManualIdItem,
                  VARIANT_BOOL bManualVerItem, BSTR bstrUserName, BSTR bstrOriginatingApplication);

  // ---- IDependencyGen1 ----
  HRESULT get_XML(BSTR* pVal) override;
  HRESULT AddFile(BSTR bstrFullName, BSTR bstrFormat, BSTR bstrAppFormatType, BSTR bstrCallingAppVersion,
                  BSTR bstrPdmDocHeader, VARIANT varDesignVariantAttribs, VARIANT varDesignVariantHeader,
                  VARIANT_BOOL bAddItem, BSTR bstrConfigName, BSTR bstrOriginatingApplication) override;
  HRESULT AddManualIDs(BSTR bstrFullName, BSTR bstrDocId, BSTR bstrDocRev, BSTR bstrDsetId, BSTR bstrDsetRev,
                       BSTR bstrItemId, BSTR bstrItemRev) override;
  HRESULT LinkDocs(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask, double dQuantity, long nFindNo) override;
  HRESULT LinkDocsWithConfigurations(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask, double dQuantity,
                                     long nFindNo, BSTR bstrParentConfigName, BSTR bstrChildConfigName) override;
  HRESULT UpdateQuantity(BSTR bstrParentFile, BSTR bstrChildFile, double dQuantity) override;
  HRESULT UpdateQuantityWithConfigurations(BSTR bstrParentFile, BSTR bstrChildFile, double dQuantity,
                                           BSTR bstrParentConfigName, BSTR bstrChildConfigName) override;
  HRESULT UpdateLinkMask(BSTR bstrParentFile, BSTR bstrChildFile, long nLinkMask) override;
  HRESULT UpdateLinkMaskWithConfigurations(BSTR bstrParentFile, BSTR bstrChildFile, long nLinkMask,
                                           BSTR bstrParentConfigName, BSTR bstrChildConfigName) override;
  HRESULT MapToPDM(BSTR bstrFullName, VARIANT varToPdmMappingValues, VARIANT varToPdmMappingValuesDV) override;
  HRESULT DoesFileExists(BSTR bstrFullName, VARIANT_BOOL* pboolExists) override;
  HRESULT AddCadLink(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask, double dQuantity, long nFindNo,
                     BSTR bstrParentConfigName, BSTR bstrParentCadUniqueID, BSTR bstrChildConfigName,
                     BSTR bstrChildCadUniqueID) override;
  HRESULT DelCadLink(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask, double dQuantity, long nFindNo,
                     BSTR bstrParentConfigName, BSTR bstrParentCadUniqueID, BSTR bstrChildConfigName,
                     BSTR bstrChildCadUniqueID) override;
  HRESULT UpdateFile(BSTR bstrFullName, BSTR bstrFormat, BSTR bstrAppFormatType, BSTR bstrCallingAppVersion,
                     BSTR bstrPdmDocHeader, VARIANT varDesignVariantAttribs, VARIANT varDesignVariantHeader,
                     VARIANT_BOOL bAddItem, BSTR bstrConfigName, BSTR bstrOriginatingApplication) override;
  HRESULT GetObjectsCollection(VARIANT* pvarFile, VARIANT* pvarDocuments, VARIANT* pvarItems) override;
  HRESULT SetObjectAttribute(long nObjectType, BSTR bstrObjectKey, BSTR bstrObjectRev, BSTR bstrPropertyName,
                             BSTR bstrValue) override;
  HRESULT AddLinkContextual(BSTR bstrFileImpacted, BSTR bstrFileDriver, BSTR bstrFileContext, long nLinkType,
                            BSTR bstrToElement, BSTR bstrFromElement, VARIANT varAdditionalFields) override;
  HRESULT AddLinkExternalReference(BSTR bstrFileImpacted, BSTR bstrFileDriver, BSTR bstrFileContext, long nLinkType,
                                   BSTR bstrToElement, BSTR bstrFromElement, VARIANT varAdditionalFields) override;
  HRESULT GetOpenFileCollection(VARIANT* pvarFilesNamesList, VARIANT* pvarFilesIDs) override;
  HRESULT SetFileObjectAttribute(BSTR bstrFullName, long nObjectType, BSTR bstrPropertyName, BSTR bstrValue) override;
  HRESULT GetReportForCheckIn(VARIANT* pvarNotEditableLinkedFiles) override;
  HRESULT LinkItem2Doc(BSTR bstrFile, BSTR bstrItemId, BSTR bstrItemRev, BSTR bstrItemDesc, BSTR bstrConfigName,
                       VARIANT_BOOL bNew) override;
  HRESULT LinkItem2Item(BSTR bstrParentFile, BSTR bstrConfigName, BSTR bstrChildItemId, BSTR bstrChildItemRev,
                        BSTR bstrChildItemDesc, double dQuantity, long nFindNo, VARIANT_BOOL bNew) override;
  HRESULT GetEditableFiles(VARIANT_BOOL bFileNameOnly, VARIANT* pvarFilesNamesList) override;

  // ---- For the tree control: the model's maps themselves, not copies ----
  AssemblyFileMap& GetAssemblyFiles() { return m_mapAssemblyFiles; }
  FileChildrenMap& GetFileChildren() { return m_mapFileChildren; }

  // ---- What the creator stored ----
  const std::wstring& CreatorFileName() const { return m_fileName; }
  const std::wstring& UserName() const { return m_userName; }
  const std::wstring& OriginatingApplication() const { return m_originatingApplication; }
  bool CheckinFlag() const { return m_checkin; }

  // The trace of this object (null-object when no trace file was opened).
  CGeneratorTrace& Trace() { return m_trace; }

  // Item action rule: the action code of an item from its status and revision, the action code it
  // starts from and the add flag.
  static long ItemActionCode(const std::wstring& itemStatus, const std::wstring& itemRevision, long actionCode,
                             VARIANT_BOOL addItem);

  // Writes the registration request of the model (the text that XML hands out).
  void WriteRequest(CMarkupWriter& writer) const;

  // Runs one traced method of IDependencyGen1 (trace line "#### IDependencyGen1::<method>").
  HRESULT Run(std::wstring_view method, std::initializer_list<std::wstring> arguments, CallRef<HRESULT> body);
  // The same with the argument texts made only when the trace is open.
  HRESULT Run(std::wstring_view method, TraceArgumentsMaker arguments, CallRef<HRESULT> body);

 private:
  // The steps shared by AddFile and UpdateFile (the latter refills the node the model holds).
  HRESULT FillFile(bool update, BSTR bstrFullName, BSTR bstrFormat, BSTR bstrAppFormatType, BSTR bstrPdmDocHeader,
                   const VARIANT& varDesignVariantAttribs, const VARIANT& varDesignVariantHeader,
                   VARIANT_BOOL bAddItem, BSTR bstrConfigName, BSTR bstrOriginatingApplication);

  // The key of the link between two files (as MakeLinkKey makes it from their file keys and
  // configurations, an empty one standing for "Default") with both file keys, which are parts of
  // it. It is built in a text the generator keeps, so that a link costs no block of the heap once
  // that text has grown; the views are valid until the next call.
  struct LinkKeyParts {
    std::wstring_view key;
    std::wstring_view firstKey;
    std::wstring_view secondKey;
  };
  LinkKeyParts BuildLinkKey(BSTR firstFile, BSTR parentConfig, BSTR secondFile, BSTR childConfig);
  // The link of two files and their configurations, or null when the model holds none.
  CFileLink* FindLink(BSTR parentFile, BSTR childFile, BSTR parentConfig, BSTR childConfig);

  std::wstring m_linkKeyText;  // BuildLinkKey's text
  std::wstring m_fileName;
  std::wstring m_userName;
  std::wstring m_originatingApplication;
  bool m_checkin = false;
  bool m_manualIdDoc = false;
  bool m_manualVerDoc = false;
  bool m_manualIdDset = false;
  bool m_manualVerDset = false;
  bool m_manualIdItem = false;
  bool m_manualVerItem = false;

  // The request viewer, when "C:/Linkweave_Debug.txt" existed at construction.
  CRequestViewer* m_debugWindow = nullptr;
  CGeneratorTrace m_trace;
};

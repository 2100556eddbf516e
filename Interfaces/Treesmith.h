// The top-down generator Treesmith: GenerateTree builds a PDM item structure in a CAD application
// through IIntegrationApi, which the CAD integrations implement (Treesmith's own IntegrationApi
// class is an empty one).
#pragma once

#include "Interfaces/Registration.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"

inline constexpr GUID LIBID_TREESMITHLib = MakeGuid("{164A3128-2E7C-4B43-9E62-1E9E22300B88}");
inline constexpr CLSID CLSID_GenerateTree = MakeGuid("{9DE110D1-8CDF-400B-B8E6-1F33B2B5CE46}");
inline constexpr CLSID CLSID_IntegrationApi = MakeGuid("{611DEFFE-B19B-429B-848F-DF80BB89C55D}");
inline constexpr const wchar_t* kProgIdGenerateTree = L"Treesmith.GenerateTree";
inline constexpr const wchar_t* kProgIdIntegrationApi = L"Treesmith.IntegrationApi";

// One run: Init names the item, the property puts follow, then Create builds it.
struct IGenerateTree : IDispatch {
  // The id that kGenerateTreeTable is keyed by, so a dispatch call made for IGenerateTree finds
  // that table.
  static constexpr IID kIid = MakeGuid("{A410B447-CE69-48BC-9218-C31455ECAC25}");
  // The outcome comes back in *pbSuccessful as well as in the HRESULT; the table marks it as
  // parameter 5, counting from zero.
  virtual HRESULT Init(BSTR bstrOriginatingApp, BSTR bstrItemKey, BSTR bstrItemRevision, BSTR bstrDate,
                       LONG nLevels, VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT Create(VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT put_AutomaticSave(VARIANT_BOOL newVal) = 0;
  virtual HRESULT put_LeaveApplicationRunning(VARIANT_BOOL newVal) = 0;

 protected:
  // Protected and non-virtual, so no caller can delete an object through this interface; its
  // lifetime goes through IUnknown's reference count.
  ~IGenerateTree() = default;
};

// The CAD side of a top-down run, called through its table of functions. A call succeeds when it
// returns S_OK and leaves *pbSuccessful VARIANT_TRUE.
struct IIntegrationApi : IDispatch {
  static constexpr IID kIid = MakeGuid("{36A669FE-8974-475B-86DA-4A285A259F26}");
  virtual HRESULT Init(VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT Close(VARIANT_BOOL bLeaveApplicationRunning, VARIANT_BOOL* pbSuccessful) = 0;
  // The created file's path comes back in *pbstrFilePATH; under the COM out-parameter rule the
  // caller frees that BSTR.
  virtual HRESULT CreatePart(BSTR bstrFileNameNoExt, BSTR bstrConfigurationName, BSTR* pbstrFilePATH,
                             VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT CreateAssembly(BSTR bstrFileNameNoExt, BSTR bstrConfigurationName, BSTR* pbstrFilePATH,
                                 VARIANT_BOOL* pbSuccessful) = 0;
  // bChildIsAssembly is an input flag, marked Bool(4) in the table beside the success flag at 6,
  // and dQuantity is a double, so a quantity need not be whole.
  virtual HRESULT AddComponent(BSTR bstrParentFilePATH, BSTR bstrParentConfiguration, BSTR bstrChildFilePATH,
                               BSTR bstrChildConfiguration, VARIANT_BOOL bChildIsAssembly, double dQuantity,
                               VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT GetHeaderInformation(BSTR bstrFilePATH, BSTR* pbstrPdmDocHeader, VARIANT* pvarLinkedItems,
                                       VARIANT* pvarLinkedItemsHeader, VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT SetHeaderInformation(BSTR bstrFilePATH, BSTR bstrPdmDocHeader, VARIANT varLinkedItems,
                                       VARIANT varLinkedItemsHeader, VARIANT_BOOL bHeaderOnly,
                                       VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT GetChildrenList(BSTR bstrParentFilePATH, BSTR bstrParentConfiguration,
                                  VARIANT* pvarLinkedChildFiles, VARIANT* pvarLinkedChildFilesHeader,
                                  VARIANT_BOOL* pbSuccessful) = 0;
  // The only member without a success flag: its table entry has no Bool mark, and *pbstrWorkPath
  // is a plain out parameter.
  virtual HRESULT GetWorkingDirectory(BSTR* pbstrWorkPath) = 0;
  // Three VARIANT_BOOL parameters, at 4, 5 and 6 counting from zero: the two input flags and then
  // the result.
  virtual HRESULT doOpen(VARIANT fileNames, VARIANT pdmDocHeaders, VARIANT varLinkedItems,
                         VARIANT varLinkedItemsHeader, VARIANT_BOOL bSetPdmInformation, VARIANT_BOOL bPerformMapping,
                         VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT SetTopDownItemInfo(BSTR bstrFilePATH, BSTR bstrConfigurationName, BSTR bstrItemKey,
                                     BSTR bstrItemRev, BSTR bstrItemStatus, VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT SaveToITarvoPDM(BSTR bstrFilePATH, VARIANT_BOOL completeEditFlagIn, VARIANT_BOOL* pbSuccessful) = 0;
  virtual HRESULT doRegenerateVariants(VARIANT varFileNamesIn, VARIANT varFilesParentChildLinks,
                                       VARIANT_BOOL* pbSuccessful) = 0;

 protected:
  ~IIntegrationApi() = default;
};

// Dispatch ids run from 1 to 4 in declaration order. Bool(n) marks parameter n, counting from
// zero, as a VARIANT_BOOL, which C++ sees as a plain short. NoRetval keeps the last pointer a
// plain out parameter rather than the dispatch result.
inline constexpr DispMember kGenerateTreeMembers[] = {
    DispMethod<&IGenerateTree::Init>(L"Init", 1).NoRetval().Bool(5),
    DispMethod<&IGenerateTree::Create>(L"Create", 2).NoRetval().Bool(0),
    DispPropPut<&IGenerateTree::put_AutomaticSave>(L"AutomaticSave", 3).Bool(0),
    DispPropPut<&IGenerateTree::put_LeaveApplicationRunning>(L"LeaveApplicationRunning", 4).Bool(0),
};
inline constexpr DispatchTable kGenerateTreeTable(IGenerateTree::kIid, kGenerateTreeMembers);
// Chosen by overload on the pointer type, so a call with an IGenerateTree* resolves to this table
// at compile time.
inline const DispatchTable& DispatchTableFor(IGenerateTree*) { return kGenerateTreeTable; }

// Every method but GetWorkingDirectory ends with its success flag, marked by the last Bool. Close,
// AddComponent, SetHeaderInformation, doOpen and SaveToITarvoPDM also mark their input flags.
// Example: Close marks Bool(0) for bLeaveApplicationRunning and Bool(1) for *pbSuccessful.
inline constexpr DispMember kIntegrationApiMembers[] = {
    DispMethod<&IIntegrationApi::Init>(L"Init", 1).NoRetval().Bool(0),
    DispMethod<&IIntegrationApi::Close>(L"Close", 2).NoRetval().Bool(0).Bool(1),
    DispMethod<&IIntegrationApi::CreatePart>(L"CreatePart", 3).NoRetval().Bool(3),
    DispMethod<&IIntegrationApi::CreateAssembly>(L"CreateAssembly", 4).NoRetval().Bool(3),
    DispMethod<&IIntegrationApi::AddComponent>(L"AddComponent", 5).NoRetval().Bool(4).Bool(6),
    DispMethod<&IIntegrationApi::GetHeaderInformation>(L"GetHeaderInformation", 6).NoRetval().Bool(4),
    DispMethod<&IIntegrationApi::SetHeaderInformation>(L"SetHeaderInformation", 7).NoRetval().Bool(4).Bool(5),
    DispMethod<&IIntegrationApi::GetChildrenList>(L"GetChildrenList", 8).NoRetval().Bool(4),
    DispMethod<&IIntegrationApi::GetWorkingDirectory>(L"GetWorkingDirectory", 9).NoRetval(),
    DispMethod<&IIntegrationApi::doOpen>(L"doOpen", 10).NoRetval().Bool(4).Bool(5).Bool(6),
    DispMethod<&IIntegrationApi::SetTopDownItemInfo>(L"SetTopDownItemInfo", 11).NoRetval().Bool(5),
    DispMethod<&IIntegrationApi::SaveToITarvoPDM>(L"SaveToITarvoPDM", 12).NoRetval().Bool(1).Bool(2),
    DispMethod<&IIntegrationApi::doRegenerateVariants>(L"doRegenerateVariants", 13).NoRetval().Bool(2),
};
inline constexpr DispatchTable kIntegrationApiTable(IIntegrationApi::kIid, kIntegrationApiMembers);
// This overload serves an IIntegrationApi* the same way the one above serves IGenerateTree.
inline const DispatchTable& DispatchTableFor(IIntegrationApi*) { return kIntegrationApiTable; }

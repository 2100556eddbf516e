// The COM face of the generator library Linkweave: its interfaces, class ids, ProgIDs, error codes
// and the dispatch tables through which late-bound callers reach them.
#pragma once

#include <cstdint>

#include "Interfaces/Registration.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Variant.h"

// ---- Library, interface and class ids ----------------------------------------------------------

inline constexpr GUID LIBID_LINKWEAVELib = MakeGuid("{A331F171-BAA4-11D4-BEA8-00609720521E}");

// Each interface struct below takes its kIid from one of these constants, and each dispatch table
// is built from the same constant, so the two cannot drift apart.
inline constexpr IID IID_IDependencyGen = MakeGuid("{A331F182-BAA4-11D4-BEA8-00609720521E}");
inline constexpr IID IID_IDependencyGen1 = MakeGuid("{4D290274-1A02-42EF-84B1-E38DB3668587}");
inline constexpr IID IID_IPdmDocHeader = MakeGuid("{6F3A907E-9963-11D5-86BD-006008164A74}");
inline constexpr IID IID_ILinkweaveCreator = MakeGuid("{A331F180-BAA4-11D4-BEA8-00609720521E}");
inline constexpr IID IID_IPdmObjectGen = MakeGuid("{AA2E1318-FBD6-4FA4-AA7C-36F1A2FE0434}");
inline constexpr IID IID_IPdmTree = MakeGuid("{77C37995-6499-49F1-B319-0810C866C044}");
inline constexpr IID DIID__IPdmTreeEvents = MakeGuid("{7B2E71C3-7C16-4000-AFAA-77547FADAA50}");

// Six class ids, each with a ProgID of the same name under the Linkweave prefix below;
// CLSID_pdmDocHeader keeps its lowercase spelling while its ProgID is Linkweave.PdmDocHeader.
inline constexpr CLSID CLSID_LinkweaveCreator = MakeGuid("{A331F181-BAA4-11D4-BEA8-00609720521E}");
inline constexpr CLSID CLSID_DependencyGen = MakeGuid("{A331F183-BAA4-11D4-BEA8-00609720521E}");
inline constexpr CLSID CLSID_pdmDocHeader = MakeGuid("{5168CA26-995F-11D5-86BD-006008164A74}");
inline constexpr CLSID CLSID_PdmObjectGen = MakeGuid("{E02E5373-CED5-420D-B2CD-92BB326F4661}");
inline constexpr CLSID CLSID_DependencyGen1 = MakeGuid("{47ED34AF-4535-48A8-8F6C-D814DD3F2B86}");
inline constexpr CLSID CLSID_PdmTree = MakeGuid("{E3E7E7C1-9A79-4735-9A4B-898F8E9420FD}");

// Version-independent ProgIDs; the versioned form adds ".1".
inline constexpr const wchar_t* kProgIdLinkweaveCreator = L"Linkweave.LinkweaveCreator";
// For example, the versioned ProgID of this class is Linkweave.DependencyGen.1.
inline constexpr const wchar_t* kProgIdDependencyGen = L"Linkweave.DependencyGen";
inline constexpr const wchar_t* kProgIdPdmDocHeader = L"Linkweave.PdmDocHeader";
inline constexpr const wchar_t* kProgIdPdmObjectGen = L"Linkweave.PdmObjectGen";
inline constexpr const wchar_t* kProgIdDependencyGen1 = L"Linkweave.DependencyGen1";
inline constexpr const wchar_t* kProgIdPdmTree = L"Linkweave.PdmTree";

// ---- Link types --------------------------------------------------------------------------------

// Bits of a file link's mask.
typedef enum tagLINKWEAVELINK_TYPE {
  // The values skip 8, so a mask is an OR of these bits: LINK_DEPENDENCY with LINK_OPTIONAL gives
  // 2 | 16 = 18, and LINK_PARENT_CHILD with LINK_HIDDEN gives 65. The mask parameters below are
  // plain longs, so combined values pass without a cast back to the enum.
  LINK_PARENT_CHILD = 1,
  LINK_DEPENDENCY = 2,
  LINK_NEUTRAL = 4,
  LINK_OPTIONAL = 16,
  LINK_SUPPRESSED = 32,
  LINK_HIDDEN = 64,
} LINKWEAVELINK_TYPE;

inline constexpr GUID kLinkweaveLinkTypeTypeId = MakeGuid("{81371090-CA79-11D4-BEBA-00609720521E}");

// ---- Error codes -------------------------------------------------------------------------------

// A failing generator method returns 0x80040000 plus the code (facility interface, severity error).
typedef enum tagLINKWEAVE_ERROR_CODE {
  // Codes run 1 through 19 with no gaps; they are the low word of the HRESULT built by
  // LinkweaveErrorHResult, not HRESULTs themselves, so compare a returned HRESULT against that
  // function's result.
  E_EXISTING_FILE = 1,
  E_NO_PARENT_FILE = 2,
  E_NO_CHILD_FILE = 3,
  E_NO_PARENT_FILE_ITEM = 4,
  E_NEUTRAL_PARENT_FILE = 5,
  E_NEUTRAL_CHILD_FILE = 6,
  E_REGULAR_CHILD_FILE = 7,
  E_CHILD_ITEM_EXISTS = 8,
  E_DUPLICATE_FILE_LINK = 9,
  E_DUPLICATE_FILE_ITEM = 10,
  E_DUPLICATE_ITEM_LINK = 11,
  E_MISSING_FILE_LINK = 12,
  E_MISSING_NAMED_PARENT_ITEM = 13,
  E_MISSING_PARENT_ITEM = 14,
  E_MISSING_FILE_DOC = 15,
  E_MISSING_FILE_DSET = 16,
  E_MISSING_FILE = 17,
  E_WRONG_FILE_NAME = 18,
  E_MODEL_FILE_IS_NOT_EDITABLE = 19,
} LINKWEAVE_ERROR_CODE;

inline constexpr GUID kLinkweaveErrorCodeTypeId = MakeGuid("{5F305320-CBF1-11D4-BEBC-00609720521E}");

// MAKE_HRESULT puts the severity in bit 31 and FACILITY_ITF (4) in bits 16 and up, so
// E_MISSING_FILE (17) becomes 0x80000000 | 0x00040000 | 0x11 = 0x80040011, and
// E_MODEL_FILE_IS_NOT_EDITABLE (19) becomes 0x80040013. Being constexpr, the result can serve as a
// case label.
constexpr HRESULT LinkweaveErrorHResult(LINKWEAVE_ERROR_CODE code) {
  return MAKE_HRESULT(1, FACILITY_ITF, static_cast<unsigned>(code));
}

// ---- Interfaces --------------------------------------------------------------------------------

// The legacy generator: every call writes straight into its request document, which XML hands out.
struct IDependencyGen : IDispatch {
  // The order of the virtuals is the vtable layout compiled clients call through, as for every
  // interface here, so members must not be reordered and new ones go only at the end.
  static constexpr IID kIid = IID_IDependencyGen;
  // Nine parameters with one VARIANT_BOOL, bAddItem, at index 6; the IDependencyGen1 form inserts
  // varDesignVariantHeader after the attributes, moving that flag to index 7.
  virtual HRESULT AddFile(BSTR bstrFullName, BSTR bstrFormat, BSTR bstrAppFormatType, BSTR bstrCallingAppVersion,
                          BSTR bstrPdmDocHeader, VARIANT varAttribs, VARIANT_BOOL bAddItem, BSTR bstrConfigName,
                          BSTR bstrOriginatingApplication) = 0;
  // nLinkMask is a long rather than LINKWEAVELINK_TYPE, so an OR of several link bits is accepted
  // as is.
  virtual HRESULT LinkDocs(BSTR bstrFile1, BSTR bstrFile2, long nLinkMask, double dQuantity, long nFindNo) = 0;
  virtual HRESULT LinkItem2Doc(BSTR bstrFile, BSTR bstrItemId, BSTR bstrItemRev, BSTR bstrItemDesc,
                               BSTR bstrConfigName, VARIANT_BOOL bNew) = 0;
  virtual HRESULT LinkItem2Item(BSTR bstrParentFile, BSTR bstrConfigName, BSTR bstrChildItemId, BSTR bstrChildItemRev,
                                BSTR bstrChildItemDesc, double dQuantity, long nFindNo, VARIANT_BOOL bNew) = 0;
  virtual HRESULT get_XML(BSTR* pVal) = 0;
  // Checkin is this interface's only read-write property; its getter and setter share dispid 6 in
  // the table below.
  virtual HRESULT get_Checkin(VARIANT_BOOL* pVal) = 0;
  virtual HRESULT put_Checkin(VARIANT_BOOL newVal) = 0;
  virtual HRESULT UpdateQuantity(BSTR bstrParentFile, BSTR bstrChildFile, double dQuantity) = 0;
  virtual HRESULT AddManualIDs(BSTR bstrFullName, BSTR bstrDocId, BSTR bstrDocRev, BSTR bstrDsetId, BSTR bstrDsetRev,
                               BSTR bstrItemId, BSTR bstrItemRev) = 0;
  // Identifies the link by the two file names alone; IDependencyGen1 pairs this method with
  // UpdateLinkMaskWithConfigurations, which also takes parent and child configuration names.
  virtual HRESULT UpdateLinkMask(BSTR bstrParentFile, BSTR bstrChildFile, long nLinkMask) = 0;

 protected:
  ~IDependencyGen() = default;
};

// The dependency generator: a model of files, their objects and links, read back as the
// registration request.
struct IDependencyGen1 : IDispatch {
  // get_XML comes first here, so its dispid is 1 rather than the 5 it has on IDependencyGen; a
  // dispid looked up on one generator cannot be reused on the other.
  static constexpr IID kIid = IID_IDependencyGen1;
  virtual HRESULT get_XML(BSTR* pVal) = 0;
  virtual HRESULT AddFile(BSTR bstrFullName, BSTR bstrFormat, BSTR bstrAppFormatType, BSTR bstrCallingAppVersion,
                          BSTR bstrPdmDocHeader, VARIANT varDesignVariantAttribs, VARIANT varDesignVariantHeader,
                          VARIANT_BOOL bAddItem, BSTR bstrConfigName, BSTR bstrOriginatingApplication) = 0;
  virtual HRESULT AddManualIDs(BSTR bstrFullName, BSTR bstrDocId, BSTR bstrDocRev, BSTR bstrDsetId, BSTR bstrDsetRev,
                               BSTR bstrItemId, BSTR bstrItemRev) = 0;
  // LinkDocs, UpdateQuantity and UpdateLinkMask are each followed by a WithConfigurations form
  // that keeps the same leading parameters and appends the parent and child configuration names.
  virtual HRESULT LinkDocs(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask, double dQuantity, long nFindNo) = 0;
  virtual HRESULT LinkDocsWithConfigurations(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask, double dQuantity,
                                             long nFindNo, BSTR bstrParentConfigName, BSTR bstrChildConfigName) = 0;
  virtual HRESULT UpdateQuantity(BSTR bstrParentFile, BSTR bstrChildFile, double dQuantity) = 0;
  virtual HRESULT UpdateQuantityWithConfigurations(BSTR bstrParentFile, BSTR bstrChildFile, double dQuantity,
                                                   BSTR bstrParentConfigName, BSTR bstrChildConfigName) = 0;
  virtual HRESULT UpdateLinkMask(BSTR bstrParentFile, BSTR bstrChildFile, long nLinkMask) = 0;
  virtual HRESULT UpdateLinkMaskWithConfigurations(BSTR bstrParentFile, BSTR bstrChildFile, long nLinkMask,
                                                   BSTR bstrParentConfigName, BSTR bstrChildConfigName) = 0;
  virtual HRESULT MapToPDM(BSTR bstrFullName, VARIANT varToPdmMappingValues, VARIANT varToPdmMappingValuesDV) = 0;
  // Answers through a VARIANT_BOOL out pointer, which the table marks with Bool(1).
  virtual HRESULT DoesFileExists(BSTR bstrFullName, VARIANT_BOOL* pboolExists) = 0;
  // AddCadLink and DelCadLink share one parameter list: the LinkDocsWithConfigurations fields with
  // a CAD unique id placed after each configuration name, giving nine parameters.
  virtual HRESULT AddCadLink(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask, double dQuantity, long nFindNo,
                             BSTR bstrParentConfigName, BSTR bstrParentCadUniqueID, BSTR bstrChildConfigName,
                             BSTR bstrChildCadUniqueID) = 0;
  virtual HRESULT DelCadLink(BSTR bstrFileName1, BSTR bstrFileName2, long nLinkMask, double dQuantity, long nFindNo,
                             BSTR bstrParentConfigName, BSTR bstrParentCadUniqueID, BSTR bstrChildConfigName,
                             BSTR bstrChildCadUniqueID) = 0;
  // Same parameter list as AddFile above, down to bAddItem at index 7.
  virtual HRESULT UpdateFile(BSTR bstrFullName, BSTR bstrFormat, BSTR bstrAppFormatType, BSTR bstrCallingAppVersion,
                             BSTR bstrPdmDocHeader, VARIANT varDesignVariantAttribs, VARIANT varDesignVariantHeader,
                             VARIANT_BOOL bAddItem, BSTR bstrConfigName, BSTR bstrOriginatingApplication) = 0;
  // Every Get method of this interface returns through VARIANT out pointers, and the table gives
  // each of the four NoRetval, while DoesFileExists, also ending in an out pointer, keeps the
  // default.
  virtual HRESULT GetObjectsCollection(VARIANT* pvarFile, VARIANT* pvarDocuments, VARIANT* pvarItems) = 0;
  virtual HRESULT SetObjectAttribute(long nObjectType, BSTR bstrObjectKey, BSTR bstrObjectRev, BSTR bstrPropertyName,
                                     BSTR bstrValue) = 0;
  // AddLinkContextual and AddLinkExternalReference share one signature: the impacted, driver and
  // context files in that order, a long link type, the two element names and a VARIANT of extra
  // fields.
  virtual HRESULT AddLinkContextual(BSTR bstrFileImpacted, BSTR bstrFileDriver, BSTR bstrFileContext, long nLinkType,
                                    BSTR bstrToElement, BSTR bstrFromElement, VARIANT varAdditionalFields) = 0;
  virtual HRESULT AddLinkExternalReference(BSTR bstrFileImpacted, BSTR bstrFileDriver, BSTR bstrFileContext,
                                           long nLinkType, BSTR bstrToElement, BSTR bstrFromElement,
                                           VARIANT varAdditionalFields) = 0;
  virtual HRESULT GetOpenFileCollection(VARIANT* pvarFilesNamesList, VARIANT* pvarFilesIDs) = 0;
  // Keyed by file name, whereas SetObjectAttribute is keyed by object key and revision; both take
  // the object type as a plain long.
  virtual HRESULT SetFileObjectAttribute(BSTR bstrFullName, long nObjectType, BSTR bstrPropertyName,
                                         BSTR bstrValue) = 0;
  virtual HRESULT GetReportForCheckIn(VARIANT* pvarNotEditableLinkedFiles) = 0;
  // LinkItem2Doc and LinkItem2Item repeat IDependencyGen's signatures exactly, so their Bool
  // indices 5 and 7 are the same in both tables.
  virtual HRESULT LinkItem2Doc(BSTR bstrFile, BSTR bstrItemId, BSTR bstrItemRev, BSTR bstrItemDesc,
                               BSTR bstrConfigName, VARIANT_BOOL bNew) = 0;
  virtual HRESULT LinkItem2Item(BSTR bstrParentFile, BSTR bstrConfigName, BSTR bstrChildItemId, BSTR bstrChildItemRev,
                                BSTR bstrChildItemDesc, double dQuantity, long nFindNo, VARIANT_BOOL bNew) = 0;
  // bFileNameOnly is the first parameter, making this the only entry in this interface's table
  // whose Bool index is 0.
  virtual HRESULT GetEditableFiles(VARIANT_BOOL bFileNameOnly, VARIANT* pvarFilesNamesList) = 0;

 protected:
  ~IDependencyGen1() = default;
};

// One PDM document header: keys, revisions and statuses of its document, item and dataset.
struct IPdmDocHeader : IDispatch {
  // All thirteen properties are BSTR in both directions, FileEditable, LockedDate and LockedTime
  // included, so at this interface they travel only as strings.
  static constexpr IID kIid = IID_IPdmDocHeader;
  // GetPdmDocHeader and SetPdmDocHeader exchange the whole header as one BSTR, the same type in
  // which NewPdmDocHeader and both AddFile methods take a header.
  virtual HRESULT GetPdmDocHeader(BSTR* pPdmDocHeader) = 0;
  virtual HRESULT get_DocId(BSTR* pVal) = 0;
  virtual HRESULT put_DocId(BSTR newVal) = 0;
  virtual HRESULT get_DocRevision(BSTR* pVal) = 0;
  virtual HRESULT put_DocRevision(BSTR newVal) = 0;
  virtual HRESULT get_DocStatus(BSTR* pVal) = 0;
  virtual HRESULT put_DocStatus(BSTR newVal) = 0;
  virtual HRESULT get_ItemId(BSTR* pVal) = 0;
  virtual HRESULT put_ItemId(BSTR newVal) = 0;
  virtual HRESULT get_ItemRevision(BSTR* pVal) = 0;
  virtual HRESULT put_ItemRevision(BSTR newVal) = 0;
  virtual HRESULT get_ItemStatus(BSTR* pVal) = 0;
  virtual HRESULT put_ItemStatus(BSTR newVal) = 0;
  virtual HRESULT get_DatasetId(BSTR* pVal) = 0;
  virtual HRESULT put_DatasetId(BSTR newVal) = 0;
  virtual HRESULT get_DatasetRevision(BSTR* pVal) = 0;
  virtual HRESULT put_DatasetRevision(BSTR newVal) = 0;
  virtual HRESULT get_DocAuthor(BSTR* pVal) = 0;
  virtual HRESULT put_DocAuthor(BSTR newVal) = 0;
  virtual HRESULT get_DatasetName(BSTR* pVal) = 0;
  virtual HRESULT put_DatasetName(BSTR newVal) = 0;
  virtual HRESULT get_FileEditable(BSTR* pVal) = 0;
  virtual HRESULT put_FileEditable(BSTR newVal) = 0;
  // Declared between FileEditable and LockedDate, so its dispid is 13 and the two locked
  // properties follow at 14 and 15.
  virtual HRESULT SetPdmDocHeader(BSTR pdmDocHeader) = 0;
  virtual HRESULT get_LockedDate(BSTR* pVal) = 0;
  virtual HRESULT put_LockedDate(BSTR newVal) = 0;
  virtual HRESULT get_LockedTime(BSTR* pVal) = 0;
  virtual HRESULT put_LockedTime(BSTR newVal) = 0;
  // AreHeaderEqual takes two header strings and Equal a single one; both report through a
  // VARIANT_BOOL out pointer, marked Bool(2) and Bool(1) in the table.
  virtual HRESULT AreHeaderEqual(BSTR bstrPdmDocHeader1, BSTR bstrPdmDocHeader2, VARIANT_BOOL* pbHeaderAreEqual) = 0;
  virtual HRESULT Equal(BSTR bstrPdmDocHeader, VARIANT_BOOL* pbHeaderAreEqual) = 0;

 protected:
  ~IPdmDocHeader() = default;
};

// Hands out generators and header objects.
struct ILinkweaveCreator : IDispatch {
  // NewDependency and NewDependency1 take the same ten inputs and differ only in the generator
  // interface they hand back.
  static constexpr IID kIid = IID_ILinkweaveCreator;
  // The seven VARIANT_BOOLs at indices 1 to 7 are bCheckin followed by Id and Ver flags for
  // document, dataset and item, which is why the table lists Bool(1) through Bool(7).
  virtual HRESULT NewDependency(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc,
                                VARIANT_BOOL bManualVerDoc, VARIANT_BOOL bManualIdDset, VARIANT_BOOL bManualVerDset,
                                VARIANT_BOOL bManualIdItem, VARIANT_BOOL bManualVerItem, BSTR bstrUserName,
                                BSTR bstrOriginatingApplication, IDependencyGen** ppDependencyGen) = 0;
  virtual HRESULT NewPdmDocHeader(BSTR pdmDocHeader, IPdmDocHeader** ppPdmDocHeader) = 0;
  virtual HRESULT NewDependency1(BSTR bstrFileName, VARIANT_BOOL bCheckin, VARIANT_BOOL bManualIdDoc,
                                 VARIANT_BOOL bManualVerDoc, VARIANT_BOOL bManualIdDset, VARIANT_BOOL bManualVerDset,
                                 VARIANT_BOOL bManualIdItem, VARIANT_BOOL bManualVerItem, BSTR bstrUserName,
                                 BSTR bstrOriginatingApplication, IDependencyGen1** ppDependencyGen1) = 0;

 protected:
  ~ILinkweaveCreator() = default;
};

// Builds a request of object, link and classification methods for the PDM server.
struct IPdmObjectGen : IDispatch {
  // CreateLink, UpdateLink and DeleteLink share one ten-parameter signature: link name and link
  // fields, then type, key, revision and fields for each of the two objects.
  static constexpr IID kIid = IID_IPdmObjectGen;
  virtual HRESULT get_XML(BSTR* pVal) = 0;
  virtual HRESULT CreateObject(BSTR bstrObjectType, BSTR bstrKey, BSTR bstrRevision, VARIANT varAdditionalFields) = 0;
  virtual HRESULT UpdateObject(BSTR bstrObjectType, BSTR bstrKey, BSTR bstrRevision, VARIANT varAdditionalFields) = 0;
  // Differs from CreateObject and UpdateObject only by the trailing bDeleteAllVersions flag, index
  // 4 in the table.
  virtual HRESULT DeleteObject(BSTR bstrObjectType, BSTR bstrKey, BSTR bstrRevision, VARIANT varAdditionalFields,
                               VARIANT_BOOL bDeleteAllVersions) = 0;
  virtual HRESULT CreateLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                             BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                             BSTR bstrRevision2, VARIANT varAdditionalFields2) = 0;
  virtual HRESULT UpdateLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                             BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                             BSTR bstrRevision2, VARIANT varAdditionalFields2) = 0;
  virtual HRESULT DeleteLink(BSTR bstrLinkName, VARIANT varAdditionalLinkFields, BSTR bstrObjectType1, BSTR bstrKey1,
                             BSTR bstrRevision1, VARIANT varAdditionalFields1, BSTR bstrObjectType2, BSTR bstrKey2,
                             BSTR bstrRevision2, VARIANT varAdditionalFields2) = 0;
  virtual HRESULT ClassifyItem(BSTR strItemKey, BSTR strItemRev, BSTR strCategoryID, VARIANT varClassifyValues) = 0;

 protected:
  ~IPdmObjectGen() = default;
};

// ---- Dispatch tables ---------------------------------------------------------------------------

// Interface pointers of these dual interfaces travel in a VARIANT as VT_DISPATCH: each derives
// from IDispatch alone, so its pointer is the IDispatch pointer.
#define LINKWEAVE_DISPATCH_SLOT(Itf)                                               \
  namespace disp_detail {                                                          \
  template <>                                                                      \
  struct Slot<Itf*> {                                                              \
    static constexpr VARTYPE vt = VT_DISPATCH;                                     \
    static Itf** Ptr(VARIANT& v) { return reinterpret_cast<Itf**>(&v.pdispVal); } \
  };                                                                               \
  }
// Slots are declared only for the three interfaces that ILinkweaveCreator hands back through out
// pointers. They must precede kLinkweaveCreatorTable, since an explicit specialisation has to be
// declared before the first use that would instantiate Slot for that type.
LINKWEAVE_DISPATCH_SLOT(IDependencyGen)
LINKWEAVE_DISPATCH_SLOT(IDependencyGen1)
LINKWEAVE_DISPATCH_SLOT(IPdmDocHeader)
#undef LINKWEAVE_DISPATCH_SLOT

inline constexpr DispMember kPdmDocHeaderMembers[] = {
    DispMethod<&IPdmDocHeader::GetPdmDocHeader>(L"GetPdmDocHeader", 1).NoRetval(),
    DispPropGet<&IPdmDocHeader::get_DocId>(L"DocId", 2),
    DispPropPut<&IPdmDocHeader::put_DocId>(L"DocId", 2),
    DispPropGet<&IPdmDocHeader::get_DocRevision>(L"DocRevision", 3),
    DispPropPut<&IPdmDocHeader::put_DocRevision>(L"DocRevision", 3),
    DispPropGet<&IPdmDocHeader::get_DocStatus>(L"DocStatus", 4),
    DispPropPut<&IPdmDocHeader::put_DocStatus>(L"DocStatus", 4),
    DispPropGet<&IPdmDocHeader::get_ItemId>(L"ItemId", 5),
    DispPropPut<&IPdmDocHeader::put_ItemId>(L"ItemId", 5),
    DispPropGet<&IPdmDocHeader::get_ItemRevision>(L"ItemRevision", 6),
    DispPropPut<&IPdmDocHeader::put_ItemRevision>(L"ItemRevision", 6),
    DispPropGet<&IPdmDocHeader::get_ItemStatus>(L"ItemStatus", 7),
    DispPropPut<&IPdmDocHeader::put_ItemStatus>(L"ItemStatus", 7),
    DispPropGet<&IPdmDocHeader::get_DatasetId>(L"DatasetId", 8),
    DispPropPut<&IPdmDocHeader::put_DatasetId>(L"DatasetId", 8),
    DispPropGet<&IPdmDocHeader::get_DatasetRevision>(L"DatasetRevision", 9),
    DispPropPut<&IPdmDocHeader::put_DatasetRevision>(L"DatasetRevision", 9),
    DispPropGet<&IPdmDocHeader::get_DocAuthor>(L"DocAuthor", 10),
    DispPropPut<&IPdmDocHeader::put_DocAuthor>(L"DocAuthor", 10),
    DispPropGet<&IPdmDocHeader::get_DatasetName>(L"DatasetName", 11),
    DispPropPut<&IPdmDocHeader::put_DatasetName>(L"DatasetName", 11),
    DispPropGet<&IPdmDocHeader::get_FileEditable>(L"FileEditable", 12),
    DispPropPut<&IPdmDocHeader::put_FileEditable>(L"FileEditable", 12),
    DispMethod<&IPdmDocHeader::SetPdmDocHeader>(L"SetPdmDocHeader", 13),
    DispPropGet<&IPdmDocHeader::get_LockedDate>(L"LockedDate", 14),
    DispPropPut<&IPdmDocHeader::put_LockedDate>(L"LockedDate", 14),
    DispPropGet<&IPdmDocHeader::get_LockedTime>(L"LockedTime", 15),
    DispPropPut<&IPdmDocHeader::put_LockedTime>(L"LockedTime", 15),
    DispMethod<&IPdmDocHeader::AreHeaderEqual>(L"AreHeaderEqual", 16).NoRetval().Bool(2),
    DispMethod<&IPdmDocHeader::Equal>(L"Equal", 17).NoRetval().Bool(1),
};
// Thirty entries for 17 dispids: each of the 13 properties has a getter and a setter under one
// dispid, and the four methods have their own.
inline constexpr DispatchTable kPdmDocHeaderTable(IID_IPdmDocHeader, kPdmDocHeaderMembers);
// As for every table here, the overload is picked by the interface pointer type and the table is
// built with the same IID constant as the struct's kIid.
inline const DispatchTable& DispatchTableFor(IPdmDocHeader*) { return kPdmDocHeaderTable; }

// VARIANT_BOOL is a typedef of short, so a parameter's type alone does not mark it as boolean;
// each Bool(i) names the zero-based index of a VARIANT_BOOL parameter, as Bool(6) does for
// bAddItem. Ten entries map to nine dispids because the Checkin getter and setter share 6.
inline constexpr DispMember kDependencyGenMembers[] = {
    DispMethod<&IDependencyGen::AddFile>(L"AddFile", 1).Bool(6),
    DispMethod<&IDependencyGen::LinkDocs>(L"LinkDocs", 2),
    DispMethod<&IDependencyGen::LinkItem2Doc>(L"LinkItem2Doc", 3).Bool(5),
    DispMethod<&IDependencyGen::LinkItem2Item>(L"LinkItem2Item", 4).Bool(7),
    DispPropGet<&IDependencyGen::get_XML>(L"XML", 5),
    DispPropGet<&IDependencyGen::get_Checkin>(L"Checkin", 6).Bool(0),
    DispPropPut<&IDependencyGen::put_Checkin>(L"Checkin", 6).Bool(0),
    DispMethod<&IDependencyGen::UpdateQuantity>(L"UpdateQuantity", 7),
    DispMethod<&IDependencyGen::AddManualIDs>(L"AddManualIDs", 8),
    DispMethod<&IDependencyGen::UpdateLinkMask>(L"UpdateLinkMask", 9),
};
inline constexpr DispatchTable kDependencyGenTable(IID_IDependencyGen, kDependencyGenMembers);
inline const DispatchTable& DispatchTableFor(IDependencyGen*) { return kDependencyGenTable; }

// Twenty-four entries with dispids 1 to 24 in declaration order; XML has a getter and no setter.
inline constexpr DispMember kDependencyGen1Members[] = {
    DispPropGet<&IDependencyGen1::get_XML>(L"XML", 1),
    DispMethod<&IDependencyGen1::AddFile>(L"AddFile", 2).Bool(7),
    DispMethod<&IDependencyGen1::AddManualIDs>(L"AddManualIDs", 3),
    DispMethod<&IDependencyGen1::LinkDocs>(L"LinkDocs", 4),
    DispMethod<&IDependencyGen1::LinkDocsWithConfigurations>(L"LinkDocsWithConfigurations", 5),
    DispMethod<&IDependencyGen1::UpdateQuantity>(L"UpdateQuantity", 6),
    DispMethod<&IDependencyGen1::UpdateQuantityWithConfigurations>(L"UpdateQuantityWithConfigurations", 7),
    DispMethod<&IDependencyGen1::UpdateLinkMask>(L"UpdateLinkMask", 8),
    DispMethod<&IDependencyGen1::UpdateLinkMaskWithConfigurations>(L"UpdateLinkMaskWithConfigurations", 9),
    DispMethod<&IDependencyGen1::MapToPDM>(L"MapToPDM", 10),
    DispMethod<&IDependencyGen1::DoesFileExists>(L"DoesFileExists", 11).Bool(1),
    DispMethod<&IDependencyGen1::AddCadLink>(L"AddCadLink", 12),
    DispMethod<&IDependencyGen1::DelCadLink>(L"DelCadLink", 13),
    DispMethod<&IDependencyGen1::UpdateFile>(L"UpdateFile", 14).Bool(7),
    DispMethod<&IDependencyGen1::GetObjectsCollection>(L"GetObjectsCollection", 15).NoRetval(),
    DispMethod<&IDependencyGen1::SetObjectAttribute>(L"SetObjectAttribute", 16),
    DispMethod<&IDependencyGen1::AddLinkContextual>(L"AddLinkContextual", 17),
    DispMethod<&IDependencyGen1::AddLinkExternalReference>(L"AddLinkExternalReference", 18),
    DispMethod<&IDependencyGen1::GetOpenFileCollection>(L"GetOpenFileCollection", 19).NoRetval(),
    DispMethod<&IDependencyGen1::SetFileObjectAttribute>(L"SetFileObjectAttribute", 20),
    DispMethod<&IDependencyGen1::GetReportForCheckIn>(L"GetReportForCheckIn", 21).NoRetval(),
    DispMethod<&IDependencyGen1::LinkItem2Doc>(L"LinkItem2Doc", 22).Bool(5),
    DispMethod<&IDependencyGen1::LinkItem2Item>(L"LinkItem2Item", 23).Bool(7),
    DispMethod<&IDependencyGen1::GetEditableFiles>(L"GetEditableFiles", 24).Bool(0).NoRetval(),
};
inline constexpr DispatchTable kDependencyGen1Table(IID_IDependencyGen1, kDependencyGen1Members);
inline const DispatchTable& DispatchTableFor(IDependencyGen1*) { return kDependencyGen1Table; }

// Index 0 is the file name and index 10 the out pointer, so neither is marked; only the seven
// flags between them carry Bool.
inline constexpr DispMember kLinkweaveCreatorMembers[] = {
    DispMethod<&ILinkweaveCreator::NewDependency>(L"NewDependency", 1).Bool(1).Bool(2).Bool(3).Bool(4).Bool(5).Bool(6).Bool(7),
    DispMethod<&ILinkweaveCreator::NewPdmDocHeader>(L"NewPdmDocHeader", 2),
    DispMethod<&ILinkweaveCreator::NewDependency1>(L"NewDependency1", 3).Bool(1).Bool(2).Bool(3).Bool(4).Bool(5).Bool(6).Bool(7),
};
inline constexpr DispatchTable kLinkweaveCreatorTable(IID_ILinkweaveCreator, kLinkweaveCreatorMembers);
inline const DispatchTable& DispatchTableFor(ILinkweaveCreator*) { return kLinkweaveCreatorTable; }

// Eight members with dispids 1 to 8; DeleteObject alone carries a Bool marker, and no method here
// has NoRetval.
inline constexpr DispMember kPdmObjectGenMembers[] = {
    DispPropGet<&IPdmObjectGen::get_XML>(L"XML", 1),
    DispMethod<&IPdmObjectGen::CreateObject>(L"CreateObject", 2),
    DispMethod<&IPdmObjectGen::UpdateObject>(L"UpdateObject", 3),
    DispMethod<&IPdmObjectGen::DeleteObject>(L"DeleteObject", 4).Bool(4),
    DispMethod<&IPdmObjectGen::CreateLink>(L"CreateLink", 5),
    DispMethod<&IPdmObjectGen::UpdateLink>(L"UpdateLink", 6),
    DispMethod<&IPdmObjectGen::DeleteLink>(L"DeleteLink", 7),
    DispMethod<&IPdmObjectGen::ClassifyItem>(L"ClassifyItem", 8),
};
inline constexpr DispatchTable kPdmObjectGenTable(IID_IPdmObjectGen, kPdmObjectGenMembers);
inline const DispatchTable& DispatchTableFor(IPdmObjectGen*) { return kPdmObjectGenTable; }

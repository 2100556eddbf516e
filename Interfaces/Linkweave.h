// The COM face of the generator library Linkweave: its interfaces, class ids, ProgIDs, error codes
// and the dispatch tables through which late-bound callers reach them.
#pragma once

#include <cstdint>

#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Variant.h"

// ---- Library, interface and class ids ----------------------------------------------------------

inline constexpr GUID LIBID_LINKWEAVELib = MakeGuid("{A331F171-BAA4-11D4-BEA8-00609720521E}");

inline constexpr IID IID_IDependencyGen = MakeGuid("{A331F182-BAA4-11D4-BEA8-00609720521E}");
inline constexpr IID IID_IDependencyGen1 = MakeGuid("{4D290274-1A02-42EF-84B1-E38DB3668587}");
inline constexpr IID IID_IPdmDocHeader = MakeGuid("{6F3A907E-9963-11D5-86BD-006008164A74}");
inline constexpr IID IID_ILinkweaveCreator = MakeGuid("{A331F180-BAA4-11D4-BEA8-00609720521E}");
inline constexpr IID IID_IPdmObjectGen = MakeGuid("{AA2E1318-FBD6-4FA4-AA7C-36F1A2FE0434}");
inline constexpr IID IID_IPdmTree = MakeGuid("{77C37995-6499-49F1-B319-0810C866C044}");
inline constexpr IID DIID__IPdmTreeEvents = MakeGuid("{7B2E71C3-7C16-4000-AFAA-77547FADAA50}");

inline constexpr CLSID CLSID_LinkweaveCreator = MakeGuid("{A331F181-BAA4-11D4-BEA8-00609720521E}");
inline constexpr CLSID CLSID_DependencyGen = MakeGuid("{A331F183-BAA4-11D4-BEA8-00609720521E}");
inline constexpr CLSID CLSID_pdmDocHeader = MakeGuid("{5168CA26-995F-11D5-86BD-006008164A74}");
inline constexpr CLSID CLSID_PdmObjectGen = MakeGuid("{E02E5373-CED5-420D-B2CD-92BB326F4661}");
inline constexpr CLSID CLSID_DependencyGen1 = MakeGuid("{47ED34AF-4535-48A8-8F6C-D814DD3F2B86}");
inline constexpr CLSID CLSID_PdmTree = MakeGuid("{E3E7E7C1-9A79-4735-9A4B-898F8E9420FD}");

// Version-independent ProgIDs; the versioned form adds ".1".
inline constexpr const wchar_t* kProgIdLinkweaveCreator = L"Linkweave.LinkweaveCreator";
inline constexpr const wchar_t* kProgIdDependencyGen = L"Linkweave.DependencyGen";
inline constexpr const wchar_t* kProgIdPdmDocHeader = L"Linkweave.PdmDocHeader";
inline constexpr const wchar_t* kProgIdPdmObjectGen = L"Linkweave.PdmObjectGen";
inline constexpr const wchar_t* kProgIdDependencyGen1 = L"Linkweave.DependencyGen1";
inline constexpr const wchar_t* kProgIdPdmTree = L"Linkweave.PdmTree";

// ---- Error codes -------------------------------------------------------------------------------

// A failing generator method returns 0x80040000 plus the code (facility interface, severity error).
typedef enum tagLINKWEAVE_ERROR_CODE {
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

constexpr HRESULT LinkweaveErrorHResult(LINKWEAVE_ERROR_CODE code) {
  return MAKE_HRESULT(1, FACILITY_ITF, static_cast<unsigned>(code));
}

// ---- Interfaces --------------------------------------------------------------------------------

// The generators' interfaces. Their members join as the generators are built.
struct IDependencyGen : IDispatch {
  static constexpr IID kIid = IID_IDependencyGen;

 protected:
  ~IDependencyGen() = default;
};

struct IDependencyGen1 : IDispatch {
  static constexpr IID kIid = IID_IDependencyGen1;

 protected:
  ~IDependencyGen1() = default;
};

// One PDM document header: keys, revisions and statuses of its document, item and dataset.
struct IPdmDocHeader : IDispatch {
  static constexpr IID kIid = IID_IPdmDocHeader;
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
  virtual HRESULT SetPdmDocHeader(BSTR pdmDocHeader) = 0;
  virtual HRESULT get_LockedDate(BSTR* pVal) = 0;
  virtual HRESULT put_LockedDate(BSTR newVal) = 0;
  virtual HRESULT get_LockedTime(BSTR* pVal) = 0;
  virtual HRESULT put_LockedTime(BSTR newVal) = 0;
  virtual HRESULT AreHeaderEqual(BSTR bstrPdmDocHeader1, BSTR bstrPdmDocHeader2, VARIANT_BOOL* pbHeaderAreEqual) = 0;
  virtual HRESULT Equal(BSTR bstrPdmDocHeader, VARIANT_BOOL* pbHeaderAreEqual) = 0;

 protected:
  ~IPdmDocHeader() = default;
};

// Hands out generators and header objects.
struct ILinkweaveCreator : IDispatch {
  static constexpr IID kIid = IID_ILinkweaveCreator;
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
  static constexpr IID kIid = IID_IPdmObjectGen;
  virtual HRESULT get_XML(BSTR* pVal) = 0;
  virtual HRESULT CreateObject(BSTR bstrObjectType, BSTR bstrKey, BSTR bstrRevision, VARIANT varAdditionalFields) = 0;
  virtual HRESULT UpdateObject(BSTR bstrObjectType, BSTR bstrKey, BSTR bstrRevision, VARIANT varAdditionalFields) = 0;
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
inline constexpr DispatchTable kPdmDocHeaderTable(IID_IPdmDocHeader, kPdmDocHeaderMembers);
inline const DispatchTable& DispatchTableFor(IPdmDocHeader*) { return kPdmDocHeaderTable; }

inline constexpr DispMember kLinkweaveCreatorMembers[] = {
    DispMethod<&ILinkweaveCreator::NewDependency>(L"NewDependency", 1).Bool(1).Bool(2).Bool(3).Bool(4).Bool(5).Bool(6).Bool(7),
    DispMethod<&ILinkweaveCreator::NewPdmDocHeader>(L"NewPdmDocHeader", 2),
    DispMethod<&ILinkweaveCreator::NewDependency1>(L"NewDependency1", 3).Bool(1).Bool(2).Bool(3).Bool(4).Bool(5).Bool(6).Bool(7),
};
inline constexpr DispatchTable kLinkweaveCreatorTable(IID_ILinkweaveCreator, kLinkweaveCreatorMembers);
inline const DispatchTable& DispatchTableFor(ILinkweaveCreator*) { return kLinkweaveCreatorTable; }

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

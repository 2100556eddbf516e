// The COM face of the Office add-in library Lanternplug: the class ids of its five application
// designers (called late-bound, by member name), and its public core classes CPdmDocHeader
// (_CPdmDocHeader), clsLinkToObject, clsDefultsWrapper, clsManualId and clsPrefrences
// (_clsPrefrences) with their dispatch tables.
#pragma once

#include "Interfaces/Registration.h"
#include "Platform/Com/DispatchTable.h"
#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Variant.h"

// Type library id; the two ProgIDs declared below share its VixOfficeAddin prefix.
inline constexpr GUID LIBID_VixOfficeAddin = MakeGuid("{88A8B0C7-A1D1-4DF2-8C14-7AB566B57B44}");

// ---- The designers --------------------------------------------------------------------------------
inline constexpr CLSID CLSID_dsrWord = MakeGuid("{9B98A3FA-0B10-4E90-A3EC-8EDF7C3642B1}");
// Each designer gets only a class id and the id of its default interface, with no struct or
// dispatch table declared for any of the five here, so nothing in this file checks a call made to
// them.
inline constexpr IID IID__dsrWord = MakeGuid("{B680921C-EC74-4ACC-95F1-B653486854E9}");
inline constexpr CLSID CLSID_dsrExcel = MakeGuid("{11AA7C32-2CB6-4291-A770-080DAC5B7E52}");
inline constexpr IID IID__dsrExcel = MakeGuid("{C84916DE-CE51-4832-AD11-DCB3A0628496}");
inline constexpr CLSID CLSID_dsrPowerPoint = MakeGuid("{F5499B08-A797-4353-9D0C-9867A53CE109}");
inline constexpr IID IID__dsrPowerPoint = MakeGuid("{C6995097-CB96-4086-8590-E5151C97BF44}");
inline constexpr CLSID CLSID_dsrProject = MakeGuid("{DFB578E6-C4F1-42A2-8C05-E6BCCF0DF699}");
inline constexpr IID IID__dsrProject = MakeGuid("{B52E1297-88F5-4891-A468-330312CDFF5F}");
inline constexpr CLSID CLSID_dsrOutlook = MakeGuid("{B8B44039-22D1-49E0-B9AC-1524A33AFC80}");
inline constexpr IID IID__dsrOutlook = MakeGuid("{341D3BFD-CC31-40DD-9AC0-D90FEB106DF5}");

// ---- CPdmDocHeader --------------------------------------------------------------------------------
inline constexpr CLSID CLSID_CPdmDocHeader = MakeGuid("{EB74D6C5-E5C0-42D5-A02F-24610BF785E0}");
inline constexpr const wchar_t* kProgIdCPdmDocHeader = L"VixOfficeAddin.CPdmDocHeader";

// Default interface of CPdmDocHeader, with its own IID and vtable separate from Linkweave's
// IPdmDocHeader despite the similar name. The order of the pure virtuals is the binary layout
// compiled callers bind to, so members may only be appended.
struct _CPdmDocHeader : IDispatch {
  static constexpr IID kIid = MakeGuid("{458CA7AA-0C68-4C0B-A8C7-7FF0AEAC3484}");
  // The lists and the optional flags, root path and status, by reference.
  virtual HRESULT WritePdmDocHeaderToDoc(VARIANT* ArrRegFiles, VARIANT* arrPdmDocHeader, VARIANT* bCloseFile,
                                         VARIANT* bUpdateLink, VARIANT* strRootFileFullPath, VARIANT* strReturn) = 0;
  // Takes no arguments, while its Reset counterpart is handed the Excel application object as an
  // in/out VARIANT.
  virtual HRESULT SetAtoumaticUpdateLinks() = 0;
  virtual HRESULT ResetAtoumaticUpdateLinks(VARIANT* objExcelApplication) = 0;

 protected:
  // Protected and non-virtual, so code holding an interface pointer cannot delete through it and
  // lifetime stays with IUnknown reference counting; the same holds for every interface in this
  // file.
  ~_CPdmDocHeader() = default;
};

// Dispids run from 0x60030000 in declaration order. All six parameters of WritePdmDocHeaderToDoc
// are marked InOut and indices 2 through 5 Optional, so a call may supply only the two arrays.
inline constexpr DispMember kCPdmDocHeaderMembers[] = {
    DispMethod<&_CPdmDocHeader::WritePdmDocHeaderToDoc>(L"WritePdmDocHeaderToDoc", 0x60030000)
        .InOut(0).InOut(1).InOut(2).InOut(3).InOut(4).InOut(5).Optional(2).Optional(3).Optional(4).Optional(5),
    DispMethod<&_CPdmDocHeader::SetAtoumaticUpdateLinks>(L"SetAtoumaticUpdateLinks", 0x60030001),
    DispMethod<&_CPdmDocHeader::ResetAtoumaticUpdateLinks>(L"ResetAtoumaticUpdateLinks", 0x60030002).InOut(0),
};
inline constexpr DispatchTable kCPdmDocHeaderTable(_CPdmDocHeader::kIid, kCPdmDocHeaderMembers);
// Chosen by overload resolution on the pointer type, so a typed null pointer is enough to select
// this table; each interface in this file has one such overload.
inline const DispatchTable& DispatchTableFor(_CPdmDocHeader*) { return kCPdmDocHeaderTable; }

// ---- clsLinkToObject and clsDefultsWrapper: public classes whose default interfaces have no
// members (their operations are the library's own) --------------------------------------------------
inline constexpr CLSID CLSID_clsLinkToObject = MakeGuid("{F94806A3-AF16-41AF-AA79-46B2F431BC31}");
struct _clsLinkToObject : IDispatch {
  static constexpr IID kIid = MakeGuid("{AAA8237A-A69B-4740-B6D2-8D1A17A1E315}");

 protected:
  ~_clsLinkToObject() = default;
};
// Built from an empty span, so the table carries only the interface id and lists no members.
inline constexpr DispatchTable kClsLinkToObjectTable(_clsLinkToObject::kIid, std::span<const DispMember>{});
inline const DispatchTable& DispatchTableFor(_clsLinkToObject*) { return kClsLinkToObjectTable; }

inline constexpr CLSID CLSID_clsDefultsWrapper = MakeGuid("{4E2978BA-4056-46B9-A9F7-E31B00A5E772}");
struct _clsDefultsWrapper : IDispatch {
  static constexpr IID kIid = MakeGuid("{2C7D45E1-8B3A-4F60-9D21-5E4A7C0B93F8}");

 protected:
  ~_clsDefultsWrapper() = default;
};
inline constexpr DispatchTable kClsDefultsWrapperTable(_clsDefultsWrapper::kIid, std::span<const DispMember>{});
inline const DispatchTable& DispatchTableFor(_clsDefultsWrapper*) { return kClsDefultsWrapperTable; }

// ---- clsManualId: a public class whose default interface has no members (the registration hands
// the values over inside the library) ------------------------------------------------------------------
inline constexpr CLSID CLSID_clsManualId = MakeGuid("{87FE32A5-7D52-4D14-82D9-D0ACF35CB940}");
struct _clsManualId : IDispatch {
  static constexpr IID kIid = MakeGuid("{E96162FD-545B-494C-A79D-598E4962DF5E}");

 protected:
  ~_clsManualId() = default;
};
// Same empty-table pattern as clsLinkToObject and clsDefultsWrapper.
inline constexpr DispatchTable kClsManualIdTable(_clsManualId::kIid, std::span<const DispMember>{});
inline const DispatchTable& DispatchTableFor(_clsManualId*) { return kClsManualIdTable; }

// ---- clsPrefrences --------------------------------------------------------------------------------
inline constexpr CLSID CLSID_clsPrefrences = MakeGuid("{8362972B-C660-4B93-A79B-0855AC9B642C}");
// Only CPdmDocHeader and clsPrefrences have ProgIDs declared here.
inline constexpr const wchar_t* kProgIdClsPrefrences = L"VixOfficeAddin.clsPrefrences";

struct _clsPrefrences : IDispatch {
  static constexpr IID kIid = MakeGuid("{866F1D2F-004F-4C6F-B046-123BD29B9257}");
  // Takes no arguments and returns only the HRESULT.
  virtual HRESULT show() = 0;

 protected:
  ~_clsPrefrences() = default;
};

// Reuses dispid 0x60030000, which also names WritePdmDocHeaderToDoc; the two do not clash because
// each table is built with its own interface id.
inline constexpr DispMember kClsPrefrencesMembers[] = {
    DispMethod<&_clsPrefrences::show>(L"show", 0x60030000),
};
inline constexpr DispatchTable kClsPrefrencesTable(_clsPrefrences::kIid, kClsPrefrencesMembers);
inline const DispatchTable& DispatchTableFor(_clsPrefrences*) { return kClsPrefrencesTable; }

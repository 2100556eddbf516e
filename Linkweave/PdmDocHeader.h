// The document header object: the COM face of one CDocHdr record. A null out-pointer is answered
// with E_POINTER.
#pragma once

#include <memory>

#include "Interfaces/Linkweave.h"
#include "Linkweave/DocHdr/DocHdr.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"

// Each property getter and putter forwards to Get or Put with the matching CDocHdr member, so
// every property behaves the same on null, memory failure and text that XML cannot carry.
class CPdmDocHeader : public ComObject<DispatchImpl<IPdmDocHeader>, SupportErrorInfoImpl<IPdmDocHeader>> {
 public:
  // Holds an empty record until the first SetPdmDocHeader.
  CPdmDocHeader() : header_(std::make_unique<CDocHdr>()) {}

  // Gives C++ callers read access to the held record. The reference no longer refers to the held
  // record after SetPdmDocHeader or AreHeaderEqual replaces it.
  const CDocHdr& Header() const { return *header_; }

  HRESULT GetPdmDocHeader(BSTR* pPdmDocHeader) override;
  HRESULT get_DocId(BSTR* pVal) override { return Get(&CDocHdr::GetDocId, pVal); }
  HRESULT put_DocId(BSTR newVal) override { return Put(&CDocHdr::SetDocId, newVal); }
  HRESULT get_DocRevision(BSTR* pVal) override { return Get(&CDocHdr::GetDocRevision, pVal); }
  HRESULT put_DocRevision(BSTR newVal) override { return Put(&CDocHdr::SetDocRevision, newVal); }
  HRESULT get_DocStatus(BSTR* pVal) override { return Get(&CDocHdr::GetDocStatus, pVal); }
  HRESULT put_DocStatus(BSTR newVal) override { return Put(&CDocHdr::SetDocStatus, newVal); }
  HRESULT get_ItemId(BSTR* pVal) override { return Get(&CDocHdr::GetItemId, pVal); }
  HRESULT put_ItemId(BSTR newVal) override { return Put(&CDocHdr::SetItemId, newVal); }
  HRESULT get_ItemRevision(BSTR* pVal) override { return Get(&CDocHdr::GetItemRevision, pVal); }
  HRESULT put_ItemRevision(BSTR newVal) override { return Put(&CDocHdr::SetItemRevision, newVal); }
  HRESULT get_ItemStatus(BSTR* pVal) override { return Get(&CDocHdr::GetItemStatus, pVal); }
  HRESULT put_ItemStatus(BSTR newVal) override { return Put(&CDocHdr::SetItemStatus, newVal); }
  HRESULT get_DatasetId(BSTR* pVal) override { return Get(&CDocHdr::GetDatasetId, pVal); }
  HRESULT put_DatasetId(BSTR newVal) override { return Put(&CDocHdr::SetDatasetId, newVal); }
  HRESULT get_DatasetRevision(BSTR* pVal) override { return Get(&CDocHdr::GetDatasetRevision, pVal); }
  HRESULT put_DatasetRevision(BSTR newVal) override { return Put(&CDocHdr::SetDatasetRevision, newVal); }
  HRESULT get_DocAuthor(BSTR* pVal) override { return Get(&CDocHdr::GetDocAuthor, pVal); }
  HRESULT put_DocAuthor(BSTR newVal) override { return Put(&CDocHdr::SetDocAuthor, newVal); }
  HRESULT get_DatasetName(BSTR* pVal) override { return Get(&CDocHdr::GetDatasetName, pVal); }
  HRESULT put_DatasetName(BSTR newVal) override { return Put(&CDocHdr::SetDatasetName, newVal); }
  HRESULT get_FileEditable(BSTR* pVal) override { return Get(&CDocHdr::GetFileEditable, pVal); }
  HRESULT put_FileEditable(BSTR newVal) override { return Put(&CDocHdr::SetFileEditable, newVal); }
  // Replaces the whole record, including the fields the new text leaves out.
  HRESULT SetPdmDocHeader(BSTR pdmDocHeader) override;
  HRESULT get_LockedDate(BSTR* pVal) override { return Get(&CDocHdr::GetLockedDate, pVal); }
  HRESULT put_LockedDate(BSTR newVal) override { return Put(&CDocHdr::SetLockedDate, newVal); }
  HRESULT get_LockedTime(BSTR* pVal) override { return Get(&CDocHdr::GetLockedTime, pVal); }
  HRESULT put_LockedTime(BSTR newVal) override { return Put(&CDocHdr::SetLockedTime, newVal); }
  // Leaves the first text's record held after the call.
  HRESULT AreHeaderEqual(BSTR bstrPdmDocHeader1, BSTR bstrPdmDocHeader2, VARIANT_BOOL* pbHeaderAreEqual) override;
  // Compares the document, item and dataset keys and revisions only. Statuses, author, dataset
  // name, the editable flag and the lock stamp are ignored.
  HRESULT Equal(BSTR bstrPdmDocHeader, VARIANT_BOOL* pbHeaderAreEqual) override;

 private:
  // The returned BSTR belongs to the caller.
  HRESULT Get(std::wstring (CDocHdr::*getter)() const, BSTR* out);
  // Refuses a value holding a character that XML cannot carry with E_INVALIDARG and error info,
  // and then leaves the field unchanged.
  HRESULT Put(void (CDocHdr::*setter)(std::wstring), BSTR value);

  // Never null: the constructor makes an empty record, and SetPdmDocHeader replaces it only with a
  // complete one.
  std::unique_ptr<CDocHdr> header_;
};

// The hub's holder of one header object of the dependency generator: turns a PdmDocHeader XML text
// into properties and back. Every part of the hub that reads or writes a header text goes through
// it.
#pragma once

#include <string>

#include "Interfaces/Linkweave.h"
#include "Platform/OleAuto/OleAuto.h"

namespace hubrelay {

class CPdmDocHeaderRef {
 public:
  // Creates "Linkweave.LinkweaveCreator" by its class id and asks it for a header object loaded
  // with the text (null or empty: an empty header). A failing creation, a failing creator or a
  // text the generator cannot load raises _com_error with the failure's code; no null creator or
  // header object is ever used.
  explicit CPdmDocHeaderRef(const wchar_t* header = nullptr);
  explicit CPdmDocHeaderRef(const std::wstring& header) : CPdmDocHeaderRef(header.c_str()) {}
  virtual ~CPdmDocHeaderRef();
  CPdmDocHeaderRef(const CPdmDocHeaderRef&) = delete;
  CPdmDocHeaderRef& operator=(const CPdmDocHeaderRef&) = delete;

  // Each getter returns a new string (empty when the property is null); a failing call raises.
  std::wstring GetPdmDocHeader();
  std::wstring GetDocId();
  std::wstring GetDocRevision();
  std::wstring GetDocStatus();
  std::wstring GetDocAuthor();
  std::wstring GetItemId();
  std::wstring GetItemRevision();
  std::wstring GetItemStatus();
  std::wstring GetDatasetId();
  std::wstring GetDatasetRevision();
  std::wstring GetDatasetName();
  std::wstring GetFileEditable();

  void SetDocId(const std::wstring& value);
  void SetDocRevision(const std::wstring& value);
  void SetDocStatus(const std::wstring& value);
  void SetDocAuthor(const std::wstring& value);
  void SetItemId(const std::wstring& value);
  void SetItemRevision(const std::wstring& value);
  void SetItemStatus(const std::wstring& value);
  void SetDatasetId(const std::wstring& value);
  void SetDatasetRevision(const std::wstring& value);
  void SetDatasetName(const std::wstring& value);
  void SetFileEditable(const std::wstring& value);
  // Loads a whole new header text into the object (raises when it cannot be loaded).
  void SetPdmDocHeader(const std::wstring& header);

 private:
  IPdmDocHeader* Header();
  std::wstring Get(HRESULT (IPdmDocHeader::*getter)(BSTR*));
  void Put(HRESULT (IPdmDocHeader::*setter)(BSTR), const std::wstring& value);

  ComPtr<IPdmDocHeader> m_spPdmDocHdr;
};

}  // namespace hubrelay

// The document header text: SetPdmDocHeader with the input's header text, then GetPdmDocHeader,
// whose text must load back to the same fields (a group without its key is not written, so its
// other fields read back empty) and write the same text again. The input may go on, after a line
// "\x1F", with values for the thirteen fields, one per line: each that the object takes must come
// back through the header text unchanged but for the white space around it (a field's value is
// read so).
#include <string>
#include <vector>

#include "Linkweave/PdmDocHeader.h"
#include "Platform/OleAuto/OleAuto.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Getter = HRESULT (CPdmDocHeader::*)(BSTR*);
using Putter = HRESULT (CPdmDocHeader::*)(BSTR);
struct Field {
  const wchar_t* name;
  Getter get;
  Putter put;
};
const Field kFields[] = {
    {L"DocId", &CPdmDocHeader::get_DocId, &CPdmDocHeader::put_DocId},
    {L"DocRevision", &CPdmDocHeader::get_DocRevision, &CPdmDocHeader::put_DocRevision},
    {L"DocStatus", &CPdmDocHeader::get_DocStatus, &CPdmDocHeader::put_DocStatus},
    {L"DocAuthor", &CPdmDocHeader::get_DocAuthor, &CPdmDocHeader::put_DocAuthor},
    {L"ItemId", &CPdmDocHeader::get_ItemId, &CPdmDocHeader::put_ItemId},
    {L"ItemRevision", &CPdmDocHeader::get_ItemRevision, &CPdmDocHeader::put_ItemRevision},
    {L"ItemStatus", &CPdmDocHeader::get_ItemStatus, &CPdmDocHeader::put_ItemStatus},
    {L"DatasetId", &CPdmDocHeader::get_DatasetId, &CPdmDocHeader::put_DatasetId},
    {L"DatasetRevision", &CPdmDocHeader::get_DatasetRevision, &CPdmDocHeader::put_DatasetRevision},
    {L"DatasetName", &CPdmDocHeader::get_DatasetName, &CPdmDocHeader::put_DatasetName},
    {L"FileEditable", &CPdmDocHeader::get_FileEditable, &CPdmDocHeader::put_FileEditable},
    {L"LockedDate", &CPdmDocHeader::get_LockedDate, &CPdmDocHeader::put_LockedDate},
    {L"LockedTime", &CPdmDocHeader::get_LockedTime, &CPdmDocHeader::put_LockedTime},
};

std::wstring Get(CPdmDocHeader* header, Getter get) {
  BSTR value = nullptr;
  fuzz::Check((header->*get)(&value) == S_OK, "a property reads");
  std::wstring text(value ? value : L"", SysStringLen(value));
  SysFreeString(value);
  return text;
}

std::wstring HeaderText(CPdmDocHeader* header) { return Get(header, &CPdmDocHeader::GetPdmDocHeader); }

void Set(CPdmDocHeader* header, const std::wstring& text) {
  BSTR raw = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  fuzz::Check(header->SetPdmDocHeader(raw) == S_OK, "SetPdmDocHeader takes any text");
  SysFreeString(raw);
}

std::wstring Trimmed(std::wstring s) {
  const wchar_t* space = L" \t\r\n";
  const std::size_t first = s.find_first_not_of(space);
  if (first == std::wstring::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The fields as the written text must give them back: a field's value is read without the white
// space around it, and a group whose key is empty is not written.
CDocHdr Written(CDocHdr h) {
  const bool doc = !h.GetDocId().empty(), item = !h.GetItemId().empty(), dataset = !h.GetDatasetId().empty();
  h.SetDocId(Trimmed(h.GetDocId()));
  h.SetDocRevision(Trimmed(h.GetDocRevision()));
  h.SetDocStatus(Trimmed(h.GetDocStatus()));
  h.SetDocAuthor(Trimmed(h.GetDocAuthor()));
  h.SetItemId(Trimmed(h.GetItemId()));
  h.SetItemRevision(Trimmed(h.GetItemRevision()));
  h.SetItemStatus(Trimmed(h.GetItemStatus()));
  h.SetDatasetId(Trimmed(h.GetDatasetId()));
  h.SetDatasetRevision(Trimmed(h.GetDatasetRevision()));
  h.SetDatasetName(Trimmed(h.GetDatasetName()));
  h.SetFileEditable(Trimmed(h.GetFileEditable()));
  h.SetLockedDate(Trimmed(h.GetLockedDate()));
  h.SetLockedTime(Trimmed(h.GetLockedTime()));
  if (!doc) {
    h.SetDocRevision(L"");
    h.SetDocStatus(L"");
    h.SetDocAuthor(L"");
  }
  if (!item) {
    h.SetItemRevision(L"");
    h.SetItemStatus(L"");
  }
  if (!dataset) {
    h.SetDatasetRevision(L"");
    h.SetDatasetName(L"");
  }
  return h;
}

void CheckRoundTrip(CPdmDocHeader* header) {
  const std::wstring text = HeaderText(header);
  ComPtr<CPdmDocHeader> again = CreateInstance<CPdmDocHeader>();
  Set(again.get(), text);
  fuzz::Check(again->Header() == Written(header->Header()), "the header text reads back to the same fields", text);
  fuzz::Check(HeaderText(again.get()) == text, "the header text read back writes the same text", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::AnswerEveryModal();
  std::wstring headerText, values;
  fuzz::Split(fuzz::Text(data, size), L"\n\x1F\n", &headerText, &values);

  ComPtr<CPdmDocHeader> header = CreateInstance<CPdmDocHeader>();
  Set(header.get(), headerText);
  CheckRoundTrip(header.get());

  if (values.empty()) return 0;
  std::size_t start = 0;
  for (const Field& field : kFields) {
    if (start > values.size()) break;
    std::size_t end = values.find(L'\n', start);
    if (end == std::wstring::npos) end = values.size();
    const std::wstring value = values.substr(start, end - start);
    start = end + 1;
    BSTR raw = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    const HRESULT hr = (header.get()->*field.put)(raw);
    SysFreeString(raw);
    if (FAILED(hr)) continue;  // a character XML cannot carry
    fuzz::Check(Get(header.get(), field.get) == value, "a property keeps its value", field.name);
  }
  // Each value taken comes back through the header text (a group's fields only with its key).
  const CDocHdr held = header->Header();
  ComPtr<CPdmDocHeader> again = CreateInstance<CPdmDocHeader>();
  Set(again.get(), HeaderText(header.get()));
  fuzz::Check(again->Header() == Written(held), "set values come back unchanged through the header text",
              HeaderText(header.get()));
  return 0;
}

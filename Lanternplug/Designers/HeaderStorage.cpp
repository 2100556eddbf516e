#include "Lanternplug/Designers/HeaderStorage.h"

#include "Lanternplug/Designers/Designer.h"

#include "Lanternplug/Core/Late.h"
#include "Platform/Com/ErrorSupport.h"

namespace designers {

namespace late = officecore::late;

namespace {

constexpr wchar_t kHeaderVariableName[] = L"PdmDocHeader";

// Deletes every custom property whose name contains the header's name, walking from the end so
// that a deletion does not move a property not yet seen.
void DeletePieces(IDispatch* doc) {
  ComPtr<IDispatch> props = late::GetObject(doc, L"CustomDocumentProperties");
  for (long i = late::Long(late::Get(props.get(), L"Count")); i >= 1; --i) {
    ComPtr<IDispatch> p = late::GetObject(props.get(), L"Item", {_variant_t(i)});
    if (late::Text(late::Get(p.get(), L"Name")).find(kHeaderVariableName) != std::wstring::npos) late::Call(p.get(), L"Delete");
  }
}

}  // namespace

_variant_t GetWordHeader(IDispatch* doc) {
  if (!doc) return _variant_t();
  try {
    ComPtr<IDispatch> var = late::GetObject(late::GetObject(doc, L"Variables").get(), L"Item", {_variant_t(kHeaderVariableName)});
    return late::Get(var.get(), L"Value");
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
    return _variant_t();
  }
}

void SetWordHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret) {
  ret.clear();
  try {
    ComPtr<IDispatch> vars = late::GetObject(doc, L"Variables");
    const long count = late::Long(late::Get(vars.get(), L"Count"));
    for (long i = 1; i <= count; ++i) {
      ComPtr<IDispatch> v = late::GetObject(vars.get(), L"Item", {_variant_t(i)});
      if (late::Text(late::Get(v.get(), L"Name")) == kHeaderVariableName) {
        late::Put(v.get(), L"Value", _variant_t(header.c_str()));
        ret = L"OK";
        return;
      }
    }
    late::Call(vars.get(), L"Add", {_variant_t(kHeaderVariableName), _variant_t(header.c_str())});
    ret = L"OK";
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
  }
}

void RemoveWordHeader(IDispatch* doc) {
  try {
    ComPtr<IDispatch> vars = late::GetObject(doc, L"Variables");
    const long count = late::Long(late::Get(vars.get(), L"Count"));
    for (long i = 1; i <= count; ++i) {
      ComPtr<IDispatch> v = late::GetObject(vars.get(), L"Item", {_variant_t(i)});
      if (late::Text(late::Get(v.get(), L"Name")) == kHeaderVariableName) {
        late::Call(v.get(), L"Delete");
        return;
      }
    }
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
  }
}

std::wstring GetPiecesHeader(IDispatch* doc) {
  std::wstring out;
  if (!doc) return out;
  try {
    ComPtr<IDispatch> props = late::GetObject(doc, L"CustomDocumentProperties");
    const long count = late::Long(late::Get(props.get(), L"Count"));
    for (long i = 1; i <= count; ++i) {
      ComPtr<IDispatch> p = late::GetObject(props.get(), L"Item", {_variant_t(i)});
      if (late::Text(late::Get(p.get(), L"Name")).find(kHeaderVariableName) != std::wstring::npos)
        out += late::Text(late::Get(p.get(), L"Value"));
    }
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
  }
  return out;
}

void SetPiecesHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret) {
  ret.clear();
  if (header.size() > kMaxPiecesHeader) return;  // refused: the old pieces stay
  try {
    if (!doc) late::Raise(E_POINTER, L"Object variable not set (document)");
    DeletePieces(doc);
    ComPtr<IDispatch> props = late::GetObject(doc, L"CustomDocumentProperties");
    const std::size_t pieces = (header.size() + kPieceLength - 1) / kPieceLength;
    for (std::size_t i = 0; i < pieces; ++i) {
      const std::wstring name = std::wstring(kHeaderVariableName) + L"_" + std::to_wstring(i + 1);
      const std::wstring piece = header.substr(i * kPieceLength, kPieceLength);
      late::Call(props.get(), L"Add", {_variant_t(name.c_str()), _variant_t(false), _variant_t(4L), _variant_t(piece.c_str())});
    }
    ret = L"OK";
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
  }
}

void RemovePiecesHeader(IDispatch* doc) {
  try {
    if (doc) DeletePieces(doc);
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
  }
}

// The accessors write the entry and exit lines of the members they are, however the member is
// reached (by name, or by a command that reads, writes or removes the header).
_variant_t PiecesHeaderDesigner::GetPdmDocHeader(IDispatch* doc) { return _variant_t(ReadHeader(doc).c_str()); }
void PiecesHeaderDesigner::StoreHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret) {
  LogIn(L"SetPdmDocHeader");
  SetPiecesHeader(doc, header, ret);
  LogOut(L"SetPdmDocHeader");
}
std::wstring PiecesHeaderDesigner::ReadHeader(IDispatch* doc) {
  LogIn(L"GetPdmDocHeader");
  std::wstring header = GetPiecesHeader(doc);
  LogOut(L"GetPdmDocHeader");
  return header;
}
void PiecesHeaderDesigner::DeleteHeader(IDispatch* doc) {
  LogIn(L"RemovePdmDocHeader");
  RemovePiecesHeader(doc);
  LogOut(L"RemovePdmDocHeader");
}

}  // namespace designers

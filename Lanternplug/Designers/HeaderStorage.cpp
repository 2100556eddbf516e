#include "Lanternplug/Designers/HeaderStorage.h"

#include <unordered_set>
#include <vector>

#include "Lanternplug/Designers/Designer.h"

#include "Lanternplug/Core/Late.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/OleAuto/Strings.h"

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

// A header piece as the document held it: enough to add it again as it was.
struct Piece {
  std::wstring name;
  long type = 4;  // msoPropertyTypeString
  _variant_t value;
  std::wstring linkSource;  // empty when not linked to content
};

// The pieces (every custom property whose name contains the header's name), in the collection's
// order.
std::vector<Piece> ReadPieces(IDispatch* props) {
  std::vector<Piece> out;
  const long count = late::Long(late::Get(props, L"Count"));
  for (long i = 1; i <= count; ++i) {
    ComPtr<IDispatch> p = late::GetObject(props, L"Item", {_variant_t(i)});
    Piece piece;
    piece.name = late::Text(late::Get(p.get(), L"Name"));
    if (piece.name.find(kHeaderVariableName) == std::wstring::npos) continue;
    piece.type = late::Long(late::Get(p.get(), L"Type"));
    piece.value = late::Get(p.get(), L"Value");
    if (late::Bool(late::Get(p.get(), L"LinkToContent"))) piece.linkSource = late::Text(late::Get(p.get(), L"LinkSource"));
    out.push_back(std::move(piece));
  }
  return out;
}

// Whether a property that is not a piece has the name of one of the first `pieces` pieces in other
// letters ("pdmdocheader_2"): the document takes no second property of that name, so the write
// could not add that piece, and the pieces it had deleted might not all go back (a document read
// from a file can hold both names). Every property's name, in capitals, goes into *names.
bool PieceNameTaken(IDispatch* props, std::size_t pieces, std::unordered_set<std::wstring>* names) {
  const std::wstring prefix = ToUpper(std::wstring(kHeaderVariableName) + L"_");
  bool taken = false;
  const long count = late::Long(late::Get(props, L"Count"));
  for (long i = 1; i <= count; ++i) {
    ComPtr<IDispatch> p = late::GetObject(props, L"Item", {_variant_t(i)});
    const std::wstring name = late::Text(late::Get(p.get(), L"Name"));
    const std::wstring upper = ToUpper(name);
    names->insert(upper);
    if (name.find(kHeaderVariableName) != std::wstring::npos) continue;  // a piece: deleted first
    if (upper.size() <= prefix.size() || upper.compare(0, prefix.size(), prefix) != 0) continue;
    const std::wstring number = upper.substr(prefix.size());
    for (std::size_t n = 1; n <= pieces && !taken; ++n)
      if (number == std::to_wstring(n)) taken = true;
  }
  return taken;
}

// Offers each piece of the header to the document under a scratch name that no property has (and
// that names no piece), taking it away again: false, with nothing left behind, when the document
// refuses one (a character it cannot store). The old pieces, once deleted, might not all be taken
// back (a document read from a file can hold what the document takes no more), so a header the
// document would refuse is refused before anything is deleted.
bool DocumentTakesPieces(IDispatch* props, const std::wstring& header, std::size_t pieces,
                         const std::unordered_set<std::wstring>& names) {
  std::wstring scratch = L"~PdmHeaderTrial";
  for (int n = 1; names.count(ToUpper(scratch)) != 0; ++n) scratch = L"~PdmHeaderTrial" + std::to_wstring(n);
  for (std::size_t i = 0; i < pieces; ++i) {
    const std::wstring piece = header.substr(i * kPieceLength, kPieceLength);
    ComPtr<IDispatch> added;
    try {
      added = late::Object(late::Call(props, L"Add", {_variant_t(scratch.c_str()), _variant_t(false), _variant_t(4L),
                                                      _variant_t(piece.c_str())}));
    } catch (const _com_error&) {
      SetErrorInfo(0, nullptr);
      return false;
    }
    late::Call(added.get(), L"Delete");
  }
  return true;
}

// Puts the pieces read before a write back in their order, in place of what the failed write left;
// each step's failure is skipped.
void RestorePieces(IDispatch* doc, const std::vector<Piece>& pieces) {
  Step([&] { DeletePieces(doc); });
  ComPtr<IDispatch> props;
  if (!Step([&] { props = late::GetObject(doc, L"CustomDocumentProperties"); })) return;
  for (const Piece& p : pieces) {
    Step([&] {
      const bool linked = !p.linkSource.empty();
      late::Call(props.get(), L"Add",
                 {_variant_t(p.name.c_str()), _variant_t(linked), _variant_t(p.type), p.value,
                  linked ? _variant_t(p.linkSource.c_str()) : late::Missing()});
    });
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
  if (!doc) return;
  // The header the document held: a write that fails part-way puts it back, so that no half of
  // the new header (nor a mix of old and new pieces) is left in the document.
  std::vector<Piece> before;
  const std::size_t pieces = (header.size() + kPieceLength - 1) / kPieceLength;
  try {
    ComPtr<IDispatch> props = late::GetObject(doc, L"CustomDocumentProperties");
    // A piece's name held by another property, or a piece the document does not take, is refused
    // before anything is deleted.
    std::unordered_set<std::wstring> names;
    if (PieceNameTaken(props.get(), pieces, &names)) return;
    if (!DocumentTakesPieces(props.get(), header, pieces, names)) return;
    before = ReadPieces(props.get());
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
    return;  // the pieces cannot be read, so nothing is touched
  }
  try {
    DeletePieces(doc);
    ComPtr<IDispatch> props = late::GetObject(doc, L"CustomDocumentProperties");
    for (std::size_t i = 0; i < pieces; ++i) {
      const std::wstring name = std::wstring(kHeaderVariableName) + L"_" + std::to_wstring(i + 1);
      const std::wstring piece = header.substr(i * kPieceLength, kPieceLength);
      late::Call(props.get(), L"Add", {_variant_t(name.c_str()), _variant_t(false), _variant_t(4L), _variant_t(piece.c_str())});
    }
    ret = L"OK";
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
    RestorePieces(doc, before);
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

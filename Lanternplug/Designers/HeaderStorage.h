// Where an Office document keeps its PDM document header, read and written late-bound on the
// document object the application hands out:
//
// - Word: the document variable "PdmDocHeader" holds the whole text.
// - Excel, PowerPoint and Project: text custom document properties "PdmDocHeader_1",
//   "PdmDocHeader_2", ..., each holding the next 255 characters, added in that order (the package
//   keeps that order), not linked to content. Reading joins, in the collection's order, every
//   custom property whose name contains "PdmDocHeader" (letter case counts): the Office host's
//   scanners read them so too.
//
// The readers never fail (a missing document or property reads as empty). The writers report
// "OK" or "" in `ret` and never raise; none of them saves the document.
#pragma once

#include <string>

#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Wrappers.h"

namespace designers {

// The longest header the pieces take (their count is kept in a 16-bit number).
constexpr std::size_t kMaxPiecesHeader = 32767;
constexpr std::size_t kPieceLength = 255;

// The variable's value (VT_BSTR), or an empty variant when there is no document or variable.
_variant_t GetWordHeader(IDispatch* doc);
// Sets the first variable named exactly "PdmDocHeader", else adds one.
void SetWordHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret);
// Deletes the first variable named exactly "PdmDocHeader".
void RemoveWordHeader(IDispatch* doc);

std::wstring GetPiecesHeader(IDispatch* doc);
// Deletes every piece, then adds the new ones. A header longer than kMaxPiecesHeader, one of whose
// pieces' names another property holds in other letters ("pdmdocheader_2"), and one with a piece
// the document does not take (each is offered under a scratch name first) are refused before
// anything is deleted; a write that fails part-way all the same ("" in `ret`) puts the pieces the
// document held before back in their order.
void SetPiecesHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret);
void RemovePiecesHeader(IDispatch* doc);

}  // namespace designers

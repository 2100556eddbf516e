// The about box's common module: the run-time error its procedures raise and report, and the
// error box.
#pragma once

#include <string>

#include "Platform/OleAuto/HResult.h"

namespace creditpane {

// The library's title, shown in its boxes.
inline constexpr const wchar_t* kLibraryTitle = L"Creditpane";

// A run-time error: its number (a runtime error number such as 53, or a COM error code) and its
// description.
struct VbError {
  long number = 0;
  std::wstring description;
};

// The error a failed COM call raises: the runtime's own number for a code of its facility
// (0x800A....), else the code itself; the description given, else the system's text for the code,
// else "Automation error".
VbError ErrorOfResult(HRESULT hr, std::wstring description = {});

// The error number as the error box writes it: hexadecimal, upper-case digits, no prefix, no
// leading zeros (a negative number as its 32-bit pattern).
std::wstring HexNumber(long number);

namespace ModGeneral {

// The error box, captioned "Oxa PDM Integration", with the exclamation icon and an OK button: the
// description alone for 0x800403E8 (the object-error base plus 1000), else the library, the number,
// the description and the procedure.
void ReportError(const VbError& error, const std::wstring& procedure);

}  // namespace ModGeneral

}  // namespace creditpane

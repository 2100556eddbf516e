// The user's Office documents, made through the Office stand-in as the user makes them: a
// workbook, and a report in Word that links the workbook and a picture and carries the PDM header
// in a document variable; the report is opened again and its links listed, and the saved files are
// printed. They lie in the folder "Documents" of the client's drive C:.
#pragma once

#include <string>

#include "testing/demo/Job.h"

namespace demo {

// The demo's Word report, on the client's drive C:.
inline constexpr const wchar_t* kReport = L"C:\\Documents\\bracket report.doc";

// A 2 x 2 picture in the Windows bitmap format (24 bits a pixel, rows padded to 4 bytes).
std::string SmallBitmap();

void OfficeDocumentsRound(Job& job);

}  // namespace demo

// Workbooks for the targets that read a document's custom properties: Excel started once, and a
// workbook package whose custom-properties part is the input.
#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "Lanternplug/Core/Late.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/Package.h"
#include "Platform/OleAuto/Strings.h"
#include "fuzz/FuzzSupport.h"

namespace fuzz {

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The Excel application of the process.
inline IDispatch* Excel() {
  static ComPtr<IDispatch> excel = [] {
    if (FAILED(office::RegisterOfficeClasses())) Fail("the Office classes do not register");
    ComPtr<IDispatch> app;
    if (FAILED(office::GetObject(L"", L"Excel.Application", app.put()))) Fail("Excel does not start");
    return app;
  }();
  return excel.get();
}

// Writes a workbook package whose "docProps/custom.xml" holds the bytes to the native path, and
// returns the package's bytes. The rest of the package is a new workbook with one custom property,
// saved once.
inline std::string WriteWorkbook(std::string_view customXml, const std::string& path) {
  namespace late = officecore::late;
  static const std::string frame = [] {
    ComPtr<IDispatch> book = late::Object(late::Call(late::GetObject(Excel(), L"Workbooks").get(), L"Add"));
    late::Call(late::GetObject(book.get(), L"CustomDocumentProperties").get(), L"Add",
               {_variant_t(L"FileName"), _variant_t(false), _variant_t(4L), _variant_t(L"book.xls")});
    const std::string framePath = Folder() + "/frame.xls";
    late::Call(book.get(), L"SaveAs", {_variant_t(Utf8ToWide(framePath).c_str())});
    late::Call(book.get(), L"Close");
    return ReadBytes(framePath);
  }();
  office::Package package = office::Package::Read(frame, L"frame.xls");
  package.SetBytes("docProps/custom.xml", std::string(customXml));
  const std::string bytes = package.Write();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) Fail("cannot write the workbook");
  return bytes;
}

}  // namespace fuzz

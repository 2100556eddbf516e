/*
 * Builds the demo's Office documents as a user would. It writes a small bitmap, saves an Excel
 * workbook with a custom property, then saves a Word report that carries the header variable and
 * links the workbook and the picture. The report is reopened to check its two inline shapes and
 * list their link sources, and the folder's files are printed. Office classes are registered
 * before any application is created, and each application is quit once its documents are closed.
 * The registration is undone at the end, after all applications are ended.
 */
#include "testing/demo/OfficeDocuments.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "Platform/Office/Office.h"
#include "Platform/Office/User.h"
#include "testing/demo/OfficeCalls.h"

namespace demo {

namespace fs = std::filesystem;

std::string SmallBitmap() {
  // Appends `value` little-endian in `bytes` bytes: le(out, 70, 4) appends 0x46 0x00 0x00 0x00.
  auto le = [](std::string& out, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  std::string pixels =
      std::string("\x00\x00\xFF\xFF\xFF\xFF\x00\x00", 8) + std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00", 8);
  std::string out = "BM";
  // The file size is 54 + 16 = 70, where 54 is the 14-byte file header plus the 40-byte info
  // header.
  le(out, 54 + static_cast<unsigned>(pixels.size()), 4);
  le(out, 0, 4);
  // The pixel data starts right after both headers, at offset 54.
  le(out, 54, 4);
  le(out, 40, 4);
  // The width and height are both 2. A positive height means the rows are stored bottom-up.
  le(out, 2, 4);
  le(out, 2, 4);
  le(out, 1, 2);
  le(out, 24, 2);
  // No compression. The image size that follows is the 16 pixel bytes.
  le(out, 0, 4);
  le(out, static_cast<unsigned>(pixels.size()), 4);
  le(out, 2835, 4);
  le(out, 2835, 4);
  // Both palette counts are 0, as a 24-bit image has no colour table.
  le(out, 0, 4);
  le(out, 0, 4);
  return out + pixels;
}

void OfficeDocumentsRound(Job& job) {
  std::printf("\nThe user's Office documents (through the Office stand-in):\n");
  const fs::path folder = job.work / "drive-c" / "Documents";
  std::error_code ec;
  // The error_code overloads, here and below, keep an existing folder or a failure from throwing.
  fs::create_directories(folder, ec);
  const std::wstring book = L"C:\\Documents\\parts list.xls";
  const std::wstring picture = L"C:\\Documents\\bracket.bmp";
  const std::wstring report = kReport;
  WriteText(folder / "bracket.bmp", SmallBitmap());

  // The classes must be registered before CreateByProgId, whose ProgID lookup depends on them.
  job.Step("register the Office applications", office::RegisterOfficeClasses());
  ComPtr<IDispatch> excel = CreateByProgId(job, L"Excel.Application");
  // If Workbooks or Add fails, the result is null and the workbook block is skipped; the failures
  // are already recorded as steps.
  if (ComPtr<IDispatch> workbook = OfficeObject(job, OfficeObject(job, excel.get(), L"Workbooks").get(), L"Add")) {
    ComPtr<IDispatch> custom = OfficeObject(job, workbook.get(), L"CustomDocumentProperties");
    Office(job, custom.get(), L"Add", DISPATCH_METHOD,
           {_variant_t(L"PdmFileId"), _variant_t(false), _variant_t(4L), _variant_t(L"F-parts")});
    // Only SaveAs is given a step name, so it is recorded even when it succeeds.
    Office(job, workbook.get(), L"SaveAs", DISPATCH_METHOD, {_variant_t(book.c_str())}, "Excel: save the workbook");
    Office(job, workbook.get(), L"Close", DISPATCH_METHOD, {});
  }
  if (excel) Office(job, excel.get(), L"Quit", DISPATCH_METHOD, {});

  ComPtr<IDispatch> word = CreateByProgId(job, L"Word.Application");
  // The Documents collection is fetched once and reused for the Open below.
  ComPtr<IDispatch> documents = OfficeObject(job, word.get(), L"Documents");
  if (ComPtr<IDispatch> doc = OfficeObject(job, documents.get(), L"Add")) {
    Office(job, OfficeObject(job, doc.get(), L"Variables").get(), L"Add", DISPATCH_METHOD,
           {_variant_t(L"PdmDocHeader"), _variant_t(L"<PdmDocHeader><FILE_ID>F-report</FILE_ID></PdmDocHeader>")},
           "Word: the PDM header as a document variable");
    job.Step("Word: link the workbook (Insert > Object)", office::user::InsertWordObject(doc.get(), book, true, false));
    // The picture goes in as a linked object too: the host follows a Word document's linked objects,
    // not its linked pictures.
    job.Step("Word: link the picture (Insert > Object)",
             office::user::InsertWordObject(doc.get(), picture, true, false));
    Office(job, doc.get(), L"SaveAs", DISPATCH_METHOD, {_variant_t(report.c_str())}, "Word: save the report");
    Office(job, doc.get(), L"Close", DISPATCH_METHOD, {});
  }
  // Opening the file again from disk shows whether the variable and both links were saved.
  if (ComPtr<IDispatch> doc = OfficeObject(job, documents.get(), L"Open", {_variant_t(report.c_str())})) {
    ComPtr<IDispatch> shapes = OfficeObject(job, doc.get(), L"InlineShapes");
    long count = OfficeLong(job, shapes.get(), L"Count");
    ComPtr<IDispatch> variable =
        OfficeObject(job, OfficeObject(job, doc.get(), L"Variables").get(), L"Item", {_variant_t(L"PdmDocHeader")});
    // The step passes only with exactly two inline shapes. Its detail gives the count and the
    // header text that was read.
    job.Step("Word: open the report again", count == 2 ? S_OK : E_FAIL,
             std::to_wstring(count) + L" linked objects, header " + OfficeText(job, variable.get(), L"Value"));
    for (long i = 1; i <= count; ++i) {
      ComPtr<IDispatch> shape = OfficeObject(job, shapes.get(), L"Item", {_variant_t(i)});
      const long type = OfficeLong(job, shape.get(), L"Type");
      const std::wstring source =
          OfficeText(job, OfficeObject(job, shape.get(), L"LinkFormat").get(), L"SourceFullName");
      std::printf("    object %ld (type %ld) links %s\n", i, type, WideToUtf8(source).c_str());
    }
    Office(job, doc.get(), L"Close", DISPATCH_METHOD, {});
  }
  if (word) Office(job, word.get(), L"Quit", DISPATCH_METHOD, {});
  // A std::set sorts the paths, so the listing order does not depend on directory iteration order.
  std::set<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) files.insert(entry.path());
  for (const fs::path& file : files)
    std::printf("    %-22s %8ju bytes\n", file.filename().string().c_str(),
                static_cast<std::uintmax_t>(fs::file_size(file, ec)));
  // Ends the applications first, then revokes the classes registered at the start, so a later
  // round finds them unregistered.
  office::EndAllApplications();
  office::RevokeOfficeClasses();
}

}  // namespace demo

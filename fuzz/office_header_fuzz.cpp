// The PDM header that a workbook keeps in pieces in its custom document properties: the input is the
// workbook's custom-properties part ("docProps/custom.xml"), put into a workbook package that is
// then opened in Excel. A part that does not read fails the opening and leaves the file as it was.
// Otherwise the header read from the pieces is changed: the new header reads back from the
// workbook, and, saved and opened again, from the file; a header refused leaves the pieces as they
// were. The other custom properties stay as they were, also through the save.
#include <string>
#include <utility>
#include <vector>

#include "Lanternplug/Designers/HeaderStorage.h"
#include "Platform/Com/ErrorSupport.h"
#include "fuzz/OfficeWorkbook.h"

namespace {

namespace late = officecore::late;

// Every custom property's name, type and value (as text), in the collection's order; the header's
// pieces (names holding "PdmDocHeader") left out when asked.
using Listing = std::vector<std::pair<std::wstring, std::wstring>>;
Listing Properties(IDispatch* book, bool withPieces) {
  Listing out;
  ComPtr<IDispatch> props = late::GetObject(book, L"CustomDocumentProperties");
  const long count = late::Long(late::Get(props.get(), L"Count"));
  for (long i = 1; i <= count; ++i) {
    ComPtr<IDispatch> p = late::GetObject(props.get(), L"Item", {_variant_t(i)});
    const std::wstring name = late::Text(late::Get(p.get(), L"Name"));
    if (!withPieces && name.find(L"PdmDocHeader") != std::wstring::npos) continue;
    const std::wstring type = std::to_wstring(late::Long(late::Get(p.get(), L"Type")));
    out.emplace_back(name, type + L":" + late::Text(late::Get(p.get(), L"Value")));
  }
  return out;
}

ComPtr<IDispatch> Open(const std::string& path) {
  return late::Object(late::Call(late::GetObject(fuzz::Excel(), L"Workbooks").get(), L"Open", {_variant_t(Utf8ToWide(path).c_str())}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::AnswerEveryModal();
  const std::string file = fuzz::Folder() + "/book.xls";
  const std::string bytes = fuzz::WriteWorkbook(fuzz::Bytes(data, size), file);

  ComPtr<IDispatch> book;
  try {
    book = Open(file);
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
    fuzz::Check(fuzz::ReadBytes(file) == bytes, "a workbook that does not open is left as it was");
    return 0;
  }
  const std::wstring header = designers::GetPiecesHeader(book.get());

  const Listing others = Properties(book.get(), false), all = Properties(book.get(), true);

  const std::wstring changed = header + L"<changed/>";
  std::wstring ret;
  designers::SetPiecesHeader(book.get(), changed, ret);
  const bool stored = ret == L"OK";
  if (stored) {
    fuzz::Check(designers::GetPiecesHeader(book.get()) == changed, "a header stored reads back", changed);
    fuzz::Check(Properties(book.get(), false) == others, "storing a header keeps the other properties");
  } else {
    fuzz::Check(ret.empty(), "a header refused says so with an empty status");
    fuzz::Check(Properties(book.get(), true) == all, "a header refused leaves every property as it was");
  }

  try {
    late::Call(book.get(), L"Save");
  } catch (const _com_error&) {
    SetErrorInfo(0, nullptr);
    fuzz::Fail("a workbook that opened saves");
  }
  late::Call(book.get(), L"Close");
  book = Open(file);
  const std::wstring expected = stored ? changed : header;
  fuzz::Check(designers::GetPiecesHeader(book.get()) == expected, "the header reads back from the saved file",
              expected);
  fuzz::Check(Properties(book.get(), false) == others, "the other properties read back from the saved file");
  late::Call(book.get(), L"Close");
  return 0;
}

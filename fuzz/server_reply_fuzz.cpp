// The server reply parser and the table-query reply reader of the hub: a reply text is loaded,
// its success decided for a one-method and a multi-method reply, a node and an attribute read (a
// reply lacking them fails as a server error, never otherwise), and its rows read into the table
// of texts. Every cell of the table must hold the value of the row's attribute of its column's name;
// a table of more cells than the bound is refused as a server error.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Hubrelay/Addin2Xml/QueryReply.h"
#include "Hubrelay/ServerResponseParser/ServerResponseParser.h"
#include "Platform/OleAuto/Strings.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr long kRowsChecked = 64;

long Count(SAFEARRAY* psa, UINT dimension) {
  LONG lower = 0, upper = -1;
  fuzz::Check(SUCCEEDED(SafeArrayGetLBound(psa, dimension, &lower)) && SUCCEEDED(SafeArrayGetUBound(psa, dimension, &upper)),
              "the table's bounds read");
  fuzz::Check(lower == 0, "the table counts from 0");
  return static_cast<long>(upper) - lower + 1;
}

void CheckTable(const hubrelay::CServerResponseParser& parser, const VARIANT& table, const VARIANT& columns) {
  const Xml::NodeList rows = parser.GetDocument().selectNodes(L"//MethodResponse/UvoResult/xml/rs:data/z:row");
  if (table.vt == VT_EMPTY) {
    // No row, or rows without attributes.
    for (const Xml::Node& row : rows) fuzz::Check(!row.attributeCursor(), "a row with values gives a table");
    fuzz::Check(columns.vt == VT_EMPTY, "no table, no column names");
    return;
  }
  fuzz::Check(table.vt == (VT_ARRAY | VT_BSTR) && table.parray && SafeArrayGetDim(table.parray) == 2,
              "the table is two-dimensional of texts");
  fuzz::Check(columns.vt == (VT_ARRAY | VT_BSTR) && columns.parray, "the column names are a list of texts");
  const long width = Count(table.parray, 1);  // dimension 1: the column
  const long height = Count(table.parray, 2);
  fuzz::Check(height == rows.length(), "one table row per reply row");
  fuzz::Check(Count(columns.parray, 1) == width, "one name per column");
  const BSTR* names = static_cast<const BSTR*>(columns.parray->pvData);
  const BSTR* cells = static_cast<const BSTR*>(table.parray->pvData);
  for (long r = 0; r < height && r < kRowsChecked; ++r) {
    std::vector<bool> filled(static_cast<std::size_t>(width), false);
    for (Xml::AttributeCursor a = rows.item(r).attributeCursor(); a; a.next()) {
      const std::wstring name = Utf8ToWide(a.name());
      long column = 0;
      while (column < width && std::wstring_view(names[column], SysStringLen(names[column])) != name) ++column;
      fuzz::Check(column < width, "every attribute has its column", name);
      const BSTR cell = cells[r * width + column];
      fuzz::Check(cell && std::wstring_view(cell, SysStringLen(cell)) == Utf8ToWide(a.value()),
                  "a cell holds its attribute's value", name);
      filled[static_cast<std::size_t>(column)] = true;
    }
    for (long c = 0; c < width; ++c)
      fuzz::Check(filled[static_cast<std::size_t>(c)] || cells[r * width + c] == nullptr,
                  "a value the row lacks is a null cell");
  }
}

// A reply read from the bytes the adapter hands over is the reply read from their text: both load
// or neither does, to the same document.
void CheckBytesReadAsText(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), std::min(size, fuzz::kMaxInput));
  std::unique_ptr<hubrelay::CServerResponseParser> fromBytes, fromText;
  try {
    fromBytes = std::make_unique<hubrelay::CServerResponseParser>(hubrelay::ServerReply(bytes));
  } catch (const _com_error&) {
  }
  try {
    fromText = std::make_unique<hubrelay::CServerResponseParser>(Utf8ToWide(bytes));
  } catch (const _com_error&) {
  }
  fuzz::Check(!fromBytes == !fromText, "a reply loads from its bytes exactly when it loads from its text");
  if (fromBytes)
    fuzz::Check(fromBytes->GetDocument().xml() == fromText->GetDocument().xml(),
                "a reply loaded from its bytes is the reply loaded from its text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::AnswerEveryModal();
  CheckBytesReadAsText(data, size);
  std::unique_ptr<hubrelay::CServerResponseParser> parser;
  try {
    parser = std::make_unique<hubrelay::CServerResponseParser>(fuzz::Text(data, size));
  } catch (const _com_error&) {
    return 0;  // empty or not XML: told as a server error
  }
  try {
    (void)parser->Ok();
  } catch (const _com_error&) {
  }
  try {
    (void)parser->AllMethodsOk();
  } catch (const _com_error&) {
  }
  (void)parser->GetLastMessage();
  (void)parser->HasNode(L"//UvoResult");
  std::map<std::wstring, std::wstring> map;
  (void)parser->GetAttributeMap(parser->GetResponse(), map, true);
  (void)parser->GetAttributeMap(parser->GetResponse(), map, false);
  // A node or attribute the reply lacks fails as a server error: its box, never an assertion's.
  const int serverErrors = fuzz::ShownWithCaption(L"Server Error!");
  try {
    (void)parser->GetNodeValue(L"//MethodResponse/UvoResult/*[1]");
  } catch (const _com_error& e) {
    fuzz::Check(e.Error() == E_FAIL && fuzz::ShownWithCaption(L"Server Error!") == serverErrors + 1,
                "a node the reply lacks fails as a server error");
  }
  const int serverErrorsBefore = fuzz::ShownWithCaption(L"Server Error!");
  try {
    (void)parser->GetAttribute(parser->GetResponse(), L"ID");
  } catch (const _com_error& e) {
    fuzz::Check(e.Error() == E_FAIL && fuzz::ShownWithCaption(L"Server Error!") == serverErrorsBefore + 1,
                "an attribute the reply lacks fails as a server error");
  }
  fuzz::Check(fuzz::ShownWithCaption(L"Assertion Failed!") == 0, "what a reply holds never fails an assertion");

  VARIANT table, columns;
  VariantInit(&table);
  VariantInit(&columns);
  const int serverErrorsBeforeTable = fuzz::ShownWithCaption(L"Server Error!");
  try {
    hubrelay::ReadQueryTable(*parser, &table, &columns);
  } catch (const _com_error& e) {
    // Only a table of more cells than the bound is refused, as a server error, and nothing of it
    // is handed back.
    fuzz::Check(e.Error() == E_FAIL && fuzz::ShownWithCaption(L"Server Error!") == serverErrorsBeforeTable + 1,
                "a table past the bound fails as a server error");
    fuzz::Check(table.vt == VT_EMPTY && columns.vt == VT_EMPTY, "a refused table is not handed back");
    return 0;
  }
  CheckTable(*parser, table, columns);
  if (table.vt != VT_EMPTY)
    fuzz::Check(static_cast<long long>(table.parray->rgsabound[0].cElements) * table.parray->rgsabound[1].cElements <=
                    hubrelay::MaxTableCells(),
                "a table read holds no more cells than the bound");
  VariantClear(&table);
  VariantClear(&columns);
  return 0;
}

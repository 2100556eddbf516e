// Excel: the application (AskToUpdateLinks kept in the user's registry), its workbooks
// (SpreadsheetML packages), their sheets, the values of their cells and the OLE objects on them
// (linked ones through the workbook's external links), and ChangeLink.
//
// Workbooks.Open also reads delimited text, as Excel opens a text file: a file with no zip
// signature and no NUL byte becomes a workbook of one sheet named after the file, a row per line
// (lines end at CR, LF or CR LF), a text cell per tab-separated field; the workbook is read-only, so
// that nothing writes the file back (Save As another name writes a package). Its fields are read
// straight into the sheet's cells. The text is held to PLATFORM_OFFICE_MAX_TEXT_MB, its fields (an
// empty one too) to PLATFORM_OFFICE_MAX_CELLS and to the sheet's size (1,048,576 rows, 16,384
// columns); a larger one, like any other file that is no package, is refused as corrupt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Office/Application.h"
#include "Platform/Office/Package.h"
#include "Platform/Office/SheetCells.h"

namespace office {

// Where the user's Excel keeps whether it asks before updating links (a DWORD, 1 when it asks).
inline constexpr wchar_t kExcelOptionsKey[] = L"Software\\Microsoft\\Office\\Excel\\Options";
inline constexpr wchar_t kAskToUpdateLinksValue[] = L"AskToUpdateLinks";

class ExcelApplication : public Application {
 public:
  ExcelApplication();
  const ClassInfo& Info() const override;
  LONG NormalState() const override { return -4143; }
  LONG MaximizedState() const override { return -4137; }
  LONG MinimizedState() const override { return -4140; }

  ComPtr<Document> OpenPath(const std::wstring& path, bool readOnly, bool withWindow) override;
  // Workbooks.Open: `updateLinks` left out means asking the user (when the workbook has links,
  // the application is visible and AskToUpdateLinks is on).
  ComPtr<Document> OpenWorkbook(const std::wstring& path, bool readOnly, std::optional<bool> updateLinks);
  ComPtr<Document> NewWorkbook(const std::wstring& templatePath);
  static bool AskToUpdateLinks();
  static void SetAskToUpdateLinks(bool ask);
  // Full recalculations so far (the stand-in keeps no formulas; the count is what a test sees).
  int Calculations() const { return calculations_; }
  void FireWindowActivate(Document* doc);

 protected:
  void OnActivated(Document* doc) override;
  void OnOpened(Document& book) override;
  // The window shows the cells of the active workbook's first sheet as a read-only table: the
  // column letters over them, the row numbers beside them, as many as the window holds.
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  int calculations_ = 0;
};

struct ExcelObject {
  long id = 0;
  std::string sheetPart;
  pugi::xml_node node;  // the oleObject element
  bool linked = false;
  std::wstring progId;
  int linkIndex = 0;    // 1-based index into the workbook's external references
  std::wstring item;
};

struct ExcelSheet {
  std::wstring name;
  std::string part;
  bool chart = false;
};

class Workbook : public Document {
 public:
  explicit Workbook(ExcelApplication& app);
  const ClassInfo& Info() const override;
  void NewContent(const std::string& templateBytes, const std::wstring& templateName);
  Package& Pkg() { return package_; }

  std::vector<ExcelSheet>& Sheets() { return sheets_; }
  // The ids of a sheet's objects in the order they stand (none for a sheet without objects).
  const std::vector<long>& ObjectIdsOn(const std::string& sheetPart) const;
  ExcelObject* ObjectById(long id);
  // The path and item a linked object's source names, and the whole source "ProgId|path!item".
  std::wstring LinkPath(const ExcelObject& o);
  std::wstring SourceName(const ExcelObject& o);
  bool HasLinks() const;
  // Repoints every OLE link to the file `from` names to the file `to` names; false when none did.
  bool ChangeLink(const std::wstring& from, const std::wstring& to);
  // The user's Insert > Object on a sheet (0-based): a file linked or embedded.
  long InsertObject(std::size_t sheet, const std::wstring& file, bool link);
  // The user's Insert > Worksheet or Chart: a new sheet at the end; its index (0-based).
  std::size_t AddSheet(const std::wstring& name, bool chart);
  // The value of a cell of a sheet (0-based; its row and column from 1), as Value answers it:
  // empty, a number, a text, a boolean or an error value.
  _variant_t CellValue(std::size_t sheet, long row, long column);
  // The first `most` characters of the text a cell shows (all of a shorter one), read without
  // taking the whole of a longer text: the window shows no more of a cell than fits it.
  std::wstring ShownText(std::size_t sheet, long row, long column, std::size_t most);
  void Close() override;

 protected:
  void Parse(const std::string& bytes, const std::wstring& path) override;
  std::string Serialize() override;
  bool SerializeTo(const std::function<bool(std::string_view)>& sink) override;
  std::wstring DefaultExtension() const override { return L".xls"; }
  bool ParsedReadOnly() const override { return fromText_; }

 private:
  // The external link part of the workbook's `index`th external reference (from 1); empty when
  // there is none or its relationship is gone.
  std::string LinkPart(int index) const;
  // The external references' parts in their order, read once with the sheets and objects.
  void ReadLinkParts();
  void ReadSheetsAndObjects();
  void ParsePackage(const std::string& bytes, const std::wstring& path);
  // A workbook of one sheet made from delimited text.
  void ParseText(const std::string& bytes, const std::wstring& path);
  // The cells of a sheet part: kept outside its tree (tree null), or read from its tree once per
  // tree of the part.
  struct SheetStore {
    const void* tree = nullptr;
    std::shared_ptr<SheetCells> cells;
  };
  const SheetCells& CellsOf(const std::string& sheetPart);
  // The root of a sheet's tree, a worksheet's cells read into their store first.
  pugi::xml_node SheetRoot(const ExcelSheet& sheet);
  // The text of a shared string (0-based), read from the workbook's shared-strings part; as UTF-8,
  // its first `mostBytes` bytes at least (all of a shorter one), or all of it.
  std::wstring SharedString(std::size_t index);
  std::string SharedStringUtf8(std::size_t index, std::size_t mostBytes = std::string::npos);

  Package package_;
  std::string mainPart_;
  std::vector<ExcelSheet> sheets_;
  std::vector<ExcelObject> objects_;
  // Each sheet's object ids, so that a sheet's shapes are listed without a walk over every object.
  std::unordered_map<std::string, std::vector<long>> objectIdsBySheet_;
  // The part each external reference names, in the order the workbook lists them, so that a linked
  // object's part is found by its index without walking the references before it (a workbook with
  // many linked objects has as many references). Only InsertObject adds a reference, at the end.
  std::vector<std::string> linkParts_;
  long nextId_ = 1;
  bool fromText_ = false;
  std::unordered_map<std::string, SheetStore> cells_;
  std::uint64_t cellsHeld_ = 0;  // the cells of all sheets in their stores
  std::vector<pugi::xml_node> sharedStrings_;
  bool sharedStringsRead_ = false;
};

}  // namespace office

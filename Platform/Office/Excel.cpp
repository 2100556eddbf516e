/*
 * Implements Excel's automation model: the Application with its Workbooks collection, and the
 * Workbook document, which reads a package or a delimited-text file into sheets, cells and OLE
 * objects. Script calls arrive through each class's ClassInfo member table. Sheet, cell, shape and
 * OLE-format views hold only a ComPtr to the book plus an index or id, and read the book's
 * package_, sheets_, objects_ and cells_ on every call. ReadSheetsAndObjects rebuilds that state
 * after each parse, so a view whose index or id no longer resolves reports a deleted object. Cells
 * are read lazily per sheet, counted against MaxCells across the whole book, and the application
 * window paints the first sheet of the active workbook.
 */
#include "Platform/Office/Excel.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <string_view>

#include "Platform/Com/Registry.h"
#include "Platform/Office/CommandBars.h"
#include "Platform/Office/DocumentCollection.h"
#include "Platform/Office/Events.h"
#include "Platform/Office/Links.h"
#include "Platform/Office/PartXml.h"
#include "Platform/Office/SheetCells.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Ui/Gdi.h"
#include "Platform/Ui/MessageBox.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"

namespace office {

namespace {

using namespace part_xml;

// Every element this file matches or creates is looked up in this SpreadsheetML namespace; kMc
// serves only to recognise mc:Fallback, which the object walk skips.
constexpr char kX[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kMc[] = "http://schemas.openxmlformats.org/markup-compatibility/2006";
// These are the content types given to the parts this file writes; SerializeTo picks kWorkbookType
// or kWorkbookTemplateType for the workbook part by the save target's extension.
constexpr char kWorkbookType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr char kWorkbookTemplateType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml";
constexpr char kWorksheetType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr char kChartsheetType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml";
constexpr char kDrawingType[] = "application/vnd.openxmlformats-officedocument.drawing+xml";
constexpr char kExternalLinkType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml";
constexpr char kDrawingRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/drawing";

// The extension is compared in lower case, so "Book.XLTX" counts as a template name and
// "Book.xlsx" does not.
bool IsWorkbookTemplateName(const std::wstring& name) {
  std::wstring ext = ToLower(PathFindExtension(name));
  return ext == L".xlt" || ext == L".xltx" || ext == L".xltm";
}

// The file a link name points at: between its last "|" and its last "!" (the whole rest when the
// "!" is missing), without surrounding apostrophes.
std::wstring LinkNamePath(const std::wstring& name) {
  // With "P.Q|'C:\a.doc'!'x'", the last '|' and the later last '!' frame "'C:\a.doc'", and the
  // apostrophes are then stripped; a name with no '|' keeps its whole text, apart from the
  // apostrophes.
  std::size_t bar = name.rfind(L'|');
  std::wstring path = name;
  if (bar != std::wstring::npos) {
    std::size_t bang = name.rfind(L'!');
    // A '!' that comes before the last '|' does not end the path, so the whole rest after the bar
    // is taken.
    path = bang != std::wstring::npos && bang > bar ? name.substr(bar + 1, bang - bar - 1) : name.substr(bar + 1);
  }
  if (!path.empty() && path.front() == L'\'') path.erase(path.begin());
  if (!path.empty() && path.back() == L'\'') path.pop_back();
  return path;
}

// ---- delimited text ------------------------------------------------------------------------------------

constexpr char kSharedStringsRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";

// A file read as delimited text: no zip signature (of an entry, of an empty archive or of a split
// one) and no NUL byte.
bool IsDelimitedText(std::string_view bytes) {
  // substr on a shorter input just yields fewer bytes, so a file under four bytes never matches a
  // signature, and an empty file counts as text.
  for (std::string_view zip : {std::string_view("PK\x03\x04"), std::string_view("PK\x05\x06"), std::string_view("PK\x07\x08")})
    if (bytes.substr(0, zip.size()) == zip) return false;
  return bytes.find('\0') == std::string_view::npos;
}

// The name of the sheet a text file makes: the file's name without its extension, without the
// characters a sheet's name cannot hold, at most 31 characters.
std::wstring TextSheetName(const std::wstring& path) {
  std::wstring name;
  // Each character the sheet name forbids, or the package cannot store, is dropped on its own:
  // "a[1]" becomes "a1".
  for (wchar_t c : PathFindBaseName(PathFindFileName(path)))
    if (std::wstring_view(L":\\/?*[]").find(c) == std::wstring_view::npos && Package::Storable(std::wstring(1, c))) name += c;
  // The cut counts UTF-16 units, so a name of 40 kept characters keeps its first 31; a name left
  // with nothing becomes "Sheet1".
  if (name.size() > 31) name.resize(31);
  return name.empty() ? L"Sheet1" : name;
}

// The text of a string item (a shared string's "si" or a cell's "is"): its own text and that of its
// runs, without the phonetic readings; with `mostBytes`, its first so many bytes at least (the
// runs stop being gathered once they are reached).
std::string StringItemUtf8(pugi::xml_node item, std::size_t mostBytes = std::string::npos) {
  std::string text;
  // The cap is the room still left, mostBytes minus what is gathered; the loop stops before that
  // could go below zero, and with the default npos strnlen reads each piece up to its NUL.
  auto add = [&](const char* piece) { text.append(piece, strnlen(piece, mostBytes - text.size())); };
  for (pugi::xml_node c : item.children()) {
    // Example: with mostBytes 10 and a first "t" of "hello world", "hello worl" is gathered and
    // the next child ends the loop.
    if (text.size() >= mostBytes) break;
    if (c.type() != pugi::node_element) continue;
    const std::string local = LocalName(c);
    // Only a direct "t" and a run's "t" are read, so phonetic "rPh" children and any other
    // elements fall through.
    if (local == "t") add(c.text().get());
    if (local == "r") add(ChildNs(c, kX, "t").text().get());
  }
  return text;
}

// ---- objects on sheets ----------------------------------------------------------------------------------

class OleObjectFace : public Object {
 public:
  // The face holds the book and the object's id, not the object, so each call looks the object up
  // again and learns whether a reread has dropped it.
  OleObjectFace(Workbook& book, long id) : book_(&book), id_(id) {}
  const ClassInfo& Info() const override {
    using O = OleObjectFace;
    static const ClassInfo& info =
        Members<O>(L"OLEObject")
            .Get(L"SourceName",
                 [](O& o, Call& c) {
                   ExcelObject& x = o.Obj();
                   // SourceName has the form progId|path!item, the same shape that LinkNamePath
                   // parses.
                   if (!x.linked) Fail(E_FAIL, L"The object is embedded, not linked: it has no source.");
                   c.result = o.book_->SourceName(x).c_str();
                 })
            .Get(L"Formula",
                 [](O& o, Call& c) {
                   ExcelObject& x = o.Obj();
                   // A linked object with progId "P.Q", path C:\a.doc and an empty item gives
                   // =P.Q|'C:\a.doc'!''; an embedded one gives =EMBED("P.Q","").
                   std::wstring f = x.linked ? L"=" + x.progId + L"|'" + o.book_->LinkPath(x) + L"'!'" + x.item + L"'"
                                             : L"=EMBED(\"" + x.progId + L"\",\"\")";
                   c.result = f.c_str();
                 })
            .Get(L"ProgId", [](O& o, Call& c) { c.result = o.Obj().progId.c_str(); })
            .Done();
    return info;
  }

 private:
  // The application must still be running before the id is looked up; a missing id means the
  // object is gone and fails with OFFICE_E_DELETED.
  ExcelObject& Obj() const {
    book_->RequireApp();
    ExcelObject* o = book_->ObjectById(id_);
    if (!o) Fail(OFFICE_E_DELETED, L"The object has been deleted.");
    return *o;
  }
  ComPtr<Workbook> book_;
  long id_;
};

class OleFormat : public Object {
 public:
  // Like the shape, this keeps only the book and the id; Object hands out a new OleObjectFace on
  // each call.
  OleFormat(Workbook& book, long id) : book_(&book), id_(id) {}
  const ClassInfo& Info() const override {
    using O = OleFormat;
    static const ClassInfo& info =
        Members<O>(L"OLEFormat")
            .Get(L"Object", [](O& o, Call& c) { c.result = Dispatch(Make<OleObjectFace>(*o.book_, o.id_).get()); })
            .Get(L"ProgID",
                 [](O& o, Call& c) {
                   ExcelObject* x = o.book_->ObjectById(o.id_);
                   if (!x) Fail(OFFICE_E_DELETED, L"The object has been deleted.");
                   c.result = x->progId.c_str();
                 })
            .Done();
    return info;
  }

 private:
  ComPtr<Workbook> book_;
  long id_;
};

class ExcelShape : public Object {
 public:
  // number_ is the shape's position from 1 among its sheet's objects, given by Shapes; it forms
  // the name and is not checked again.
  ExcelShape(Workbook& book, long id, std::size_t number) : book_(&book), id_(id), number_(number) {}
  const ClassInfo& Info() const override {
    using S = ExcelShape;
    // Type answers 10 for a linked object and 7 for an embedded one; each member first goes
    // through Obj, so it fails once its object is gone.
    static const ClassInfo& info =
        Members<S>(L"Shape")
            .Get(L"Type", [](S& s, Call& c) { c.result = s.Obj().linked ? 10L : 7L; })
            .Get(L"Name", [](S& s, Call& c) {
              // The call is made only for its check, so a deleted object fails instead of
              // answering a name.
              s.Obj();
              // The second object on a sheet answers "Object 2", the same text Shapes.Item matches
              // by name.
              c.result = (L"Object " + std::to_wstring(s.number_)).c_str();
            })
            .Get(L"OLEFormat",
                 [](S& s, Call& c) {
                   s.Obj();
                   c.result = Dispatch(Make<OleFormat>(*s.book_, s.id_).get());
                 })
            .Done();
    return info;
  }

 private:
  // This is the same lookup as the OLE object's: the application check first, then the id, then
  // OFFICE_E_DELETED when the id is missing.
  ExcelObject& Obj() const {
    book_->RequireApp();
    ExcelObject* o = book_->ObjectById(id_);
    if (!o) Fail(OFFICE_E_DELETED, L"The object has been deleted.");
    return *o;
  }
  ComPtr<Workbook> book_;
  long id_;
  std::size_t number_;
};

class ExcelShapes : public Object {
 public:
  // part_ names the sheet part whose objects these are; the id list is fetched again on each call,
  // so Count follows objects inserted later.
  ExcelShapes(Workbook& book, std::string part) : book_(&book), part_(std::move(part)) {}
  const ClassInfo& Info() const override {
    using S = ExcelShapes;
    static const ClassInfo& info =
        Members<S>(L"Shapes")
            .Get(L"Item",
                 [](S& s, Call& c) {
                   const std::vector<long>& ids = s.Ids();
                   // Names run "Object 1", "Object 2" and so on by position, so Item("Object 3")
                   // and Item(3) pick the same shape.
                   std::size_t i = PickIndex(c.Arg(0), ids.size(),
                                             [](std::size_t k) { return L"Object " + std::to_wstring(k + 1); }, L"shape");
                   c.result = Dispatch(Make<ExcelShape>(*s.book_, ids[i], i + 1).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](S& s, Call& c) { c.result = static_cast<long>(s.Ids().size()); })
            .Get(L"_NewEnum",
                 [](S& s, Call& c) {
                   // The sheet's shapes as they are now; each one's object is made when the walk
                   // reaches it.
                   auto ids = std::make_shared<const std::vector<long>>(s.Ids());
                   // The lambda copies the book's ComPtr and the shared id list, so both live as
                   // long as the enumerator does, past the end of this call.
                   ComPtr<Workbook> book = s.book_;
                   ReturnEnum(
                       c, ids->size(),
                       [book, ids](std::size_t i) { return Dispatch(Make<ExcelShape>(*book, (*ids)[i], i + 1).get()); },
                       static_cast<IDispatch*>(&s));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  // The application is checked first; a sheet with no objects gets the book's shared empty list.
  const std::vector<long>& Ids() const {
    book_->RequireApp();
    return book_->ObjectIdsOn(part_);
  }
  ComPtr<Workbook> book_;
  std::string part_;
};

// A cell of a sheet, as a range of one cell.
class CellObject : public Object {
 public:
  // The view keeps the sheet index, row and column rather than the value, so each read sees the
  // cells as they are at that moment.
  CellObject(Workbook& book, std::size_t sheet, long row, long column) : book_(&book), sheet_(sheet), row_(row), column_(column) {}
  const ClassInfo& Info() const override {
    using C = CellObject;
    static const ClassInfo& info =
        Members<C>(L"Range")
            .Get(L"Value", [](C& r, Call& c) { c.result = r.Value(); }, {}, DISPID_VALUE)
            .Get(L"Text",
                 [](C& r, Call& c) {
                   // Converting with VARIANT_ALPHABOOL turns a boolean into "True" or "False"; an
                   // empty cell, or a value that will not convert, gives "".
                   _variant_t value = r.Value(), text;
                   if (value.vt == VT_EMPTY || FAILED(VariantChangeType(&text, &value, VARIANT_ALPHABOOL, VT_BSTR)))
                     c.result = L"";
                   else
                     c.result = text;
                 })
            .Get(L"Row", [](C& r, Call& c) { c.result = r.row_; })
            .Get(L"Column", [](C& r, Call& c) { c.result = r.column_; })
            .Done();
    return info;
  }

 private:
  _variant_t Value() const {
    book_->RequireApp();
    return book_->CellValue(sheet_, row_, column_);
  }
  ComPtr<Workbook> book_;
  std::size_t sheet_;
  long row_, column_;
};

// A cell by its row and column (from 1).
ComPtr<IDispatch> Cell(Workbook& book, std::size_t sheet, const Call& c) {
  // Row and column are checked against kSheetRows and kSheetColumns before any object is made, so
  // 0, or one past either limit, fails with DISP_E_BADINDEX.
  const long row = c.Long(0), column = c.Long(1);
  if (row < 1 || row > kSheetRows || column < 1 || column > kSheetColumns)
    Fail(DISP_E_BADINDEX, L"A cell's row is 1 to " + std::to_wstring(kSheetRows) + L" and its column 1 to " +
                              std::to_wstring(kSheetColumns) + L".");
  return ComPtr<IDispatch>(Make<CellObject>(book, sheet, row, column).get());
}

// The cells of a sheet: each by its row and column.
class CellsObject : public Object {
 public:
  // No cell is made until Item names one, so asking for Cells alone reads nothing.
  CellsObject(Workbook& book, std::size_t sheet) : book_(&book), sheet_(sheet) {}
  const ClassInfo& Info() const override {
    using C = CellsObject;
    static const ClassInfo& info =
        Members<C>(L"Range")
            .Get(L"Item", [](C& r, Call& c) { c.result = Dispatch(Cell(*r.book_, r.sheet_, c).get()); },
                 {L"RowIndex", L"ColumnIndex"}, DISPID_VALUE)
            .Done();
    return info;
  }

 private:
  ComPtr<Workbook> book_;
  std::size_t sheet_;
};

class SheetObject : public Object {
 public:
  // index_ is the sheet's position in the book's sheet list, counted from 0; Index answers it plus
  // 1.
  SheetObject(Workbook& book, std::size_t index) : book_(&book), index_(index) {}
  const ClassInfo& Info() const override {
    using S = SheetObject;
    // Type answers -4109 for a chart sheet and -4167 for any other; Shapes lists the objects found
    // on the sheet's part.
    static const ClassInfo& info =
        Members<S>(L"Sheet")
            .Get(L"Name", [](S& s, Call& c) { c.result = s.Sheet().name.c_str(); }, {}, DISPID_VALUE)
            .Get(L"Index", [](S& s, Call& c) {
              // The call is made only so that it fails when the sheet is gone or the application
              // has quit.
              s.Sheet();
              c.result = static_cast<long>(s.index_ + 1);
            })
            .Get(L"Type", [](S& s, Call& c) { c.result = s.Sheet().chart ? -4109L : -4167L; })
            .Get(L"Shapes", [](S& s, Call& c) { c.result = Dispatch(Make<ExcelShapes>(*s.book_, s.Sheet().part).get()); })
            .Get(L"Cells",
                 [](S& s, Call& c) {
                   // This is checked before the arguments, so Cells on a chart sheet fails even
                   // when a row and a column are given.
                   if (s.Sheet().chart) Fail(E_FAIL, L"A chart sheet has no cells.");
                   // Cells(row, column) is the cell; Cells alone all of them, each by Item.
                   if (c.Has(0) || c.Has(1))
                     c.result = Dispatch(Cell(*s.book_, s.index_, c).get());
                   else
                     c.result = Dispatch(Make<CellsObject>(*s.book_, s.index_).get());
                 },
                 {L"RowIndex", L"ColumnIndex"})
            .Done();
    return info;
  }

 private:
  ExcelSheet& Sheet() const {
    book_->RequireApp();
    // Sheets are found by position, so a reread that leaves fewer sheets makes this view fail with
    // OFFICE_E_DELETED.
    if (index_ >= book_->Sheets().size()) Fail(OFFICE_E_DELETED, L"The sheet has been deleted.");
    return book_->Sheets()[index_];
  }
  ComPtr<Workbook> book_;
  std::size_t index_;
};

class SheetsObject : public Object {
 public:
  // With worksheetsOnly, chart sheets are left out, and every index and name is matched within
  // that filtered list.
  SheetsObject(Workbook& book, bool worksheetsOnly) : book_(&book), worksheetsOnly_(worksheetsOnly) {}
  const ClassInfo& Info() const override {
    using S = SheetsObject;
    static const ClassInfo& info =
        Members<S>(L"Sheets")
            .Get(L"Item",
                 [](S& s, Call& c) {
                   std::vector<std::size_t> list = s.List();
                   auto& sheets = s.book_->Sheets();
                   // Example: sheets [Data, Chart1, Notes] give Worksheets the list {0, 2}, so
                   // Worksheets(2) picks list[1] = 2, whose Index answers 3.
                   std::size_t i = PickIndex(c.Arg(0), list.size(), [&](std::size_t k) { return sheets[list[k]].name; }, L"sheet");
                   c.result = Dispatch(Make<SheetObject>(*s.book_, list[i]).get());
                 },
                 {L"Index"}, DISPID_VALUE)
            .Get(L"Count", [](S& s, Call& c) { c.result = static_cast<long>(s.List().size()); })
            .Get(L"_NewEnum",
                 [](S& s, Call& c) {
                   std::vector<_variant_t> items;
                   for (std::size_t i : s.List()) items.push_back(Dispatch(Make<SheetObject>(*s.book_, i).get()));
                   ReturnEnum(c, std::move(items), static_cast<IDispatch*>(&s));
                 },
                 {}, DISPID_NEWENUM)
            .Done();
    return info;
  }

 private:
  // The list is rebuilt on each call, so the collection follows sheets added after it was made.
  std::vector<std::size_t> List() const {
    book_->RequireApp();
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < book_->Sheets().size(); ++i)
      if (!worksheetsOnly_ || !book_->Sheets()[i].chart) out.push_back(i);
    return out;
  }
  ComPtr<Workbook> book_;
  bool worksheetsOnly_;
};

// These are the traits for DocumentCollection that make Excel's Workbooks, which adds Open and Add
// between Count and _NewEnum.
struct ExcelWorkbookList {
  using App = ExcelApplication;
  using C = DocumentCollection<ExcelWorkbookList>;
  static constexpr const wchar_t* kName = L"Workbooks";
  static constexpr const wchar_t* kItem = L"workbook";
  static void AddMembers(Members<C>& members) {
    members
        .Method(L"Open",
                [](C& b, Call& c) {
                  ExcelApplication& app = b.Owner();
                  std::optional<bool> update;
                  // An UpdateLinks boolean is taken as it is and any other value as a number, so 0
                  // gives false and 3 gives true; if it is left out it stays unset, and
                  // OpenWorkbook may ask.
                  if (c.Has(1)) {
                    _variant_t v = c.Value(1);
                    update = v.vt == VT_BOOL ? v.boolVal != VARIANT_FALSE : c.Long(1) != 0;
                  }
                  // ReadOnly, argument 2, defaults to false; the other named arguments are
                  // accepted and never read.
                  c.result = Dispatch(app.OpenWorkbook(c.Text(0), c.Bool(2, false), update).get());
                },
                {L"Filename", L"UpdateLinks", L"ReadOnly", L"Format", L"Password", L"WriteResPassword",
                 L"IgnoreReadOnlyRecommended", L"Origin", L"Delimiter", L"Editable", L"Notify", L"Converter",
                 L"AddToMru"})
        .Method(L"Add",
                [](C& b, Call& c) {
                  ExcelApplication& app = b.Owner();
                  // Template is optional; its empty default makes a blank workbook.
                  c.result = Dispatch(app.NewWorkbook(c.Text(0, L"")).get());
                },
                {L"Template"});
  }
};

// The sheet refers to relationship rId1, so the workbook part's worksheet relationship must carry
// that id, or ReadSheetsAndObjects skips the sheet.
std::string NewWorkbookXml() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

// The sheet holds an empty sheetData, which ParseText fills from the text's cells.
std::string NewSheetXml() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetData/></worksheet>";
}

}  // namespace

// ---- ExcelApplication ------------------------------------------------------------------------------------

ExcelApplication::ExcelApplication() : Application(AppKind::Excel) {}

// A value that is missing or unreadable counts as asking; only a stored 0 turns the prompt off.
bool ExcelApplication::AskToUpdateLinks() {
  DWORD value = 1;
  if (RegGetDword(HKEY_CURRENT_USER, kExcelOptionsKey, kAskToUpdateLinksValue, &value) != ERROR_SUCCESS) return true;
  return value != 0;
}

void ExcelApplication::SetAskToUpdateLinks(bool ask) {
  // The setting is stored as 1 or 0 under the current user, and a failed write fails the call with
  // the Win32 error as an HRESULT.
  LONG err = RegSetDword(HKEY_CURRENT_USER, kExcelOptionsKey, kAskToUpdateLinksValue, ask ? 1 : 0);
  if (err != ERROR_SUCCESS)
    Fail(HRESULT_FROM_WIN32(static_cast<DWORD>(err)), L"Excel's options cannot be written to the registry.");
}

void ExcelApplication::FireWindowActivate(Document* doc) {
  // With no document there is nothing to activate, so no event is raised.
  if (!doc) return;
  // The event's arguments are the workbook and then a window object made for it.
  ComPtr<IDispatch> window = MakeWindow(*doc);
  FireEvent(kExcelApplicationEventsIid, kExcelWindowActivate,
            {_variant_t(static_cast<IDispatch*>(doc)), _variant_t(window.get())});
}

// Each activation of a document raises WindowActivate.
void ExcelApplication::OnActivated(Document* doc) { FireWindowActivate(doc); }

namespace {

// The letters of a column (1: "A", 27: "AA").
std::wstring ColumnLetters(long column) {
  std::wstring letters;
  // This is base 26 with no zero digit: 27 gives (26 % 26) = 'A', then column 26 / 26 = 1 gives
  // 'A', making "AA"; 702 gives "ZZ"; 0 or less gives "".
  for (; column > 0; column = (column - 1) / 26) letters.insert(letters.begin(), static_cast<wchar_t>(L'A' + (column - 1) % 26));
  return letters;
}

// A cell's value as the sheet shows it.
std::wstring ShownValue(const _variant_t& value) {
  if (value.vt == VT_EMPTY) return {};
  // A null string shows as empty, booleans as TRUE or FALSE, and every error value as #VALUE!.
  if (value.vt == VT_BSTR) return value.bstrVal ? value.bstrVal : L"";
  if (value.vt == VT_BOOL) return value.boolVal ? L"TRUE" : L"FALSE";
  if (value.vt == VT_ERROR) return L"#VALUE!";
  _variant_t text;
  // Other types, numbers among them, are converted by the default rules; a conversion that fails
  // shows nothing.
  return SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.bstrVal ? text.bstrVal : L"";
}

}  // namespace

LRESULT ExcelApplication::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Only painting is handled here; every other message goes to the base window procedure.
  if (msg != WM_PAINT) return Application::WindowProc(hwnd, msg, wParam, lParam);
  // The window is painted whole each time: what it showed before goes from the record.
  ui::ClearDrawings(hwnd);
  PAINTSTRUCT paint{};
  HDC hdc = BeginPaint(hwnd, &paint);
  // The active document is painted only when it is a workbook with at least one sheet; otherwise
  // the paint is just begun and ended.
  auto* book = dynamic_cast<Workbook*>(ActiveDoc());
  if (hdc && book && !book->Sheets().empty()) {
    constexpr int kRowHeight = 20, kColumnWidth = 96, kRowNumbers = 48;
    RECT client{};
    GetClientRect(hwnd, &client);
    // A window that has no size yet shows a screenful.
    const long height = client.bottom > client.top ? client.bottom - client.top : 31 * kRowHeight;
    const long width = client.right > client.left ? client.right - client.left : kRowNumbers + 10 * kColumnWidth;
    const long rows = std::clamp<long>(height / kRowHeight - 1, 1, 200);
    // Example: 1008 pixels wide gives (1008 - 48) / 96 = 10 columns; the clamps keep at least 1
    // and at most 200 rows and 50 columns.
    const long columns = std::clamp<long>((width - kRowNumbers) / kColumnWidth, 1, 50);
    // Column letters run along the top row, to the right of the 48-pixel strip that holds the row
    // numbers.
    for (long c = 1; c <= columns; ++c)
      TextOut(hdc, kRowNumbers + static_cast<int>(c - 1) * kColumnWidth, 0, ColumnLetters(c));
    for (long r = 1; r <= rows; ++r) {
      const int y = static_cast<int>(r) * kRowHeight;
      TextOut(hdc, 0, y, std::to_wstring(r));
      for (long c = 1; c <= columns; ++c) {
        // A cell shows what fits it, never running over its neighbours: no more of its text is read
        // than its width may show (no character is narrower than a pixel).
        const int x = kRowNumbers + static_cast<int>(c - 1) * kColumnWidth;
        // This is always sheet 0, the book's first sheet, with at most 96 characters, one per
        // pixel of the cell's width.
        const std::wstring text = book->ShownText(0, r, c, kColumnWidth);
        const RECT cell{x, y, x + kColumnWidth, y + kRowHeight};
        // ETO_CLIPPED keeps the drawn text inside the cell's rectangle.
        if (!text.empty()) ExtTextOut(hdc, x, y, ETO_CLIPPED, &cell, text);
      }
    }
  }
  // EndPaint runs whether or not anything was drawn, matching the BeginPaint above.
  EndPaint(hwnd, &paint);
  return 0;
}

ComPtr<Document> ExcelApplication::OpenPath(const std::wstring& path, bool readOnly, bool withWindow) {
  // OpenDocument is given a way to make an empty Workbook for this application and does the
  // opening itself.
  return OpenDocument(path, readOnly, withWindow, [this] { return ComPtr<Document>(Make<Workbook>(*this).get()); });
}

void ExcelApplication::OnOpened(Document& book) {
  // WorkbookOpen is raised with the workbook as its only argument.
  FireEvent(kExcelApplicationEventsIid, kExcelWorkbookOpen, {_variant_t(static_cast<IDispatch*>(&book))});
}

ComPtr<Document> ExcelApplication::OpenWorkbook(const std::wstring& path, bool readOnly, std::optional<bool> updateLinks) {
  // This is asked before opening, because opening adds the path to the open documents; a workbook
  // that was already open gets no prompt.
  bool known = FindDoc(path) != nullptr;
  ComPtr<Document> doc = OpenPath(path, readOnly, true);
  ComPtr<Workbook> book = Native<Workbook>(static_cast<IDispatch*>(doc.get()));
  // The prompt shows only for a newly opened workbook that holds a linked object, with UpdateLinks
  // left out, while the application is visible and the AskToUpdateLinks setting is on.
  if (!known && !updateLinks && book && book->HasLinks() && Visible() && AskToUpdateLinks()) {
    MessageBox(MainWindow(),
               L"This workbook contains links to other data sources.\r\n\r\n"
               L"If you update the links, Excel will attempt to retrieve the latest data.\r\n"
               L"If you don't update the links, Excel will use the previous information.",
               Name(), MB_YESNO | MB_ICONEXCLAMATION);
  }
  return doc;
}

ComPtr<Document> ExcelApplication::NewWorkbook(const std::wstring& templatePath) {
  std::string bytes;
  std::wstring templateName;
  if (!templatePath.empty()) {
    // The template is read before the workbook is made, and its resolved file name becomes the new
    // book's Template property.
    bytes = ReadTemplate(templatePath);
    templateName = PathFindFileName(ResolvePath(templatePath));
  }
  ComPtr<Workbook> book = Make<Workbook>(*this);
  book->NewContent(bytes, templateName);
  // The new book is added without a file, as an untitled workbook.
  return AddUntitled(ComPtr<Document>(book.get()), true);
}

const ClassInfo& ExcelApplication::Info() const {
  using A = ExcelApplication;
  // Version always answers "10.0"; CalculateFull only counts its calls in calculations_; Quit
  // passes true to Quit.
  static const ClassInfo& info =
      Members<A>(L"Application")
          .Get(L"Name", [](A& a, Call& c) { c.result = a.Name().c_str(); }, {}, DISPID_VALUE)
          .Get(L"Version", [](A&, Call& c) { c.result = L"10.0"; })
          .Prop(L"Visible", [](A& a, Call& c) { c.result = a.Visible(); }, [](A& a, Call& c) { a.SetVisible(c.Bool(0)); })
          .Prop(L"WindowState", [](A& a, Call& c) { c.result = static_cast<long>(a.WindowState()); },
                [](A& a, Call& c) { a.SetWindowState(c.Long(0)); })
          .Prop(L"StatusBar",
                [](A& a, Call& c) {
                  // Excel answers False while its own text shows.
                  if (a.StatusBar().empty())
                    c.result = false;
                  else
                    c.result = a.StatusBar().c_str();
                },
                [](A& a, Call& c) {
                  // Setting a boolean clears the text, so the getter answers False again; any
                  // other value is stored as text.
                  _variant_t v = c.Value(0);
                  a.SetStatusBar(v.vt == VT_BOOL ? std::wstring() : c.Text(0));
                })
          .Prop(L"AskToUpdateLinks", [](A&, Call& c) { c.result = A::AskToUpdateLinks(); },
                [](A&, Call& c) { A::SetAskToUpdateLinks(c.Bool(0)); })
          .Get(L"Workbooks",
               [](A& a, Call& c) { c.result = Dispatch(Make<DocumentCollection<ExcelWorkbookList>>(a).get()); })
          .Get(L"ActiveWorkbook",
               [](A& a, Call& c) {
                 Document* d = a.ActiveDoc();
                 c.result = Dispatch(d);  // Nothing when no workbook is open
               })
          .Get(L"ActiveWindow",
               [](A& a, Call& c) {
                 // ActiveWindow is Nothing when no workbook is open.
                 Document* d = a.ActiveDoc();
                 c.result = Dispatch(d ? MakeWindow(*d).get() : nullptr);
               })
          .Get(L"Windows", [](A& a, Call& c) { c.result = Dispatch(MakeWindows(a).get()); })
          .Get(L"CommandBars", [](A& a, Call& c) { c.result = Dispatch(a.Bars().get()); })
          .Get(L"FileSearch", [](A& a, Call& c) { c.result = Dispatch(MakeFileSearch(a).get()); })
          .Method(L"CalculateFull", [](A& a, Call&) { ++a.calculations_; })
          .Method(L"Quit", [](A& a, Call&) { a.Quit(true); })
          .Done();
  return info;
}

// ---- Workbook ----------------------------------------------------------------------------------------------

Workbook::Workbook(ExcelApplication& app) : Document(app) {}

// The book is built either by parsing the template's bytes as a package or from scratch: a
// workbook part with one empty sheet, its two relationships and fresh properties.
void Workbook::NewContent(const std::string& templateBytes, const std::wstring& templateName) {
  if (!templateBytes.empty()) {
    ParsePackage(templateBytes, templateName);
  } else {
    package_ = NewPackage();
    mainPart_ = "xl/workbook.xml";
    package_.SetBytes(mainPart_, NewWorkbookXml(), kWorkbookType);
    package_.SetBytes("xl/worksheets/sheet1.xml", NewSheetXml(), kWorksheetType);
    package_.AddRel("", ooxml::kOfficeDocument, mainPart_, false);
    package_.AddRel(mainPart_, ooxml::kWorksheet, "worksheets/sheet1.xml", false);
    props_ = PropertyStore();
    // This runs last, once every part and relationship is in place, because it reads them to list
    // the sheet.
    ReadSheetsAndObjects();
  }
  // This is set after either branch, so a template's own Template property is overwritten with the
  // template's file name.
  if (!templateName.empty()) props_.SetBuiltInText(L"Template", templateName);
  // A new book starts out changed, so it does not count as saved.
  MarkChanged();
}

void Workbook::Parse(const std::string& bytes, const std::wstring& path) {
  // Bytes with no zip signature and no NUL are read as delimited text; anything else is treated as
  // a package.
  if (IsDelimitedText(bytes)) {
    ParseText(bytes, path);
    return;
  }
  ParsePackage(bytes, path);
}

void Workbook::ParseText(const std::string& bytes, const std::wstring& path) {
  // The text's fields are read straight into cells; the sheet's rows are made of them only when
  // the workbook is saved as a package.
  if (bytes.size() > MaxTextBytes())
    Fail(OFFICE_E_CORRUPT, L"\"" + path + L"\" cannot be opened: its text is larger than " +
                               std::to_wstring(MaxTextBytes() / (1024 * 1024)) + L" MiB, the most " +
                               Utf8ToWide(MaxTextSetting()) + L" allows.");
  // The size limit is checked before any cell is read: with a MaxTextBytes of 67108864, for
  // example, the message says 64 MiB. The cells are shared between the stored copy, which answers
  // reads, and the writer handed to SetContentOf.
  auto cells = std::make_shared<SheetCells>();
  ReadDelimitedText(bytes, path, MaxCells(), *cells);
  Package pkg = NewPackage();
  pkg.SetFile(path);
  const std::string main = "xl/workbook.xml";
  const std::string sheet = "xl/worksheets/sheet1.xml";
  pkg.SetBytes(main, NewWorkbookXml(), kWorkbookType);
  // The single sheet element of the new workbook XML takes the name TextSheetName derives from the
  // file.
  pkg.Edit(main).document_element().child("sheets").child("sheet").attribute("name").set_value(U8(TextSheetName(path)).c_str());
  pkg.SetBytes(sheet, NewSheetXml(), kWorksheetType);
  // sheetData is left to be written from the cells when the package is written, instead of rows
  // being built now.
  pkg.SetContentOf(sheet, pkg.Edit(sheet).document_element().child("sheetData"),
                   [cells](std::string& out) { AppendInlineStringRows(*cells, out); });
  pkg.AddRel("", ooxml::kOfficeDocument, main, false);
  pkg.AddRel(main, ooxml::kWorksheet, "worksheets/sheet1.xml", false);
  package_ = std::move(pkg);
  mainPart_ = main;
  props_ = PropertyStore();
  fromText_ = true;
  // ReadSheetsAndObjects clears cells_, so the text's cells can only be stored after it has run.
  ReadSheetsAndObjects();
  // A store with no tree counts as kept outside any tree, so CellsOf returns it as it is instead
  // of reading the empty sheetData.
  cells_[sheet] = SheetStore{nullptr, std::move(cells)};
}

void Workbook::ParsePackage(const std::string& bytes, const std::wstring& path) {
  // This also sets mainPart_ to the workbook part the package names.
  package_ = ReadDocumentPackage(bytes, path, "workbook", L"workbook", &mainPart_);
  props_.ReadPackage(package_);
  ReadSheetsAndObjects();
}

std::string Workbook::LinkPart(int index) const {
  // Link numbers run from 1: with two links, 1 and 2 give their parts, while 0 or 3 gives an empty
  // name.
  return index >= 1 && static_cast<std::size_t>(index) <= linkParts_.size() ? linkParts_[static_cast<std::size_t>(index) - 1]
                                                                              : std::string();
}

void Workbook::ReadLinkParts() {
  linkParts_.clear();
  pugi::xml_node root = package_.Xml(mainPart_).document_element();
  // There is one entry per externalReference in document order, so entry n - 1 answers an object
  // whose link attribute says "[n]".
  for (pugi::xml_node r : ChildNs(root, kX, "externalReferences").children()) {
    if (!Is(r, kX, "externalReference")) continue;
    std::optional<Relationship> rel = package_.Rel(mainPart_, AttributeNs(r, ooxml::kRelNs, "id").value());
    // A reference whose relationship is missing keeps an empty slot, so the later numbers stay
    // aligned.
    linkParts_.push_back(rel ? Package::Resolve(mainPart_, rel->target) : std::string());
  }
}

void Workbook::ReadSheetsAndObjects() {
  // Every derived list is dropped first; nextId_ is not reset, so ids handed out before the reread
  // find nothing, and their views report the object deleted.
  sheets_.clear();
  objects_.clear();
  objectIdsBySheet_.clear();
  cells_.clear();
  cellsHeld_ = 0;
  sharedStrings_.clear();
  sharedStringsRead_ = false;
  ReadLinkParts();
  pugi::xml_node root = package_.Xml(mainPart_).document_element();
  for (pugi::xml_node s : ChildNs(root, kX, "sheets").children()) {
    if (!Is(s, kX, "sheet")) continue;
    std::optional<Relationship> rel = package_.Rel(mainPart_, AttributeNs(s, ooxml::kRelNs, "id").value());
    // A sheet whose relationship is missing is not listed at all; one whose part is missing is
    // listed but has no objects.
    if (!rel) continue;
    ExcelSheet sheet{W(s.attribute("name").value()), Package::Resolve(mainPart_, rel->target),
                     rel->type == ooxml::kChartsheet};
    sheets_.push_back(sheet);
    if (!package_.Has(sheet.part)) continue;
    pugi::xml_node sheetRoot = SheetRoot(sheet);
    pugi::xml_node list = ChildNs(sheetRoot, kX, "oleObjects");
    WalkElements(list, [&](pugi::xml_node c) {
      if (Is(c, kMc, "Fallback")) return Walk::Over;  // the same object again, for older readers
      // Other elements, such as mc:AlternateContent and its Choice, are walked into so that the
      // oleObject inside is reached.
      if (!Is(c, kX, "oleObject")) return Walk::Into;
      ExcelObject o;
      o.id = nextId_++;
      o.sheetPart = sheet.part;
      o.node = c;
      o.progId = W(c.attribute("progId").value());
      std::string link = c.attribute("link").value();
      o.linked = !link.empty();
      // A link of "[2]!''" gives linkIndex 2; a link that does not start with '[' keeps the
      // default index.
      if (o.linked && link.size() > 2 && link[0] == '[') o.linkIndex = std::atoi(link.c_str() + 1);
      if (o.linked) {
        // The item name comes from the first oleItem under the link part's oleLink, and stays
        // empty when that part cannot be found.
        std::string part = LinkPart(o.linkIndex);
        if (!part.empty() && package_.Has(part)) {
          pugi::xml_node ole = ChildNs(package_.Xml(part).document_element(), kX, "oleLink");
          pugi::xml_node item = ChildNs(ChildNs(ole, kX, "oleItems"), kX, "oleItem");
          o.item = W(item.attribute("name").value());
        }
      }
      objects_.push_back(o);
      // Ids are also listed per sheet part, for Shapes, in the order the walk finds them.
      objectIdsBySheet_[sheet.part].push_back(o.id);
      return Walk::Over;
    });
  }
}

pugi::xml_node Workbook::SheetRoot(const ExcelSheet& sheet) {
  // A worksheet's cells are read from its bytes as they stream by, into a store of their own; its
  // tree holds the rest of it, the sheet data standing empty there.
  const std::string* bytes = sheet.chart || package_.HasTree(sheet.part) ? nullptr : package_.Unpacked(sheet.part);
  if (bytes) {
    auto cells = std::make_shared<SheetCells>();
    const std::uint64_t most = MaxCells();
    // The sheet may read only what the book's limit leaves: with MaxCells 1000 and 990 held, 10
    // cells. std::min keeps the difference from wrapping when more cells are held than allowed.
    const SheetDataSpan span = ReadSheetData(*bytes, package_.File(), sheet.part, most - std::min(most, cellsHeld_), *cells);
    if (span.found) {
      // The tree is built from the bytes without the sheetData span; the callback returns the
      // sheetData element of the built document.
      pugi::xml_document& doc = package_.XmlWithout(sheet.part, span.begin, span.end, [](pugi::xml_document& d) {
        return ChildNs(d.document_element(), kX, "sheetData");
      });
      cellsHeld_ += cells->Count();
      // The cells are stored without a tree, so CellsOf returns them without reading the tree
      // again.
      cells_[sheet.part] = SheetStore{nullptr, std::move(cells)};
      return doc.document_element();
    }
  }
  // A chart sheet, a sheet already in a tree, or one whose sheetData was not found is read as a
  // whole tree.
  return package_.Xml(sheet.part).document_element();
}

const SheetCells& Workbook::CellsOf(const std::string& sheetPart) {
  // operator[] makes an empty store for a part not seen yet, and that store falls through to a
  // fresh read.
  SheetStore& store = cells_[sheetPart];
  // Cells kept outside the sheet's tree stay; those read from a tree are read again when the tree
  // is another.
  if (store.cells && !store.tree) return *store.cells;
  pugi::xml_node root = package_.Has(sheetPart) ? package_.Xml(sheetPart).document_element() : pugi::xml_node();
  // This is the identity of the part's tree document: a part whose tree has been replaced since
  // the read gives another pointer, so its cells are read again.
  const void* tree = root ? root.root().internal_object() : nullptr;
  if (store.cells && store.tree == tree) return *store.cells;
  // The old store's count leaves cellsHeld_ before the new read adds its own, and never takes it
  // below zero.
  if (store.cells) cellsHeld_ -= std::min<std::uint64_t>(cellsHeld_, store.cells->Count());
  store.cells.reset();
  auto read = std::make_shared<SheetCells>();
  SheetCells& cells = *read;
  CellPlaces places;
  for (pugi::xml_node r : ChildNs(root, kX, "sheetData").children()) {
    if (!Is(r, kX, "row")) continue;
    // CellPlaces works out each cell's row and column from the r attributes of the row and the
    // cell; a cell it cannot place is skipped.
    places.Row(r.attribute("r").value());
    for (pugi::xml_node c : r.children()) {
      if (!Is(c, kX, "c")) continue;
      long place = 0, column = 0;
      if (!places.Cell(c.attribute("r").value(), &place, &column)) continue;
      const CellKind kind = KindOf(c.attribute("t").value());
      pugi::xml_node v = ChildNs(c, kX, "v");
      // The limit is checked before each cell is added, so the book holds at most MaxCells: with
      // MaxCells 10 and 7 held elsewhere, the fourth cell of this sheet fails the open.
      if (cellsHeld_ + cells.Count() >= MaxCells())
        Fail(OFFICE_E_CORRUPT, L"\"" + package_.File() + L"\" cannot be opened: its sheets hold more than " +
                                   std::to_wstring(MaxCells()) + L" cells, the most " + Utf8ToWide(MaxCellsSetting()) +
                                   L" allows.");
      if (kind == CellKind::InlineString)
        cells.Add(place, column, kind, true, StringItemUtf8(ChildNs(c, kX, "is")));
      else
        cells.Add(place, column, kind, static_cast<bool>(v), v.text().get());
    }
  }
  cellsHeld_ += cells.Count();
  // Done is called before the store is published and returned.
  cells.Done();
  store = SheetStore{tree, std::move(read)};
  return cells;
}

std::wstring Workbook::SharedString(std::size_t index) { return Utf8ToWide(SharedStringUtf8(index)); }

std::string Workbook::SharedStringUtf8(std::size_t index, std::size_t mostBytes) {
  if (!sharedStringsRead_) {
    // The flag is set first, so the table is looked for only once, even when none is found.
    sharedStringsRead_ = true;
    for (const Relationship& rel : package_.Rels(mainPart_)) {
      // Only the first internal shared-strings relationship counts; if its part is missing, no
      // strings are read.
      if (rel.type != kSharedStringsRel || rel.external) continue;
      const std::string part = Package::Resolve(mainPart_, rel.target);
      if (!package_.Has(part)) break;
      // The si nodes are kept rather than their text, so each read builds the text anew, up to
      // mostBytes.
      for (pugi::xml_node si : package_.Xml(part).document_element().children())
        if (Is(si, kX, "si")) sharedStrings_.push_back(si);
      break;
    }
  }
  // An index past the end of the table gives empty text.
  return index < sharedStrings_.size() ? StringItemUtf8(sharedStrings_[index], mostBytes) : std::string();
}

_variant_t Workbook::CellValue(std::size_t sheet, long row, long column) {
  if (sheet >= sheets_.size()) Fail(OFFICE_E_DELETED, L"The sheet has been deleted.");
  const SheetCells& cells = CellsOf(sheets_[sheet].part);
  // A cell that is not stored answers Empty.
  const SheetCells::Cell* c = cells.Find(row, column);
  if (!c) return _variant_t();
  const std::string_view value = cells.Text(*c);
  switch (c->kind) {
    case CellKind::InlineString:
    case CellKind::FormulaString: return _variant_t(Utf8ToWide(value).c_str());
    case CellKind::SharedString: {
      std::size_t at = 0;
      // The stored text must be a whole unsigned number: "12" gives shared string 12, while "1x"
      // or "" gives Empty.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), at);
      return error == std::errc() && end == value.data() + value.size() ? _variant_t(SharedString(at).c_str()) : _variant_t();
    }
    // Either "1" or "true" is True; any other text, "0" included, is False.
    case CellKind::Boolean: return _variant_t(value == "1" || value == "true");
    case CellKind::Error: {
      // Excel's error values, as CVErr gives them.
      static const std::pair<std::string_view, long> kErrors[] = {{"#NULL!", 2000}, {"#DIV/0!", 2007}, {"#VALUE!", 2015},
                                                                  {"#REF!", 2023},  {"#NAME?", 2029},  {"#NUM!", 2036},
                                                                  {"#N/A", 2042}};
      // Text that is not among these falls back to 2015; "#DIV/0!" gives 0x800A0000 | 2007 =
      // 0x800A07D7.
      long code = 2015;
      for (const auto& [text, number] : kErrors)
        if (value == text) code = number;
      return _variant_t(static_cast<long>(0x800A0000L | code), VT_ERROR);
    }
    case CellKind::Plain: break;
  }
  // A plain cell without a v element answers Empty.
  if (!c->hasValue) return _variant_t();
  double number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // Only a parse that uses every character counts as a number: "3.5" gives 3.5 and "1e3" gives
  // 1000, but " 3" stays text, because from_chars skips no spaces.
  if (error == std::errc() && end == value.data() + value.size()) return _variant_t(number);
  return _variant_t(Utf8ToWide(value).c_str());
}

std::wstring Workbook::ShownText(std::size_t sheet, long row, long column, std::size_t most) {
  // A character takes at most four bytes of UTF-8: the first `most` characters of a text lie in its
  // first 4 * `most` bytes (a character cut short there decodes past them, and is cut off).
  const std::size_t mostBytes = most > std::string::npos / 8 ? std::string::npos : 4 * most;
  // The byte prefix is converted first, then cut to most UTF-16 units.
  auto prefix = [&](std::string_view utf8) {
    std::wstring text = Utf8ToWide(utf8.substr(0, mostBytes));
    if (text.size() > most) text.resize(most);
    return text;
  };
  if (sheet >= sheets_.size()) Fail(OFFICE_E_DELETED, L"The sheet has been deleted.");
  const SheetCells& cells = CellsOf(sheets_[sheet].part);
  const SheetCells::Cell* c = cells.Find(row, column);
  if (!c) return {};
  const std::string_view value = cells.Text(*c);
  // Strings are cut from their stored bytes and never converted whole first.
  if (c->kind == CellKind::InlineString || c->kind == CellKind::FormulaString) return prefix(value);
  if (c->kind == CellKind::SharedString) {
    std::size_t at = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), at);
    // A shared string is read only up to its first mostBytes; an index text that does not parse
    // shows nothing.
    return error == std::errc() && end == value.data() + value.size() ? prefix(SharedStringUtf8(at, mostBytes))
                                                                      : std::wstring();
  }
  if (c->kind == CellKind::Plain && c->hasValue) {
    double number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // Plain text that is not a whole number shows as it is, cut to most.
    if (error != std::errc() || end != value.data() + value.size()) return prefix(value);
  }
  // A number, a boolean or an error value: a short text.
  return prefix(WideToUtf8(ShownValue(CellValue(sheet, row, column))));
}

ExcelObject* Workbook::ObjectById(long id) {
  // Ids are handed out in increasing order as objects are read or added (and objects are only
  // ever appended), so the list is sorted by id.
  auto found = std::lower_bound(objects_.begin(), objects_.end(), id,
                                [](const ExcelObject& o, long wanted) { return o.id < wanted; });
  // A missing id answers nullptr, which callers turn into a deleted-object failure.
  return found != objects_.end() && found->id == id ? &*found : nullptr;
}

const std::vector<long>& Workbook::ObjectIdsOn(const std::string& sheetPart) const {
  // A static empty list lets a sheet with no objects return a reference that stays valid.
  static const std::vector<long> none;
  auto found = objectIdsBySheet_.find(sheetPart);
  return found == objectIdsBySheet_.end() ? none : found->second;
}

bool Workbook::HasLinks() const {
  // This is true as soon as one object is linked, and it is what lets OpenWorkbook consider its
  // prompt.
  for (const ExcelObject& o : objects_)
    if (o.linked) return true;
  return false;
}

std::wstring Workbook::LinkPath(const ExcelObject& o) {
  std::string part = LinkPart(o.linkIndex);
  // This fails with OFFICE_E_CORRUPT when the object's link number names no link part, or when the
  // part's oleLink has no relationship.
  if (part.empty() || !package_.Has(part))
    Fail(OFFICE_E_CORRUPT, L"A linked object of \"" + Name() + L"\" names no external link.");
  pugi::xml_node ole = ChildNs(package_.Xml(part).document_element(), kX, "oleLink");
  std::optional<Relationship> rel = package_.Rel(part, AttributeNs(ole, ooxml::kRelNs, "id").value());
  if (!rel) Fail(OFFICE_E_CORRUPT, L"A linked object of \"" + Name() + L"\" names no file.");
  // A relative target is resolved against the workbook's Path.
  return PathFromTarget(rel->target, Path());
}

// A progId "P.Q", path C:\a.doc and item "x" give P.Q|C:\a.doc!x.
std::wstring Workbook::SourceName(const ExcelObject& o) { return o.progId + L"|" + LinkPath(o) + L"!" + o.item; }

bool Workbook::ChangeLink(const std::wstring& from, const std::wstring& to) {
  // Both names are cut to their file part the way LinkNamePath does, so the old one may come with
  // or without a progId and an item.
  std::wstring oldPath = LinkNamePath(from), newPath = LinkNamePath(to);
  if (newPath.empty()) Fail(E_INVALIDARG, L"The new link names no file.");
  bool changed = false;
  const int count = static_cast<int>(linkParts_.size());
  // Every link part is checked, so each link to the old file moves, not just the first.
  for (int i = 1; i <= count; ++i) {
    std::string part = LinkPart(i);
    if (part.empty() || !package_.Has(part)) continue;
    pugi::xml_node ole = ChildNs(package_.Xml(part).document_element(), kX, "oleLink");
    if (!ole) continue;
    std::string relId = AttributeNs(ole, ooxml::kRelNs, "id").value();
    std::optional<Relationship> rel = package_.Rel(part, relId);
    if (!rel) continue;
    std::wstring current = PathFromTarget(rel->target, Path());
    // A link matches by text with case ignored, or when the two paths name the same file.
    if (!EqualsNoCase(current, oldPath) && !SamePath(current, oldPath)) continue;
    // The target becomes a file URL of the new path.
    package_.SetRelTarget(part, relId, FileUrl(newPath));
    changed = true;
  }
  // The book is marked changed only when some link moved, and the result tells the caller whether
  // any did.
  if (changed) MarkChanged();
  return changed;
}

long Workbook::InsertObject(std::size_t sheet, const std::wstring& file, bool link) {
  if (sheet >= sheets_.size()) Fail(DISP_E_BADINDEX, L"The workbook has no such sheet.");
  // An embedded file is read before anything changes: one that cannot be read changes nothing.
  std::string bytes;
  if (!link) bytes = ReadInsertedFile(file);
  const std::string sheetPart = sheets_[sheet].part;
  std::wstring progId = ProgIdForFile(file);
  pugi::xml_node sheetRoot = package_.Edit(sheetPart).document_element();
  // The prefixes the sheet already uses for SpreadsheetML and for relationships are reused for the
  // new elements.
  std::string x = PrefixOf(sheetRoot, kX, "x");
  std::string r = PrefixOf(sheetRoot, ooxml::kRelNs, "r");
  pugi::xml_node list = ChildNs(sheetRoot, kX, "oleObjects");
  if (!list) {
    pugi::xml_node before;
    for (pugi::xml_node c : sheetRoot.children()) {
      std::string local = LocalName(c);
      // These elements follow oleObjects in a worksheet's schema order, so a new list goes before
      // the first of them, or at the end when there are none.
      if (local == "controls" || local == "webPublishItems" || local == "tableParts" || local == "extLst") {
        before = c;
        break;
      }
    }
    std::string tag = Qualified(x, "oleObjects");
    list = before ? sheetRoot.insert_child_before(tag.c_str(), before) : sheetRoot.append_child(tag.c_str());
  }
  pugi::xml_node e = list.append_child(Qualified(x, "oleObject").c_str());
  e.append_attribute("progId") = U8(progId).c_str();
  ExcelObject o;
  o.id = nextId_++;
  o.sheetPart = sheetPart;
  o.progId = progId;
  o.linked = link;
  if (link) {
    // A new external link part with the file, referenced from the workbook.
    std::string part = FreePart(package_, "xl/externalLinks/externalLink", ".xml");
    pugi::xml_node linkRoot = package_.Edit(part).append_child("externalLink");
    linkRoot.append_attribute("xmlns") = kX;
    linkRoot.append_attribute("xmlns:r") = ooxml::kRelNs;
    // The file becomes an external relationship of the link part, given as a file URL.
    std::string fileRel = package_.AddRel(part, ooxml::kOleObject, FileUrl(file), true);
    pugi::xml_node ole = linkRoot.append_child("oleLink");
    ole.append_attribute("r:id") = fileRel.c_str();
    ole.append_attribute("progId") = U8(progId).c_str();
    pugi::xml_node item = ole.append_child("oleItems").append_child("oleItem");
    // The item name starts out empty.
    item.append_attribute("name") = "";
    item.append_attribute("advise") = "1";
    package_.SetOverride(part, kExternalLinkType);
    std::string bookRel = package_.AddRel(mainPart_, ooxml::kExternalLink, RelativeTarget(mainPart_, part), false);
    pugi::xml_node book = package_.Edit(mainPart_).document_element();
    std::string bx = PrefixOf(book, kX, "x");
    std::string br = PrefixOf(book, ooxml::kRelNs, "r");
    pugi::xml_node refs = ChildNs(book, kX, "externalReferences");
    if (!refs) {
      // The new externalReferences go after functionGroups, or else after sheets, to keep schema
      // order; with neither present they go at the end.
      pugi::xml_node after = ChildNs(book, kX, "functionGroups");
      if (!after) after = ChildNs(book, kX, "sheets");
      refs = after ? book.insert_child_after(Qualified(bx, "externalReferences").c_str(), after)
                   : book.append_child(Qualified(bx, "externalReferences").c_str());
    }
    pugi::xml_node ref = refs.append_child(Qualified(bx, "externalReference").c_str());
    ref.append_attribute(Qualified(br, "id").c_str()) = bookRel.c_str();
    linkParts_.push_back(part);
    // The link is numbered by the new count: in a book with two links this one gets 3 and the
    // attribute "[3]!''", which ReadSheetsAndObjects parses back.
    o.linkIndex = static_cast<int>(linkParts_.size());
    e.append_attribute("link") = ("[" + std::to_string(o.linkIndex) + "]!''").c_str();
    e.append_attribute("oleUpdate") = "OLEUPDATE_ALWAYS";
  } else {
    // An embedded file becomes a .bin part, with a default content type for that extension,
    // related from the sheet part.
    std::string part = FreePart(package_, "xl/embeddings/oleObject", ".bin");
    package_.SetDefault("bin", "application/vnd.openxmlformats-officedocument.oleObject");
    package_.SetBytes(part, std::move(bytes));
    std::string rel = package_.AddRel(sheetPart, ooxml::kOleObject, RelativeTarget(sheetPart, part), false);
    e.append_attribute(Qualified(r, "id").c_str()) = rel.c_str();
  }
  // Example: with two objects already in the book, this one gets shapeId 1027.
  e.append_attribute("shapeId") = static_cast<long long>(1024 + objects_.size() + 1);
  o.node = e;
  objects_.push_back(o);
  // The object is appended with an id above all others, so objects_ stays sorted for ObjectById.
  objectIdsBySheet_[o.sheetPart].push_back(o.id);
  MarkChanged();
  return o.id;
}

std::size_t Workbook::AddSheet(const std::wstring& name, bool chart) {
  for (const ExcelSheet& s : sheets_)
    if (EqualsNoCase(s.name, name)) Fail(E_INVALIDARG, L"The workbook has a sheet \"" + name + L"\" already.");
  std::string part;
  if (chart) {
    // A chart sheet shows a drawing; the new one holds an empty drawing.
    part = FreePart(package_, "xl/chartsheets/sheet", ".xml");
    std::string drawing = FreePart(package_, "xl/drawings/drawing", ".xml");
    package_.SetBytes(drawing,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<xdr:wsDr "
                      "xmlns:xdr=\"http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing\"/>",
                      kDrawingType);
    // The drawing's relationship is made first because its id goes into the chart sheet's XML.
    std::string rel = package_.AddRel(part, kDrawingRel, RelativeTarget(part, drawing), false);
    package_.SetBytes(part,
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<chartsheet "
                      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheetViews>"
                      "<sheetView workbookViewId=\"0\"/></sheetViews><drawing r:id=\"" + rel + "\"/></chartsheet>",
                      kChartsheetType);
  } else {
    part = FreePart(package_, "xl/worksheets/sheet", ".xml");
    package_.SetBytes(part, NewSheetXml(), kWorksheetType);
  }
  std::string relId = package_.AddRel(mainPart_, chart ? ooxml::kChartsheet : ooxml::kWorksheet, RelativeTarget(mainPart_, part), false);
  pugi::xml_node book = package_.Edit(mainPart_).document_element();
  std::string x = PrefixOf(book, kX, "x");
  std::string r = PrefixOf(book, ooxml::kRelNs, "r");
  pugi::xml_node list = ChildNs(book, kX, "sheets");
  long top = 0;
  // The new sheetId is one above the highest: ids 1 and 3 give 4, and a missing attribute counts
  // as 0.
  for (pugi::xml_node s : list.children()) top = std::max(top, static_cast<long>(s.attribute("sheetId").as_llong()));
  pugi::xml_node sheet = list.append_child(Qualified(x, "sheet").c_str());
  sheet.append_attribute("name") = U8(name).c_str();
  sheet.append_attribute("sheetId") = top + 1;
  sheet.append_attribute(Qualified(r, "id").c_str()) = relId.c_str();
  sheets_.push_back(ExcelSheet{name, part, chart});
  // Any cells kept under a part of this name are dropped, so the new sheet starts empty.
  cells_.erase(part);
  MarkChanged();
  // The result is the new sheet's index, counted from 0.
  return sheets_.size() - 1;
}

std::string Workbook::Serialize() {
  // Everything SerializeTo writes is gathered into one string.
  return CollectWritten([this](const std::function<bool(std::string_view)>& sink) { return SerializeTo(sink); });
}

bool Workbook::SerializeTo(const std::function<bool(std::string_view)>& sink) {
  // Properties go into the package first; the main part's content type then follows the save
  // target, so "Book.xltx" is written as a template and "Book.xlsx" as a workbook.
  props_.WritePackage(package_);
  package_.SetOverride(mainPart_, IsWorkbookTemplateName(SaveTarget()) ? kWorkbookTemplateType : kWorkbookType);
  package_.SetFile(SaveTarget());
  return package_.WriteTo(sink);
}

void Workbook::Close() {
  ExcelApplication* app = static_cast<ExcelApplication*>(App());
  if (app) {
    // Cancel starts out false, and a handler sets it through the by-reference argument.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT args[2];
    VariantInit(&args[0]);
    args[0].vt = VT_DISPATCH;
    // The VARIANTs borrow the workbook pointer without a reference of their own, so they are not
    // cleared afterwards.
    args[0].pdispVal = static_cast<IDispatch*>(this);
    VariantInit(&args[1]);
    args[1].vt = VT_BOOL | VT_BYREF;
    args[1].pboolVal = &cancel;
    app->FireEvent(kExcelApplicationEventsIid, kExcelWorkbookBeforeClose, std::span<const VARIANT>(args, 2));
    if (cancel != VARIANT_FALSE && !app->Ended()) return;  // a handler kept the workbook open
  }
  // This is reached when there is no application, when no handler cancelled, or when the
  // application ended during the handlers.
  Document::Close();
}

// FullName falls back to Name for a book with no file; Sheets lists every sheet, while Worksheets
// leaves out chart sheets.
const ClassInfo& Workbook::Info() const {
  using B = Workbook;
  static const ClassInfo& info =
      Members<B>(L"Workbook")
          .Get(L"Name", [](B& b, Call& c) { c.result = b.Name().c_str(); }, {}, DISPID_VALUE)
          .Get(L"FullName", [](B& b, Call& c) { c.result = b.HasFile() ? b.FullName().c_str() : b.Name().c_str(); })
          .Get(L"Path", [](B& b, Call& c) { c.result = b.Path().c_str(); })
          .Prop(L"Saved", [](B& b, Call& c) { c.result = b.Saved(); }, [](B& b, Call& c) { b.SetSaved(c.Bool(0)); })
          .Get(L"ReadOnly", [](B& b, Call& c) { c.result = b.ReadOnly(); })
          .Method(L"Save", [](B& b, Call&) { b.Save(); })
          .Method(L"SaveAs", [](B& b, Call& c) { b.SaveAs(c.Text(0)); }, {L"Filename", L"FileFormat"})
          .Method(L"Close",
                  [](B& b, Call& c) {
                    // SaveChanges stays unset when it is left out, and is passed that way to
                    // ConfirmClose.
                    std::optional<bool> save;
                    if (c.Has(0)) save = c.Bool(0);
                    // A reference of its own keeps the workbook alive for the rest of the call,
                    // across SaveAs and Close.
                    ComPtr<B> keep(&b);
                    if (save && *save && c.Has(1)) {
                      // Saving to the given name first and then passing false keeps ConfirmClose
                      // from saving a second time.
                      b.SaveAs(c.Text(1));
                      save = false;
                    }
                    // When ConfirmClose answers false, the workbook stays open.
                    if (!b.ConfirmClose(save)) return;
                    b.Close();
                  },
                  {L"SaveChanges", L"Filename", L"RouteWorkbook"})
          .Method(L"Activate", [](B& b, Call&) { b.RequireApp().ActivateDoc(&b); })
          .Get(L"Sheets", [](B& b, Call& c) { c.result = Dispatch(Make<SheetsObject>(b, false).get()); })
          .Get(L"Worksheets", [](B& b, Call& c) { c.result = Dispatch(Make<SheetsObject>(b, true).get()); })
          .Method(L"ChangeLink",
                  [](B& b, Call& c) {
                    // Type defaults to 1 and only 2 is handled, so a call without Type always
                    // fails.
                    LONG type = c.Long(2, 1);
                    std::wstring from = c.Text(0);
                    if (type != 2)
                      Fail(E_FAIL, L"ChangeLink failed: the workbook has no Excel link \"" + from + L"\".");
                    // This fails when no link part pointed at the old file.
                    if (!b.ChangeLink(from, c.Text(1)))
                      Fail(E_FAIL, L"ChangeLink failed: the workbook has no OLE link to \"" + LinkNamePath(from) + L"\".");
                  },
                  {L"Name", L"NewName", L"Type"})
          .Get(L"CustomDocumentProperties", [](B& b, Call& c) { c.result = Dispatch(MakeDocumentProperties(b, false).get()); })
          .Get(L"BuiltinDocumentProperties", [](B& b, Call& c) { c.result = Dispatch(MakeDocumentProperties(b, true).get()); })
          .Done();
  return info;
}

// A new Excel application is made and handed out as its base Application.
ComPtr<Application> NewExcelApplication() { return ComPtr<Application>(Make<ExcelApplication>().get()); }

}  // namespace office

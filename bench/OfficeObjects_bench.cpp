// Adding N embedded objects (1,000, 10,000 and 100,000) to a new document through the Office
// stand-in, as a user's Insert > Object and Insert > Picture do: Word objects and pictures in line
// with the text, and Excel objects on the first sheet. Each object's file is read, stored as a part
// of its own, a relationship to it added to the relationships of the part that shows it, and its
// markup added there; at the end the main (or sheet) part, its relationships and the content types
// are serialised. Beside it, the anchor does the same work directly: the file read through the same
// file layer (its Windows-style path mapped as the stand-in's is) and its bytes kept under the
// part's name, the same elements built with pugixml and the three parts serialised.
// Printed: the processor time per object at each N (medians of the runs), its growth against the
// 1,000-object run, and its ratio against the anchor. The goal: growth within 1.5 at 10,000 (adding
// objects is linear) and the stand-in within 3 times the anchor.
//
//   bench_office_objects [--benchmark_...]
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Office/Excel.h"
#include "Platform/Office/Office.h"
#include "Platform/Office/User.h"
#include "Platform/Office/Word.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/File.h"
#include "bench/Measures.h"
#include "bench/OfficeProcess.h"

namespace {

namespace fs = std::filesystem;

// The Kind values arrive as the first benchmark argument and index kKindNames, so their order must
// match that array and the kinds listed in Sizes.
enum Kind : long { kWordObjects, kWordPictures, kExcelObjects };
const char* const kKindNames[] = {"Word objects", "Word pictures", "Excel objects"};

// Process-wide state set up once by SetUpMachine and torn down in main's callback: root is the
// folder SetUpOfficeProcess returns, office keeps the Office runtime alive for the whole process,
// and word and excel are the two application objects every StandIn run reuses.
struct Machine {
  fs::path root;
  std::unique_ptr<office::ScopedOffice> office;
  ComPtr<IDispatch> word, excel;
};

// A function-local static, so the first benchmark to run fills it and every later benchmark sees
// the same applications and folder.
Machine& TheMachine() {
  static Machine m;
  return m;
}

// A picture of one pixel, as a 24-bit Windows bitmap.
std::string OnePixelBitmap() {
  // The 58 bytes go through a reinterpret_cast into a length-given string, so the zero bytes
  // inside are kept; constructing from a plain char pointer would stop at the first zero.
  const unsigned char bytes[58] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                                   0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0,
                                   0, 0, 0, 0, 0, 0, 0x40, 0x80, 0xC0, 0};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Both files use drive-letter paths, and the same strings go to the Insert calls and to
// ReadFileBytes, so both sides read identical bytes through the same path mapping.
const wchar_t kObjectFile[] = L"C:\\bench\\object.bin";
const wchar_t kPictureFile[] = L"C:\\bench\\picture.bmp";

// Runs its work only once: a set office member returns true at once. The two input files are
// written before the application objects are fetched, and any failed write or lookup makes the
// whole set-up fail.
bool SetUpMachine() {
  Machine& m = TheMachine();
  if (m.office) return true;
  bench::KeepFreedMemory();
  m.root = bench::SetUpOfficeProcess("office-objects-bench");
  m.office = std::make_unique<office::ScopedOffice>();
  if (m.office->Result() != S_OK) return false;
  // The object file is 64 bytes of 'x' and the picture file is the bitmap above; either write
  // failing makes set-up fail.
  if (!WriteFileBytes(kObjectFile, std::string(64, 'x')) || !WriteFileBytes(kPictureFile, OnePixelBitmap())) return false;
  // An empty path with a ProgID asks for the application object itself; both the Word and the
  // Excel application must be found.
  return SUCCEEDED(office::GetObject(L"", L"Word.Application", m.word.put())) &&
         SUCCEEDED(office::GetObject(L"", L"Excel.Application", m.excel.put()));
}

// Makes an empty document for one run: Workbooks for kExcelObjects, Documents for both Word kinds,
// then Add. It returns null when either call fails or Add yields no dispatch pointer, and
// BM_Objects reports that as a skipped run.
ComPtr<IDispatch> NewDocument(Kind kind) {
  Machine& m = TheMachine();
  _variant_t collection, doc;
  const bool excel = kind == kExcelObjects;
  if (FAILED(DispatchInvoke(excel ? m.excel.get() : m.word.get(), excel ? L"Workbooks" : L"Documents",
                            DISPATCH_PROPERTYGET, {}, &collection)) ||
      FAILED(DispatchInvoke(collection.pdispVal, L"Add", DISPATCH_METHOD, {}, &doc)) || doc.vt != VT_DISPATCH)
    return nullptr;
  return ComPtr<IDispatch>(doc.pdispVal);
}

// Passes false as Close's one argument, so the document is dropped without saving; the result is
// ignored because the run is already measured.
void CloseDocument(IDispatch* doc) { DispatchInvoke(doc, L"Close", DISPATCH_METHOD, {_variant_t(false)}, nullptr); }

// The stand-in: N objects added, then the three parts serialised; the characters written.
std::size_t StandInRun(Kind kind, IDispatch* doc, long n) {
  HRESULT hr = S_OK;
  // The loop tests hr before each insert, so at most one failing call is made.
  for (long i = 0; i < n && SUCCEEDED(hr); ++i) {
    switch (kind) {
      case kWordObjects: hr = office::user::InsertWordObject(doc, kObjectFile, false, false); break;
      case kWordPictures: hr = office::user::InsertWordPicture(doc, kPictureFile, false, false); break;
      // Sheet index 1 puts every object on the first sheet, which is why the sheet part read back
      // below is sheet1.
      case kExcelObjects: hr = office::user::InsertExcelObject(doc, 1, kObjectFile, false); break;
    }
  }
  if (FAILED(hr)) return 0;
  office::Package* package = nullptr;
  std::string main;
  if (kind == kExcelObjects) {
    package = &office::Native<office::Workbook>(doc)->Pkg();
    main = "xl/worksheets/sheet1.xml";
  } else {
    package = &office::Native<office::WordDocument>(doc)->Pkg();
    main = "word/document.xml";
  }
  // Derives the relationships part from the main part's name. For "word/document.xml", rfind('/')
  // is 4, giving "word/" + "_rels/" + "document.xml" + ".rels" = "word/_rels/document.xml.rels".
  // For the sheet it gives "xl/worksheets/_rels/sheet1.xml.rels".
  const std::string rels = main.substr(0, main.rfind('/') + 1) + "_rels/" + main.substr(main.rfind('/') + 1) + ".rels";
  std::size_t written = 0;
  // The three part sizes are read inside the timed call, so producing those bytes counts toward
  // the StandIn time, as serialising does for the anchor.
  for (const std::string& part : {main, rels, std::string("[Content_Types].xml")}) written += package->Bytes(part)->size();
  return written;
}

// ---- the anchor ----------------------------------------------------------------------------------------

struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

constexpr char kW[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr char kR[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// Each Relationship's Type is set to kImageRel for pictures and to kOleRel for both object kinds.
constexpr char kOleRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/oleObject";
constexpr char kImageRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// Appends one paragraph holding an embedded object: a VML shape and an OLEObject element tied
// together by the same shape id. For number 1 that id is "_x0000_i1026". relId links the OLEObject
// to its relationship.
void WordObjectMarkup(pugi::xml_node body, long number, const std::string& relId) {
  pugi::xml_node object = body.append_child("w:p").append_child("w:r").append_child("w:object");
  const std::string shapeId = "_x0000_i" + std::to_string(1025 + number);
  pugi::xml_node shape = object.append_child("v:shape");
  shape.append_attribute("id") = shapeId.c_str();
  shape.append_attribute("type") = "#_x0000_t75";
  shape.append_attribute("style") = "width:100pt;height:100pt";
  shape.append_attribute("o:ole") = "";
  pugi::xml_node ole = object.append_child("o:OLEObject");
  ole.append_attribute("Type") = "Embed";
  ole.append_attribute("ProgID") = "Package";
  ole.append_attribute("ShapeID") = shapeId.c_str();
  ole.append_attribute("DrawAspect") = "Content";
  ole.append_attribute("r:id") = relId.c_str();
}

// Appends one paragraph holding an inline drawing. The same 9525 by 9525 extent is written both in
// wp:extent and in the picture's a:ext.
void WordPictureMarkup(pugi::xml_node body, long number, const std::string& relId) {
  pugi::xml_node frame = body.append_child("w:p").append_child("w:r").append_child("w:drawing").append_child("wp:inline");
  for (const char* d : {"distT", "distB", "distL", "distR"}) frame.append_attribute(d) = "0";
  pugi::xml_node extent = frame.append_child("wp:extent");
  extent.append_attribute("cx") = 9525;
  extent.append_attribute("cy") = 9525;
  pugi::xml_node docPr = frame.append_child("wp:docPr");
  // The drawing id and name follow the object number: number 1 gives id 1026 and the name "Picture
  // 1026". The inner cNvPr below keeps id 0 and one fixed name for every picture.
  docPr.append_attribute("id") = 1025 + number;
  docPr.append_attribute("name") = ("Picture " + std::to_string(1025 + number)).c_str();
  pugi::xml_node data = frame.append_child("a:graphic").append_child("a:graphicData");
  data.append_attribute("uri") = "http://schemas.openxmlformats.org/drawingml/2006/picture";
  pugi::xml_node pic = data.append_child("pic:pic");
  pugi::xml_node nv = pic.append_child("pic:nvPicPr");
  pugi::xml_node cnv = nv.append_child("pic:cNvPr");
  cnv.append_attribute("id") = 0;
  cnv.append_attribute("name") = "picture.bmp";
  nv.append_child("pic:cNvPicPr");
  pugi::xml_node fill = pic.append_child("pic:blipFill");
  // The blip's r:embed carries relId, which ties the picture to its image relationship.
  fill.append_child("a:blip").append_attribute("r:embed") = relId.c_str();
  fill.append_child("a:stretch").append_child("a:fillRect");
  pugi::xml_node sp = pic.append_child("pic:spPr");
  pugi::xml_node xfrm = sp.append_child("a:xfrm");
  pugi::xml_node off = xfrm.append_child("a:off");
  off.append_attribute("x") = "0";
  off.append_attribute("y") = "0";
  pugi::xml_node ext = xfrm.append_child("a:ext");
  ext.append_attribute("cx") = 9525;
  ext.append_attribute("cy") = 9525;
  pugi::xml_node geom = sp.append_child("a:prstGeom");
  geom.append_attribute("prst") = "rect";
  geom.append_child("a:avLst");
}

// One oleObject element per object, added to the sheet's oleObjects list; shapeId is 1025 +
// number, so object 1 gets 1026.
void ExcelObjectMarkup(pugi::xml_node list, long number, const std::string& relId) {
  pugi::xml_node e = list.append_child("oleObject");
  e.append_attribute("progId") = "Package";
  e.append_attribute("r:id") = relId.c_str();
  e.append_attribute("shapeId") = 1025 + number;
}

// The anchor: the same files read and kept as parts, the same three parts built and serialised.
std::size_t AnchorRun(Kind kind, long n) {
  const wchar_t* file = kind == kWordPictures ? kPictureFile : kObjectFile;
  // Keeps each file's bytes under its part name, as the package does. The DoNotOptimize call at
  // the end keeps the map observable, so the reads cannot be optimised away.
  std::map<std::string, std::string> parts;
  pugi::xml_document main, rels, types;
  // The node the per-object markup goes into: w:body for the Word kinds and oleObjects for the
  // Excel kind.
  pugi::xml_node container;
  if (kind == kExcelObjects) {
    pugi::xml_node sheet = main.append_child("worksheet");
    sheet.append_attribute("xmlns") = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    sheet.append_attribute("xmlns:r") = kR;
    // An empty sheetData is placed before oleObjects, as a worksheet lists its cell data first.
    sheet.append_child("sheetData");
    container = sheet.append_child("oleObjects");
  } else {
    pugi::xml_node doc = main.append_child("w:document");
    doc.append_attribute("xmlns:w") = kW;
    doc.append_attribute("xmlns:r") = kR;
    doc.append_attribute("xmlns:v") = "urn:schemas-microsoft-com:vml";
    doc.append_attribute("xmlns:o") = "urn:schemas-microsoft-com:office:office";
    doc.append_attribute("xmlns:wp") = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
    doc.append_attribute("xmlns:a") = "http://schemas.openxmlformats.org/drawingml/2006/main";
    doc.append_attribute("xmlns:pic") = "http://schemas.openxmlformats.org/drawingml/2006/picture";
    container = doc.append_child("w:body");
  }
  pugi::xml_node relsRoot = rels.append_child("Relationships");
  relsRoot.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/relationships";
  // Counts from 1, so relationship "rId3" belongs to part number 3, and the markup number passed
  // below is the same i.
  for (long i = 1; i <= n; ++i) {
    const std::string relId = "rId" + std::to_string(i);
    std::string part, target;
    switch (kind) {
      // Targets are relative to the folder of the part that shows them. Word drops "word/" with
      // substr(5), so "word/embeddings/oleObject3.bin" becomes "embeddings/oleObject3.bin". Excel
      // drops "xl/" with substr(3) and climbs out of worksheets with "../", giving
      // "../embeddings/oleObject3.bin".
      case kWordObjects: part = "word/embeddings/oleObject" + std::to_string(i) + ".bin"; target = part.substr(5); break;
      case kWordPictures: part = "word/media/image" + std::to_string(i) + ".bmp"; target = part.substr(5); break;
      case kExcelObjects: part = "xl/embeddings/oleObject" + std::to_string(i) + ".bin"; target = "../" + part.substr(3); break;
    }
    // parts[part] creates the entry and ReadFileBytes fills it in place. A failed read ends the
    // run with 0.
    if (!ReadFileBytes(file, &parts[part])) return 0;
    pugi::xml_node r = relsRoot.append_child("Relationship");
    r.append_attribute("Id") = relId.c_str();
    r.append_attribute("Type") = kind == kWordPictures ? kImageRel : kOleRel;
    r.append_attribute("Target") = target.c_str();
    switch (kind) {
      case kWordObjects: WordObjectMarkup(container, i, relId); break;
      case kWordPictures: WordPictureMarkup(container, i, relId); break;
      case kExcelObjects: ExcelObjectMarkup(container, i, relId); break;
    }
  }
  pugi::xml_node typesRoot = types.append_child("Types");
  typesRoot.append_attribute("xmlns") = "http://schemas.openxmlformats.org/package/2006/content-types";
  // Four fixed Default entries that all use one generic content type, so this part's size does not
  // grow with n.
  for (const char* ext : {"rels", "xml", "bin", "bmp"}) {
    pugi::xml_node d = typesRoot.append_child("Default");
    d.append_attribute("Extension") = ext;
    d.append_attribute("ContentType") = "application/octet-stream";
  }
  std::size_t written = 0;
  // Each part is saved with format_raw and no indent, so no whitespace is added and the count is
  // the bare markup.
  for (const pugi::xml_document* doc : {&main, &rels, &types}) {
    StringWriter out;
    doc->save(out, "", pugi::format_raw);
    written += out.text.size();
  }
  benchmark::DoNotOptimize(parts);
  return written;
}

// ---- the runs ----------------------------------------------------------------------------------------

// Microseconds per object of each kind, size and side (false: the stand-in, true: the anchor).
std::map<long, std::map<long, std::map<bool, double>>> g_perObject;

// Times one kind and size, on the StandIn side or the anchor side. Processor time is read with
// ThreadCpuMs around the run alone, and the microseconds per object from each run are kept. Their
// median, and the characters per object of the last run, become the counters.
void BM_Objects(benchmark::State& state, bool anchor) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const long n = static_cast<long>(state.range(1));
  if (!SetUpMachine()) {
    state.SkipWithError("the machine could not be made");
    return;
  }
  std::vector<double> runs;
  std::size_t written = 0;
  // PauseTiming brackets making and closing the document, so the wall timing holds only the run.
  // The separate processor-time reading covers the same span.
  for (auto _ : state) {
    state.PauseTiming();
    ComPtr<IDispatch> doc = anchor ? nullptr : NewDocument(kind);
    if (!anchor && !doc) {
      state.SkipWithError("no new document");
      return;
    }
    const double start = bench::ThreadCpuMs();
    state.ResumeTiming();
    written = anchor ? AnchorRun(kind, n) : StandInRun(kind, doc.get(), n);
    state.PauseTiming();
    // Milliseconds times 1e3 divided by n: a 250 ms run over 1,000 objects gives 250 µs per
    // object.
    runs.push_back((bench::ThreadCpuMs() - start) * 1e3 / static_cast<double>(n));
    if (doc) CloseDocument(doc.get());
    state.ResumeTiming();
    // The written check comes after ResumeTiming, so pausing and resuming stay paired when the
    // benchmark is skipped.
    if (written == 0) {
      state.SkipWithError("an object could not be added");
      return;
    }
  }
  // The median over the runs: exactly five, because the registration fixes Iterations(5).
  g_perObject[kind][n][anchor] = bench::Median(runs);
  state.counters["cpu_us_per_object"] = g_perObject[kind][n][anchor];
  // Uses the written count of the last run; each run builds the same parts, so any run would give
  // the same figure.
  state.counters["chars_per_object"] = static_cast<double>(written) / static_cast<double>(n);
}

void BM_StandIn(benchmark::State& state) { BM_Objects(state, false); }
void BM_Anchor(benchmark::State& state) { BM_Objects(state, true); }

// Registers nine argument pairs, each kind at 1,000, 10,000 and 100,000. The 1,000 run is the
// baseline PrintSummary divides by.
void Sizes(benchmark::internal::Benchmark* b) {
  for (long kind : {kWordObjects, kWordPictures, kExcelObjects}) {
    b->Args({kind, 1000});
    b->Args({kind, 10000});
    b->Args({kind, 100000});
  }
}

// Both sides run the same nine pairs with five iterations each, so every figure in the summary has
// a StandIn and an anchor value to compare.
BENCHMARK(BM_StandIn)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Anchor)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Iterations(5);

// Growth is the per-object time at n over the time at 1,000: 12 µs at 10,000 against 10 µs gives
// 1.20. Ratio is StandIn over anchor at the same n. A size with no StandIn figure is skipped, and
// growth or ratio is left out when its divisor is missing or zero.
void PrintSummary() {
  std::printf("\nadding embedded objects: processor time per object (median of the runs)\n");
  for (const auto& [kind, sizes] : g_perObject) {
    std::printf("%s:\n", kKindNames[kind]);
    const auto first = sizes.find(1000);
    for (const auto& [n, sides] : sizes) {
      const auto standIn = sides.find(false), anchor = sides.find(true);
      if (standIn == sides.end()) continue;
      std::printf("  %6ld objects: %8.2f us per object", n, standIn->second);
      if (first != sizes.end() && first->second.count(false) && first->second.at(false) > 0)
        std::printf(", growth %.2f against 1,000", standIn->second / first->second.at(false));
      if (anchor != sides.end() && anchor->second > 0)
        std::printf("; anchor %.2f us per object, ratio %.2f", anchor->second, standIn->second / anchor->second);
      std::printf("\n");
    }
  }
  std::printf("goal: growth within 1.5 at 10,000 objects, the stand-in within 3 times the anchor\n");
}

}  // namespace

// The callback prints the summary, then releases the two application pointers before resetting the
// Office runtime they came from, and finally removes the folder, ignoring any error.
int main(int argc, char** argv) {
  return bench::RunReported(argc, argv, [] {
    PrintSummary();
    Machine& m = TheMachine();
    m.word = nullptr;
    m.excel = nullptr;
    m.office.reset();
    std::error_code ec;
    fs::remove_all(m.root, ec);
  });
}

// What opening an Office file costs in memory: the hostile inputs (small files made to cost far
// more than their bytes once unpacked and parsed: a workbook whose sheet unpacks to 500 MiB, sheets
// of 200 MiB of cells and of tiny elements, documents of 100 MiB and of 45 MiB (as many nodes as the
// bound lets through) of small paragraphs, documents of 255 and 63 parts of 4 MiB, tab-separated texts of 3.2 and 29 MB and a 300 MB line, a 100 MB
// Project plan, a workbook of 3.5 KB whose one shared string of 1 MB fills the 300 cells its window
// shows, opened and shown) each opened (or refused) by Word, Excel or Project, and a plain workbook of
// 1,000,000 cells (100,000 rows x 10 columns, an object on its sheet) opened, a cell read, its
// object taken and the workbook saved under another name, and the same cells with the sheet
// stored in UTF-16 opened.
//
// Each input runs in a process of its own (forked before any apartment is made), so that what one
// leaves behind does not count for the next. For each step the process's peak heap (the bytes in
// use at the highest point, over what was in use before the first step) and its peak resident
// size (VmHWM, reset before the step) are printed, with the ratio of the resident peak to the
// anchor: 1 GiB for a hostile input, 512 MiB for the plain workbook. The goal: every ratio under 1.
//
//   bench_office_open_memory [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Registry.h"
#include "Platform/Com/Remote.h"
#include "Platform/Office/Office.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/Env.h"
#include "bench/PeakMemory.h"

namespace {

namespace fs = std::filesystem;

// One MiB, used for piece sizes, part sizes and the conversions to MiB.
constexpr std::size_t kMiB = 1024 * 1024;
constexpr char kX[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr char kR[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char kW[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// ---- files ---------------------------------------------------------------------------------------

// A part's bytes, made a piece at a time: `next` appends the next piece and answers false once the
// part is whole.
struct Entry {
  std::string name;
  std::function<bool(std::string&)> next;
  // False stores the part as it is, with method 0 in WriteZip, instead of deflating it.
  bool deflate = true;
};

// Yields its bytes on the first call and false on every later call. The lambda is not mutable and
// std::function may copy it, so the bytes and the done flag sit behind shared_ptr and every copy
// sees the same flag.
Entry Fixed(std::string name, std::string bytes) {
  auto given = std::make_shared<std::string>(std::move(bytes));
  auto done = std::make_shared<bool>(false);
  return Entry{std::move(name), [given, done](std::string& out) {
                 if (*done) return false;
                 out += *given;
                 *done = true;
                 return true;
               }};
}

// A part of `size` bytes: `head`, then copies of `plain` with every `every`th one `noisy` with a
// pseudo-random number in place of its "%" (so that it packs about as tightly as a hostile file
// that the ratio bound lets through), then `tail`.
Entry Repeated(std::string name, std::string head, std::string plain, std::string noisy, int every, std::size_t size,
               std::string tail) {
  // made counts the bytes of the repeated items, count numbers the items for the every-th choice,
  // and stage moves from 0 (head) to 1 (items) to 2 (done). The fixed seed makes each run produce
  // the same file.
  struct State {
    std::size_t made = 0;
    long count = 0;
    int stage = 0;
    std::mt19937 random{7};
  };
  auto s = std::make_shared<State>();
  return Entry{std::move(name), [=](std::string& out) {
                 if (s->stage == 0) {
                   out += head;
                   s->stage = 1;
                   return true;
                 }
                 if (s->stage == 2) return false;
                 // Each call appends items until about 1 MiB has been added, and the last item may
                 // overrun that. This keeps each piece that WriteZip handles near 1 MiB.
                 const std::size_t piece = out.size() + kMiB;
                 while (out.size() < piece && s->made < size) {
                   std::string item = plain;
                   // every 0 never takes noisy. With every 7, items 7, 14, 21 and so on are noisy,
                   // with a number below 1,000,000 put in place of their "%".
                   if (every > 0 && ++s->count % every == 0) {
                     item = noisy;
                     const std::size_t at = item.find('%');
                     item.replace(at, 1, std::to_string(s->random() % 1000000));
                   }
                   s->made += item.size();
                   out += item;
                 }
                 // Items stop once made reaches size, so the part is size rounded up to whole
                 // items, plus the head and tail. The tail comes in the same piece as the last
                 // items, and the next call adds nothing and returns false.
                 if (s->made >= size) {
                   out += tail;
                   s->stage = 2;
                 }
                 return true;
               }};
}

// Writes the low byte first: the little-endian order that zip header fields use.
void Put16(std::ostream& out, unsigned v) { out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>((v >> 8) & 0xFF)); }
// The comma operator makes sure the low half is written before the high half.
void Put32(std::ostream& out, std::uint32_t v) { Put16(out, v & 0xFFFF), Put16(out, v >> 16); }

// Writes a zip archive of the entries to the file (each part packed as it is made, never whole in
// memory); answers the ratio of the largest part's size to its packed size.
double WriteZip(const fs::path& file, std::vector<Entry> entries) {
  struct Done {
    std::string name;
    std::uint32_t crc, packed, size, offset;
    bool deflate;
  };
  std::vector<Done> done;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  double ratio = 0;
  std::size_t largest = 0;
  for (Entry& e : entries) {
    std::string packed, piece;
    std::uint64_t size = 0;
    // The CRC covers the unpacked bytes, as zip requires.
    uLong crc = crc32(0, nullptr, 0);
    z_stream z{};
    // A negative window size of 15 makes raw deflate with no zlib header or trailer, which is what
    // a zip entry with method 8 holds; level 6.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    bool more = true;
    while (more) {
      piece.clear();
      // next answers false with the last piece, which may be empty. That piece is passed with
      // Z_FINISH so the stream is closed.
      more = e.next(piece);
      size += piece.size();
      crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size()));
      if (!e.deflate) {
        packed += piece;
        continue;
      }
      z.next_in = reinterpret_cast<Bytef*>(piece.data());
      z.avail_in = static_cast<uInt>(piece.size());
      char buffer[1 << 16];
      // Keeps draining while a call fills the 64 KiB buffer completely, which means more output
      // may be pending, or while input is left at the finish.
      do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        deflate(&z, more ? Z_NO_FLUSH : Z_FINISH);
        packed.append(buffer, sizeof buffer - z.avail_out);
      } while (z.avail_out == 0 || (!more && z.avail_in > 0));
    }
    deflateEnd(&z);
    // Only the largest part sets the ratio: for example, 500 MiB that packs to 2 MiB gives 250.
    if (size > largest) {
      largest = size;
      ratio = static_cast<double>(size) / static_cast<double>(std::max<std::size_t>(packed.size(), 1));
    }
    // The local header's offset is recorded for the central directory record.
    const auto offset = static_cast<std::uint32_t>(out.tellp());
    // The local header: signature, version 20, flags 0, method 8 or 0, and fixed time and date
    // fields. Because the whole packed part is already held, the CRC and both sizes go in the
    // header itself.
    Put32(out, 0x04034b50), Put16(out, 20), Put16(out, 0), Put16(out, e.deflate ? 8 : 0), Put16(out, 0), Put16(out, 0x21);
    Put32(out, static_cast<std::uint32_t>(crc)), Put32(out, static_cast<std::uint32_t>(packed.size()));
    Put32(out, static_cast<std::uint32_t>(size)), Put16(out, static_cast<unsigned>(e.name.size())), Put16(out, 0);
    out << e.name;
    out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
    done.push_back(Done{e.name, static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(packed.size()),
                        static_cast<std::uint32_t>(size), offset, e.deflate});
  }
  // One central record per entry, with version, method, CRC, sizes and the local header offset;
  // the extra, comment, disk and attribute fields are zero.
  const auto directory = static_cast<std::uint32_t>(out.tellp());
  for (const Done& d : done) {
    Put32(out, 0x02014b50), Put16(out, 20), Put16(out, 20), Put16(out, 0), Put16(out, d.deflate ? 8 : 0), Put16(out, 0);
    Put16(out, 0x21), Put32(out, d.crc), Put32(out, d.packed), Put32(out, d.size);
    Put16(out, static_cast<unsigned>(d.name.size())), Put16(out, 0), Put16(out, 0), Put16(out, 0), Put16(out, 0);
    Put32(out, 0), Put32(out, d.offset);
    out << d.name;
  }
  // The end record holds the entry count twice, the directory's size and start, and an empty
  // comment.
  const auto end = static_cast<std::uint32_t>(out.tellp());
  Put32(out, 0x06054b50), Put16(out, 0), Put16(out, 0), Put16(out, static_cast<unsigned>(done.size()));
  Put16(out, static_cast<unsigned>(done.size())), Put32(out, end - directory), Put32(out, directory), Put16(out, 0);
  return ratio;
}

// Opens the Types element with the defaults for xml, bin and rels parts. Callers append their
// Overrides and close the element.
const char kTypesHead[] =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/><Default Extension=\"bin\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.oleObject\"/>"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>";

// Numbers ids from rId1 in the given order and appends each type to the relationships namespace
// after a '/'. workbook.xml names its sheet rId1, so the worksheet must be listed first.
std::string Rels(const std::vector<std::pair<std::string, std::string>>& typeAndTarget) {
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  int id = 0;
  for (const auto& [type, target] : typeAndTarget)
    out += "<Relationship Id=\"rId" + std::to_string(++id) + "\" Type=\"" + kR + "/" + type + "\" Target=\"" + target + "\"/>";
  return out + "</Relationships>";
}

// A workbook of one sheet made by `sheet`, with an object file when `object` is set, and a
// shared-strings part when `strings` makes one.
std::vector<Entry> Workbook(Entry sheet, bool object = false, std::optional<Entry> strings = std::nullopt) {
  std::vector<Entry> entries;
  entries.push_back(Fixed("[Content_Types].xml",
                          std::string(kTypesHead) +
                              "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                              "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                              "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
                              "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/></Types>"));
  entries.push_back(Fixed("_rels/.rels", Rels({{"officeDocument", "xl/workbook.xml"}})));
  entries.push_back(Fixed("xl/workbook.xml", std::string("<workbook xmlns=\"") + kX + "\" xmlns:r=\"" + kR +
                                                 "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
                                                 "</sheets></workbook>"));
  entries.push_back(Fixed("xl/_rels/workbook.xml.rels",
                          strings ? Rels({{"worksheet", "worksheets/sheet1.xml"}, {"sharedStrings", "sharedStrings.xml"}})
                                  : Rels({{"worksheet", "worksheets/sheet1.xml"}})));
  sheet.name = "xl/worksheets/sheet1.xml";
  entries.push_back(std::move(sheet));
  if (strings) {
    strings->name = "xl/sharedStrings.xml";
    entries.push_back(std::move(*strings));
  }
  if (object) {
    entries.push_back(Fixed("xl/worksheets/_rels/sheet1.xml.rels", Rels({{"oleObject", "../embeddings/oleObject1.bin"}})));
    entries.push_back(Fixed("xl/embeddings/oleObject1.bin", std::string(4096, 'o')));
  }
  return entries;
}

// A row of ten cells, the first holding `value` (a "%" stands for a number), the others 1.
std::string Row(const std::string& value) {
  std::string row = "<row><c><v>" + value + "</v></c>";
  for (int i = 1; i < 10; ++i) row += "<c><v>1</v></c>";
  return row + "</row>";
}

std::string SheetHead() { return std::string("<worksheet xmlns=\"") + kX + "\" xmlns:r=\"" + kR + "\">"; }

// A Word document whose main part `body` makes, and the parts given.
std::vector<Entry> Document(Entry body, std::vector<Entry> more = {}) {
  std::vector<Entry> entries;
  entries.push_back(Fixed("[Content_Types].xml",
                          std::string(kTypesHead) +
                              "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
                              "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"));
  entries.push_back(Fixed("_rels/.rels", Rels({{"officeDocument", "word/document.xml"}})));
  body.name = "word/document.xml";
  entries.push_back(std::move(body));
  for (Entry& e : more) entries.push_back(std::move(e));
  return entries;
}

std::string DocumentHead() { return std::string("<w:document xmlns:w=\"") + kW + "\"><w:body>"; }
const char kDocumentTail[] = "</w:body></w:document>";

// ---- inputs --------------------------------------------------------------------------------------

enum class App { Word, Excel, Project };

struct Input {
  // Shown in the summary and used as the key of the Machine maps, so each input's name must be
  // unique.
  const char* name;
  App app;
  bool plain;  // the plain workbook: its steps, and the 512 MiB anchor
  std::function<double(const fs::path&)> make;  // writes the file; answers its largest part's ratio (0: none)
  bool saves = false;                           // a hostile input that opens is saved under another name too
  bool shows = false;                           // the application is made visible once the file is open
};

// Builds a block of at least 1 MiB out of whole copies of piece and writes it until exactly size
// bytes are out, cutting the last block short. For the 200-byte line, the block is 5,243 lines
// (1,048,600 bytes); 3,200,000 bytes is three blocks plus 54,200 bytes, which is 271 more lines.
void WriteText(const fs::path& file, const std::string& piece, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::string block;
  while (block.size() < kMiB) block += piece;
  for (std::size_t written = 0; written < size; written += block.size())
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
}

// The sheet of the plain workbook: 100,000 rows of 10 numbers, with `object` an object after its
// sheet data.
Entry PlainSheet(bool object) {
  struct State {
    long row = 0;
    int stage = 0;
  };
  auto s = std::make_shared<State>();
  return Entry{"", [s, object](std::string& out) {
                 if (s->stage == 0) {
                   out += SheetHead() + "<sheetData>";
                   s->stage = 1;
                   return true;
                 }
                 if (s->stage == 2) return false;
                 for (int n = 0; n < 1000 && s->row < 100000; ++n) {
                   const std::string r = std::to_string(++s->row);
                   out += "<row r=\"" + r + "\" spans=\"1:10\">";
                   for (char c = 'A'; c <= 'J'; ++c)
                     out += std::string("<c r=\"") + c + r + "\"><v>" + std::to_string(s->row * 10 + (c - 'A')) + "</v></c>";
                   out += "</row>";
                 }
                 if (s->row >= 100000) {
                   // The oleObject's r:id "rId1" resolves through the sheet relationships that
                   // Workbook adds when its object flag is set.
                   out += object ? "</sheetData><oleObjects><oleObject progId=\"Package\" r:id=\"rId1\" shapeId=\"1025\"/>"
                                   "</oleObjects></worksheet>"
                                 : "</sheetData></worksheet>";
                   s->stage = 2;
                 }
                 return true;
               }};
}

// The same part in UTF-16 (little-endian, after a byte order mark); its text is ASCII.
Entry Utf16(Entry ascii) {
  auto first = std::make_shared<bool>(true);
  auto next = ascii.next;
  ascii.next = [first, next](std::string& out) {
    std::string piece;
    const bool more = next(piece);
    if (*first) out += "\xFF\xFE";
    *first = false;
    for (char c : piece) out += c, out += '\0';
    return more;
  };
  return ascii;
}

// The order is fixed: an input's index is its benchmark argument (DenseRange 0 to 13 covers all 14
// entries) and names its file "input<index>".
const std::vector<Input>& Inputs() {
  static const std::vector<Input> inputs = {
      {"workbook, sheet of 500 MiB (35 M cells)", App::Excel, false,
       [](const fs::path& f) {
         // Every 7th row carries a random number in its first cell, up to 500 MiB of rows.
         return WriteZip(f, Workbook(Repeated("", SheetHead() + "<sheetData>", Row("1"), Row("%"), 7, 500 * kMiB,
                                              "</sheetData></worksheet>")));
       }},
      {"workbook, sheet data of 200 MiB (14 M cells)", App::Excel, false,
       [](const fs::path& f) {
         return WriteZip(f, Workbook(Repeated("", SheetHead() + "<sheetData>", Row("1"), Row("%"), 7, 200 * kMiB,
                                              "</sheetData></worksheet>")));
       }},
      {"workbook, sheet of 200 MiB of tiny elements", App::Excel, false,
       [](const fs::path& f) {
         // Bare and styled cell elements inside extLst after an empty sheetData; every 300th one
         // carries a random style number.
         return WriteZip(f, Workbook(Repeated("", SheetHead() + "<sheetData/><extLst>", "<c/>", "<c s=\"%\"/>", 300, 200 * kMiB,
                                              "</extLst></worksheet>")));
       }},
      {"document of 100 MiB of small paragraphs", App::Word, false,
       [](const fs::path& f) {
         return WriteZip(f, Document(Repeated("", DocumentHead(), "<w:p><w:r><w:t>x</w:t></w:r></w:p>",
                                              "<w:p><w:r><w:t>%</w:t></w:r></w:p>", 50, 100 * kMiB, kDocumentTail)));
       }},
      {"document of 45 MiB of small paragraphs (just within the node bound)", App::Word, false,
       [](const fs::path& f) {
         // The trailing true sets saves, so after it opens, this document is also saved under
         // another name.
         return WriteZip(f, Document(Repeated("", DocumentHead(), "<w:p><w:r><w:t>x</w:t></w:r></w:p>",
                                              "<w:p><w:r><w:t>%</w:t></w:r></w:p>", 50, 45 * kMiB, kDocumentTail)));
       },
       true},
      {"document of 255 parts of 4 MiB", App::Word, false,
       [](const fs::path& f) {
         std::vector<Entry> parts;
         // Each image part repeats 4096 zero bytes until 4 MiB less 4096 is reached, which is
         // exactly 1,023 copies. With every at 0, the noisy text is never used.
         for (int i = 1; i <= 255; ++i)
           parts.push_back(Repeated("word/media/image" + std::to_string(i) + ".bin", "", std::string(4096, '\0'), "", 0,
                                    4 * kMiB - 4096, ""));
         return WriteZip(f, Document(Fixed("", DocumentHead() + "<w:p/>" + kDocumentTail), std::move(parts)));
       }},
      {"document of 63 parts of 4 MiB, saved", App::Word, false,
       [](const fs::path& f) {
         std::vector<Entry> parts;
         for (int i = 1; i <= 63; ++i)
           parts.push_back(Repeated("word/media/image" + std::to_string(i) + ".bin", "", std::string(4096, '\0'), "", 0,
                                    4 * kMiB - 4096, ""));
         return WriteZip(f, Document(Fixed("", DocumentHead() + "<w:p/>" + kDocumentTail), std::move(parts)));
       },
       true},
      {"workbook of 3.5 KB, one shared string of 1 MB in A1:J30, shown", App::Excel, false,
       [](const fs::path& f) {
         // 30 rows of 10 cells, each a shared-string cell pointing at string 0, so all 300 cells
         // show the same 1 MiB string of one repeated letter. The file stays small because that
         // string packs tightly.
         std::string rows;
         for (int r = 1; r <= 30; ++r) {
           rows += "<row r=\"" + std::to_string(r) + "\">";
           for (char c = 'A'; c <= 'J'; ++c) rows += std::string("<c r=\"") + c + std::to_string(r) + "\" t=\"s\"><v>0</v></c>";
           rows += "</row>";
         }
         return WriteZip(f, Workbook(Fixed("", SheetHead() + "<sheetData>" + rows + "</sheetData></worksheet>"), false,
                                     Fixed("", std::string("<sst xmlns=\"") + kX + "\"><si><t>" + std::string(kMiB, 'w') +
                                                   "</t></si></sst>")));
       },
       false, true},
      {"tab-separated text of 3.2 MB", App::Excel, false,
       [](const fs::path& f) {
         std::string line;
         // 99 "a\t" pairs and a final "a\n" make a 200-byte line of 100 fields.
         for (int i = 0; i < 99; ++i) line += "a\t";
         WriteText(f, line + "a\n", 3200000);
         return 0.0;
       }},
      {"tab-separated text of 29 MB", App::Excel, false,
       [](const fs::path& f) {
         std::string line;
         for (int i = 0; i < 99; ++i) line += "a\t";
         WriteText(f, line + "a\n", 29000000);
         return 0.0;
       }},
      {"text of one line of 300 MB", App::Excel, false,
       [](const fs::path& f) {
         // The piece has no newline, so the whole 300,000,000 bytes is one line.
         WriteText(f, "no tab here ", 300000000);
         return 0.0;
       }},
      {"Project plan of 100 MB", App::Project, false,
       [](const fs::path& f) {
         std::ofstream out(f, std::ios::binary | std::ios::trunc);
         out << "<ProjectPlan xmlns=\"urn:pdmsuite:office:project-plan\" version=\"1\"><Tasks>";
         std::string block;
         // Every 30th task carries an id and the others are bare. The block reaches at least 1 MiB
         // and is written 100 times, so the file is just over 100 MiB.
         for (int i = 0; block.size() < kMiB; ++i) block += i % 30 ? "<Task/>" : "<Task id=\"" + std::to_string(i) + "\"/>";
         for (int i = 0; i < 100; ++i) out << block;
         out << "</Tasks></ProjectPlan>";
         return 0.0;
       }},
      {"plain workbook of 1,000,000 cells", App::Excel, true,
       [](const fs::path& f) { return WriteZip(f, Workbook(PlainSheet(true), true)); }},
      {"workbook of 1,000,000 cells, its sheet in UTF-16", App::Excel, false,
       [](const fs::path& f) { return WriteZip(f, Workbook(Utf16(PlainSheet(false)))); }},
  };
  return inputs;
}

// ---- measuring, in a process of its own ------------------------------------------------------------

struct Step {
  std::string name;
  double heapMiB = 0;
  double rssMiB = 0;
  std::string outcome;  // "ok", or the refusal's text
};

// Reads VmHWM from /proc/self/status, where it is given in kB. stod skips the leading spaces and
// stops at " kB", and dividing by 1024 gives MiB. It answers 0 when the line is missing.
double ResidentPeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}
// Writing 5 to clear_refs resets the process's peak resident size, so the next VmHWM reading
// covers only what follows.
void ResetResidentPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Answers "ok", or "refused: " plus the failure's description. SetErrorInfo clears the thread's
// error information, so a stale error cannot show up on a later call.
std::string Call(IDispatch* on, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args, _variant_t* result) {
  DispatchFailure failure;
  const HRESULT hr = DispatchInvoke(on, name, flags, args, result, &failure);
  if (SUCCEEDED(hr)) return "ok";
  SetErrorInfo(0, nullptr);
  return "refused: " + WideToUtf8(failure.description);
}

// Runs the steps of an input and writes one line per step to `out`.
void RunChild(const Input& input, const fs::path& root, const std::wstring& file, int out) {
  const fs::path mine = root / ("process-" + std::to_string(::getpid()));
  fs::create_directories(mine / "registry");
  SetRegistryFolder((mine / "registry").string());
  SetComRuntimeFolder((mine / "com").string());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::string report;
  {
    office::ScopedOffice office;
    const wchar_t* progId = input.app == App::Word ? L"Word.Application" : input.app == App::Excel ? L"Excel.Application" : L"MSProject.Application";
    ComPtr<IDispatch> app;
    office::GetObject(L"", progId, app.put());
    ComPtr<IDispatch> documents;
    if (input.app != App::Project) {
      _variant_t list;
      DispatchInvoke(app.get(), input.app == App::Word ? L"Documents" : L"Workbooks", DISPATCH_PROPERTYGET, {}, &list);
      documents = ComPtr<IDispatch>(list.pdispVal);
    }
    // base is the heap in use once the application is up. A step's figure is (in use before the
    // step − base) + peak growth during it. For example, base 40 MiB, 340 MiB in use before "save
    // as" and 50 MiB of peak growth give 350 MiB. The min keeps the unsigned subtraction from
    // wrapping when the heap has dropped below base.
    const std::size_t base = bench::HeapInUse();
    ComPtr<IDispatch> doc;
    auto step = [&](const char* name, const std::function<std::string()>& run) {
      const std::size_t before = bench::HeapInUse();
      bench::ResetPeakHeap();
      ResetResidentPeak();
      const std::string outcome = run();
      const double heap = static_cast<double>(before - std::min(before, base) + bench::PeakHeapGrowth()) / kMiB;
      std::ostringstream line;
      line << name << '\t' << heap << '\t' << ResidentPeakMiB() << '\t' << outcome << '\n';
      report += line.str();
      return outcome == "ok";
    };
    // The later steps run only when open answered "ok", so a refused input reports just this one
    // line.
    const bool opened = step("open", [&] {
      _variant_t result;
      std::string outcome = input.app == App::Project
                                ? Call(app.get(), L"FileOpen", DISPATCH_METHOD, {_variant_t(file.c_str())}, &result)
                                : Call(documents.get(), L"Open", DISPATCH_METHOD, {_variant_t(file.c_str())}, &result);
      // doc is kept only when the call yields a dispatch pointer; otherwise it stays null.
      if (result.vt == VT_DISPATCH) doc = ComPtr<IDispatch>(result.pdispVal);
      return outcome;
    });
    if (opened && input.shows)
      step("show", [&] {
        // Made visible, the window paints the workbook's cells again.
        return Call(app.get(), L"Visible", DISPATCH_PROPERTYPUT, {_variant_t(true)}, nullptr);
      });
    if (opened && input.plain) {
      step("read a cell", [&] {
        _variant_t sheets, sheet, cell, value;
        Call(doc.get(), L"Worksheets", DISPATCH_PROPERTYGET, {}, &sheets);
        Call(sheets.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(1L)}, &sheet);
        Call(sheet.pdispVal, L"Cells", DISPATCH_PROPERTYGET, {_variant_t(50000L), _variant_t(5L)}, &cell);
        std::string outcome = Call(cell.pdispVal, L"Value", DISPATCH_PROPERTYGET, {}, &value);
        // Row 50000, column 5 must hold the double 500004 (50000 × 10 + 4), as PlainSheet wrote
        // it. Any other result, or a failed last call, gives "a wrong value"; the earlier calls'
        // outcomes are not checked.
        return outcome == "ok" && value.vt == VT_R8 && value.dblVal == 500004 ? outcome : "a wrong value";
      });
      step("take an object", [&] {
        _variant_t sheets, sheet, shapes, shape, format, object, progId;
        Call(doc.get(), L"Worksheets", DISPATCH_PROPERTYGET, {}, &sheets);
        Call(sheets.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(1L)}, &sheet);
        Call(sheet.pdispVal, L"Shapes", DISPATCH_PROPERTYGET, {}, &shapes);
        Call(shapes.pdispVal, L"Item", DISPATCH_PROPERTYGET, {_variant_t(1L)}, &shape);
        Call(shape.pdispVal, L"OLEFormat", DISPATCH_PROPERTYGET, {}, &format);
        Call(format.pdispVal, L"Object", DISPATCH_PROPERTYGET, {}, &object);
        return Call(object.pdispVal, L"ProgId", DISPATCH_PROPERTYGET, {}, &progId);
      });
    }
    if (opened && (input.plain || input.saves))
      step("save as", [&] {
        // The extension is appended to the whole path, so "C:\bench\input6.docx" is saved as
        // "C:\bench\input6.docx.saved.docx".
        const std::wstring copy = file + (input.app == App::Word ? L".saved.docx" : L".saved.xlsx");
        return Call(doc.get(), L"SaveAs", DISPATCH_METHOD, {_variant_t(copy.c_str())}, nullptr);
      });
    // Releases the document, the collection and then the application before ScopedOffice leaves
    // the block.
    doc = nullptr;
    documents = nullptr;
    app = nullptr;
  }
  ::write(out, report.data(), report.size());
  ::close(out);
  std::error_code ignored;
  fs::remove_all(mine, ignored);
  // stdio is flushed by hand because _exit does not flush. _exit also skips static destructors and
  // exit handlers, so the child leaves the parent's copied benchmark state alone.
  std::fflush(nullptr);
  ::_exit(0);
}

// The parent's state. files and ratios are filled once per input name, results are replaced on
// each run, and main reads results and ratios for the summary.
struct Machine {
  fs::path root;
  std::map<std::string, fs::path> files;
  std::map<std::string, double> ratios;
  std::map<std::string, std::vector<Step>> results;
};

Machine& TheMachine() {
  static Machine m;
  return m;
}

// Makes the input's file on first use, then runs it in a forked child and reads that child's step
// lines from a pipe. It sets the memory counters from those lines and a worst-ratio counter
// against the anchor, and keeps the steps for main's summary.
void BM_Open(benchmark::State& state) {
  Machine& m = TheMachine();
  const Input& input = Inputs()[static_cast<std::size_t>(state.range(0))];
  // The first call makes the root folder, named by the parent's pid, and points PLATFORM_DRIVE_C
  // at root/c, so "C:\bench\input3.xlsx" lands under root/c/bench. This is set before any fork, so
  // every child starts with it.
  if (m.root.empty()) {
    m.root = fs::temp_directory_path() / ("office-open-memory-bench-" + std::to_string(::getpid()));
    fs::create_directories(m.root / "c" / "bench");
    SetEnvironmentVariable(L"PLATFORM_DRIVE_C", std::optional<std::wstring_view>(Utf8ToWide((m.root / "c").string())));
    SetEnvironmentVariable(L"PLATFORM_FSYNC", std::optional<std::wstring_view>(L"0"));
  }
  const std::string leaf = "input" + std::to_string(state.range(0)) + (input.app == App::Project ? ".mpp" : input.app == App::Word ? ".docx" : ".xlsx");
  const fs::path file = m.root / "c" / "bench" / leaf;
  // Each file is made once per input name, and later runs reuse it and the ratio found when it was
  // written.
  if (!m.files.count(input.name)) {
    m.ratios[input.name] = input.make(file);
    m.files[input.name] = file;
  }
  const std::wstring path = L"C:\\bench\\" + Utf8ToWide(leaf);
  std::vector<Step> steps;
  for (auto _ : state) {
    int pipes[2];
    if (::pipe(pipes) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    // Flushing before the fork keeps buffered output from being written twice, once by each
    // process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    // The child branch never falls through, because RunChild ends with _exit.
    if (child == 0) {
      ::close(pipes[0]);
      RunChild(input, m.root, path, pipes[1]);
    }
    ::close(pipes[1]);
    std::string text;
    char buffer[4096];
    // Reads until end of file, which comes only once every write end is closed. That is why the
    // parent closes its own copy first.
    for (ssize_t got; (got = ::read(pipes[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipes[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that exits with a nonzero status or is ended by a signal skips this input.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the measuring process failed");
      return;
    }
    // Only the last iteration's lines are kept; the registration runs exactly one iteration.
    steps.clear();
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      Step s;
      std::string heap, rss;
      std::getline(fields, s.name, '\t');
      std::getline(fields, heap, '\t');
      std::getline(fields, rss, '\t');
      std::getline(fields, s.outcome);
      s.heapMiB = std::stod(heap);
      s.rssMiB = std::stod(rss);
      steps.push_back(s);
    }
  }
  // A resident peak of 700 MiB on a hostile input gives 700 / 1024 = 0.68; the worst ratio over
  // all steps becomes rss_x_anchor.
  const double anchor = input.plain ? 512 : 1024;
  double worst = 0;
  for (const Step& s : steps) {
    state.counters[s.name + "_heap_MiB"] = s.heapMiB;
    state.counters[s.name + "_rss_MiB"] = s.rssMiB;
    worst = std::max(worst, s.rssMiB / anchor);
  }
  state.counters["rss_x_anchor"] = worst;
  m.results[input.name] = steps;
  state.SetLabel(input.name);
}

}  // namespace

// One run per entry in Inputs. Real time is used because the work happens in the child, whose
// processor time the parent does not count.
BENCHMARK(BM_Open)->DenseRange(0, 13)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the benchmarks, then prints each input's steps, with its packed ratio where one was found,
// and removes the root folder.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Machine& m = TheMachine();
  std::printf("\nPeak memory of each input (heap over the start / resident, MiB); anchor 1024 MiB for a hostile\n"
              "input, 512 MiB for the plain workbook; goal: every ratio under 1\n");
  for (const Input& input : Inputs()) {
    auto found = m.results.find(input.name);
    if (found == m.results.end()) continue;
    const double anchor = input.plain ? 512 : 1024;
    const double ratio = m.ratios[input.name];
    // The ratio is rounded to the nearest whole number, so 249.6 prints as "250:1". The text
    // inputs and the plan answer 0 and print no ratio.
    std::printf("%s%s\n", input.name,
                ratio > 0 ? (" (largest part packed " + std::to_string(static_cast<int>(ratio + 0.5)) + ":1)").c_str() : "");
    // Each step prints its heap figure, resident peak and ratio to the anchor; the outcome text is
    // cut to 140 characters.
    for (const Step& s : found->second)
      std::printf("  %-15s heap %8.1f  resident %8.1f  x%.2f  %s\n", s.name.c_str(), s.heapMiB, s.rssMiB, s.rssMiB / anchor,
                  s.outcome.substr(0, 140).c_str());
  }
  std::error_code ignored;
  // root is empty when no BM_Open ran, for example when a filter matched nothing, and then there
  // is nothing to remove.
  if (!m.root.empty()) fs::remove_all(m.root, ignored);
  return 0;
}

// A package made to unpack to far more than its file: its total unpacked size and each large
// part's compression ratio are checked from its central directory before anything is unpacked,
// and a part's buffer grows with the bytes that arrive, not with the size its entry claims.
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Office/Object.h"
#include "Platform/Office/Package.h"
#include "Platform/Office/User.h"
#include "Platform/Win/File.h"
#include "Platform/Win/FileFaults.h"
#include "testsupport/OfficeTest.h"
#include "testsupport/ZipBuilder.h"

namespace {
namespace package_bounds_test {

using namespace officetest;
using office::Package;

constexpr std::uint64_t kMiB = 1024 * 1024;

const std::string kTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>";
const std::string kRels =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/></Relationships>";
const std::string kBody =
    "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p/></w:body>"
    "</w:document>";

// A Word document of its three parts and the entries given.
std::string Document(std::vector<ZipEntry> more) {
  std::vector<ZipEntry> entries = {StoredEntry("[Content_Types].xml", kTypes), StoredEntry("_rels/.rels", kRels),
                                   StoredEntry("word/document.xml", kBody)};
  for (ZipEntry& e : more) entries.push_back(std::move(e));
  return ZipArchive(entries);
}

// The same deflated run under several names.
std::vector<ZipEntry> Copies(const ZipEntry& e, int count) {
  std::vector<ZipEntry> out;
  for (int i = 1; i <= count; ++i) {
    out.push_back(e);
    out.back().name = "word/media/image" + std::to_string(i) + ".bin";
  }
  return out;
}

// Sets the package reader's settings for the scope; unset ones are removed.
class ScopedSettings {
 public:
  ScopedSettings(const char* total, const char* ratio)
      : total_("PLATFORM_OFFICE_MAX_UNPACKED_MB", total), ratio_("PLATFORM_OFFICE_MAX_PART_RATIO", ratio) {}

 private:
  ScopedSetting total_, ratio_;
};

// The error of reading the package, empty when it reads.
std::wstring ReadError(const std::string& bytes, HRESULT* hr) {
  *hr = S_OK;
  try {
    Package::Read(bytes, L"bounded.docx");
  } catch (const office::Error& e) {
    *hr = e.hr;
    return e.text;
  }
  return {};
}

TEST(PackageBounds, APackageOverABoundIsRefusedBeforeAnythingIsUnpacked) {
  // Built once: a deflated run of zeros unpacks to about a thousand times its packed size.
  const ZipEntry zeros200 = DeflatedZeros("word/media/image1.bin", 200 * kMiB);
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* total;  // the settings (null: unset)
    const char* ratio;
    std::vector<std::wstring> said;  // the refusal names these; empty: the package reads
  };
  const Case cases[] = {
      {"a part of 200 MiB packed a thousand times", {zeros200}, nullptr, nullptr,
       {L"\"bounded.docx\"", L"word/media/image1.bin", L"at most 200 times", L"PLATFORM_OFFICE_MAX_PART_RATIO"}},
      {"two such parts, the ratio allowed: 400 MiB in all", Copies(zeros200, 2), nullptr, "100000",
       {L"\"bounded.docx\"", L"more than 256 MiB in all", L"PLATFORM_OFFICE_MAX_UNPACKED_MB"}},
      {"a part of 4 MiB may be packed as tightly as it likes", {DeflatedZeros("word/media/image1.bin", 4 * kMiB)},
       nullptr, nullptr, {}},
      {"a part of 16 MiB packed a thousand times, the ratio raised", {DeflatedZeros("word/media/image1.bin", 16 * kMiB)},
       nullptr, "5000", {}},
      {"parts stored whole are never too tight", Copies(StoredEntry("x", std::string(8 * kMiB, 'x')), 3), nullptr,
       nullptr, {}},
      {"the same parts over a total lowered to 16 MiB", Copies(StoredEntry("x", std::string(8 * kMiB, 'x')), 3), "16",
       nullptr, {L"more than 16 MiB in all", L"PLATFORM_OFFICE_MAX_UNPACKED_MB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedSettings settings(c.total, c.ratio);
    HRESULT hr = S_OK;
    const std::wstring error = ReadError(Document(c.entries), &hr);
    if (c.said.empty()) {
      EXPECT_EQ(hr, S_OK) << Narrow(error);
      continue;
    }
    EXPECT_EQ(hr, office::OFFICE_E_CORRUPT);
    for (const std::wstring& text : c.said) EXPECT_NE(error.find(text), std::wstring::npos) << Narrow(error);
  }
}

TEST(PackageBounds, ASettingThatIsNoPositiveNumberIsNamedAndTheDefaultHolds) {
  ScopedSettings settings("a lot", "-3");
  testing::internal::CaptureStderr();
  HRESULT hr = S_OK;
  const std::wstring error = ReadError(Document({DeflatedZeros("word/media/image1.bin", 64 * kMiB)}), &hr);
  ReadError(Document({}), &hr);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find(L"at most 200 times"), std::wstring::npos) << Narrow(error);
  EXPECT_EQ(said,
            "PLATFORM_OFFICE_MAX_UNPACKED_MB is 'a lot': it must be a positive whole number; 256 is used\n"
            "PLATFORM_OFFICE_MAX_PART_RATIO is '-3': it must be a positive whole number; 200 is used\n");
}

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// An entry of a few bytes that claims 511 MiB (the ratio let through) is refused after the bytes it
// holds, having taken no more memory than they need.
TEST(PackageBounds, APartsBufferGrowsWithTheBytesThatArrive) {
  ScopedSettings settings("1024", "1000000000");
  ZipEntry liar = DeflatedEntry("word/media/image1.bin", "hello");
  liar.size = 511 * kMiB;
  const std::string bytes = Document({liar});
  ASSERT_LT(bytes.size(), 4096u);
  const long before = PeakRssKiB();
  HRESULT hr = S_OK;
  const std::wstring error = ReadError(bytes, &hr);
  const long growthKiB = PeakRssKiB() - before;
  EXPECT_EQ(hr, office::OFFICE_E_CORRUPT);
  EXPECT_NE(error.find(L"\"word/media/image1.bin\" cannot be unpacked"), std::wstring::npos) << Narrow(error);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(growthKiB, 64 * 1024) << "peak memory grew by " << growthKiB << " KiB";
#else
  (void)growthKiB;
#endif
}

// `count` copies of a piece of markup.
std::string Repeat(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// A body of `paragraphs` copies of the markup given, as the main part of a document.
std::string Body(std::string_view paragraph, std::size_t paragraphs) {
  return "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         Repeat(paragraph, paragraphs) + "</w:body></w:document>";
}

// Every node a parse makes is counted, and no more than a well-formed part makes; a malformed one
// may count more, never fewer.
TEST(PackageBounds, ThePartsNodesAreCountedWithoutParsing) {
  struct Case {
    const char* text;
    std::uint64_t nodes;
  };
  const Case cases[] = {
      {"<a/>", 1},
      {"<?xml version=\"1.0\"?><a b=\"1\" c='2=3'>text<d/> <e>f</e></a>", 9},
      {"<a><!-- <b/> <c/> --><![CDATA[<d/>]]><?pi <e/>?></a>", 4},
      {"<a b=\"x>y\" c=\"'\"/>", 3},
      {"<!DOCTYPE a><a></a>", 2},
      {"<a b=\"never closed", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(Package::CountXmlNodes(c.text), c.nodes) << c.text;
}

// A text in UTF-16 or UTF-32, in either byte order, with a byte order mark or without (its first
// "<" then tells the parser its encoding); a UTF-8 text with one.
std::string Encoded(std::string_view utf8, std::size_t width, bool bigEndian, bool mark) {
  std::u32string points;
  for (wchar_t c : Utf8ToWide(utf8)) points += static_cast<char32_t>(c);
  if (mark) points.insert(points.begin(), U'\uFEFF');
  if (width == 1) return WideToUtf8(std::wstring(points.begin(), points.end()));
  std::string out;
  auto unit = [&](std::uint32_t u) {
    for (std::size_t k = 0; k < width; ++k) {
      const std::size_t shift = 8 * (bigEndian ? width - 1 - k : k);
      out += static_cast<char>((u >> shift) & 0xFF);
    }
  };
  for (char32_t c : points) {
    if (width == 2 && c > 0xFFFF) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  return out;
}

struct Encoding {
  const char* name;
  std::size_t width;
  bool bigEndian;
  bool mark;
};
const Encoding kEncodings[] = {
    {"UTF-8 with a byte order mark", 1, false, true},
    {"UTF-16LE with a byte order mark", 2, false, true},
    {"UTF-16BE with a byte order mark", 2, true, true},
    {"UTF-16LE without", 2, false, false},
    {"UTF-16BE without", 2, true, false},
    {"UTF-32LE with a byte order mark", 4, false, true},
    {"UTF-32BE without", 4, true, false},
};

// A part's nodes are counted as the same text's in UTF-8 whatever encoding the parser reads it in:
// no zero byte of a wider code unit counts as a text, no "<" followed by one as a start tag.
TEST(PackageBounds, ThePartsNodesAreCountedTheSameInEveryEncoding) {
  const std::string texts[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a b=\"1\" c='2=3'>text<d/> <e>f</e></a>",
      "<a><!-- <b/> --><![CDATA[<d/>]]><?pi <e/>?>caf\xC3\xA9 \xE2\x82\xAC \xF0\x9D\x84\x9E</a>",
      "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>",
  };
  for (const std::string& text : texts) {
    const std::uint64_t inUtf8 = Package::CountXmlNodes(text);
    for (const Encoding& e : kEncodings)
      EXPECT_EQ(Package::CountXmlNodes(Encoded(text, e.width, e.bigEndian, e.mark)), inUtf8) << e.name << ": " << text;
  }
}

// A part of as many nodes as the bound allows is parsed in every encoding, one of one more is
// refused in every encoding.
TEST(PackageBounds, APartIsHeldToTheNodeBoundAlikeInEveryEncoding) {
  std::string rows;
  for (int r = 1; r <= 200; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) + "</v></c></row>";
  const std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-16\"?><worksheet xmlns=\"" +
                            std::string("http://schemas.openxmlformats.org/spreadsheetml/2006/main") + "\"><sheetData>" + rows +
                            "</sheetData></worksheet>";
  // The package's content types and relationships are parsed as it is read.
  const std::uint64_t nodes = Package::CountXmlNodes(kTypes) + Package::CountXmlNodes(kRels) + Package::CountXmlNodes(sheet);
  ASSERT_GT(nodes, 1000u);
  for (const bool over : {false, true}) {
    ScopedSetting bound("PLATFORM_OFFICE_MAX_XML_NODES", std::to_string(over ? nodes - 1 : nodes).c_str());
    for (const Encoding& e : kEncodings) {
      SCOPED_TRACE(std::string(e.name) + (over ? ", one node over the bound" : ", at the bound"));
      Package p = Package::Read(Document({}), L"sheets.xlsx");
      p.SetBytes("xl/worksheets/sheet1.xml", Encoded(sheet, e.width, e.bigEndian, e.mark));
      HRESULT hr = S_OK;
      std::wstring error;
      try {
        EXPECT_EQ(p.Xml("xl/worksheets/sheet1.xml").select_nodes("//*[local-name()='c']").size(), 200u);
      } catch (const office::Error& err) {
        hr = err.hr;
        error = err.text;
      }
      EXPECT_EQ(hr, over ? office::OFFICE_E_CORRUPT : S_OK) << Narrow(error);
      if (over) {
        EXPECT_NE(error.find(L"PLATFORM_OFFICE_MAX_XML_NODES"), std::wstring::npos) << Narrow(error);
      }
    }
  }
}

// A part whose tree would hold more elements, attributes and texts than the bound, alone or with
// the parts parsed before it, is refused before it is parsed, naming the file, the part and the
// setting; a part whose tree is dropped frees what it was counted at.
TEST(PackageBounds, APartOverTheNodeBoundIsRefusedBeforeItIsParsed) {
  ScopedSetting nodes("PLATFORM_OFFICE_MAX_XML_NODES", "1000");
  struct Case {
    const char* name;
    std::string body;
    bool refused;
  };
  const Case cases[] = {
      {"elements", Body("<w:p/>", 1200), true},
      {"attributes", Body("<w:p w:a=\"1\" w:b=\"2\" w:c=\"3\"/>", 300), true},
      {"texts between elements", Body("<w:p/>.", 600), true},
      {"within the bound", Body("<w:p w:a=\"1\">text</w:p>", 300), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Package p = Package::Read(Document({}), L"bounded.docx");
    p.SetBytes("word/document.xml", c.body);
    HRESULT hr = S_OK;
    std::wstring error;
    try {
      p.Xml("word/document.xml");
    } catch (const office::Error& e) {
      hr = e.hr;
      error = e.text;
    }
    if (!c.refused) {
      EXPECT_EQ(hr, S_OK) << Narrow(error);
      continue;
    }
    EXPECT_EQ(hr, office::OFFICE_E_CORRUPT);
    for (const wchar_t* said : {L"\"bounded.docx\"", L"\"word/document.xml\"", L"more than 1000 elements",
                                L"PLATFORM_OFFICE_MAX_XML_NODES"})
      EXPECT_NE(error.find(said), std::wstring::npos) << Narrow(error);
  }
  // Two parts within the bound alone and over it together; the first one's tree dropped, the
  // second parses.
  Package p = Package::Read(Document({}), L"bounded.docx");
  p.SetBytes("word/document.xml", Body("<w:p/>", 600));
  p.SetBytes("word/header1.xml", Body("<w:p/>", 600));
  p.Xml("word/document.xml");
  try {
    p.Xml("word/header1.xml");
    ADD_FAILURE() << "the second part is parsed";
  } catch (const office::Error& e) {
    EXPECT_NE(e.text.find(L"with the parts read before it"), std::wstring::npos) << Narrow(e.text);
  }
  p.SetBytes("word/document.xml", kBody);
  EXPECT_NO_THROW(p.Xml("word/header1.xml"));
}

// A part read but not changed is copied into the written archive as it was packed, never unpacked
// again (a part stored is written stored, a part deflated with its packed bytes); a part changed is
// packed anew. The archive reads back with every part's bytes.
TEST(PackageBounds, APartNotChangedIsCopiedAsItWasPacked) {
  std::string text;
  for (int i = 0; text.size() < 64 * 1024; ++i) text += "line " + std::to_string(i) + " of a stored part\n";
  const ZipEntry stored = StoredEntry("word/media/stored.txt", text);
  const ZipEntry deflated = DeflatedEntry("word/media/deflated.txt", text + "again");
  Package p = Package::Read(Document({stored, deflated}), L"copied.docx");
  p.Edit("word/document.xml");
  const std::string written = p.Write();
  EXPECT_NE(written.find(stored.data), std::string::npos) << "the stored part is written as it was packed";
  EXPECT_NE(written.find(deflated.data), std::string::npos) << "the deflated part is written as it was packed";
  Package back = Package::Read(written, L"again.docx");
  EXPECT_EQ(back.Bytes("word/media/stored.txt"), text);
  EXPECT_EQ(back.Bytes("word/media/deflated.txt"), text + "again");
  EXPECT_EQ(back.Bytes("word/document.xml"), p.Bytes("word/document.xml"));
}

// A part that would pack more tightly than a reader allows is written less tightly, so that the
// package reads back under the same setting with every byte: packed still where the setting lets
// it, stored where even that is too tight. A part within the ratio is packed as tightly as ever.
TEST(PackageBounds, APartThatWouldPackTooTightlyIsWrittenSoThatItReadsBack) {
  const std::string same(5 * kMiB, 'a');
  std::string words;
  while (words.size() < 5 * kMiB) words += "the same words once more, ";
  const std::string small(kMiB, 'a');
  struct Case {
    const char* ratio;  // null: the default
    bool packed;        // the whole archive smaller than its parts
  };
  const Case cases[] = {{nullptr, true}, {"4", false}, {"1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio ? c.ratio : "the default ratio");
    ScopedSetting ratio("PLATFORM_OFFICE_MAX_PART_RATIO", c.ratio);
    Package p = Package::Read(Document({}), L"tight.docx");
    p.SetBytes("word/media/same.bin", same);
    p.SetBytes("word/media/words.txt", words);
    const std::string written = p.Write();
    HRESULT hr = S_OK;
    EXPECT_EQ(ReadError(written, &hr), L"");
    if (hr != S_OK) continue;
    Package back = Package::Read(written, L"tight.docx");
    EXPECT_EQ(back.Bytes("word/media/same.bin"), same);
    EXPECT_EQ(back.Bytes("word/media/words.txt"), words);
    if (c.packed) {
      EXPECT_LT(written.size(), (same.size() + words.size()) / 2);
    }
  }
  // A part of at most 4 MiB may pack as tightly as it likes.
  Package p = Package::Read(Document({}), L"small.docx");
  p.SetBytes("word/media/small.bin", small);
  EXPECT_LT(p.Write().size(), 16 * 1024u);
}

// A package of more parts than the plain archive format counts is written with the records of its
// 64-bit format, and reads back with every part.
TEST(PackageBounds, APackageOfMoreThan65535PartsIsWrittenAndReadBack) {
  Package p = Package::Read(Document({}), L"many.docx");
  constexpr int kParts = 66000;
  for (int i = 1; i <= kParts; ++i) p.SetBytes("word/media/m" + std::to_string(i) + ".bin", std::to_string(i));
  Package back = Package::Read(p.Write(), L"many.docx");
  EXPECT_EQ(back.Bytes("word/media/m1.bin"), "1");
  EXPECT_EQ(back.Bytes("word/media/m66000.bin"), "66000");
  EXPECT_EQ(back.Bytes("word/document.xml"), kBody);
}

// The archive is handed out piece by piece as it is made: a sink that refuses a piece ends the
// write, which then answers false.
TEST(PackageBounds, AnArchiveIsWrittenAPieceAtATime) {
  Package p = Package::Read(Document({StoredEntry("word/media/a.bin", std::string(1000, 'a')),
                                      StoredEntry("word/media/b.bin", std::string(1000, 'b'))}),
                            L"pieces.docx");
  std::vector<std::size_t> pieces;
  ASSERT_TRUE(p.WriteTo([&](std::string_view piece) {
    pieces.push_back(piece.size());
    return true;
  }));
  EXPECT_GT(pieces.size(), 5u);
  std::size_t given = 0;
  EXPECT_FALSE(p.WriteTo([&](std::string_view) { return ++given < 3; }));
  EXPECT_EQ(given, 3u);
}

class PackageBoundsInWord : public OfficeTest {};

// Word refuses a document whose main part has more nodes than the bound, naming the file and the
// setting; nothing is opened and the file stays as it was. A file larger than a package may unpack
// to is refused before it is read.
TEST_F(PackageBoundsInWord, ADocumentOverTheNodeBoundOrTheSizeBoundIsRefused) {
  ScopedSetting nodes("PLATFORM_OFFICE_MAX_XML_NODES", "1000");
  ScopedSetting total("PLATFORM_OFFICE_MAX_UNPACKED_MB", "1");
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> documents = GetObj(word, L"Documents");
  struct Case {
    const char* name;
    std::string bytes;
    const wchar_t* said;
  };
  const Case cases[] = {
      {"too many nodes", ZipArchive({StoredEntry("[Content_Types].xml", kTypes), StoredEntry("_rels/.rels", kRels),
                                     StoredEntry("word/document.xml", Body("<w:p/>", 2000))}),
       L"PLATFORM_OFFICE_MAX_XML_NODES"},
      {"a file over the size bound", Document({StoredEntry("word/media/image1.bin", std::string(kMiB + 1, 'x'))}),
       L"the file is larger than 1 MiB, the most PLATFORM_OFFICE_MAX_UNPACKED_MB allows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring file = Path(L"many.docx");
    ASSERT_TRUE(WriteFileBytes(file, c.bytes));
    std::wstring description;
    EXPECT_EQ(Try(documents, L"Open", DISPATCH_METHOD, {file.c_str()}, nullptr, &description), office::OFFICE_E_CORRUPT);
    EXPECT_NE(description.find(ResolvePath(file)), std::wstring::npos) << Narrow(description);
    EXPECT_NE(description.find(c.said), std::wstring::npos) << Narrow(description);
    EXPECT_EQ(Long(Get(documents, L"Count")), 0);
    std::string after;
    ASSERT_TRUE(ReadFileBytes(file, &after));
    EXPECT_EQ(after, c.bytes);
  }
}

// A save is written to its file as it is made, by a durable replace: a write that fails part-way
// fails the save and leaves the file as it was, with nothing beside it.
TEST_F(PackageBoundsInWord, ASaveThatFailsPartWayLeavesTheFileAsItWas) {
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> documents = GetObj(word, L"Documents");
  const std::wstring file = Path(L"kept.docx");
  const std::string bytes = Document({StoredEntry("word/media/a.bin", std::string(1000, 'a'))});
  ASSERT_TRUE(WriteFileBytes(file, bytes));
  ComPtr<IDispatch> doc = Obj(Call(documents, L"Open", {file.c_str()}));
  Call(GetObj(doc, L"CustomDocumentProperties"), L"Add", {L"Changed", false, 4L, L"yes"});
  FailFileOperationAfter(FileOperation::Write, 2, ENOSPC);
  std::wstring description;
  EXPECT_NE(Try(doc, L"Save", DISPATCH_METHOD, {}, nullptr, &description), S_OK);
  ClearFileFaults();
  EXPECT_NE(description.find(L"could not be saved"), std::wstring::npos) << Narrow(description);
  std::string after;
  ASSERT_TRUE(ReadFileBytes(file, &after));
  EXPECT_EQ(after, bytes);
  std::vector<std::string> beside;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(Narrow(ResolvePath(file))).parent_path()))
    if (entry.path().filename().string().find("kept.docx") != std::string::npos) beside.push_back(entry.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"kept.docx"});
  Call(doc, L"Save");
  ASSERT_TRUE(ReadFileBytes(file, &after));
  EXPECT_NE(after, bytes);
  Call(doc, L"Close");
}

// A document of one long paragraph of the same words, changed and saved, opens again with the
// default settings and holds the paragraph.
TEST_F(PackageBoundsInWord, ALongRepetitiveParagraphSavedOpensAgain) {
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> documents = GetObj(word, L"Documents");
  std::string words;
  while (words.size() < 5 * kMiB) words += "the same words once more ";
  const std::wstring file = Path(L"long.docx");
  ASSERT_TRUE(WriteFileBytes(file, ZipArchive({StoredEntry("[Content_Types].xml", kTypes), StoredEntry("_rels/.rels", kRels),
                                               StoredEntry("word/document.xml", Body("<w:p><w:r><w:t>" + words + "</w:t></w:r></w:p>", 1))})));
  ComPtr<IDispatch> doc = Obj(Call(documents, L"Open", {file.c_str()}));
  ASSERT_EQ(office::user::InsertWordField(doc, L"FILENAME", office::user::WordStory::Body), S_OK);
  Call(doc, L"Save");
  Call(doc, L"Close");
  std::wstring description;
  _variant_t opened;
  ASSERT_EQ(Try(documents, L"Open", DISPATCH_METHOD, {file.c_str()}, &opened, &description), S_OK) << Narrow(description);
  Call(Obj(opened), L"Close");
  const std::string main = Unzip(Narrow(file), "word/document.xml");
  EXPECT_NE(main.find(words), std::string::npos) << "the paragraph is not saved";
  EXPECT_NE(main.find("FILENAME"), std::string::npos) << "the change is not saved";
}

class PackageBoundsInExcel : public OfficeTest {};

// A text of one field of 9 MB saved as a workbook with the default settings opens again, its cell
// whole.
TEST_F(PackageBoundsInExcel, ATextOfOneLongFieldSavedAsAWorkbookOpensAgain) {
  ComPtr<IDispatch> excel = Create(L"Excel.Application");
  ComPtr<IDispatch> books = GetObj(excel, L"Workbooks");
  const std::string field(9 * 1000 * 1000, 'x');
  const std::wstring text = Path(L"field.txt"), saved = Path(L"field.xlsx");
  ASSERT_TRUE(WriteFileBytes(text, field));
  ComPtr<IDispatch> book = Obj(Call(books, L"Open", {text.c_str()}));
  Call(book, L"SaveAs", {saved.c_str()});
  Call(book, L"Close");
  std::wstring description;
  _variant_t opened;
  ASSERT_EQ(Try(books, L"Open", DISPATCH_METHOD, {saved.c_str()}, &opened, &description), S_OK) << Narrow(description);
  const _variant_t a1 = Get(GetObj(GetObj(GetObj(Obj(opened), L"Worksheets"), L"Item", {1L}), L"Cells", {1L, 1L}), L"Value");
  EXPECT_EQ(Text(a1).size(), field.size());
  Call(Obj(opened), L"Close");
}

// Word refuses such a document as corrupt, naming the file and the bound; nothing is opened and the
// file stays as it was.
TEST_F(PackageBoundsInWord, ADocumentOverABoundIsRefusedAndChangesNothing) {
  ComPtr<IDispatch> word = Create(L"Word.Application");
  ComPtr<IDispatch> documents = GetObj(word, L"Documents");
  const std::wstring file = Path(L"bomb.docx");
  const std::string bytes = Document({DeflatedZeros("word/media/image1.bin", 200 * kMiB)});
  ASSERT_TRUE(WriteFileBytes(file, bytes));
  std::wstring description;
  EXPECT_EQ(Try(documents, L"Open", DISPATCH_METHOD, {file.c_str()}, nullptr, &description), office::OFFICE_E_CORRUPT);
  EXPECT_NE(description.find(file), std::wstring::npos) << Narrow(description);
  EXPECT_NE(description.find(L"at most 200 times"), std::wstring::npos) << Narrow(description);
  EXPECT_EQ(Long(Get(documents, L"Count")), 0);
  std::string after;
  ASSERT_TRUE(ReadFileBytes(file, &after));
  EXPECT_EQ(after, bytes);
}

}  // namespace package_bounds_test
}  // namespace

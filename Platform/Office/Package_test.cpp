// The package's part names: compared without regard to case as a package's zip entries are, and
// the free names new parts take.
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "Platform/Office/Object.h"
#include "Platform/Office/Package.h"
#include "Platform/Office/PartXml.h"

namespace {
namespace package_test {

using office::Package;
using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip archive of these entries, in this order, written as they are named.
std::string Archive(const Entries& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(target);
  zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  EXPECT_NE(archive, nullptr);
  if (!archive) return {};
  for (const auto& [name, bytes] : entries) {
    zip_source_t* s = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    EXPECT_GE(zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0) << name;
  }
  EXPECT_EQ(zip_close(archive), 0);
  std::string out;
  if (zip_source_open(target) == 0) {
    zip_source_seek(target, 0, SEEK_END);
    out.resize(static_cast<std::size_t>(zip_source_tell(target)));
    zip_source_seek(target, 0, SEEK_SET);
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
  }
  zip_source_free(target);
  return out;
}

// The entries of an archive as they are stored: names exactly as spelled, in archive order.
Entries Unpack(const std::string& bytes) {
  Entries out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  zip_error_fini(&error);
  EXPECT_NE(archive, nullptr);
  if (!archive) {
    if (source) zip_source_free(source);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string content(static_cast<std::size_t>(st.size), '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (f) {
      if (!content.empty()) zip_fread(f, content.data(), content.size());
      zip_fclose(f);
    }
    out.emplace_back(st.name, std::move(content));
  }
  zip_discard(archive);
  return out;
}

// The bytes of the entries spelled exactly `name` (one item per entry).
std::vector<std::string> EntryBytes(const Entries& entries, const std::string& name) {
  std::vector<std::string> out;
  for (const auto& [n, bytes] : entries)
    if (n == name) out.push_back(bytes);
  return out;
}

const std::string kTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";

// A package of a few parts, one of them ("custom/item.xml") stored in two spellings, read back
// from its archive. The spellings rank as their names sort ("Custom/Item.xml" first), whatever
// their order in the archive.
Package Sample() {
  return Package::Read(Archive({{"[Content_Types].xml", kTypes},
                                {"word/document.xml", "<w/>"},
                                {"word/embeddings/oleObject1.bin", "one"},
                                {"word/embeddings/oleObject2.bin", "two"},
                                {"custom/item.xml", "<last/>"},
                                {"Custom/Item.xml", "<first/>"}}),
                       L"sample.docx");
}

TEST(Package, PartNamesAreFoundInAnySpelling) {
  Package p = Sample();
  struct Case {
    const char* name;
    bool has;
    const char* bytes;
  } cases[] = {
      {"word/document.xml", true, "<w/>"},
      {"WORD/Document.XML", true, "<w/>"},
      {"word/embeddings/OLEOBJECT2.bin", true, "two"},
      {"word/document.xml.rels", false, nullptr},
      {"word/", false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(p.Has(c.name), c.has) << c.name;
    std::optional<std::string> bytes = p.Bytes(c.name);
    EXPECT_EQ(bytes.has_value(), c.bytes != nullptr) << c.name;
    if (bytes && c.bytes) {
      EXPECT_EQ(*bytes, c.bytes) << c.name;
    }
  }
  // Another spelling replaces the stored part: the archive keeps one entry, of the stored name.
  p.SetBytes("WORD/DOCUMENT.XML", "<x/>");
  EXPECT_EQ(p.Bytes("word/document.xml"), std::optional<std::string>("<x/>"));
  const std::string written = p.Write();
  const Entries entries = Unpack(written);
  EXPECT_EQ(EntryBytes(entries, "word/document.xml"), std::vector<std::string>{"<x/>"});
  EXPECT_TRUE(EntryBytes(entries, "WORD/DOCUMENT.XML").empty());
  Package back = Package::Read(written, L"again.docx");
  EXPECT_EQ(back.Bytes("Word/Document.xml"), std::optional<std::string>("<x/>"));
  back.Remove("word/document.xml");
  EXPECT_FALSE(back.Has("WORD/DOCUMENT.XML"));
  // A removed part is gone in every spelling.
  p.Remove("WORD/EMBEDDINGS/oleobject1.BIN");
  EXPECT_FALSE(p.Has("word/embeddings/oleObject1.bin"));
  EXPECT_TRUE(p.Has("word/embeddings/oleObject2.bin"));
}

// A name stored in two spellings stands for the first of them, whatever spelling names it: what
// is written by that name (a new tree, an edit, new bytes) is what reading by it gives back, and
// what removing it takes away. The other entry is written back as it was read.
TEST(Package, ANameStoredInTwoSpellingsStandsForOneEntryToReadAndToWrite) {
  const std::string spellings[] = {"CUSTOM/ITEM.XML", "custom/item.xml", "Custom/Item.xml"};
  for (const std::string& name : spellings) {
    SCOPED_TRACE(name);
    {
      Package p = Sample();
      EXPECT_TRUE(p.Has(name));
      EXPECT_EQ(p.Bytes(name), std::optional<std::string>("<first/>"));
      EXPECT_STREQ(p.Xml(name).document_element().name(), "first");
      p.Edit(name).document_element().set_name("edited");
      ASSERT_TRUE(p.Bytes(name));
      EXPECT_NE(p.Bytes(name)->find("<edited/>"), std::string::npos);
      EXPECT_STREQ(p.Xml(name).document_element().name(), "edited");
      const Entries entries = Unpack(p.Write());
      ASSERT_EQ(EntryBytes(entries, "Custom/Item.xml").size(), 1u);
      EXPECT_NE(EntryBytes(entries, "Custom/Item.xml")[0].find("<edited/>"), std::string::npos);
      EXPECT_EQ(EntryBytes(entries, "custom/item.xml"), std::vector<std::string>{"<last/>"});
      EXPECT_TRUE(EntryBytes(entries, "CUSTOM/ITEM.XML").empty());
    }
    {
      Package p = Sample();
      p.SetBytes(name, "<set/>");
      EXPECT_EQ(p.Bytes(name), std::optional<std::string>("<set/>"));
      EXPECT_STREQ(p.Xml(name).document_element().name(), "set");
      const Entries entries = Unpack(p.Write());
      EXPECT_EQ(EntryBytes(entries, "Custom/Item.xml"), std::vector<std::string>{"<set/>"});
      EXPECT_EQ(EntryBytes(entries, "custom/item.xml"), std::vector<std::string>{"<last/>"});
      EXPECT_TRUE(EntryBytes(entries, "CUSTOM/ITEM.XML").empty());
    }
    {
      Package p = Sample();
      p.Remove(name);
      EXPECT_TRUE(p.Has(name));
      EXPECT_EQ(p.Bytes(name), std::optional<std::string>("<last/>"));
      EXPECT_STREQ(p.Xml(name).document_element().name(), "last");
      const Entries entries = Unpack(p.Write());
      EXPECT_TRUE(EntryBytes(entries, "Custom/Item.xml").empty());
      EXPECT_EQ(EntryBytes(entries, "custom/item.xml"), std::vector<std::string>{"<last/>"});
      p.Remove(name);
      EXPECT_FALSE(p.Has(name));
    }
  }
}

// A removed part takes its content-type override with it (in any spelling of the part name); a
// part stored again after its removal is written once, after the parts kept.
TEST(Package, ARemovedPartLeavesNoOverrideAndComesBackOnce) {
  Package p = Sample();
  p.SetOverride("word/embeddings/oleObject1.bin", "application/one");
  p.SetOverride("WORD/EMBEDDINGS/OLEOBJECT1.BIN", "application/again");
  p.SetOverride("word/embeddings/oleObject2.bin", "application/two");
  const std::string types = *p.Bytes("[Content_Types].xml");
  EXPECT_NE(types.find("application/again"), std::string::npos);
  EXPECT_EQ(types.find("application/one"), std::string::npos);
  p.Remove("Word/Embeddings/OleObject1.bin");
  p.Remove("word/document.xml");
  p.SetBytes("word/document.xml", "<again/>", "application/doc");
  const Entries entries = Unpack(p.Write());
  std::vector<std::string> names;
  for (const auto& [name, bytes] : entries) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "word/embeddings/oleObject2.bin",
                                             "custom/item.xml", "Custom/Item.xml", "word/document.xml"}));
  const std::string written = EntryBytes(entries, "[Content_Types].xml").at(0);
  EXPECT_EQ(written.find("oleObject1.bin"), std::string::npos);
  EXPECT_EQ(written.find("application/again"), std::string::npos);
  EXPECT_NE(written.find("application/two"), std::string::npos);
  EXPECT_NE(written.find("\"/word/document.xml\" ContentType=\"application/doc\""), std::string::npos);
  EXPECT_EQ(EntryBytes(entries, "word/document.xml"), std::vector<std::string>{"<again/>"});
}

TEST(Package, NewPartsTakeTheFirstFreeNumberOfTheirStem) {
  Package p = Sample();
  const std::string stem = "word/embeddings/oleObject", bin = ".bin";
  EXPECT_EQ(p.FreePart(stem, bin), "word/embeddings/oleObject3.bin");
  EXPECT_EQ(p.FreePart(stem, bin), "word/embeddings/oleObject3.bin");  // still free until it is stored
  for (int n = 3; n <= 500; ++n) {
    const std::string name = p.FreePart(stem, bin);
    ASSERT_EQ(name, stem + std::to_string(n) + bin);
    p.SetBytes(name, "x");
  }
  // A name taken in another spelling is taken; other stems and extensions count from 1.
  p.SetBytes("WORD/EMBEDDINGS/OLEOBJECT501.BIN", "x");
  EXPECT_EQ(p.FreePart(stem, bin), "word/embeddings/oleObject502.bin");
  EXPECT_EQ(p.FreePart(stem, ".xml"), "word/embeddings/oleObject1.xml");
  EXPECT_EQ(p.FreePart("word/media/image", ".png"), "word/media/image1.png");
  // A removed part's number is free again.
  p.Remove("word/embeddings/oleObject7.bin");
  EXPECT_EQ(p.FreePart(stem, bin), "word/embeddings/oleObject7.bin");
}

// The target a new relationship names a part by, relative to its source where it can be, reads
// back as that part.
TEST(Package, ARelationshipTargetMadeForAPartResolvesToIt) {
  struct Case {
    const char* from;
    const char* part;
    const char* target;
  };
  const Case cases[] = {
      {"word/document.xml", "word/media/image1.png", "media/image1.png"},
      {"word/document.xml", "word/embeddings/deeper/oleObject1.bin", "embeddings/deeper/oleObject1.bin"},
      {"xl/workbook.xml", "xl/worksheets/sheet2.xml", "worksheets/sheet2.xml"},
      {"xl/worksheets/sheet1.xml", "xl/embeddings/oleObject1.bin", "../embeddings/oleObject1.bin"},
      {"word/sub/document.xml", "word/media/image1.png", "../media/image1.png"},
      {"xl/worksheets/more/sheet1.xml", "xl/embeddings/oleObject1.bin", "/xl/embeddings/oleObject1.bin"},
      {"xl/workbook.xml", "customXml/item1.xml", "/customXml/item1.xml"},
      {"document.xml", "media/image1.png", "media/image1.png"},
      {"", "docProps/custom.xml", "docProps/custom.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.part);
    const std::string target = office::part_xml::RelativeTarget(c.from, c.part);
    EXPECT_EQ(target, c.target);
    EXPECT_EQ(Package::Resolve(c.from, target), c.part);
  }
}

TEST(Package, ARelationshipIsReadInPlaceUntilItIsRemoved) {
  Package p = Sample();
  const std::string id = p.AddRel("word/document.xml", "urn:type", "file:///C:/a.xls", true);
  const std::uint64_t generation = p.RelsGeneration();
  pugi::xml_node rel = p.RelNode("word/document.xml", id);
  ASSERT_TRUE(rel);
  EXPECT_STREQ(rel.attribute("Target").value(), "file:///C:/a.xls");
  p.SetRelTarget("word/document.xml", id, "file:///C:/b.xls");
  EXPECT_EQ(p.RelsGeneration(), generation);
  EXPECT_STREQ(rel.attribute("Target").value(), "file:///C:/b.xls");
  EXPECT_EQ(p.Rel("word/document.xml", id)->target, "file:///C:/b.xls");
  EXPECT_FALSE(p.RelNode("word/document.xml", "rId999"));
  EXPECT_FALSE(p.Rel("word/other.xml", id));
  p.RemoveRel("word/document.xml", id);
  EXPECT_NE(p.RelsGeneration(), generation);
  EXPECT_FALSE(p.RelNode("word/document.xml", id));
  EXPECT_NE(Package().RelsGeneration(), Package().RelsGeneration());
}

// Each relationships part keeps its index and its counter of ids while other parts are stored,
// replaced and removed (a document adding thousands of embedded parts adds as many relationships);
// only replacing or removing the relationships part itself starts them anew.
TEST(Package, RelationshipIndexesLastUntilTheirOwnPartIsReplaced) {
  Package p = Sample();
  const std::string main = "word/document.xml", other = "WORD/Document.XML";
  const std::string first = p.AddRel(main, "urn:type", "embeddings/oleObject1.bin", false);
  EXPECT_EQ(first, "rId1");
  const pugi::xml_node node = p.RelNode(main, first);
  const std::uint64_t generation = p.RelsGeneration();
  p.SetBytes("word/embeddings/oleObject9.bin", "nine", "application/nine");
  p.Remove("word/embeddings/oleObject2.bin");
  p.SetBytes("[Content_Types].xml", kTypes);
  EXPECT_EQ(p.RelsGeneration(), generation);
  EXPECT_EQ(p.RelNode(main, first), node);
  // Every spelling of the source adds to the one part and takes the next free id.
  ASSERT_TRUE(p.RelNode(other, first));
  EXPECT_EQ(p.AddRel(main, "urn:type", "two", false), "rId2");
  EXPECT_EQ(p.AddRel(other, "urn:type", "three", false), "rId3");
  EXPECT_EQ(p.RelNode(other, "rId2"), p.RelNode(main, "rId2"));
  EXPECT_EQ(p.Rels(main).size(), 3u);

  // The relationships part replaced: the ids are those of its new content.
  p.SetBytes("word/_rels/document.xml.rels",
             "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" Type=\"urn:type\" Target=\"new\"/></Relationships>");
  EXPECT_NE(p.RelsGeneration(), generation);
  EXPECT_EQ(p.Rel(main, "rId1")->target, "new");
  EXPECT_FALSE(p.RelNode(main, "rId2"));
  EXPECT_EQ(p.AddRel(other, "urn:type", "again", false), "rId2");
  // And removed: there are none.
  const std::uint64_t replaced = p.RelsGeneration();
  p.Remove("Word/_Rels/Document.xml.rels");
  EXPECT_NE(p.RelsGeneration(), replaced);
  EXPECT_FALSE(p.RelNode(main, "rId1"));
  EXPECT_EQ(p.AddRel(main, "urn:type", "fresh", false), "rId1");
}

}  // namespace package_test
}  // namespace

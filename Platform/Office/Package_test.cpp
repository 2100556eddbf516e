// The package's part names: compared without regard to case as a package's zip entries are, and
// the free names new parts take.
#include <gtest/gtest.h>

#include "Platform/Office/Object.h"
#include "Platform/Office/Package.h"

namespace {
namespace package_test {

using office::Package;

// A package of a few parts, one of them stored in two spellings, read back from its archive.
Package Sample() {
  Package made;
  made.SetDefault("xml", "application/xml");
  made.SetBytes("word/document.xml", "<w/>");
  made.SetBytes("word/embeddings/oleObject1.bin", "one");
  made.SetBytes("word/embeddings/oleObject2.bin", "two");
  made.SetBytes("Custom/Item.xml", "<a/>");
  return Package::Read(made.Write(), L"sample.docx");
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
      {"custom/item.xml", true, "<a/>"},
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
  // Another spelling replaces the stored part: the archive keeps one entry of the stored name.
  p.SetBytes("CUSTOM/ITEM.XML", "<b/>");
  EXPECT_EQ(p.Bytes("custom/item.xml"), std::optional<std::string>("<b/>"));
  Package back = Package::Read(p.Write(), L"again.docx");
  EXPECT_EQ(back.Bytes("Custom/Item.xml"), std::optional<std::string>("<b/>"));
  EXPECT_FALSE(back.Has("CUSTOM/ITEM.XML.bak"));
  // A removed part is gone in every spelling.
  p.Remove("WORD/EMBEDDINGS/oleobject1.BIN");
  EXPECT_FALSE(p.Has("word/embeddings/oleObject1.bin"));
  EXPECT_TRUE(p.Has("word/embeddings/oleObject2.bin"));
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

}  // namespace package_test
}  // namespace

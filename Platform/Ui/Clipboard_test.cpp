/*
 * Checks LoadPicture against files written into a temporary folder, and checks that the clipboard
 * keeps its text and its picture apart until Clear empties both. SmallBmp builds a bitmap byte by
 * byte, lowest byte first, so the loader's header offsets are tested against a known layout. Each
 * case states whether its file loads and, if it does, the size it must report.
 */
#include "Platform/Ui/Clipboard.h"

#include <gtest/gtest.h>

#include "Platform/Win/File.h"
#include "Platform/Win/testsupport/TestFolder.h"

namespace {
namespace clipboard_test {

// A 3 x 2 BMP with 24-bit pixels: file header, info header, rows padded to 4 bytes.
std::string SmallBmp(int height) {
  std::string b = "BM";
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](std::uint16_t v) {
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>(v >> 8);
  };
  // The file size: 54 header bytes (14 + 40) plus 24 pixel bytes, because each row of 3 pixels at
  // 3 bytes (9) is padded to 12, and there are two rows.
  put32(54 + 24);
  put32(0);
  put32(54);
  put32(40);
  put32(3);
  // The height is written as given, so SmallBmp(-2) stores a top-down bitmap that must still load
  // with a height of 2.
  put32(static_cast<std::uint32_t>(height));
  put16(1);
  put16(24);
  put32(0);
  put32(24);
  put32(2835);
  put32(2835);
  put32(0);
  put32(0);
  // The pixel rows, 24 bytes, which matches the image size written in the header.
  b.append(24, '\x7f');
  return b;
}

TEST(Pictures, LoadFromTheirFilesWithTheirSize) {
  TestFolder dir;
  ASSERT_TRUE(WriteFileBytes(dir.Wide(L"up.bmp"), SmallBmp(2)));
  ASSERT_TRUE(WriteFileBytes(dir.Wide(L"down.bmp"), SmallBmp(-2)));
  // A PNG signature followed by a header chunk whose width and height, at offsets 16 and 20, are
  // the ones the case below expects.
  ASSERT_TRUE(WriteFileBytes(dir.Wide(L"tiny.png"), std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x20", 24)));
  // A text file and an empty file under picture names, and a missing file, must all load as
  // nothing.
  ASSERT_TRUE(WriteFileBytes(dir.Wide(L"text.bmp"), "not a picture"));
  ASSERT_TRUE(WriteFileBytes(dir.Wide(L"empty.bmp"), ""));

  struct Case {
    const wchar_t* name;
    bool loads;
    int width, height;
  } cases[] = {
      {L"up.bmp", true, 3, 2},   {L"down.bmp", true, 3, 2}, {L"tiny.png", true, 16, 32},
      {L"text.bmp", false, 0, 0}, {L"empty.bmp", false, 0, 0}, {L"absent.bmp", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<ui::Picture> p = ui::LoadPicture(dir.Wide(c.name));
    ASSERT_EQ(p.has_value(), c.loads) << WideToUtf8(c.name);
    if (!p) continue;
    EXPECT_EQ(p->width, c.width) << WideToUtf8(c.name);
    EXPECT_EQ(p->height, c.height) << WideToUtf8(c.name);
    // The source is the path exactly as it was passed in.
    EXPECT_EQ(p->source, dir.Wide(c.name));
  }
}

TEST(Clipboard, TextAndPictureAreKeptApartUntilCleared) {
  // There is one clipboard per process, so the test clears it first rather than relying on an
  // empty start.
  ui::clipboard::Clear();
  EXPECT_FALSE(ui::clipboard::GetText());
  EXPECT_FALSE(ui::clipboard::GetPicture());
  ui::Picture face{SmallBmp(2), 3, 2, L"face.bmp"};
  ui::clipboard::SetText(L"copied text");
  ui::clipboard::SetPicture(face);
  EXPECT_EQ(ui::clipboard::GetText(), L"copied text");
  EXPECT_EQ(ui::clipboard::GetPicture(), face);
  ui::clipboard::SetText(L"newer");  // one format replaced, the other kept
  EXPECT_EQ(ui::clipboard::GetText(), L"newer");
  EXPECT_EQ(ui::clipboard::GetPicture(), face);
  ui::clipboard::Clear();
  EXPECT_FALSE(ui::clipboard::GetText());
  EXPECT_FALSE(ui::clipboard::GetPicture());
}

}  // namespace clipboard_test
}  // namespace

/*
 * Tests the picture layer and the OLE font against a headless UI. Each bitmap test builds a small
 * Windows bitmap in memory, loads it through a memory stream with OleLoadPicture, and checks its
 * type, its HIMETRIC size, its decoded pixels and the late-bound Width. Other tests check that
 * non-bitmap bytes are refused, that Render records a drawing in the window's record rather than
 * painting, that the shell hands out the generic file icon which an owning icon picture destroys,
 * and that a font answers by property name and through its handle.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/OleFont.h"
#include "Platform/Ui/Picture.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"
#include "Platform/Win/File.h"

namespace {
namespace picture_test {

// A 2 x 2 bitmap, 24 bits a pixel, bottom row first: red, green / blue, white.
std::string SmallBitmap() {
  // Little-endian writers for the header fields: the low byte comes first, as the bitmap format
  // stores them.
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string pixels;
  // Each row is 2 pixels of 3 bytes, so 6 bytes, padded with 2 zero bytes to 8, because bitmap
  // rows are padded to a multiple of four bytes; the two rows make the 16 bytes that the info
  // header gives as the image size.
  pixels += std::string("\xFF\x00\x00\xFF\xFF\xFF", 6) + std::string(2, '\0');  // bottom: blue, white
  pixels += std::string("\x00\x00\xFF\x00\xFF\x00", 6) + std::string(2, '\0');  // top: red, green
  // The 40-byte info header: header size, width 2, height 2 (positive, so rows run bottom first),
  // 1 plane, 24 bits a pixel, compression 0, image size 16, then four zero fields.
  std::string info = u32(40) + u32(2) + u32(2) + u16(1) + u16(24) + u32(0) + u32(16) + u32(0) + u32(0) + u32(0) + u32(0);
  // The file size is 14 + 40 + 16 = 70, and the pixels start at 54, just past the 14-byte file
  // header and the 40-byte info header.
  return "BM" + u32(14 + 40 + 16) + u32(0) + u32(54) + info + pixels;
}

// A size of 0 reads to the stream's end; on failure `picture` stays empty and only *hr tells why.
ComPtr<IPicture> Load(const std::string& bytes, HRESULT* hr) {
  ComPtr<IStream> stream;
  stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size())));
  ComPtr<IPicture> picture;
  *hr = OleLoadPicture(stream.get(), 0, FALSE, IidOf<IPicture>(), reinterpret_cast<void**>(picture.put()));
  return picture;
}

class PictureTest : public ui::HeadlessTest {};

TEST_F(PictureTest, ABitmapLoadsWithItsPixelsAndItsSizeInHimetric) {
  HRESULT hr = E_FAIL;
  ComPtr<IPicture> picture = Load(SmallBitmap(), &hr);
  ASSERT_EQ(hr, S_OK);
  SHORT type = 0;
  OLE_XSIZE_HIMETRIC width = 0;
  OLE_YSIZE_HIMETRIC height = 0;
  picture->get_Type(&type);
  picture->get_Width(&width);
  picture->get_Height(&height);
  EXPECT_EQ(type, PICTYPE_BITMAP);
  // 2 pixels * 2540 / 96 gives 52.9 HIMETRIC, which rounds to 53.
  EXPECT_EQ(width, 53);  // 2 pixels at 96 dpi
  EXPECT_EQ(height, 53);
  ui::PictureImage image;
  ASSERT_TRUE(ui::PictureImageOf(picture.get(), &image));
  // The decoder gives rows top first, so the stored bottom row (blue, white) comes last.
  EXPECT_EQ(image.pixels, (std::vector<std::uint32_t>{0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}));

  // Late-bound, as IPictureDisp.
  ComPtr<IDispatch> disp;
  ASSERT_EQ(picture->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put())), S_OK);
  _variant_t w;
  // Width is reached by name through IDispatch, the IPictureDisp face, not through the vtable.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"Width", DISPATCH_PROPERTYGET, {}, &w.GetVARIANT()), S_OK);
  EXPECT_EQ(w.lVal, 53);
}

TEST_F(PictureTest, BytesThatHoldNoBitmapAreRefused) {
  // 60 bytes keep both headers but only 6 of the 16 pixel bytes, so the picture is short of its
  // data; the second case lacks the bitmap signature and the third is empty.
  std::string cut = SmallBitmap().substr(0, 60);
  std::string jpeg = "\xFF\xD8\xFF\xE0 not read here";
  for (const std::string& bytes : {cut, jpeg, std::string()}) {
    HRESULT hr = S_OK;
    // Each refused load leaves no picture at all, not an empty one.
    EXPECT_FALSE(Load(bytes, &hr));
    EXPECT_EQ(hr, CTL_E_INVALIDPICTURE);
  }
}

TEST_F(PictureTest, RenderingRecordsThePictureStretchedIntoTheRectangle) {
  HRESULT hr = E_FAIL;
  ComPtr<IPicture> picture = Load(SmallBitmap(), &hr);
  HWND window = CreateWindowWithProc(0, L"W", L"", 0, 0, 0, 100, 50, 0, 0, nullptr);
  HDC hdc = GetDC(window);
  // The excluded rectangle is expected to be recorded with each drawing made through this context.
  ExcludeClipRect(hdc, 1, 2, 3, 4);
  // A source of height -53 counted upwards from ySrc 53 covers the whole 53 x 53 picture, so the
  // record reads as the whole picture.
  EXPECT_EQ(picture->Render(hdc, 0, 0, 100, 50, 0, 53, 53, -53, nullptr), S_OK);
  // 26 x 26 of the 53 x 53 HIMETRIC source is only part of the picture, which gives the second
  // record its "part" wording.
  EXPECT_EQ(picture->Render(hdc, 0, 0, 10, 10, 0, 0, 26, 26, nullptr), S_OK);
  ReleaseDC(window, hdc);
  std::vector<ui::Drawing> drawn = ui::DrawingsOf(window);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].what, L"picture stretched into rect");
  EXPECT_EQ(drawn[0].rect, (RECT{0, 0, 100, 50}));
  EXPECT_EQ(drawn[0].detail, L"bitmap 2 x 2");
  EXPECT_EQ(drawn[0].excluded, std::vector<RECT>{(RECT{1, 2, 3, 4})});
  EXPECT_EQ(drawn[1].what, L"picture part stretched into rect");
  // After ReleaseDC the handle no longer names a context, so Render refuses it.
  EXPECT_EQ(picture->Render(hdc, 0, 0, 1, 1, 0, 0, 1, 1, nullptr), E_INVALIDARG) << "a released context";
  DestroyWindow(window);
}

TEST_F(PictureTest, EveryFileHasTheGenericFileIconAndAnIconPictureOwnsIt) {
  SHFILEINFOW info{};
  // Without SHGFI_USEFILEATTRIBUTES the path must exist; this one does not, so the call returns 0.
  EXPECT_EQ(SHGetFileInfoW(L"/no/such/file.prt", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_ICON), 0u);
  ASSERT_NE(SHGetFileInfoW(L"any.prt", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_ICON | SHGFI_USEFILEATTRIBUTES),
            0u);
  std::wstring name;
  int width = 0;
  // A null out-pointer is accepted for a value the caller does not want, here the height.
  ASSERT_TRUE(ui::IconOfHandle(info.hIcon, &name, &width, nullptr));
  EXPECT_EQ(name, L"generic file");
  EXPECT_EQ(width, 32);
  PICTDESC desc{sizeof(PICTDESC), static_cast<UINT>(PICTYPE_ICON), info.hIcon, nullptr};
  ComPtr<IPicture> picture;
  // Passing own = TRUE hands the icon to the picture, so the picture destroys it when it goes.
  ASSERT_EQ(OleCreatePictureIndirect(&desc, IidOf<IPicture>(), TRUE, reinterpret_cast<void**>(picture.put())), S_OK);
  ui::PictureImage image;
  ui::PictureImageOf(picture.get(), &image);
  EXPECT_EQ(image.description, L"icon 32 x 32 (generic file)");
  // Releasing the last reference destroys the picture, and with it the owned icon handle.
  picture = nullptr;
  EXPECT_FALSE(ui::IconOfHandle(info.hIcon, nullptr, nullptr, nullptr)) << "the picture destroyed its icon";
}

TEST_F(PictureTest, AFontGivesItsDescriptionByNameAndAHandleWindowsTake) {
  // A CY holds the size times 10000, so 80000 is 8 points; weight 300 is lighter than bold, so
  // Bold reads false.
  FONTDESC desc{sizeof(FONTDESC), const_cast<LPOLESTR>(L"MS Sans Serif"), CY{80000}, 300, 0, FALSE, FALSE, FALSE};
  ComPtr<IFontDisp> font;
  ASSERT_EQ(OleCreateFontIndirect(&desc, IidOf<IFontDisp>(), reinterpret_cast<void**>(font.put())), S_OK);
  _variant_t name, size, bold;
  EXPECT_EQ(DispatchInvoke(font.get(), L"Name", DISPATCH_PROPERTYGET, {}, &name.GetVARIANT()), S_OK);
  EXPECT_EQ(DispatchInvoke(font.get(), L"Size", DISPATCH_PROPERTYGET, {}, &size.GetVARIANT()), S_OK);
  EXPECT_EQ(DispatchInvoke(font.get(), L"Bold", DISPATCH_PROPERTYGET, {}, &bold.GetVARIANT()), S_OK);
  EXPECT_EQ(BstrToWstring(name.bstrVal), L"MS Sans Serif");
  EXPECT_EQ(size.cyVal.int64, 80000);
  EXPECT_EQ(bold.boolVal, VARIANT_FALSE);
  ComPtr<IFont> plain;
  ASSERT_EQ(font->QueryInterface(IidOf<IFont>(), reinterpret_cast<void**>(plain.put())), S_OK);
  HFONT handle = nullptr;
  plain->get_hFont(&handle);
  ui::Font described = ui::FontOfHandle(handle);
  EXPECT_EQ(described.face, L"MS Sans Serif");
  // The handle's point size is the CY size divided by 10000: 80000 gives 8.
  EXPECT_EQ(described.pointSize, 8);
  EXPECT_EQ(described.weight, 300);
}

}  // namespace picture_test
}  // namespace

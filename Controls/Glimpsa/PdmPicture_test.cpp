/*
 * Exercises the Glimpsa controls through a headless UI fixture that records what each window
 * draws. Helpers write bitmap files into temporary folders, load them as pictures, and turn a
 * forced repaint into lines such as "picture stretched into rect bitmap 2 x 2 200x100".
 * PictureControlTest owns a top-level container and hosts a CPdmPicture in it at 200 x 100 with a
 * chosen default-picture folder. The tests cover the default and preview pictures, focus, the stub
 * members, picture file loading and the thumbnail control's own painting.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Controls/Common/ControlServer.h"
#include "Controls/Glimpsa/PdmPicture.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/OleFont.h"
#include "Platform/Ui/testsupport/UiTestFixture.h"

namespace fs = std::filesystem;

namespace {
namespace pdm_picture_test {

// A w x h bitmap, 24 bits a pixel, all grey.
std::string Bitmap(int w, int h) {
  // Little-endian writers for the header fields, low byte first.
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // Rows are padded to 4 bytes: w = 2 gives 6 bytes and a stride of 8; w = 3 gives 9 bytes and a
  // stride of 12.
  const int stride = (w * 3 + 3) / 4 * 4;
  std::string pixels(static_cast<std::size_t>(stride * h), '\x80');
  // The 40-byte info header: size, width, height, one plane, 24 bits, no compression, the pixel
  // byte count and four zero fields.
  std::string info = u32(40) + u32(w) + u32(h) + u16(1) + u16(24) + u32(0) + u32(static_cast<std::uint32_t>(pixels.size())) +
                     u32(0) + u32(0) + u32(0) + u32(0);
  // A 14-byte file header plus the 40-byte info header puts the pixels at offset 54; for 2 x 2 the
  // file is 54 + 16 = 70 bytes.
  return "BM" + u32(54 + static_cast<std::uint32_t>(pixels.size())) + u32(0) + u32(54) + info + pixels;
}

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "glimpsa-XXXXXX").string();
    // mkdtemp fills in the X's; on failure the path stays empty.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~Folder() {
    std::error_code ignored;
    // Errors are ignored, so a missing folder never fails a test during teardown.
    fs::remove_all(path_, ignored);
  }
  std::wstring Write(const std::string& name, const std::string& bytes) const {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(fs::path(path_) / name, std::ios::binary) << bytes;
    return Utf8ToWide((fs::path(path_) / name).string());
  }
  // Ends with a slash so a file name can be appended, as the control does with the default picture
  // name.
  std::wstring Wide() const { return Utf8ToWide(path_) + L"/"; }

 private:
  std::string path_;
};

ComPtr<IDispatch> PictureOf(const std::string& bytes) {
  // The folder and its file are removed on return; the picture does not need them, because
  // LoadPictureFromFile reads the whole file into memory.
  Folder folder;
  ComPtr<IPicture> picture = LoadPictureFromFile(folder.Write("p.bmp", bytes));
  ComPtr<IDispatch> disp;
  if (picture) picture->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put()));
  // Null when the bytes do not load as a picture.
  return disp;
}

// What the last painting of the window drew: "what detail WxH" per drawing.
std::vector<std::wstring> Painted(HWND hwnd) {
  // Cleared first, so only this repaint's drawings are returned.
  ui::ClearDrawings(hwnd);
  // Invalidates with erase and paints at once, so both the erase and the paint handlers run before
  // DrawingsOf is read.
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  std::vector<std::wstring> out;
  for (const ui::Drawing& d : ui::DrawingsOf(hwnd)) {
    std::wstring line = d.what;
    if (!d.detail.empty()) line += L" " + d.detail;
    line += L" " + std::to_wstring(d.rect.right - d.rect.left) + L"x" + std::to_wstring(d.rect.bottom - d.rect.top);
    // Counts the child rectangles clipped out of the drawing.
    if (!d.excluded.empty()) line += L" around " + std::to_wstring(d.excluded.size());
    out.push_back(line);
  }
  return out;
}

class PictureControlTest : public ui::HeadlessTest {
 protected:
  void SetUp() override {
    ui::HeadlessTest::SetUp();
    top_ = CreateWindowHandle(L"container", 0, nullptr);
  }
  void TearDown() override {
    // The control is released before the container it sits in is destroyed.
    picture_ = nullptr;
    DestroyWindow(top_);
    ui::HeadlessTest::TearDown();
  }
  // The control in a host of 200 x 100, its default picture looked for in `folder`.
  void Open(const std::wstring& folder) {
    picture_ = CreateInstance<CPdmPicture>();
    picture_->SetDefaultPictureFolder(folder);
    RECT rect{0, 0, 200, 100};
    HWND window = 0;
    // A failing ASSERT here ends only this helper, not the calling test.
    ASSERT_EQ(picture_->CreateInHost(top_, &rect, &window), S_OK);
  }
  HWND top_ = 0;
  ComPtr<CPdmPicture> picture_;
};

TEST_F(PictureControlTest, ThePreviewPictureIsDrawnOverTheStaticsPaintingAndTheDefaultComesBack) {
  Folder defaults;
  // A 48 x 32 default, found under its fixed name when the control is created.
  defaults.Write("BMP_ABOUT_0.bmp", Bitmap(48, 32));
  Open(defaults.Wide());
  HWND contained = picture_->ContainedWindow();
  ASSERT_NE(contained, 0);
  EXPECT_EQ(GetWindowClassName(contained), L"Static");
  // The static fills its area first; the picture lands on top of it.
  EXPECT_EQ(Painted(contained), (std::vector<std::wstring>{L"fill static background 200x100",
                                                           L"picture stretched into rect bitmap 48 x 32 200x100"}));

  // The preview replaces the default and is stretched over the 200 x 100 client area.
  ASSERT_EQ(picture_->put_PreviewPicture(PictureOf(Bitmap(2, 2)).get()), S_OK);
  EXPECT_EQ(Painted(contained).back(), L"picture stretched into rect bitmap 2 x 2 200x100");
  RECT larger{0, 0, 320, 90};
  // OnSetObjectRects resizes the static, and the picture is drawn again at the new size.
  picture_->SetHostRect(&larger);
  EXPECT_EQ(Painted(contained).back(), L"picture stretched into rect bitmap 2 x 2 320x90") << "stretched again";

  // A null preview brings the default file back.
  ASSERT_EQ(picture_->put_PreviewPicture(nullptr), S_OK);
  EXPECT_EQ(Painted(contained).back(), L"picture stretched into rect bitmap 48 x 32 320x90");

  // Something that is no picture: nothing is shown.
  FONTDESC desc{sizeof(FONTDESC), const_cast<LPOLESTR>(L"Arial"), CY{100000}, 400, 0, FALSE, FALSE, FALSE};
  ComPtr<IDispatch> font;
  OleCreateFontIndirect(&desc, IidOf<IDispatch>(), reinterpret_cast<void**>(font.put()));
  // A font has no IPicture, so the call succeeds, the picture is dropped and only the static
  // paints.
  ASSERT_EQ(picture_->put_PreviewPicture(font.get()), S_OK);
  EXPECT_EQ(Painted(contained), std::vector<std::wstring>{L"fill static background 320x90"});
}

TEST_F(PictureControlTest, WithoutTheDefaultFileANullPictureLeavesThePreviousOne) {
  Folder empty;
  Open(empty.Wide());
  HWND contained = picture_->ContainedWindow();
  EXPECT_EQ(Painted(contained), std::vector<std::wstring>{L"fill static background 200x100"});
  ASSERT_EQ(picture_->put_PreviewPicture(PictureOf(Bitmap(3, 1)).get()), S_OK);
  // With no default file, a null preview changes nothing, so the 3 x 1 picture stays.
  ASSERT_EQ(picture_->put_PreviewPicture(nullptr), S_OK);
  EXPECT_EQ(Painted(contained).back(), L"picture stretched into rect bitmap 3 x 1 200x100");
}

TEST_F(PictureControlTest, TheLibraryCarriesItsDefaultPicture) {
  // The folder of the module holding LoadPictureFromFile must carry a 48 x 32 default picture.
  Open(controls::ModuleFolderOf(reinterpret_cast<const void*>(&LoadPictureFromFile)));
  EXPECT_EQ(Painted(picture_->ContainedWindow()).back(), L"picture stretched into rect bitmap 48 x 32 200x100");
}

TEST_F(PictureControlTest, TheFocusGoesToTheContainedWindowAlsoWhenItComesFromIt) {
  Folder empty;
  Open(empty.Wide());
  SetFocus(picture_->ControlWindow());
  EXPECT_EQ(GetFocus(), picture_->ContainedWindow());
  // Focus now sits on the contained window; setting it on the control again must pass it back.
  SetFocus(picture_->ControlWindow());
  EXPECT_EQ(GetFocus(), picture_->ContainedWindow());
}

TEST_F(PictureControlTest, TheTabPageMembersAreStubs) {
  Folder empty;
  Open(empty.Wide());
  ComPtr<IDispatch> disp;
  ASSERT_EQ(picture_->QueryInterface(IidOf<IDispatch>(), reinterpret_cast<void**>(disp.put())), S_OK);
  _variant_t result;
  // Refresh reports failure in its VT_BOOL result while the call succeeds; it is then called again
  // with the restore argument.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"Refresh", DISPATCH_METHOD, {}, &result.GetVARIANT()), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  EXPECT_EQ(DispatchInvoke(disp.get(), L"Refresh", DISPATCH_METHOD, {_variant_t(short(0))}, &result.GetVARIANT()), S_OK);
  for (const wchar_t* name : {L"ParentValues", L"ParentKeys", L"SelectedKeys", L"SelectedValues"}) {
    // Pre-filled so the test sees the getter reset it to VT_EMPTY.
    _variant_t v(L"x");
    EXPECT_EQ(DispatchInvoke(disp.get(), name, DISPATCH_PROPERTYGET, {}, &v.GetVARIANT()), S_OK) << name;
    EXPECT_EQ(v.vt, VT_EMPTY) << name;
  }
  for (const wchar_t* name : {L"cacheFilePrefix", L"ObjectType", L"ParentType"}) {
    _variant_t v;
    EXPECT_EQ(DispatchInvoke(disp.get(), name, DISPATCH_PROPERTYGET, {}, &v.GetVARIANT()), S_OK) << name;
    EXPECT_EQ(v.vt, VT_BSTR) << name;
    EXPECT_EQ(v.bstrVal, nullptr) << name;
  }
  _variant_t params;
  EXPECT_EQ(DispatchInvoke(disp.get(), L"Params", DISPATCH_PROPERTYGET, {}, &params.GetVARIANT()), S_OK);
  EXPECT_EQ(params.pdispVal, nullptr);
  // Setters and methods accept any value and do nothing.
  EXPECT_EQ(DispatchInvoke(disp.get(), L"ParentType", DISPATCH_PROPERTYPUT, {_variant_t(L"DOC")}, nullptr), S_OK);
  EXPECT_EQ(DispatchInvoke(disp.get(), L"Init", DISPATCH_METHOD, {_variant_t(static_cast<IDispatch*>(nullptr))}, nullptr),
            S_OK);
  EXPECT_EQ(DispatchInvoke(disp.get(), L"CloseMe", DISPATCH_METHOD, {}, nullptr), S_OK);
}

TEST_F(PictureControlTest, LoadingAPictureFileSaysWhetherAPictureCame) {
  Folder files;
  const std::wstring valid = files.Write("valid.bmp", Bitmap(4, 4));
  // Cut to 40 bytes, short of the 54 bytes of headers.
  const std::wstring corrupt = files.Write("corrupt.bmp", Bitmap(4, 4).substr(0, 40));
  const std::wstring notBitmap = files.Write("photo.jpg", "\xFF\xD8\xFF\xE0 no bitmap");
  CPictureWnd window;
  struct Case {
    std::wstring path;
    int loaded;
  };
  // Loading the valid file again after a failure shows that a failed load leaves no earlier
  // picture behind; an empty path fails before any read.
  for (const Case& c : {Case{valid, 1}, Case{files.Wide() + L"missing.bmp", 0}, Case{valid, 1}, Case{corrupt, 0},
                        Case{notBitmap, 0}, Case{L"", 0}}) {
    EXPECT_EQ(window.LoadPictureFile(c.path), c.loaded) << WideToUtf8(c.path);
    EXPECT_EQ(window.Picture() != nullptr, c.loaded == 1) << WideToUtf8(c.path) << ": no picture is left behind";
  }
  // A picture of the shell's icon for the file, not of its contents.
  window.LoadFileIcon(valid);
  ui::PictureImage image;
  ASSERT_TRUE(ui::PictureImageOf(window.Picture(), &image));
  EXPECT_EQ(image.description, L"icon 32 x 32 (generic file)");
}

TEST_F(PictureControlTest, ThumbnailsDrawTheirOwnFrameUntilAPictureComesThenThePictureAroundChildren) {
  ComPtr<CPdmThumbnails> thumbnails = CreateInstance<CPdmThumbnails>();
  RECT rect{0, 0, 160, 120};
  HWND window = 0;
  ASSERT_EQ(thumbnails->CreateInHost(top_, &rect, &window), S_OK);
  ui::ClearDrawings(window);
  // Before any picture: a frame over the whole 160 x 120 area and the caption centred at x = 80.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  std::vector<ui::Drawing> drawn = ui::DrawingsOf(window);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].what, L"rectangle");
  EXPECT_EQ(drawn[0].rect, (RECT{0, 0, 160, 120}));
  EXPECT_EQ(drawn[1].detail, CPdmThumbnails::kCaption);
  EXPECT_EQ(drawn[1].rect.left, 80);
  EXPECT_EQ(drawn[1].textAlign, TA_CENTER | TA_BASELINE);

  CreateWindowEx(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, window, 1, nullptr, nullptr);
  CreateWindowEx(0, L"STATIC", L"", WS_CHILD, 40, 10, 20, 20, window, 2, nullptr, nullptr);  // hidden
  // Only the visible child is clipped out; the hidden one is skipped, so one rectangle is
  // excluded.
  ASSERT_EQ(thumbnails->put_PreviewPicture(PictureOf(Bitmap(2, 2)).get()), S_OK);
  EXPECT_EQ(Painted(window), std::vector<std::wstring>{L"picture stretched into rect bitmap 2 x 2 160x120 around 1"});
  ui::ClearDrawings(window);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  // The visible child's window rect, given in the control's client coordinates.
  EXPECT_EQ(ui::DrawingsOf(window)[0].excluded, std::vector<RECT>{(RECT{10, 10, 30, 30})});
  // Released here, while top_ still exists.
  thumbnails = nullptr;
}

}  // namespace pdm_picture_test
}  // namespace

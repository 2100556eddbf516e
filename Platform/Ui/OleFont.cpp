/*
 * Builds OLE font objects from a FONTDESC. The constructor copies the description into fields and
 * creates a GDI font from them, which the object owns and deletes when it is destroyed. The IFont
 * getters and the late-bound IFontDisp getters read the same fields, and the dispatch table maps
 * IFontDisp's names and DISPIDs to its getters.
 */
#include "Platform/Ui/OleFont.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/Bstr.h"

inline constexpr DispMember kFontDispMembers[] = {
    DispPropGet<&IFontDisp::get_Name>(L"Name", 0),
    DispPropGet<&IFontDisp::get_Size>(L"Size", 2),
    DispPropGet<&IFontDisp::get_BoldFlag>(L"Bold", 3).Bool(0),
    DispPropGet<&IFontDisp::get_ItalicFlag>(L"Italic", 4).Bool(0),
    DispPropGet<&IFontDisp::get_UnderlineFlag>(L"Underline", 5).Bool(0),
    DispPropGet<&IFontDisp::get_StrikethroughFlag>(L"Strikethrough", 6).Bool(0),
    DispPropGet<&IFontDisp::get_Weight>(L"Weight", 7),
    DispPropGet<&IFontDisp::get_Charset>(L"Charset", 8),
};
inline constexpr DispatchTable kFontDispTable(IFontDisp::kIid, kFontDispMembers);
inline const DispatchTable& DispatchTableFor(IFontDisp*) { return kFontDispTable; }

namespace {

class OleFont : public ComObject<IFont, DispatchImpl<IFontDisp>> {
 public:
  explicit OleFont(const FONTDESC& d)
      : name_(d.lpstrName ? d.lpstrName : L""), size_(d.cySize), weight_(d.sWeight), charset_(d.sCharset),
        italic_(d.fItalic != FALSE), underline_(d.fUnderline != FALSE), strikethrough_(d.fStrikethrough != FALSE) {
    LOGFONTW lf{};
    // cySize is points times 10,000, so 120000 rounds to 12 points; the negated pixel height asks
    // GDI for that character height rather than the cell height.
    lf.lfHeight = -PointsToPixels(static_cast<int>(std::lround(size_.int64 / 10000.0)));
    lf.lfWeight = weight_;
    lf.lfItalic = italic_ ? 1 : 0;
    lf.lfUnderline = underline_ ? 1 : 0;
    lf.lfStrikeOut = strikethrough_ ? 1 : 0;
    lf.lfCharSet = static_cast<BYTE>(charset_);
    // At most 31 characters are copied so the terminator fits in the 32-character face name; a
    // longer name is cut short.
    const std::size_t n = std::min<std::size_t>(name_.size(), 31);
    std::copy_n(name_.data(), n, lf.lfFaceName);
    lf.lfFaceName[n] = L'\0';
    font_ = CreateFontIndirect(&lf);
  }
  ~OleFont() override { DeleteObject(font_); }

  HRESULT get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocString(name_.c_str());
    return S_OK;
  }
  HRESULT get_Size(CY* size) override {
    if (!size) return E_POINTER;
    *size = size_;
    return S_OK;
  }
  // Bold comes from the weight: 700 (FW_BOLD) or more is bold, so a weight of 600 reads as not
  // bold.
  HRESULT get_Bold(BOOL* bold) override { return Put(bold, weight_ >= FW_BOLD ? TRUE : FALSE); }
  HRESULT get_Italic(BOOL* italic) override { return Put(italic, italic_ ? TRUE : FALSE); }
  HRESULT get_Underline(BOOL* underline) override { return Put(underline, underline_ ? TRUE : FALSE); }
  HRESULT get_Strikethrough(BOOL* strikethrough) override {
    return Put(strikethrough, strikethrough_ ? TRUE : FALSE);
  }
  // The late-bound flags give VARIANT_TRUE or VARIANT_FALSE, where the IFont getters give TRUE or
  // FALSE.
  HRESULT get_BoldFlag(VARIANT_BOOL* bold) override { return Put(bold, Flag(weight_ >= FW_BOLD)); }
  HRESULT get_ItalicFlag(VARIANT_BOOL* italic) override { return Put(italic, Flag(italic_)); }
  HRESULT get_UnderlineFlag(VARIANT_BOOL* underline) override { return Put(underline, Flag(underline_)); }
  HRESULT get_StrikethroughFlag(VARIANT_BOOL* strikethrough) override {
    return Put(strikethrough, Flag(strikethrough_));
  }
  HRESULT get_Weight(SHORT* weight) override { return Put(weight, weight_); }
  HRESULT get_Charset(SHORT* charset) override { return Put(charset, charset_); }
  HRESULT get_hFont(HFONT* font) override { return Put(font, font_); }

 private:
  // Shared by the getters: a null out pointer gives E_POINTER and nothing is written.
  template <class T, class V>
  static HRESULT Put(T* out, V value) {
    if (!out) return E_POINTER;
    *out = static_cast<T>(value);
    return S_OK;
  }
  static VARIANT_BOOL Flag(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

  std::wstring name_;
  CY size_;
  SHORT weight_;
  SHORT charset_;
  bool italic_;
  bool underline_;
  bool strikethrough_;
  HFONT font_ = nullptr;
};

}  // namespace

HRESULT OleCreateFontIndirect(const FONTDESC* desc, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // ppv was cleared first, so it stays null on every failure; a size of zero or below makes no
  // font.
  if (!desc || desc->cySize.int64 <= 0) return E_INVALIDARG;
  ComPtr<OleFont> font = CreateInstance<OleFont>(*desc);
  return font->QueryInterface(riid, ppv);
}

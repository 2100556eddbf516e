// OLE fonts: IFont and its late-bound face IFontDisp, made from a font description by
// OleCreateFontIndirect. The font's handle (get_hFont) is a Gdi.h font handle that windows take by
// WM_SETFONT; the font object owns it.
#pragma once

#include "Platform/OleAuto/Unknown.h"
#include "Platform/OleAuto/Types.h"
#include "Platform/Ui/Gdi.h"

struct FONTDESC {
  UINT cbSizeofstruct;
  LPOLESTR lpstrName;
  CY cySize;  // points, scaled by 10,000
  SHORT sWeight;
  SHORT sCharset;
  BOOL fItalic;
  BOOL fUnderline;
  BOOL fStrikethrough;
};

// The platform's IFont, cut to reading the font and its handle.
struct IFont : IUnknown {
  static constexpr IID kIid = MakeGuid("{BEF6E002-A874-101A-8BBA-00AA00300CAB}");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_Size(CY* size) = 0;
  virtual HRESULT get_Bold(BOOL* bold) = 0;
  virtual HRESULT get_Italic(BOOL* italic) = 0;
  virtual HRESULT get_Underline(BOOL* underline) = 0;
  virtual HRESULT get_Strikethrough(BOOL* strikethrough) = 0;
  virtual HRESULT get_Weight(SHORT* weight) = 0;
  virtual HRESULT get_Charset(SHORT* charset) = 0;
  virtual HRESULT get_hFont(HFONT* font) = 0;

 protected:
  ~IFont() = default;
};

// The late-bound face: the properties Name (0), Size (2, currency), Bold (3), Italic (4),
// Underline (5), Strikethrough (6), Weight (7) and Charset (8).
struct IFontDisp : IDispatch {
  static constexpr IID kIid = MakeGuid("{BEF6E003-A874-101A-8BBA-00AA00300CAB}");
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT get_Size(CY* size) = 0;
  virtual HRESULT get_BoldFlag(VARIANT_BOOL* bold) = 0;
  virtual HRESULT get_ItalicFlag(VARIANT_BOOL* italic) = 0;
  virtual HRESULT get_UnderlineFlag(VARIANT_BOOL* underline) = 0;
  virtual HRESULT get_StrikethroughFlag(VARIANT_BOOL* strikethrough) = 0;
  virtual HRESULT get_Weight(SHORT* weight) = 0;
  virtual HRESULT get_Charset(SHORT* charset) = 0;

 protected:
  ~IFontDisp() = default;
};

// A new font object for the description (E_INVALIDARG for none or a size not above 0).
HRESULT OleCreateFontIndirect(const FONTDESC* desc, REFIID riid, void** ppv);

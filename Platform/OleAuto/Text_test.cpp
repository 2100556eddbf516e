// Encodings, case folding, GUID text and the system message texts.
#include <gtest/gtest.h>

#include <set>

#include "AsciiRuns.h"
#include "OleAuto.h"

namespace {
namespace text_test {

TEST(Encodings, Utf8RoundTripsEveryPlane) {
  const std::wstring text = L"A\u00E9\u20AC\U0001F600z";
  const std::string utf8 = WideToUtf8(text);
  EXPECT_EQ(utf8, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  EXPECT_EQ(Utf8ToWide(utf8), text);
}

TEST(Encodings, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::wstring expected;
  };
  const Case cases[] = {
      {"a\xFF" "b", L"a\uFFFDb"},               // a byte that never starts a sequence
      {"a\xC3", L"a\uFFFD"},                      // truncated at the end
      {"\xC0\xAF", L"\uFFFD\uFFFD"},              // overlong (C0 never valid)
      {"\xE0\x80\xAF" "x", L"\uFFFDx"},           // overlong three-byte form
      {"\xED\xA0\x80", L"\uFFFD"},                // an encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD"},            // beyond U+10FFFF
      {"\xE2\x82" "A", L"\uFFFDA"},               // cut short by an ASCII byte
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.bytes), c.expected) << c.bytes;
}

// ASCII is read several characters at a time (four, eight, sixteen, thirty-two): a character of
// another kind, or a malformed sequence, at any place of texts of every length up to a few steps
// is converted as it is alone, by every form of the conversion, and ends the run of ASCII there.
TEST(Encodings, LongTextsConvertAlikeWhereverTheirOtherCharactersStand) {
  const struct {
    std::string bytes;
    std::wstring wide;
  } pieces[] = {{"\xC3\xA9", L"\u00E9"}, {"\xF0\x9F\x98\x80", L"\U0001F600"}, {"\xFF", L"\uFFFD"}, {"\xE2\x82", L"\uFFFD"}};
  for (const auto& piece : pieces) {
    for (size_t count = 0; count <= 72; ++count) {
      for (size_t at = 0; at <= count; ++at) {
        SCOPED_TRACE(testing::Message() << count << " ASCII characters, the other at " << at);
        const std::string bytes = std::string(at, 'a') + piece.bytes + std::string(count - at, 'b');
        const std::wstring wide = std::wstring(at, L'a') + piece.wide + std::wstring(count - at, L'b');
        EXPECT_EQ(Utf8ToWide(bytes), wide);
        ASSERT_EQ(Utf8WideLength(bytes), wide.size());
        std::wstring into(wide.size(), L'\0');
        Utf8ToWide(bytes, into.data());
        EXPECT_EQ(into, wide);
        EXPECT_EQ(ascii::Length(bytes.data(), bytes.size()), at);
        EXPECT_FALSE(ascii::IsAscii(bytes));

        const std::string back = WideToUtf8(wide);
        const std::string expected = std::string(at, 'a') +
                                     (piece.wide == L"\uFFFD" ? "\xEF\xBF\xBD" : piece.bytes) +
                                     std::string(count - at, 'b');
        EXPECT_EQ(back, expected);
        ASSERT_EQ(WideUtf8Length(wide), expected.size());
        std::string bytesInto(expected.size(), '\0');
        WideToUtf8(wide, bytesInto.data());
        EXPECT_EQ(bytesInto, expected);
        std::string prefix(wide.size(), '\0');
        EXPECT_EQ(NarrowAsciiPrefix(wide, prefix.data()), at);
        EXPECT_EQ(prefix.substr(0, at), std::string(at, 'a'));
      }
      // All ASCII: widened and narrowed whole, each character in its place.
      std::string bytes(count, '\0');
      for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(' ' + i % 95);
      EXPECT_TRUE(ascii::IsAscii(bytes));
      std::wstring wide(count + 1, L'#');
      ascii::Widen(bytes.data(), bytes.size(), wide.data());
      EXPECT_EQ(wide, std::wstring(bytes.begin(), bytes.end()) + L"#");
      std::string narrow(count + 1, '#');
      EXPECT_EQ(NarrowAsciiPrefix(std::wstring_view(wide).substr(0, count), narrow.data()), count);
      EXPECT_EQ(narrow, bytes + "#");
    }
  }
}

// A long text is read in steps of thirty-two ASCII bytes from its start and again after each run
// of ASCII long enough to fill one: other characters (and malformed bytes) between runs of every
// length around a step, the text's length not a multiple of it, come out in their places, every
// ASCII byte (all values below 0x80) as its character.
TEST(Encodings, OtherCharactersBetweenLongAsciiRunsConvertInTheirPlaces) {
  const struct {
    std::string bytes;
    std::wstring wide;
  } others[] = {{"\xC3\xA9", L"\u00E9"}, {"\xF0\x9F\x98\x80", L"\U0001F600"}, {"\xFF", L"\uFFFD"}, {"\xE2\x82", L"\uFFFD"}};
  for (size_t first : {0u, 1u, 31u, 32u, 33u, 64u, 95u}) {
    for (size_t between : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 100u}) {
      for (size_t last : {0u, 7u, 32u, 45u}) {
        std::string bytes;
        std::wstring wide;
        size_t next = 0;
        auto run = [&](size_t n) {
          for (size_t i = 0; i < n; ++i, ++next) {
            const char c = static_cast<char>(next % 128);
            bytes.push_back(c);
            wide.push_back(static_cast<wchar_t>(c));
          }
        };
        run(first);
        for (const auto& other : others) {
          bytes += other.bytes;
          wide += other.wide;
          run(between);
        }
        run(last);
        SCOPED_TRACE(testing::Message() << first << " ASCII first, " << between << " between, " << last << " last");
        ASSERT_EQ(Utf8WideLength(bytes), wide.size());
        std::wstring into(wide.size() + 1, L'#');
        Utf8ToWide(bytes, into.data());
        EXPECT_EQ(into, wide + L"#");
        EXPECT_EQ(Utf8ToWide(bytes), wide);
      }
    }
  }
}

TEST(Encodings, WideToUtf8ReplacesWhatIsNotACharacter) {
  std::wstring bad;
  bad.push_back(static_cast<wchar_t>(0xD800));
  bad.push_back(static_cast<wchar_t>(0x110000));
  EXPECT_EQ(WideToUtf8(bad), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Encodings, Utf16LeUsesSurrogatePairsAndRejectsLoneHalves) {
  const std::wstring text = L"a\U0001F600";
  const std::string bytes = WideToUtf16Le(text);
  EXPECT_EQ(bytes, std::string("a\0\x3D\xD8\x00\xDE", 6));
  EXPECT_EQ(Utf16LeToWide(bytes), text);
  EXPECT_EQ(Utf16LeToWide(std::string("\x00\xD8" "b\0", 4)), L"\uFFFDb");
  EXPECT_EQ(Utf16LeToWide(std::string("b\0c", 3)), L"b\uFFFD");
}

TEST(Encodings, Cp1252AndLatin1DifferInTheC1Range) {
  EXPECT_EQ(Cp1252ToWide("\x80\x93\x9F\xE9"), L"\u20AC\u201C\u0178\u00E9");
  EXPECT_EQ(Latin1ToWide("\x80\xE9"), L"\u0080\u00E9");
  EXPECT_EQ(WideToCp1252(L"\u20AC\u00E9\u0160x\u4E2D"), "\x80\xE9\x8Ax?");
}

TEST(CaseFolding, ComparesAcrossLatinGreekAndCyrillic) {
  EXPECT_TRUE(EqualsNoCase(L"Stra\u00DFe \u00C4rger", L"STRA\u00DFE \u00E4RGER"));
  EXPECT_TRUE(EqualsNoCase(L"\u03A3\u03B9\u0436", L"\u03C3\u0399\u0416"));
  EXPECT_FALSE(EqualsNoCase(L"abc", L"abd"));
  EXPECT_FALSE(EqualsNoCase(L"abc", L"ab"));
  EXPECT_LT(CompareNoCase(L"apple", L"Banana"), 0);
  EXPECT_GT(CompareNoCase(L"b", L"A"), 0);
  EXPECT_LT(CompareNoCase(L"ab", L"AbC"), 0);
  EXPECT_EQ(ToUpper(L"d\u00E9j\u00E0 \u00FF"), L"D\u00C9J\u00C0 \u0178");
  EXPECT_EQ(ToLower(L"\u0152UVRE \u0130"), L"\u0153uvre \u0130");
}

// A field of a tab-separated line keeps its separators and line ends escaped, and reads back as
// it was written.
TEST(TabSeparatedFields, EscapeSeparatorsAndReadBack) {
  struct Case {
    const wchar_t* text;
    const wchar_t* field;
  } cases[] = {
      {L"plain \u00E9", L"plain \u00E9"},
      {L"a\tb", L"a\\tb"},
      {L"line\r\nnext", L"line\\r\\nnext"},
      {L"C:\\tmp\\new", L"C:\\\\tmp\\\\new"},
      {L"\\", L"\\\\"},
      {L"", L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeField(c.text), c.field) << c.field;
    EXPECT_EQ(UnescapeField(c.field), c.text) << c.field;
    EXPECT_EQ(EscapeField(c.text).find_first_of(L"\t\r\n"), std::wstring::npos) << c.field;
  }
  // Written by hand: another escaped character stands for itself, a lone backslash at the end too.
  EXPECT_EQ(UnescapeField(L"a\\qb\\"), L"aqb\\");
}

TEST(Guids, PrintAndParse) {
  constexpr GUID g = MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
  EXPECT_EQ(GuidToString(g), L"{1CF2B120-547D-101B-8E65-08002B2BD119}");
  GUID parsed{};
  ASSERT_TRUE(GuidFromString(L"1cf2b120-547d-101b-8e65-08002b2bd119", &parsed));
  EXPECT_EQ(parsed, g);
  ASSERT_TRUE(GuidFromString(L"{1CF2B120-547D-101B-8E65-08002B2BD119}", &parsed));
  EXPECT_EQ(parsed, g);
  for (const wchar_t* bad : {L"", L"{1CF2B120-547D-101B-8E65-08002B2BD119", L"1CF2B120-547D-101B-8E65-08002B2BD11G",
                             L"1CF2B120+547D-101B-8E65-08002B2BD119", L"{1CF2B120-547D-101B-8E65-08002B2BD1190}"}) {
    EXPECT_FALSE(GuidFromString(bad, &parsed)) << bad;
  }
}

TEST(Guids, PlatformEntryPoints) {
  constexpr GUID g = MakeGuid("00020400-0000-0000-C000-000000000046");
  wchar_t buf[39];
  EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
  EXPECT_STREQ(buf, L"{00020400-0000-0000-C000-000000000046}");
  EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
  CLSID c{};
  EXPECT_EQ(CLSIDFromString(L"{00020400-0000-0000-C000-000000000046}", &c), S_OK);
  EXPECT_EQ(c, g);
  EXPECT_EQ(CLSIDFromString(L"not a guid", &c), CO_E_CLASSSTRING);
}

TEST(Guids, CoCreateGuidGivesDistinctVersion4Values) {
  std::set<GUID> seen;
  for (int i = 0; i < 200; ++i) {
    GUID g{};
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(QuotedText, BoundTextCutsAndSaysHowMuch) {
  EXPECT_EQ(BoundText(L"short", 10), L"short");
  EXPECT_EQ(BoundText(L"0123456789", 10), L"0123456789");
  EXPECT_EQ(BoundText(L"0123456789abc", 10), L"0123456789 [... 3 more characters]");
  EXPECT_EQ(BoundText(std::wstring(kMaxQuotedText + 1, L'x')),
            std::wstring(kMaxQuotedText, L'x') + L" [... 1 more characters]");
}

TEST(SystemMessages, KnownCodesHaveTheSystemTexts) {
  struct Case {
    HRESULT hr;
    const wchar_t* text;
  };
  const Case cases[] = {
      {S_OK, L"The operation completed successfully.\r\n"},
      {E_FAIL, L"Unspecified error\r\n"},
      {E_INVALIDARG, L"The parameter is incorrect.\r\n"},
      {E_ACCESSDENIED, L"Access is denied.\r\n"},
      {E_NOINTERFACE, L"No such interface supported\r\n"},
      {E_NOTIMPL, L"Not implemented\r\n"},
      {E_POINTER, L"Invalid pointer\r\n"},
      {E_UNEXPECTED, L"Catastrophic failure\r\n"},
      {E_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation.\r\n"},
      {DISP_E_TYPEMISMATCH, L"Type mismatch.\r\n"},
      {DISP_E_OVERFLOW, L"Out of present range.\r\n"},
      {DISP_E_BADINDEX, L"Invalid index.\r\n"},
      {DISP_E_MEMBERNOTFOUND, L"Member not found.\r\n"},
      {DISP_E_EXCEPTION, L"Exception occurred.\r\n"},
      {DISP_E_ARRAYISLOCKED, L"Memory is locked.\r\n"},
      {REGDB_E_CLASSNOTREG, L"Class not registered\r\n"},
      {CO_E_CLASSSTRING, L"Invalid class string\r\n"},
      {RPC_E_CALL_REJECTED, L"The call was rejected by the callee.\r\n"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"The system cannot find the file specified.\r\n"},
      {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"The system cannot find the path specified.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemMessageText(c.hr), c.text) << std::hex << c.hr;
  EXPECT_EQ(SystemMessageTextWin32(ERROR_ALREADY_EXISTS), L"Cannot create a file when that file already exists.\r\n");
}

TEST(SystemMessages, UnknownCodesHaveNoText) {
  EXPECT_EQ(SystemMessageText(static_cast<HRESULT>(0x80040408u)), L"");
  EXPECT_EQ(SystemMessageText(MAKE_ITF_ERROR(0x201)), L"");
  EXPECT_EQ(SystemMessageText(CONNECT_E_NOCONNECTION), L"");
  EXPECT_EQ(SystemMessageTextWin32(99999), L"");
}

}  // namespace text_test
}  // namespace

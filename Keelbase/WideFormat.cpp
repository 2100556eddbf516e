/*
 * Turns a printf-style wide format into text with arguments that carry their own kind. FormatWide
 * walks the format one character at a time and copies literal text. For each conversion it gathers
 * flags, width, precision and size into a narrow printf pattern. Numbers go through snprintf;
 * texts and characters are padded here. Arguments are consumed in order by take, and each
 * FormatArg accessor throws FormatError when the argument's kind does not fit the conversion.
 */
#include "Keelbase/WideFormat.h"

#include <cstdio>
#include <string>

#include "Platform/OleAuto/Strings.h"

namespace keelbase {

std::int64_t FormatArg::asSigned() const {
  if (kind_ == Kind::Signed) return i_;
  // An unsigned value above the signed range wraps: UINT64_MAX reads as -1.
  if (kind_ == Kind::Unsigned) return static_cast<std::int64_t>(u_);
  throw FormatError("an integer conversion was given a value that is not an integer");
}

std::uint64_t FormatArg::asUnsigned() const {
  if (kind_ == Kind::Unsigned) return u_;
  // A negative value wraps: -1 reads as 18446744073709551615. The size modifier then narrows it,
  // so "%x" prints ffffffff.
  if (kind_ == Kind::Signed) return static_cast<std::uint64_t>(i_);
  throw FormatError("an integer conversion was given a value that is not an integer");
}

double FormatArg::asReal() const {
  if (kind_ == Kind::Real) return d_;
  throw FormatError("a real conversion was given a value that is not a real");
}

std::wstring FormatArg::asText() const {
  if (kind_ == Kind::Wide) return std::wstring(w_);
  // Narrow texts are read as UTF-8 and widened.
  if (kind_ == Kind::Narrow) return Utf8ToWide(n_);
  throw FormatError("a text conversion was given a value that is not a text");
}

const void* FormatArg::asPointer() const {
  if (kind_ == Kind::Pointer) return p_;
  throw FormatError("a pointer conversion was given a value that is not a pointer");
}

namespace {

// The C library formats numbers; its output is plain ASCII under the "C" locale the process keeps.
std::wstring FormatNumber(const std::string& pattern, auto value) {
  // A first call with no buffer measures the length. The second call writes it into n + 1 bytes,
  // the extra byte being room for snprintf's terminator, which resize then drops. Widening byte by
  // byte holds because the output is ASCII.
  int n = std::snprintf(nullptr, 0, pattern.c_str(), value);
  if (n < 0) throw FormatError("a number could not be formatted");
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), pattern.c_str(), value);
  out.resize(static_cast<size_t>(n));
  return std::wstring(out.begin(), out.end());
}

// Length modifiers as parsed; Default and Long both narrow integers to 32 bits.
enum class Size { Default, Short, Char, Long, LongLong };

}  // namespace

std::wstring FormatWide(const wchar_t* format, std::span<const FormatArg> args) {
  if (format == nullptr) throw FormatError("no format was given");
  std::wstring out;
  size_t next = 0;
  // Consumes arguments strictly in order, so a "*" width or precision takes its argument before
  // the conversion's value.
  auto take = [&]() -> const FormatArg& {
    if (next >= args.size()) throw FormatError("the format names more arguments than were given");
    return args[next++];
  };

  for (const wchar_t* p = format; *p != L'\0';) {
    if (*p != L'%') {
      out.push_back(*p++);
      continue;
    }
    ++p;
    // A doubled percent sign is handled before flags, width and precision are parsed.
    if (*p == L'%') {
      out.push_back(L'%');
      ++p;
      continue;
    }
    // Flags.
    std::string flags;
    while (*p == L'-' || *p == L'+' || *p == L' ' || *p == L'#' || *p == L'0') {
      // A repeated flag is kept once: "%--5d" builds the pattern "%-5lld".
      if (flags.find(static_cast<char>(*p)) == std::string::npos) flags.push_back(static_cast<char>(*p));
      ++p;
    }
    // Width.
    int width = -1;
    if (*p == L'*') {
      std::int64_t w = take().asSigned();
      // Checked before the sign is turned: the smallest value has no positive counterpart.
      if (w > 100000 || w < -100000) throw FormatError("a field width is out of range");
      // A negative "*" width left-justifies, as in printf: -8 becomes flag '-' and width 8.
      if (w < 0) {
        if (flags.find('-') == std::string::npos) flags.push_back('-');
        w = -w;
      }
      width = static_cast<int>(w);
      ++p;
    } else if (*p >= L'0' && *p <= L'9') {
      width = 0;
      while (*p >= L'0' && *p <= L'9') {
        width = width * 10 + static_cast<int>(*p - L'0');
        if (width > 100000) throw FormatError("a field width is out of range");
        ++p;
      }
    }
    // Precision.
    int precision = -1;
    if (*p == L'.') {
      ++p;
      precision = 0;
      if (*p == L'*') {
        std::int64_t pr = take().asSigned();
        // A negative "*" precision counts as none (-1). A "*" precision above 100000 is clamped to
        // 100000, while a written one throws.
        precision = pr < 0 ? -1 : static_cast<int>(pr > 100000 ? 100000 : pr);
        ++p;
      } else {
        while (*p >= L'0' && *p <= L'9') {
          precision = precision * 10 + static_cast<int>(*p - L'0');
          if (precision > 100000) throw FormatError("a precision is out of range");
          ++p;
        }
      }
    }
    // Size: "l" is 32 bits as on the platform; "ll", "I64", "j", "z", "t" are 64 bits.
    Size size = Size::Default;
    if (*p == L'h') {
      ++p;
      size = Size::Short;
      if (*p == L'h') {
        ++p;
        size = Size::Char;
      }
    } else if (*p == L'l') {
      ++p;
      size = Size::Long;
      if (*p == L'l') {
        ++p;
        size = Size::LongLong;
      }
    } else if (*p == L'I' && p[1] == L'6' && p[2] == L'4') {
      p += 3;
      size = Size::LongLong;
    } else if (*p == L'I' && p[1] == L'3' && p[2] == L'2') {
      p += 3;
    } else if (*p == L'j' || *p == L'z' || *p == L't' || *p == L'I') {
      ++p;
      size = Size::LongLong;
    } else if (*p == L'L') {
      ++p;
    }

    std::string pattern = "%" + flags;
    if (width >= 0) pattern += std::to_string(width);
    if (precision >= 0) pattern += "." + std::to_string(precision);

    const wchar_t conv = *p;
    if (conv == L'\0') throw FormatError("the format ends inside a conversion");
    ++p;
    switch (conv) {
      case L'd':
      case L'i': {
        std::int64_t v = take().asSigned();
        switch (size) {
          case Size::Char: v = static_cast<signed char>(v); break;
          case Size::Short: v = static_cast<std::int16_t>(v); break;
          case Size::Default:
          case Size::Long: v = static_cast<std::int32_t>(v); break;
          case Size::LongLong: break;
        }
        // Every signed value goes through "lld" after narrowing: "%-5d" with 42 gives the pattern
        // "%-5lld" and the text "42   ".
        out += FormatNumber(pattern + "lld", static_cast<long long>(v));
        break;
      }
      case L'u':
      case L'x':
      case L'X':
      case L'o': {
        std::uint64_t v = take().asUnsigned();
        switch (size) {
          case Size::Char: v = static_cast<unsigned char>(v); break;
          case Size::Short: v = static_cast<std::uint16_t>(v); break;
          case Size::Default:
          case Size::Long: v = static_cast<std::uint32_t>(v); break;
          case Size::LongLong: break;
        }
        out += FormatNumber(pattern + "ll" + static_cast<char>(conv), static_cast<unsigned long long>(v));
        break;
      }
      case L'f':
      case L'F':
      case L'e':
      case L'E':
      case L'g':
      case L'G':
      case L'a':
      case L'A': {
        out += FormatNumber(pattern + static_cast<char>(conv), take().asReal());
        break;
      }
      case L'p': {
        const void* v = take().asPointer();
        out += FormatNumber(pattern + "p", v);
        break;
      }
      case L'c':
      case L'C':
      case L's':
      case L'S': {
        std::wstring text;
        if (conv == L'c' || conv == L'C') {
          // A character is taken as an unsigned integer, so a signed argument is accepted too, and
          // is cut to the width of wchar_t.
          text.assign(1, static_cast<wchar_t>(take().asUnsigned()));
        } else {
          text = take().asText();
          if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text.resize(static_cast<size_t>(precision));
        }
        // Only the '-' flag affects texts; padding is always with spaces.
        if (width > 0 && text.size() < static_cast<size_t>(width)) {
          std::wstring pad(static_cast<size_t>(width) - text.size(), L' ');
          text = flags.find('-') != std::string::npos ? text + pad : pad + text;
        }
        out += text;
        break;
      }
      default:
        // Anything else, including a percent sign after flags or a width, as in "%5%", is
        // rejected.
        throw FormatError("the format has an unknown conversion");
    }
  }
  return out;
}

}  // namespace keelbase

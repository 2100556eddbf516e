// printf-style formatting of wide texts with typed arguments.
//
// Formats follow the platform's wide printf: "%s" takes a wide text (a narrow text is accepted and
// read as UTF-8), "%d"/"%ld"/"%x" take integers where "l" means 32 bits as on the platform ("ll" and
// "I64" mean 64 bits), "%f"/"%e"/"%g" take reals, "%c" a character, "%p" a pointer, "%%" a percent
// sign. Flags, width and precision (also "*") work as in printf. Every argument carries its type,
// so a format that names an argument of another kind, or more arguments than were given, raises
// FormatError instead of reading past the arguments.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "Platform/OleAuto/Wrappers.h"

namespace keelbase {

class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class FormatArg {
 public:
  enum class Kind { Signed, Unsigned, Real, Wide, Narrow, Pointer };

  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T>)
  FormatArg(T v) : kind_(Kind::Signed), i_(static_cast<std::int64_t>(v)) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_signed_v<T>)
  FormatArg(T v) : kind_(Kind::Unsigned), u_(static_cast<std::uint64_t>(v)) {}
  template <class T>
    requires std::is_enum_v<T>
  FormatArg(T v) : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
  FormatArg(double v) : kind_(Kind::Real), d_(v) {}
  FormatArg(const wchar_t* s) : kind_(Kind::Wide), isNull_(s == nullptr), w_(s ? s : L"") {}
  FormatArg(std::wstring_view s) : kind_(Kind::Wide), w_(s) {}
  FormatArg(const std::wstring& s) : kind_(Kind::Wide), w_(s) {}
  FormatArg(const _bstr_t& s) : FormatArg(static_cast<const wchar_t*>(s)) {}
  FormatArg(const char* s) : kind_(Kind::Narrow), isNull_(s == nullptr), n_(s ? s : "") {}
  FormatArg(const std::string& s) : kind_(Kind::Narrow), n_(s) {}
  FormatArg(const void* p) : kind_(Kind::Pointer), p_(p) {}

  Kind kind() const { return kind_; }
  std::int64_t asSigned() const;     // integers of either sign
  std::uint64_t asUnsigned() const;
  double asReal() const;             // reals only
  std::wstring asText() const;       // texts only; a null text reads as empty
  const void* asPointer() const;

 private:
  Kind kind_;
  bool isNull_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double d_ = 0;
  std::wstring_view w_;
  std::string_view n_;
  const void* p_ = nullptr;
};

// Formats `format` with `args`; throws FormatError for a null format, a bad conversion, a missing
// argument or an argument of the wrong kind. Arguments left over are ignored, as printf does.
std::wstring FormatWide(const wchar_t* format, std::span<const FormatArg> args);

inline std::wstring FormatWide(const wchar_t* format, std::initializer_list<FormatArg> args) {
  return FormatWide(format, std::span<const FormatArg>(args.begin(), args.size()));
}

}  // namespace keelbase

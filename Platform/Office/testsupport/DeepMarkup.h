// Documents whose parts nest very deeply, made from documents the stand-in saved: a stretch of a
// part's markup wrapped in thousands of elements, the package written back.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "Platform/Office/Package.h"
#include "Platform/Win/File.h"

namespace officetest {

namespace deepmarkup_detail {
inline std::string Wrap(const std::string& xml, std::size_t begin, std::size_t end, const std::string& tag, int depth) {
  std::string open, close;
  open.reserve(static_cast<std::size_t>(depth) * (tag.size() + 2));
  close.reserve(static_cast<std::size_t>(depth) * (tag.size() + 3));
  for (int i = 0; i < depth; ++i) {
    open += "<" + tag + ">";
    close += "</" + tag + ">";
  }
  return xml.substr(0, begin) + open + xml.substr(begin, end - begin) + close + xml.substr(end);
}
}  // namespace deepmarkup_detail

// `xml` with the text from the end of the first `after` to the start of the first `before` after it
// wrapped in `depth` elements named `tag` (a qualified name whose prefix the part declares); `xml`
// unchanged, with a test failure, when a mark is missing.
inline std::string WrapInside(const std::string& xml, const std::string& after, const std::string& before,
                              const std::string& tag, int depth) {
  const std::size_t begin = xml.find(after);
  const std::size_t end = begin == std::string::npos ? begin : xml.find(before, begin + after.size());
  if (begin == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "no \"" << after << "\" ... \"" << before << "\" in the part";
    return xml;
  }
  return deepmarkup_detail::Wrap(xml, begin + after.size(), end, tag, depth);
}

// The same from the start of the first `first` to the end of the first `last` after it: an element
// (its start tag's beginning to its end tag) wrapped whole.
inline std::string WrapAround(const std::string& xml, const std::string& first, const std::string& last,
                              const std::string& tag, int depth) {
  const std::size_t begin = xml.find(first);
  const std::size_t end = begin == std::string::npos ? begin : xml.find(last, begin);
  if (begin == std::string::npos || end == std::string::npos) {
    ADD_FAILURE() << "no \"" << first << "\" ... \"" << last << "\" in the part";
    return xml;
  }
  return deepmarkup_detail::Wrap(xml, begin, end + last.size(), tag, depth);
}

// Rewrites one part of the package in `file` with what `change` makes of it.
inline void RewritePart(const std::wstring& file, const std::string& part,
                        const std::function<std::string(const std::string&)>& change) {
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(file, &bytes));
  office::Package package = office::Package::Read(bytes, file);
  std::optional<std::string> old = package.Bytes(part);
  ASSERT_TRUE(old) << part;
  package.SetBytes(part, change(*old));
  ASSERT_TRUE(WriteFileBytes(file, package.Write()));
}

// How often `text` stands in `s`.
inline std::size_t Occurrences(const std::string& s, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
  return n;
}

}  // namespace officetest

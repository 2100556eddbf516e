/*
 * Converts between file paths and the file URLs used as link targets, maps a file's extension to
 * the ProgID its OLE object gets, and wraps a LinkAccess in a scriptable LinkFormat object.
 * FileUrl and PathFromTarget work as a pair: the first percent-encodes spaces, '%', '#' and
 * control bytes, and the second decodes percent escapes in a file: URL and resolves a relative
 * target against a folder. A LinkFormat keeps a reference to the object it belongs to and checks
 * that object is alive before it reads, sets or updates the source through the access callbacks.
 */
#include "Platform/Office/Links.h"

#include "Platform/OleAuto/Strings.h"
#include "Platform/Win/File.h"
#include "Platform/Win/Path.h"

namespace office {

std::string FileUrl(const std::wstring& path) {
  std::string utf8 = WideToUtf8(path);
  std::string out = "file:///";
  std::size_t start = utf8.size() && utf8[0] == '/' ? 1 : 0;  // "/tmp/x" is "file:///tmp/x"
  for (std::size_t i = start; i < utf8.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c == ' ' || c == '%' || c == '#' || c < 0x20) {
      char buf[4];
      // Two uppercase hex digits; the four-byte buffer holds "%XX" and its terminating NUL.
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::wstring PathFromTarget(std::string_view target, const std::wstring& folder) {
  std::string_view t = target;
  bool url = false, native = false;
  if (t.size() >= 5 && (t.compare(0, 5, "file:") == 0 || t.compare(0, 5, "FILE:") == 0)) {
    url = true;
    t.remove_prefix(5);
    std::size_t slashes = 0;
    while (slashes < t.size() && t[slashes] == '/') ++slashes;
    t.remove_prefix(slashes);
    // "file:///C:\x" names a drive; "file:///tmp/x" a native absolute path.
    native = !(t.size() >= 2 && t[1] == ':');
  }
  std::string decoded;
  decoded.reserve(t.size() + 1);
  if (native) decoded += '/';
  if (!url) {
    decoded.append(t);
    t = std::string_view();
  }
  // Called only on characters already checked with isxdigit; "| 0x20" lowercases a letter.
  auto hex = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (url && t[i] == '%' && i + 2 < t.size() && std::isxdigit(static_cast<unsigned char>(t[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(t[i + 2]))) {
      decoded += static_cast<char>(hex(t[i + 1]) * 16 + hex(t[i + 2]));
      i += 2;
    } else {
      decoded += t[i];
    }
  }
  std::wstring path = Utf8ToWide(decoded);
  // A path starting with a separator or a drive letter is kept as it is; a relative one is joined
  // to the folder, or stays relative when the folder is empty.
  bool absolute = !path.empty() && (IsPathSeparator(path[0]) || (path.size() >= 2 && path[1] == L':'));
  if (!absolute && !folder.empty()) path = PathCombine(folder, path);
  return path;
}

// The extension is compared in lowercase, and any extension not listed gets "Package".
std::wstring ProgIdForFile(const std::wstring& path) {
  std::wstring ext = ToLower(PathFindExtension(path));
  if (ext == L".doc" || ext == L".dot" || ext == L".docx") return L"Word.Document.8";
  if (ext == L".xls" || ext == L".xlt" || ext == L".xlsx") return L"Excel.Sheet.8";
  if (ext == L".ppt" || ext == L".pps" || ext == L".pot" || ext == L".pptx") return L"PowerPoint.Show.8";
  if (ext == L".mpp") return L"MSProject.Project.9";
  return L"Package";
}

namespace {

class LinkFormat : public Object {
 public:
  LinkFormat(Object& keep, LinkAccess access) : keep_(&keep), access_(std::move(access)) {}
  const ClassInfo& Info() const override {
    // Built once and shared by every LinkFormat.
    static const ClassInfo& info =
        Members<LinkFormat>(L"LinkFormat")
            .Prop(L"SourceFullName", [](LinkFormat& l, Call& c) { c.result = l.Source().c_str(); },
                  [](LinkFormat& l, Call& c) {
                    l.keep_->CheckAlive();
                    l.access_.setSource(c.Text(0));
                  })
            .Get(L"SourceName", [](LinkFormat& l, Call& c) { c.result = PathFindFileName(l.Source()).c_str(); })
            .Get(L"SourcePath",
                 [](LinkFormat& l, Call& c) {
                   // SourcePath is the source without its file name; SourceName is only that name.
                   std::wstring folder = l.Source();
                   PathRemoveFileSpec(folder);
                   c.result = folder.c_str();
                 })
            .Method(L"Update",
                    [](LinkFormat& l, Call&) {
                      l.keep_->CheckAlive();
                      l.access_.update();
                    })
            .Done();
    return info;
  }

 private:
  std::wstring Source() {
    keep_->CheckAlive();
    return access_.source();
  }
  ComPtr<Object> keep_;
  LinkAccess access_;
};

}  // namespace

ComPtr<IDispatch> MakeLinkFormat(Object& keep, LinkAccess access) {
  return ComPtr<IDispatch>(Make<LinkFormat>(keep, std::move(access)).get());
}

}  // namespace office

// Links to other files as the packages keep them: external relationships whose targets are file
// URLs, and the LinkFormat object of a linked shape.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Platform/Office/Object.h"

namespace office {

// The target an external relationship gets for a path: "file:///" and the path with blanks,
// '%' and '#' escaped (Windows-style paths keep their backslashes, as Office writes them).
std::string FileUrl(const std::wstring& path);
// The path an external target names: a file URL decoded, a relative target taken from `folder`.
std::wstring PathFromTarget(std::string_view target, const std::wstring& folder);

// LinkFormat of a linked shape: SourceFullName (read and written), SourceName, SourcePath, Update.
struct LinkAccess {
  std::function<std::wstring()> source;
  std::function<void(const std::wstring&)> setSource;
  std::function<void()> update;
};
ComPtr<IDispatch> MakeLinkFormat(Object& keep, LinkAccess access);

// The OLE class a linked or embedded file gets by its extension ("Word.Document.8", "Package").
std::wstring ProgIdForFile(const std::wstring& path);

}  // namespace office

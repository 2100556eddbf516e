// "Scripting.FileSystemObject", as the registration code makes it.
#pragma once

#include "Platform/OleAuto/ComPtr.h"
#include "Platform/OleAuto/Unknown.h"

namespace office {

inline constexpr wchar_t kFileSystemObjectProgId[] = L"Scripting.FileSystemObject";
ComPtr<IDispatch> NewFileSystemObject();
bool ScriptingRuntimeAvailable();

}  // namespace office

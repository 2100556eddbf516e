// The thread's last error: every function of this layer that fails sets it, as the platform does.
// Error codes are the Win32 ones (Platform/OleAuto/HResult.h, and Errors.h for the few more this
// layer reports).
#pragma once

#include <string>

#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Types.h"
#include "Platform/Win/Errors.h"

DWORD GetLastError();
void SetLastError(DWORD error);

// The system's text for the thread's last error (empty for a code without a text).
std::wstring GetLastErrorText();

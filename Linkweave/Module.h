// The library's classes as an in-process server: class factories, registration and unloading.
#pragma once

#include <string>

#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"

extern "C" {
HRESULT DllCanUnloadNow();
HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}

// The registration script of one class of the library (empty for a class it does not serve).
std::wstring LinkweaveRegistrationScript(REFCLSID clsid);

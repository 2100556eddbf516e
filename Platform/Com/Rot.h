// The running object table of the user: objects that make themselves known as the running instance
// of their class, or under a display name (a document's path, say), so that a client, in this
// process or another of the user's, can attach to them instead of creating new ones. A lookup finds
// this process's object first, else the one another process registered (a proxy; Remote.h). The
// first process to register a key keeps it for the others while it runs.
#pragma once

#include <string>

#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/HResult.h"
#include "Platform/OleAuto/Unknown.h"

// A strong registration keeps the object alive until revoked; a weak one holds no reference, and
// the object must revoke it before it goes (its destructor does).
constexpr DWORD ACTIVEOBJECT_STRONG = 0x0;
constexpr DWORD ACTIVEOBJECT_WEAK = 0x1;
// Success, but another object was already registered under the same class id or name.
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;

HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie);
HRESULT RevokeActiveObject(DWORD cookie, void* reserved);  // E_INVALIDARG for an unknown cookie
// The registered object of the class (the earliest still registered); MK_E_UNAVAILABLE when none.
HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** object);

// The same under a display name, compared without regard to letter case. Revoked with
// RevokeActiveObject.
HRESULT RegisterActiveObjectByName(IUnknown* object, const std::wstring& displayName, DWORD flags, DWORD* cookie);
HRESULT GetActiveObjectByName(const std::wstring& displayName, IUnknown** object);

// What a benchmark of the hub registers in its process before it makes a request object: the
// dependency generator built beside the program, and the HTTP adapter as the class the hub posts its
// requests through. Both are called inside the process's apartment, after its registry folder is set.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "Platform/Com/Apartment.h"
#include "Platform/Com/ClassRegistry.h"
#include "Platform/Outside/HttpAdapter.h"

namespace bench {

// Registers the dependency generator's library that stands beside this program; a failure ends the
// program.
inline void RegisterGeneratorBesideProgram() {
  const std::filesystem::path linkweave =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libLinkweave.so";
  if (FAILED(RegisterServerLibrary(linkweave.string(), true))) std::abort();
}

// Registers the HTTP adapter's class object as the hub's post class for `context`; the cookie that
// revokes it is returned.
inline DWORD RegisterHttpAdapter(DWORD context = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER) {
  DWORD cookie = 0;
  ComPtr<IClassFactory> factory = MakeClassFactory(&CreateHttpAdapter);
  CoRegisterClassObject(CLSID_WininetPost, factory.get(), context, REGCLS_MULTIPLEUSE, &cookie);
  return cookie;
}

}  // namespace bench

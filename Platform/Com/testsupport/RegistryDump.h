// For tests: the registry written out as text, so that a test can compare it whole before and after.
#pragma once

#include <string>
#include <vector>

#include "Platform/Com/Registry.h"
#include "Platform/OleAuto/Strings.h"

// Everything under `key`, one line per key and value (type and bytes), in the registry's order.
inline std::string DumpKey(HKEY key, const std::string& indent = "") {
  std::string out;
  wchar_t name[512];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 512, type = 0, size = 0;
    if (RegEnumValue(key, i, name, &cch, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(size);
    RegQueryValueEx(key, name, nullptr, &type, data.data(), &size);
    out += indent + "value '" + WideToUtf8(std::wstring(name, cch)) + "' type " + std::to_string(type) + ":";
    if ((type == REG_SZ || type == REG_EXPAND_SZ) && size % sizeof(wchar_t) == 0) {
      out += " '" + WideToUtf8(std::wstring(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t))) + "'";
    } else {
      for (BYTE b : data) out += " " + std::to_string(b);
    }
    out += "\n";
  }
  for (DWORD i = 0;; ++i) {
    DWORD cch = 512;
    if (RegEnumKeyEx(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out += indent + "key '" + WideToUtf8(std::wstring(name, cch)) + "'\n";
    HKEY child = nullptr;
    if (RegOpenKeyEx(key, name, 0, KEY_READ, &child) != ERROR_SUCCESS) {
      out += indent + "  (cannot be opened)\n";
      continue;
    }
    out += DumpKey(child, indent + "  ");
    RegCloseKey(child);
  }
  return out;
}

// The three roots whole.
inline std::string DumpRegistry() {
  return "HKCR\n" + DumpKey(HKEY_CLASSES_ROOT, "  ") + "HKCU\n" + DumpKey(HKEY_CURRENT_USER, "  ") + "HKLM\n" +
         DumpKey(HKEY_LOCAL_MACHINE, "  ");
}

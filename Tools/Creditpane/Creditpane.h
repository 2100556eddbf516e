// ICreditpane: the about box on behalf of a calling integration. It keeps the application name,
// version and vendor id (each empty until set, a value stored as its text) and shows the about box
// with them as often as it is asked.
#pragma once

#include <string>

#include "Interfaces/Creditpane.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Object.h"

namespace creditpane {

class ICreditpane : public ComObject<DispatchImpl<_ICreditpane>> {
 public:
  HRESULT Show() override;
  HRESULT put_AppName(VARIANT value) override { return Store(value, m_appName); }
  HRESULT put_AppVersion(VARIANT value) override { return Store(value, m_appVersion); }
  HRESULT put_VendorId(VARIANT value) override { return Store(value, m_vendorId); }

 private:
  static HRESULT Store(const VARIANT& value, std::wstring& field);

  std::wstring m_appName;
  std::wstring m_appVersion;
  std::wstring m_vendorId;
};

}  // namespace creditpane

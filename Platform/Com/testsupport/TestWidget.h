// The class that the test server library serves, as its clients see it.
#pragma once

#include "Platform/OleAuto/Guid.h"
#include "Platform/OleAuto/Unknown.h"

struct ITestWidget : IUnknown {
  static constexpr IID kIid = MakeGuid("{7D1B3C52-5E0A-4F0B-9C51-2B8E6A4D9F10}");
  // The number of widgets this library has made so far, this one included.
  virtual HRESULT GetSerial(LONG* serial) = 0;

 protected:
  ~ITestWidget() = default;
};

// Served in-process (InprocServer32) ...
constexpr CLSID CLSID_TestWidget = MakeGuid("{4A3F0C7E-9B21-4D8A-A6E5-71C2D0B83F44}");
// ... and as the classes of a local server activated through its Library value.
constexpr CLSID CLSID_TestLocalWidget = MakeGuid("{9E6D2A10-3C4B-45F7-8D19-C0A5E7B2F683}");

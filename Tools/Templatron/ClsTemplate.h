// The template reader: opens an Office template in its application and writes its document
// properties as a mapping document. A template whose extension is "mpt" is added as a new project
// through Project's application class (by dispatch id); any other is bound by its path, so that
// the application of its file type opens it. Only names, types and link flags are read: the
// template is neither changed, saved nor closed, and the application is not asked to quit; the
// reader releases them.
#pragma once

#include <string>

#include "Platform/OleAuto/Unknown.h"

namespace templatron {

class ModStart;
class ClsXml;

// Project's application class.
inline constexpr CLSID kProjectApplicationClsid = MakeGuid("{36D27C48-A1E8-11D3-BA55-00C04F72F325}");

class ClsTemplate {
 public:
  explicit ClsTemplate(ModStart& start) : start_(start) {}

  // The conversion; a failure is reported as "clsTemplate:Start" and skips the remaining steps
  // (no file is written).
  void Start(const std::wstring& templatePath, const std::wstring& outputPath);
  // One ATTR per built-in property; a failure is reported as "clsTemplate:ReadBuiltInProperties"
  // and stops the reading only.
  void ReadBuiltInProperties(IDispatch* document, ClsXml& xml);
  // One ATTR per custom property not left out; a failure is raised to the caller.
  void ReadCustomProperties(IDispatch* document, ClsXml& xml);

  // The UI_TYPE of an Office property type code.
  static std::wstring TypeName(long type);
  // The group and CAD flag of a built-in property by its name (compared exactly).
  static std::wstring BuiltInGroup(const std::wstring& name, bool* toCad);
  // Custom properties whose names carry suite data are left out.
  static bool LeftOut(const std::wstring& name);

 private:
  ModStart& start_;
};

}  // namespace templatron

// Late-bound calls, as scripts and the Office add-ins make them: a failure is counted as a failed
// step and its description shown.
#pragma once

#include <initializer_list>
#include <string>

#include "Platform/OleAuto/OleAuto.h"
#include "testing/demo/Job.h"

namespace demo {

// Calls `name` on `object`; with `what`, a step of that name whatever the result.
_variant_t Office(Job& job, IDispatch* object, const wchar_t* name, WORD flags, std::initializer_list<_variant_t> args,
                  const char* what = nullptr);
// The object a property or method gives, null when none.
ComPtr<IDispatch> OfficeObject(Job& job, IDispatch* object, const wchar_t* name,
                               std::initializer_list<_variant_t> args = {});
// A property's text, empty when it has none.
std::wstring OfficeText(Job& job, IDispatch* object, const wchar_t* name);
// A property's number, -1 when it has none.
long OfficeLong(Job& job, IDispatch* object, const wchar_t* name);

// A click on an entry of the PDM popup (or toolbar) of an application or of a window of its (an
// Outlook mail's), as the user makes it. A click that fails is a step named after the command:
// "<owner's name>: <entry's caption> in the PDM menu (Execute)", or "... on the PDM toolbar ...".
void ClickPdmEntry(Job& job, IDispatch* owner, bool toolbar, long position);

// CreateObject(progId), as a step.
ComPtr<IDispatch> CreateByProgId(Job& job, const wchar_t* progId);

}  // namespace demo

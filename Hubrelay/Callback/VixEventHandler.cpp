/*
 * Maps a pick's action text to a handler and carries the pick's values to it: CreateHandler looks
 * the text up in a fixed table, SetParams copies the values and references, and Open hands them to
 * the owner according to the object type.
 */
#include "Hubrelay/Callback/VixEventHandler.h"

#include <array>

#include "Hubrelay/Addin2Xml/Addin2Xml.h"
#include "Hubrelay/Utils/HubUtils.h"

namespace hubrelay {

namespace {

struct ActionEntry {
  const wchar_t* text;
  LONG code;  // -1: no handler
};

// The lookup stops at the first entry whose text matches without regard to case; "UNLOAD" carries
// -1, so the factory returns null for it.
constexpr std::array<ActionEntry, 5> kActions = {{
    {L"OPEN", QUERY_OPEN},
    {L"EDIT", QUERY_CHECKOUT},
    {L"EDIT_MAJOR", QUERY_CHECKOUT_MAJOR},
    {L"VIEW", QUERY_VIEW},
    {L"UNLOAD", -1},
}};

}  // namespace

void CVixEventHandler::SetParams(const std::wstring& objectType, const std::wstring& id, const std::wstring& revision,
                                 const std::wstring& status, const std::wstring& originatingApp,
                                 const std::wstring& fileName, ICallbackCP* callback, CAddin2Xml* owner) {
  objectType_ = objectType;
  id_ = id;
  revision_ = revision;
  status_ = status;
  originatingApp_ = originatingApp;
  fileName_ = fileName;
  callback_ = ComPtr<ICallbackCP>(callback);
  owner_ = owner;
}

void COpenHandler::Open() {
  LogMessage("COpenHandler::Open: Entering");
  if (!owner_) throw CVixEventHandlerException("the pick has no owner");
  // Any other object type does nothing and raises no error.
  if (objectType_ == L"DOC" || objectType_ == L"ITEM") {
    owner_->GetFileToOpen(objectType_, id_, revision_, action_);
  } else if (objectType_ == L"FILE") {
    owner_->OpenInternal(objectType_, id_, revision_, originatingApp_, fileName_, action_);
  }
}

std::unique_ptr<CVixEventHandler> CVixEventHandlerFactory::CreateHandler(const std::wstring& action) {
  bool bFound = false;
  LONG code = -1;
  for (const ActionEntry& entry : kActions) {
    if (SameWithoutCase(action, entry.text)) {
      bFound = true;
      code = entry.code;
      break;
    }
  }
  HUBRELAY_ASSERT(bFound, "VixEventHandlerFactory", 31);
  // For "edit" the loop stops at the second entry and the handler gets QUERY_CHECKOUT; for
  // "Unload" the code stays -1 and null is returned.
  if (code < 0) return nullptr;
  return std::make_unique<COpenHandler>(code);
}

}  // namespace hubrelay

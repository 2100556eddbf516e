// The handlers of the query window's actions: the action text of a pick ("OPEN", "EDIT",
// "EDIT_MAJOR", "VIEW", compared without regard to case) becomes an open handler with the action
// code, "UNLOAD" becomes no handler (the query is over), and any other text fails the factory's
// assertion.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "Interfaces/Hubrelay.h"
#include "Platform/OleAuto/ComPtr.h"

namespace hubrelay {

class CAddin2Xml;

// A failure of the handler family.
class CVixEventHandlerException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CVixEventHandler {
 public:
  explicit CVixEventHandler(LONG action) : action_(action) {}
  virtual ~CVixEventHandler() = default;
  CVixEventHandler(const CVixEventHandler&) = delete;
  CVixEventHandler& operator=(const CVixEventHandler&) = delete;

  virtual void Open() = 0;

  void SetParams(const std::wstring& objectType, const std::wstring& id, const std::wstring& revision,
                 const std::wstring& status, const std::wstring& originatingApp, const std::wstring& fileName,
                 ICallbackCP* callback, CAddin2Xml* owner);

  LONG GetAction() const { return action_; }
  const std::wstring& GetObjectType() const { return objectType_; }

 protected:
  LONG action_;
  std::wstring objectType_;
  std::wstring id_;
  std::wstring revision_;
  std::wstring status_;
  std::wstring originatingApp_;
  std::wstring fileName_;
  ComPtr<ICallbackCP> callback_;  // kept, not called by the handler
  CAddin2Xml* owner_ = nullptr;   // not counted
};

// Opens a pick: "DOC" and "ITEM" through the owner's file pick, "FILE" directly.
class COpenHandler : public CVixEventHandler {
 public:
  using CVixEventHandler::CVixEventHandler;
  void Open() override;
};

class CVixEventHandlerFactory {
 public:
  // A new handler for the action text; null for "UNLOAD". An unknown text fails the assertion
  // "bFound" (box, then _com_error E_FAIL).
  static std::unique_ptr<CVixEventHandler> CreateHandler(const std::wstring& action);
};

}  // namespace hubrelay

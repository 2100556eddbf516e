// The hub's message texts come from the process-wide message table.
#include "Hubrelay/Utils/HubUtils.h"
#include "Shared/MessageFormat.h"
#include "Shared/ResourceMsg.h"

namespace hubrelay {

std::wstring GetResourceText(long id) {
  _bstr_t text = CResourceMsg::Instance().GetMessage(static_cast<LONG>(id));
  return text.str();
}

std::wstring FormatResourceMessage(long id, std::initializer_list<keelbase::FormatArg> args) {
  std::wstring text = GetResourceText(id);
  std::size_t count = std::min<std::size_t>(args.size(), 6);
  return FormatMessageText(text.c_str(), std::span<const keelbase::FormatArg>(args.begin(), count));
}

}  // namespace hubrelay

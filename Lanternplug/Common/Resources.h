// The texts of "OfficeResources.xml" (in the VIX_OFFICE_APP_DIR folder) that the add-ins show:
// the integration name, messages, status-bar texts, the captions of the link, preferences and
// manual-identifier dialogs, and the form font. Loaded by InitResources; a key the file lacks keeps
// the text it had (empty at first).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mResources {

void InitResources();
// The text of a key ("MSG_NOT_OFFICE_FILE"); empty for a key not loaded or not known.
const std::wstring& Text(std::wstring_view key);
// The keys InitResources loads, in its order, with their paths.
struct Key {
  const wchar_t* name;
  std::wstring path;  // "//RESOURCES//MESSAGES//MSG_..." or "/RESOURCES/LINK_TO_ITEM/OK"
};
const std::vector<Key>& Keys();
// The file: the VIX_OFFICE_APP_DIR folder followed by "OfficeResources.xml".
std::wstring FilePath();
// Tests: every text empty again.
void ResetForTesting();

}  // namespace mResources

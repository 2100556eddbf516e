// Not yet written.
#include "Linkweave/Dependency/Model.h"

ui::TreeItem CAssemblyFile::InsertIntoTree(ui::TreeView&, ui::TreeItem, const std::wstring&, const std::wstring&) {
  return 0;
}

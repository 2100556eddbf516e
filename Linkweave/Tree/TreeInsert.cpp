// A file node's rows in the tree control: the file row, its document row and its item row. Each
// row carries a record of its kind, the file node and the two texts; its text and images are not
// stored in the tree but supplied when the tree shows the row.
#include "Linkweave/Dependency/Model.h"

namespace {

// The text and images of a row are asked for when the row is shown.
constexpr int kImageOnDemand = -1;

ui::TreeItem InsertRow(ui::TreeView& tree, ui::TreeItem parent, ui::TreeItem after, const CTreeNodeInfo& record) {
  return tree.InsertItem(parent, L"", kImageOnDemand, kImageOnDemand, after, record);
}

}  // namespace

ui::TreeItem CAssemblyFile::InsertIntoTree(ui::TreeView& tree, ui::TreeItem parent, const std::wstring& text1,
                                           const std::wstring& text2) {
  CTreeNodeInfo record;
  record.kind = 0;
  record.file = this;
  record.text1 = text1;
  record.text2 = text2;
  ui::TreeItem fileRow = InsertRow(tree, parent, ui::TVI_LAST, record);
  // A file that is not a drawing, part or assembly has no document row.
  if (documentTypeCode_ == 3) return fileRow;
  record.kind = 1;
  ui::TreeItem documentRow = InsertRow(tree, fileRow, ui::TVI_FIRST, record);
  if (documentTypeCode_ == 1 || documentTypeCode_ == 2) {
    record.kind = 5;
    InsertRow(tree, documentRow, ui::TVI_FIRST, record);
  }
  return fileRow;
}

// The report-style list of the dialog libraries: rows built from a table, each row's cells kept in
// its CColumnMap (the item data), check marks in the state image (1 unchecked, 2 checked, any
// other value counts as checked), texts answered from the row records, and a fixed-row rule that
// says which rows cannot stay unchecked and which are drawn grey. The rule is the one thing the
// dialogs' lists differ in, so it is a parameter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Dialogs/Common/ColumnMap.h"
#include "Platform/Ui/Controls.h"

using COLORREF = std::uint32_t;
inline constexpr COLORREF kTextBlack = 0x000000;
inline constexpr COLORREF kTextGrey = 0xC0C0C0;

// The size of the buffer the list hands over for a cell's text, the terminating NUL included: a
// longer text is shown cut to one character less.
inline constexpr std::size_t kDisplayTextBuffer = 260;

// Which rows are fixed (a check mark that changes on them is set back to checked) and which are
// drawn grey. Either function may be empty (no row).
struct FixedRowRule {
  std::function<bool(const CColumnMap& row, int item)> isFixed;
  std::function<bool(const CColumnMap& row, int item)> isGrey;
};

// No fixed rows, every row black.
FixedRowRule NoFixedRows();
// A row whose "_ACTION" cell is not empty and differs from "Create" is fixed and grey.
FixedRowRule ActionFixedRowRule();

class CCheckListCtrl {
 public:
  explicit CCheckListCtrl(FixedRowRule rule = NoFixedRows());
  virtual ~CCheckListCtrl();
  CCheckListCtrl(const CCheckListCtrl&) = delete;
  CCheckListCtrl& operator=(const CCheckListCtrl&) = delete;

  // Hosts the dialog's list view control (until the list is destroyed or another is attached).
  void Attach(ui::ListView& list);
  ui::ListView* List() const { return m_list; }
  // The control that hosts a list view, or null.
  static CCheckListCtrl* FromList(const ui::ListView* list);

  CSubItemMap& SubItems() { return m_subItems; }
  const CSubItemMap& SubItems() const { return m_subItems; }

  // ---- Columns ----
  // Inserts a list column (left-aligned) with that caption and width; the index.
  int InsertColumn(int index, const std::wstring& caption, int width = 20);
  int GetColumnCount() const;
  std::wstring GetColumnCaption(int listColumn) const;
  void SetColumnCaption(int listColumn, const std::wstring& caption);
  // Sizes the column to fit its header caption and the texts it shows; the last column also takes
  // the rest of the list's width.
  void AutoSizeColumnUseHeader(int listColumn);
  // Data column `dataColumn` is shown in list column `listColumn`.
  void ShowDataColumn(int dataColumn, int listColumn) { m_subItems.SetSubItem(dataColumn, listColumn); }
  // Removes the list column; later list columns keep showing the same data.
  void DeleteColumn(int listColumn);

  // ---- Rows ----
  // Inserts an item at the position (-1: after the last) owning the row record; the item index.
  int InsertRow(std::unique_ptr<CColumnMap> row, int position);
  int GetItemCount() const;
  // The row record of an item (null for an item that does not exist).
  CColumnMap* GetRow(int item) const;
  // Removes all items, then deletes their row records.
  void DeleteAllRows();

  // ---- Check marks and selection ----
  // Checked unless the state image is 1 (so an item without a state image counts as checked).
  bool GetCheck(int item) const;
  void SetCheck(int item, bool checked);
  std::vector<int> GetSelectedItems() const;  // ascending
  void SetItemSelected(int item, bool selected);

  // ---- What the list asks for (display information and drawing) ----
  // The text of a list column of an item, cut to the display buffer.
  virtual std::wstring GetDisplayText(int item, int listColumn) const;
  // The image of an item, -1 when the list does not answer image requests.
  virtual int GetDisplayImage(int item) const;
  virtual COLORREF GetItemTextColour(int item) const;
  // Answers the list's requests for every item now (the control shows what the callbacks give: the
  // texts, the image and the text colour).
  void RefreshItems();

  // ---- Notifications ----
  // After an item's state changed: the fixed-row rule.
  virtual void OnItemChanged(const ui::ListItemChange& change);
  // The list window is destroyed: the row records go.
  void OnDestroy();

  bool IsFixed(int item) const;

 protected:
  // The check index of a state image: the image minus one, never below 0.
  static int CheckIndex(int stateImage) { return stateImage > 0 ? stateImage - 1 : 0; }
  static std::wstring CutToBuffer(std::wstring text);

  FixedRowRule m_rule;

 private:
  void Detach();
  // Puts what the callbacks give for an item (texts, image, text colour) into the list.
  void FillItem(int item);

  ui::ListView* m_list = nullptr;
  CSubItemMap m_subItems;
  std::vector<std::unique_ptr<CColumnMap>> m_rows;
};

// The list of the design-variant classify dialog: no fixed rows, every row black.
class CSimpleCheckListCtrl : public CCheckListCtrl {
 public:
  CSimpleCheckListCtrl() : CCheckListCtrl(NoFixedRows()) {}
};

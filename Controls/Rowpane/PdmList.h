// The list control "Rowpane.PdmList": a report-style list view (control id 201) that
// shows a table: the column names come as a one-dimensional array (ColumnHeader), the cells as a
// two-dimensional array of rows by columns (ColumnValues), and Refresh rebuilds the view from both.
// The cell texts stay in one row object per row (CListRow); the list view asks for a cell's text
// when it shows it (LVN_GETDISPINFOW), and a text longer than the list's buffer is cut to fit.
#pragma once

#include <map>
#include <string>

#include "Controls/Common/HostedWindow.h"
#include "Interfaces/Controls.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/OleAuto.h"
#include "Platform/Ui/CommonControls.h"

inline constexpr int kPdmListViewId = 201;

// One row of the table: its row number, its cells by cell index, and the cell index of each column
// name. A cell never set reads as an empty string.
class CListRow {
 public:
  explicit CListRow(long row) : m_row(row) {}
  virtual ~CListRow() = default;
  long Row() const { return m_row; }
  void SetCell(int index, const std::wstring& name, BSTR text);
  std::wstring Cell(int index) const;
  int IndexOf(const std::wstring& name) const;  // -1 when the name is not there

 private:
  long m_row;
  std::map<int, _bstr_t> m_cells;
  std::map<std::wstring, int> m_names;
};

// The list view's wrapper: its window and the column map (list view column -> cell index), which
// only grows.
class CPdmListCtrl {
 public:
  virtual ~CPdmListCtrl() = default;
  void Attach(HWND hwnd) { m_hWnd = hwnd; }
  HWND Hwnd() const { return m_hWnd; }
  void DeleteAllItems();  // and the row objects
  void DeleteAllColumns();
  int InsertRow(CListRow* row, int index);  // -1: at the end
  void SetColumnIndex(int column, int cellIndex) { m_columnMap[column] = cellIndex; }
  // Answers the list view's request for a cell's text.
  void GetDisplayText(NMLVDISPINFOW* info) const;

 private:
  HWND m_hWnd = 0;
  std::map<int, int> m_columnMap;
};

class CPdmList : public ComObject<DispatchImpl<IPdmList>, SupportErrorInfoImpl<IPdmList>, ConnectionPointContainerImpl,
                                  controls::HostedWindowImpl<CPdmList>> {
 public:
  static constexpr const wchar_t* kWindowClass = L"ATL:PdmList";
  CPdmList();
  ~CPdmList() override;

  // ---- IPdmList ----
  HRESULT put_ColumnHeader(VARIANT newVal) override;
  HRESULT put_ColumnValues(VARIANT newVal) override;
  HRESULT Refresh() override;

  // ---- Windows ----
  LRESULT WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnSetObjectRects(int width, int height);
  // The list view, 0 while the control has no window.
  HWND ListWindow() const { return m_list.Hwnd(); }

 private:
  VARIANT m_header;
  VARIANT m_values;
  CPdmListCtrl m_list;
};

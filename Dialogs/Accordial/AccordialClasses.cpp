/*
 * Implements three script-facing dialog objects. Each one stores the header and values through
 * PutTableCopy, and its Show builds a modal dialog from the stored pair and runs it. When the
 * dialog ends with OK, Show keeps the results for the getters, which pass them on through
 * HandOver. The put calls therefore have to come before Show. An exception while the dialog is
 * built or run is reported as an unsuccessful Show that still returns S_OK; only a null
 * out-pointer gives E_POINTER.
 */
#include "Dialogs/Accordial/AccordialClasses.h"

#include "Dialogs/Accordial/AccordialDialogs.h"
#include "Dialogs/Common/ListTable.h"
#include "Platform/Ui/MessageBox.h"

// ---- CTakeOwnershipList ------------------------------------------------------------------------

HRESULT CTakeOwnershipList::put_ColumnHeader(VARIANT newVal) { return PutTableCopy(m_columnHeader, newVal); }
HRESULT CTakeOwnershipList::put_ColumnValues(VARIANT newVal) { return PutTableCopy(m_columnValues, newVal); }
HRESULT CTakeOwnershipList::get_SelectedRows(VARIANT* pVal) { return HandOver(m_selectedRows, pVal); }

// The result is set to false first, so every path other than OK leaves it false.
HRESULT CTakeOwnershipList::Show(VARIANT_BOOL* pbSuccessful) {
  if (pbSuccessful == nullptr) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  try {
    CTakeOwnershipListDlg dialog(m_columnHeader, m_columnValues);
    if (dialog.DoModal() == IDOK) {
      // The new array is built before the old selection is cleared, so a throw here lands in the
      // catch and leaves the previous selection in place.
      VARIANT rows = MakeIndexArray(dialog.CheckedRows());
      m_selectedRows.Clear();
      // Attach hands the array to the member without copying it.
      m_selectedRows.Attach(rows);
      *pbSuccessful = VARIANT_TRUE;
    }
  } catch (...) {
    // The dialog could not run: reported as a cancel.
    *pbSuccessful = VARIANT_FALSE;
  }
  return S_OK;
}

// ---- CSyncReport -------------------------------------------------------------------------------

HRESULT CSyncReport::put_ColumnHeader(VARIANT newVal) { return PutTableCopy(m_columnHeader, newVal); }
HRESULT CSyncReport::put_ColumnValues(VARIANT newVal) { return PutTableCopy(m_columnValues, newVal); }

HRESULT CSyncReport::Show(VARIANT_BOOL* pbSuccessful) { return Run(false, false, pbSuccessful); }

HRESULT CSyncReport::Show1(VARIANT_BOOL bEnableAction, VARIANT_BOOL* pbSuccessful) {
  // Show1 always adds the warning; VARIANT_FALSE for bEnableAction disables OK, and VARIANT_TRUE
  // leaves it enabled.
  return Run(true, bEnableAction == VARIANT_FALSE, pbSuccessful);
}

HRESULT CSyncReport::Run(bool withWarning, bool disableOk, VARIANT_BOOL* pbSuccessful) {
  if (pbSuccessful == nullptr) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  try {
    CSyncReportDlg dialog(m_columnHeader, m_columnValues);
    // Without the warning, no message is set and OK is left alone, so the dialog opens with its
    // plain caption and text.
    if (withWarning) {
      dialog.DisableOk(disableOk);
      dialog.SetMessage(kCheckInWarning);
    }
    if (dialog.DoModal() == IDOK) *pbSuccessful = VARIANT_TRUE;
  } catch (...) {
    *pbSuccessful = VARIANT_FALSE;
  }
  return S_OK;
}

// ---- CSelectiveCheckOutList --------------------------------------------------------------------

HRESULT CSelectiveCheckOutList::put_ColumnHeader(VARIANT newVal) { return PutTableCopy(m_columnHeader, newVal); }
HRESULT CSelectiveCheckOutList::put_ColumnValues(VARIANT newVal) { return PutTableCopy(m_columnValues, newVal); }
HRESULT CSelectiveCheckOutList::get_SelectedRows(VARIANT* pVal) { return HandOver(m_selectedRows, pVal); }
HRESULT CSelectiveCheckOutList::get_SelectedRowsFlags(VARIANT* pVal) { return HandOver(m_selectedRowsFlags, pVal); }

HRESULT CSelectiveCheckOutList::Show(VARIANT_BOOL* pbSuccessful) {
  if (pbSuccessful == nullptr) return E_POINTER;
  *pbSuccessful = VARIANT_FALSE;
  try {
    CSelectiveCheckOutDlg dialog(m_columnHeader, m_columnValues);
    if (dialog.DoModal() == IDOK) {
      VARIANT rows = MakeIndexArray(dialog.CheckedRows());
      // Both arrays are made before either member is cleared, so a throw keeps the previous rows
      // and flags together.
      VARIANT flags = MakeBoolArray(dialog.MajorFlags());
      m_selectedRows.Clear();
      m_selectedRows.Attach(rows);
      m_selectedRowsFlags.Clear();
      m_selectedRowsFlags.Attach(flags);
      *pbSuccessful = VARIANT_TRUE;
    }
  } catch (...) {
    *pbSuccessful = VARIANT_FALSE;
  }
  return S_OK;
}

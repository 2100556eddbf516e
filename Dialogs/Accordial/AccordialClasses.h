// The COM classes of the Accordial library.
#pragma once

#include "Interfaces/Dialogs.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/ErrorSupport.h"
#include "Platform/Com/Object.h"
#include "Platform/OleAuto/OleAuto.h"

// Scripts set the header and values, call Show, then read SelectedRows; the selection is replaced
// only when the dialog ends with OK.
class CTakeOwnershipList
    : public ComObject<DispatchImpl<ITakeOwnershipList>, SupportErrorInfoImpl<ITakeOwnershipList>> {
 public:
  HRESULT put_ColumnHeader(VARIANT newVal) override;
  HRESULT put_ColumnValues(VARIANT newVal) override;
  HRESULT get_SelectedRows(VARIANT* pVal) override;
  HRESULT Show(VARIANT_BOOL* pbSuccessful) override;

 private:
  _variant_t m_columnHeader;
  _variant_t m_columnValues;
  _variant_t m_selectedRows;
};

// Has no result to read back; Show and Show1 both go through Run, and only Show1 adds the check-in
// warning.
class CSyncReport : public ComObject<DispatchImpl<ISyncReport>, SupportErrorInfoImpl<ISyncReport>> {
 public:
  HRESULT put_ColumnHeader(VARIANT newVal) override;
  HRESULT put_ColumnValues(VARIANT newVal) override;
  HRESULT Show(VARIANT_BOOL* pbSuccessful) override;
  HRESULT Show1(VARIANT_BOOL bEnableAction, VARIANT_BOOL* pbSuccessful) override;

 private:
  // withWarning gives the dialog the check-in warning, and disableOk, used only together with it,
  // disables OK.
  HRESULT Run(bool withWarning, bool disableOk, VARIANT_BOOL* pbSuccessful);
  _variant_t m_columnHeader;
  _variant_t m_columnValues;
};

// Works like CTakeOwnershipList, with SelectedRowsFlags added: one flag for each selected row,
// replaced together with the rows.
class CSelectiveCheckOutList
    : public ComObject<DispatchImpl<ISelectiveCheckOutList>, SupportErrorInfoImpl<ISelectiveCheckOutList>> {
 public:
  HRESULT put_ColumnHeader(VARIANT newVal) override;
  HRESULT put_ColumnValues(VARIANT newVal) override;
  HRESULT get_SelectedRows(VARIANT* pVal) override;
  HRESULT get_SelectedRowsFlags(VARIANT* pVal) override;
  HRESULT Show(VARIANT_BOOL* pbSuccessful) override;

 private:
  _variant_t m_columnHeader;
  _variant_t m_columnValues;
  _variant_t m_selectedRows;
  _variant_t m_selectedRowsFlags;
};

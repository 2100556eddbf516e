// dsrExcel: the designer that a visible Excel loads (an Excel started invisibly, for automation,
// gets no PDM menu). Besides the frame it opens workbooks for the Office host with automatic link
// updating held off, repoints OLE links to same-named files beside the workbook, keeps the command
// bars right when a window is activated or the last workbook closes, and recalculates when a
// workbook opens. Its application is public: the core recalculates and saves through it.
#pragma once

#include "Lanternplug/Designers/Designer.h"

namespace designers {

// An OLE link source "ProgId|path!item": the path between the last "|" and the last "!" after it
// (the rest when there is no "!"), or the whole source without "|"; one leading and one trailing
// apostrophe removed.
std::wstring GetLinkFileName(const std::wstring& source);
// The link name ChangeLink knows for `path`: the source up to its last "|", then "'", the path and
// "'!'"; empty for a source without "|".
std::wstring BuildLinkName(const std::wstring& source, const std::wstring& path);

class ExcelDesigner : public PiecesHeaderDesigner {
 public:
  ExcelDesigner();
  ~ExcelDesigner() override;
  const office::ClassInfo& Info() const override;

  void OpenFile(LONG action, const std::wstring& path, bool readOnly) override;
  void UpdateLinkPath(IDispatch* doc, std::wstring& ret) override;
  ComPtr<IDispatch> ActiveObjectOf(IDispatch* application) override;
  void DisconnectSequent() override;
  void WindowActivate(IDispatch* workbook);
  void WorkbookBeforeClose();
  void WorkbookOpen();
  LONG WindowStateKept() const { return m_lWindowState; }

 protected:
  void Loaded(IDispatch* application, IDispatch* addInInstance) override;
  void Unloaded() override;
  long DocumentCount() override;
  ComPtr<IDispatch> ActiveDocument() override;
  void OnGetVersion() override;
  void BringToFront() override;
  void ConnectEvents(IDispatch* application) override;
  void UnregisterWithCore() override;
  void RunDocumentCommand(Command command) override;

 private:
  ComPtr<EventSink> events_;
};

}  // namespace designers

// dsrWord: the designer that Word loads. Besides the frame it keeps the PDM command bars out of
// the user's templates (an add-in template made Word's customization context while the bars are
// built, and no template left asking to be saved), opens files for the Office host, restores the
// view after a document was opened or rewritten, repoints linked objects to same-named files
// beside the document, and follows Word's DocumentChange and WindowActivate events.
#pragma once

#include "Lanternplug/Designers/Designer.h"

namespace designers {

inline constexpr wchar_t kWordTemplateName[] = L"VixWordTemplate.dot";

class WordDesigner : public Designer {
 public:
  WordDesigner();
  ~WordDesigner() override;
  const office::ClassInfo& Info() const override;

  _variant_t GetPdmDocHeader(IDispatch* doc) override;
  void OpenFile(LONG action, const std::wstring& path, bool readOnly) override;
  void UpdateLinkPath(IDispatch* doc, std::wstring& ret) override;
  ComPtr<IDispatch> ActiveObjectOf(IDispatch* application) override;
  void SetLayout();
  void DocumentChange();
  void WindowActivate();

  LONG ViewType() const { return m_lViewType; }
  SHORT DocCount() const { return m_iDocCount; }
  const std::wstring& TemplatePath() const { return m_strTemplatePath; }

 protected:
  void Loaded(IDispatch* application, IDispatch* addInInstance) override;
  void Unloaded() override;
  long DocumentCount() override;
  ComPtr<IDispatch> ActiveDocument() override;
  void AfterStateApplied() override { setVixTemplateSaved(); }
  void StoreHeader(IDispatch* doc, const std::wstring& header, std::wstring& ret) override;
  std::wstring ReadHeader(IDispatch* doc) override;
  void DeleteHeader(IDispatch* doc) override;
  void OnGetVersion() override;
  void BringToFront() override;
  void ConnectEvents(IDispatch* application) override;
  void UnregisterWithCore() override;
  void RunDocumentCommand(Command command) override;

 private:
  void setWordTemplate(const std::wstring& path);
  void setTemplateSaved();
  void setVixTemplateSaved();
  void resetWordTemplate();
  void removeTemplate(const std::wstring& path);
  // The active window's view shows print preview.
  bool InPrintPreview();

  ComPtr<IDispatch> m_objSavedContext, m_objAddinTemplate;
  std::wstring m_strTemplatePath;
  SHORT m_iDocCount = 0;
  ComPtr<EventSink> events_;
};

}  // namespace designers

// Project: the application, reached by its callers through dispatch ids (see Project.cpp), and its
// plans, kept in the small XML format of PlanFormat.md.
#pragma once

#include <memory>
#include <string>

#include "Platform/Office/Application.h"

namespace pugi {
class xml_document;
}

namespace office {

class ProjectApplication : public Application {
 public:
  ProjectApplication();
  const ClassInfo& Info() const override;
  LONG NormalState() const override { return 1; }
  LONG MaximizedState() const override { return 3; }
  LONG MinimizedState() const override { return 2; }

  ComPtr<Document> OpenPath(const std::wstring& path, bool readOnly, bool withWindow) override;
  // A new, untitled plan; with a template (a plan file, a ".mpt" say), a copy of its content.
  ComPtr<Document> NewPlan(const std::wstring& templatePath = {});

 protected:
  void ShowDocumentWindow(Document& plan, bool shown) override;
};

class ProjectPlan : public Document {
 public:
  explicit ProjectPlan(ProjectApplication& app);
  ~ProjectPlan() override;
  const ClassInfo& Info() const override;
  void NewContent();
  void NewContentFrom(const std::string& templateBytes, const std::wstring& templatePath);

 protected:
  void Parse(const std::string& bytes, const std::wstring& path) override;
  std::string Serialize() override;
  std::wstring DefaultExtension() const override { return L".mpp"; }

 private:
  std::unique_ptr<pugi::xml_document> xml_;
};

}  // namespace office

// What the Variantdesk tests share: the headless backend with the library's message table, the hub
// double and the outside stand-ins (the query window) registered in the test's registry.
#pragma once

#include <optional>

#include "Platform/Com/ClassRegistry.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/OleAuto/Strings.h"

#include "Dialogs/Variantdesk/Variantdesk.h"
#include "Dialogs/testsupport/DialogTestSupport.h"
#include "Platform/Outside/QueryWindow.h"
#include "Platform/Outside/Registration.h"
#include "Platform/Outside/Standin.h"
#include "Platform/Ui/MessageBox.h"
#include "testing/fakehub/FakeHub.h"

namespace variantdesk_test {

class VariantdeskTest : public ui::HeadlessTest {
 protected:
  void SetUp() override {
    ui::HeadlessTest::SetUp();
    outside::ResetStandins();
    standins_.emplace();
    ASSERT_EQ(standins_->Result(), S_OK);
    hub_.emplace();
  }
  void TearDown() override {
    hub_.reset();
    standins_.reset();
    outside::ResetStandins();
    ui::HeadlessTest::TearDown();
  }
  fakehub::FakeHub& Hub() { return *hub_; }
  // The messages shown as boxes, in order.
  std::vector<std::wstring> BoxTexts() const {
    std::vector<std::wstring> out;
    for (const ui::ShownRecord& r : backend_->Shown())
      if (r.kind == ui::ShownKind::MessageBox) out.push_back(r.text);
    return out;
  }
  int DialogsShown(int id) const {
    int n = 0;
    for (const ui::ShownRecord& r : backend_->Shown())
      if (r.kind == ui::ShownKind::Dialog && r.dialogId == id) ++n;
    return n;
  }

  std::optional<outside::ScopedOutsideStandins> standins_;
  std::optional<fakehub::FakeHub> hub_;
};


}  // namespace variantdesk_test

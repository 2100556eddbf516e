/*
 * Installs a headless backend for the test's scope, then checks that MousePointer reads back each
 * set value and that the backend lists the changes in order until Reset empties the list.
 */
#include "Platform/Ui/MousePointer.h"

#include <gtest/gtest.h>

#include "Platform/Ui/Headless.h"

namespace {
namespace mouse_pointer_test {

TEST(MousePointer, TheHeadlessBackendRecordsEachChange) {
  auto backend = std::make_shared<ui::HeadlessBackend>();
  ui::ScopedBackend scope(backend);
  ui::SetMousePointer(ui::vbHourglass);
  EXPECT_EQ(ui::MousePointer(), ui::vbHourglass);
  ui::SetMousePointer(ui::vbDefault);
  EXPECT_EQ(ui::MousePointer(), ui::vbDefault);
  EXPECT_EQ(backend->MousePointers(), (std::vector<int>{ui::vbHourglass, ui::vbDefault}));
  backend->Reset();
  EXPECT_TRUE(backend->MousePointers().empty());
}

}  // namespace mouse_pointer_test
}  // namespace

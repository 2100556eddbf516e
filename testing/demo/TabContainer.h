// The tab container: a CAD client's window hosts the tab control ("Pagestrip.PdmTabs"), tells it
// which file is selected, takes the list tab's request for the assembly's file, posts it through
// the hub and feeds the rows back; the list control shows them, and they are printed as it shows
// them.
#pragma once

#include "testing/demo/Job.h"

namespace demo {

void TabContainerRound(Job& job);

}  // namespace demo

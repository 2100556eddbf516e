// The help an integration opens: the help launcher ("Guidepost.PdmHelp") reads the index
// "Help/webhelp.xml" of the add-in's folder and opens the main page it names; the start is
// intercepted and the page printed.
#pragma once

#include "testing/demo/Job.h"

namespace demo {

void HelpPageRound(Job& job);

}  // namespace demo

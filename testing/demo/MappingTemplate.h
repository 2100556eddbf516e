// An Office template's mapping: a Word template is made through the Office stand-in (custom
// properties of each kind, one linked to content, and a PDM header in pieces) and converted by the
// program "Templatron", started as a process of its own, into its mapping template, which is
// printed group by group.
#pragma once

#include "testing/demo/Job.h"

namespace demo {

void MappingTemplateRound(Job& job);

}  // namespace demo

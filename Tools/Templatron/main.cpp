// Templatron "<template>" "<output>": the Office template mapping converter (see ModStart.h).
//
// The Office applications of this platform run inside the process that uses them: the program
// makes them creatable here for its own use, and those it left running end with it (without
// saving: the converter changes nothing in them). Asked for its usage ("--help", "-h" or "/?" alone)
// it prints it and converts nothing.
#include <cstdio>

#include "Platform/Com/Apartment.h"
#include "Platform/Office/Office.h"
#include "Platform/Win/Process.h"
#include "Tools/Templatron/ModStart.h"

namespace {

constexpr const char kUsage[] =
    "Usage: Templatron \"<template>\" \"<output>\"\n"
    "The MS Office Mapping Converter: writes the mapping template (XML) of an Office template, one\n"
    "entry for each of its document properties. The template is an Office Open XML package or a\n"
    "Project template (\".mpt\"); an Outlook template (\".oft\") is refused. Errors are shown in message\n"
    "boxes, or written to the standard error where no box can be shown. The status is 0 only when\n"
    "the mapping was written.\n";

}  // namespace

int main(int argc, char** argv) {
  // Asked for its usage, the program says it and converts nothing.
  if (IsHelpRequest(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  office::ProvideOfficeInProcess();
  int status = 1;
  {
    templatron::ModStart start;
    status = start.Main(templatron::CommandFromArguments(argc, argv));
  }
  office::EndAllApplications();
  if (SUCCEEDED(initialised)) CoUninitialize();
  return status;
}

// Templatron "<template>" "<output>": the Office template mapping converter (see ModStart.h).
//
// The Office applications of this platform run inside the process that uses them: the program
// makes them creatable here for its own use, and those it left running end with it (without
// saving: the converter changes nothing in them).
#include "Platform/Com/Apartment.h"
#include "Platform/Office/Office.h"
#include "Tools/Templatron/ModStart.h"

int main(int argc, char** argv) {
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

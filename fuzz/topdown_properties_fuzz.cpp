// The top-down generator's "TopDown.properties" (an administrator's file beside the library): the
// input is read as the file's bytes. Every key is the text before the first "=" of a line, not empty,
// and every value is the rest of its line without the blanks and tabs before it; a line without
// "=" gives nothing. Written back as "key=value" lines ending in CR LF, the properties read back the
// same.
#include <string>

#include "Treesmith/GenerateTree.h"
#include "fuzz/FuzzSupport.h"

using treesmith::ParseTopDownProperties;
using treesmith::Properties;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(fuzz::Bytes(data, size));
  const Properties properties = ParseTopDownProperties(bytes);

  std::string written;
  for (const auto& [key, value] : properties) {
    fuzz::Check(!key.empty(), "a key is not empty");
    fuzz::Check(key.find('=') == std::string::npos && key.find('\n') == std::string::npos,
                "a key holds no \"=\" and no line end");
    fuzz::Check(value.find('\n') == std::string::npos, "a value holds no line end");
    fuzz::Check(value.empty() || (value[0] != ' ' && value[0] != '\t'), "a value starts with no blank");
    fuzz::Check(bytes.find(key + "=") != std::string::npos, "a key is the start of a line of the file");
    written += key + "=" + value + "\r\n";
  }
  fuzz::Check(ParseTopDownProperties(written) == properties, "the properties written as lines read back the same");
  return 0;
}

// The source name that the request object's assertions report, whichever of its files asserts.
#pragma once

namespace hubrelay {

inline constexpr const char* kAddin2XmlSource = "Addin2Xml";

}  // namespace hubrelay

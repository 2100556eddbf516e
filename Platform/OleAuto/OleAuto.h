// Everything of the OLE Automation room in one include.
#pragma once

#include "Bstr.h"
#include "ComPtr.h"
#include "Guid.h"
#include "HResult.h"
#include "Locale.h"
#include "Now.h"
#include "SafeArray.h"
#include "Strings.h"
#include "Types.h"
#include "Unknown.h"
#include "Variant.h"
#include "Wrappers.h"

// The whole Win room: paths, files, environment and special folders, programs, the clock.
#pragma once

#include "Platform/Win/Clock.h"
#include "Platform/Win/Env.h"
#include "Platform/Win/Errors.h"
#include "Platform/Win/File.h"
#include "Platform/Win/LastError.h"
#include "Platform/Win/Path.h"
#include "Platform/Win/Process.h"

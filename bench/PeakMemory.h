// Heap bytes in use by this process, counted by the benchmark programs' own malloc: the peak of one
// measured run is what the run added to the heap at its highest point.
#pragma once

#include <cstddef>

namespace bench {

// Starts a new measurement: the peak becomes the bytes in use now.
void ResetPeakHeap();
// The highest number of heap bytes in use since the last reset, less what was in use at the reset.
std::size_t PeakHeapGrowth();
// The heap bytes in use now.
std::size_t HeapInUse();

// The same for the threads that call WatchThisThread (a program's own work beside a server's
// threads in the same process): the bytes they allocate less those they free.
void WatchThisThread();
void ResetThreadPeakHeap();
std::size_t ThreadPeakHeapGrowth();

}  // namespace bench

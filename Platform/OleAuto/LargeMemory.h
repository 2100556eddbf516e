// Large buffers (long strings, big tables, the text of a large document) asked of the system in
// huge pages where it gives them on request. Such a buffer is written whole once it is made; in
// pages of 4 KiB each first write costs a fault, which for hundreds of megabytes (and on a virtual
// machine above all) takes longer than the writing itself.
#pragma once

#include <cstddef>

// Marks the whole huge pages inside [memory, memory + bytes) of a buffer just allocated (on the
// heap or mapped) to be backed by huge pages when first written. Buffers smaller than a few huge
// pages, and systems without the request, are left as they are; nothing fails.
void AdviseLargeBuffer(void* memory, std::size_t bytes);

// The request viewer: a window that shows a generator's request text while it is being built.
// Not yet written.
#pragma once

class CRequestViewer;

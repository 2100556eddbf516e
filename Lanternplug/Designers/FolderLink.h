// Link to item with a folder chosen: the document is linked to the folder on the server.
#pragma once

#include <string>

namespace designers {

// A link of type "RELATED_FLDR" from the document that the XML names (//DOC/DOC_KEY,
// //DOC/REVISION) to the folder (//FOLDER/FOLDER_KEY, //FOLDER/REVISION), made through the Office
// host; whether the host made it. XML that cannot be read, or that names no document or no folder,
// is refused with the box "create link failed" before anything is sent.
bool CreateFolderLink(const std::wstring& xml);

}  // namespace designers

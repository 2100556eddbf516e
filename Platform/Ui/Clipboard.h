// The clipboard of the user's session, as a model: a text and a picture that programs put there and
// take again (Office pastes its command-bar button faces from it). One clipboard per process; no
// other process sees it. And pictures, loaded from their files as OLE loads them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ui {

// A picture: the bytes of its file, with its size in pixels when the file tells it (a BMP or PNG
// header), and the file it came from, for messages.
struct Picture {
  std::string bytes;
  int width = 0;
  int height = 0;
  std::wstring source;
  bool operator==(const Picture&) const = default;
};

// The picture in a file (any path the layer accepts); nothing when the file is missing, empty or
// not a picture (BMP, PNG, GIF, JPEG or an icon, told by its first bytes).
std::optional<Picture> LoadPicture(std::wstring_view path);

namespace clipboard {

// Each format is set and read on its own; setting one leaves the other as it is, Clear empties both.
void Clear();
void SetText(std::wstring text);
std::optional<std::wstring> GetText();
void SetPicture(Picture picture);
std::optional<Picture> GetPicture();

}  // namespace clipboard

}  // namespace ui

// Moves and resizes that the dialogs give in pixels, kept in the window model's dialog units.
#pragma once

// The dialogs' templates use MS Sans Serif 8, whose dialog base units are 6 pixels across and 13
// down: a horizontal dialog unit is a quarter of 6 pixels, a vertical one an eighth of 13. Rounded
// to the nearest unit.
constexpr int HorizontalPixelsToDialogUnits(int pixels) { return (pixels * 4 + 3) / 6; }
constexpr int VerticalPixelsToDialogUnits(int pixels) { return (pixels * 8 + 6) / 13; }

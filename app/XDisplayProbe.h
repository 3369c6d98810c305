#pragma once

#include <string>

namespace lumora {

// Why Qt's X platform could not open the X display named `display` (as
// DISPLAY holds it); empty when it can. Qt opens the display and then uses
// the screen the name asks for, so a name is judged on both: that it reads
// as a display name, that a server there takes the connection, and that the
// server has that screen.
std::string xDisplayProblem(const std::string& display);

}  // namespace lumora

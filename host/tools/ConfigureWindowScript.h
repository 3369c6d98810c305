#pragma once

#include <string>

namespace lumora {

// A test hook of `lumora-host configure`: answers the configuration window
// from inside the Qt application the library makes, so that a test need not
// wait for a person to close it. Set in the environment:
//   LUMORA_HOST_WINDOW_ACTION  apply, cancel, close, auto-profile-apply
//                              (Auto Profile on the profile tab, then Apply
//                              once the profile is built) or
//                              filter-settings-apply (the luminance noise
//                              reduction set to 0 on the filter tab, then
//                              Apply once the preview had time to follow)
//   LUMORA_HOST_WINDOW_SHOT    a PNG file for the window as the screen shows
//                              it, taken before the action
//   LUMORA_HOST_WINDOW_SECONDS how long the script may take, 1 to 480
//                              seconds (480 when unset)
// The window's title and the Qt platform it shows on are printed as it
// first shows. Every question the library asks meanwhile is answered going on (Yes, or
// OK) and printed; a window still open when that time is up ends the tool
// with a message and exit code 1.
// Without an action nothing is installed and the window waits for its user.
// False, with a message, for an unknown action or a time out of range.
bool installConfigureWindowScript(std::string& error);

}  // namespace lumora

#pragma once

namespace lumora {

// The maker's addresses on the web, used by the help menu's links and by
// messages that send the user to support.
extern const char kMakerWebSite[];
extern const char kMakerForumPage[];
extern const char kMakerSupportEmail[];
// Appended to every page address so the site can tell where a visit came from.
extern const char kMakerQueryTag[];

}  // namespace lumora

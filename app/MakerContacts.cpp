#include "app/MakerContacts.h"

namespace lumora {

const char kMakerWebSite[] = "https://www.korvane.example";
const char kMakerForumPage[] = "https://forum.korvane.example/lumora";
const char kMakerSupportEmail[] = "support@korvane.example";
const char kMakerQueryTag[] = "?from=lumora-avx64";

}  // namespace lumora

#pragma once

#include <string>

#include "platform/acf/AcfBase.h"

namespace lumora {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
std::string formatUid(const acfUID& uid);
// The SDK's name for one of its own identifiers (a type, attribute, port,
// control kind, component type or definition class), else the formatted
// identifier.
std::string sdkName(const acfUID& uid);
// Wide text as UTF-8.
std::string utf8(const std::u16string& text);

}  // namespace lumora

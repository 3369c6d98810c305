#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/DefinitionRecord.h"

namespace lumora {

// What a library registered: its plug-in definition and its components in
// index order.
struct Registration {
    std::shared_ptr<DefinitionRecord> plugin;
    std::vector<std::shared_ptr<DefinitionRecord>> components;

    // The component whose type is the given component type, else null.
    std::shared_ptr<DefinitionRecord> component(const acfUID& componentType) const;
};

// Every call the library made on its definitions, in order, one per line;
// parameters and controls indented below the definition they were added to.
std::string registrationReport(const Registration& registration);

}  // namespace lumora

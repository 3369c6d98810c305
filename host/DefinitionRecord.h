#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/acf/AcfBase.h"

namespace lumora {

struct DefinitionRecord;

// One typed attribute as the library set it.
struct RecordedAttribute {
    acfUID attribute = kACFNullUID;
    acfUID type = kACFNullUID;
    int32_t size = 0;            // as passed; -1 for zero-terminated text
    std::vector<uint8_t> value;  // text without its terminator
};

// One call on a definition after its creation, in the order it came: a
// description line, possibly naming the definitions it added.
struct RecordedCall {
    std::string text;
    bool header = false;                       // the definition's initialisation
    std::shared_ptr<DefinitionRecord> child;   // a parameter, control or list item
    std::shared_ptr<DefinitionRecord> child2;  // the parameter a control edits
};

// Everything the library told the host about one definition.
struct DefinitionRecord {
    acfUID definitionClass = kACFNullUID;
    int32_t initializeCount = 0;
    acfUID id = kACFNullUID;
    acfUID kind = kACFNullUID;         // component type, parameter type or control kind
    acfUID classId = kACFNullUID;      // components
    acfUID parameterId = kACFNullUID;  // controls
    std::u16string name;
    std::u16string description;
    std::vector<RecordedAttribute> attributes;
    std::vector<RecordedCall> calls;

    const RecordedAttribute* findAttribute(const acfUID& attribute) const;
    // Parameters in the order they were added, directly or through controls.
    std::vector<std::shared_ptr<DefinitionRecord>> parameters() const;
};

// Text of a wide string given with its size in bytes, or -1 for
// zero-terminated; null for a missing text.
std::u16string recordText(const acfChar* text, int32_t size = -1);

}  // namespace lumora

#include "host/DefinitionRecord.h"

namespace lumora {

const RecordedAttribute* DefinitionRecord::findAttribute(const acfUID& attribute) const {
    for (const RecordedAttribute& recorded : attributes) {
        if (recorded.attribute == attribute) return &recorded;
    }
    return nullptr;
}

std::vector<std::shared_ptr<DefinitionRecord>> DefinitionRecord::parameters() const {
    std::vector<std::shared_ptr<DefinitionRecord>> found;
    for (const RecordedCall& call : calls) {
        if (call.child2) {
            found.push_back(call.child2);
        } else if (call.child && call.text.rfind("parameter", 0) == 0) {
            found.push_back(call.child);
        }
    }
    return found;
}

std::u16string recordText(const acfChar* text, int32_t size) {
    if (text == nullptr) return {};
    if (size < 0) return std::u16string(text);
    return std::u16string(text, size_t(size) / sizeof(acfChar));
}

}  // namespace lumora

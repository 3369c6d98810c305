#include "host/RegistrationReport.h"

namespace lumora {

namespace {

// A definition's initialisation at its depth, everything set on it one
// level deeper, and a control below the parameter it edits.
void appendRecord(const DefinitionRecord& record, int depth, std::string& out) {
    for (const RecordedCall& call : record.calls) {
        if (call.child2) {
            appendRecord(*call.child2, depth + 1, out);
            appendRecord(*call.child, depth + 2, out);
        } else if (call.child) {
            appendRecord(*call.child, depth + 1, out);
        } else {
            out += std::string(size_t(call.header ? depth : depth + 1) * 2, ' ');
            out += call.text + "\n";
        }
    }
}

}  // namespace

std::shared_ptr<DefinitionRecord> Registration::component(const acfUID& componentType) const {
    for (const auto& record : components) {
        if (record && record->kind == componentType) return record;
    }
    return nullptr;
}

std::string registrationReport(const Registration& registration) {
    std::string out;
    if (registration.plugin) appendRecord(*registration.plugin, 0, out);
    for (const auto& component : registration.components) {
        if (component) appendRecord(*component, 0, out);
    }
    return out;
}

}  // namespace lumora

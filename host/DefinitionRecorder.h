#pragma once

#include <memory>
#include <vector>

#include "host/DefinitionRecord.h"
#include "host/HostObject.h"
#include "platform/acf/AcfDefinitions.h"

namespace lumora {

// The host's definition factory: every definition it creates records what
// the library sets on it.
class DefinitionRecorder final : public HostObject<IACFDefinitionFactory> {
public:
    ACFRESULT createDefinition(const acfUID& definitionClass, IACFUnknown* outer, const acfUID& iid,
                               void** out) override;

    // The record behind a definition this factory made, else null.
    static std::shared_ptr<DefinitionRecord> recordOf(IACFDefinition* definition);

    int64_t createdCount() const { return created_; }

protected:
    bool answers(const acfUID& iid) const override { return iid == IID_IACFDefinitionFactory; }

private:
    ~DefinitionRecorder() override = default;
    int64_t created_ = 0;
};

}  // namespace lumora

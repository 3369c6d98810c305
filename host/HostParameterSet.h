#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/DefinitionRecord.h"
#include "host/HostObject.h"
#include "platform/acf/AvxEffect.h"

namespace lumora {

// The effect's parameter values as the host holds them, set up from the
// registered definitions with their defaults. Reads and writes must name the
// parameter's own type and size.
class HostParameterSet {
public:
    struct Entry {
        acfUID id = kACFNullUID;
        std::string name;
        acfUID type = kACFNullUID;
        std::vector<uint8_t> value;
    };

    explicit HostParameterSet(const DefinitionRecord& effect);

    ACFRESULT read(const acfUID& id, const acfUID& type, void* value, uint32_t size) const;
    ACFRESULT write(const acfUID& id, const acfUID& type, const void* value, uint32_t size);
    bool contains(const acfUID& id) const;

    // Host-side access by the registered name; false for an unknown name or
    // a value of another size.
    bool setValue(const std::string& name, const void* value, size_t size);
    bool getValue(const std::string& name, void* value, size_t size) const;
    template <class T>
    bool set(const std::string& name, T value) {
        return setValue(name, &value, sizeof value);
    }
    const acfUID* idOf(const std::string& name) const;
    int64_t writes() const;

private:
    const Entry* find(const acfUID& id) const;
    Entry* find(const acfUID& id);
    const Entry* findByName(const std::string& name) const;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    int64_t writes_ = 0;
};

// A parameter reference handed to the effect.
class HostParameter final : public HostObject<IAVXParameter> {
public:
    HostParameter(HostParameterSet* set, const acfUID& id) : set_(set), id_(id) {}
    ACFRESULT getValue(const acfUID& type, void* value, uint32_t size) override {
        return set_->read(id_, type, value, size);
    }
    ACFRESULT setValue(const acfUID& type, const void* value, uint32_t size) override {
        return set_->write(id_, type, value, size);
    }

private:
    ~HostParameter() override = default;
    HostParameterSet* set_;
    acfUID id_;
};

}  // namespace lumora

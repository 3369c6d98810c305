#include "host/HostParameterSet.h"

#include <cstring>

#include "host/SdkNames.h"
#include "platform/acf/AcfDefinitions.h"

namespace lumora {

HostParameterSet::HostParameterSet(const DefinitionRecord& effect) {
    for (const auto& parameter : effect.parameters()) {
        Entry entry;
        entry.id = parameter->id;
        entry.name = utf8(parameter->name);
        entry.type = parameter->kind;
        if (const RecordedAttribute* value = parameter->findAttribute(kAVXParamAttr_Default)) {
            entry.value = value->value;
        }
        entries_.push_back(std::move(entry));
    }
}

const HostParameterSet::Entry* HostParameterSet::find(const acfUID& id) const {
    for (const Entry& entry : entries_) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

HostParameterSet::Entry* HostParameterSet::find(const acfUID& id) {
    return const_cast<Entry*>(static_cast<const HostParameterSet*>(this)->find(id));
}

const HostParameterSet::Entry* HostParameterSet::findByName(const std::string& name) const {
    for (const Entry& entry : entries_) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

ACFRESULT HostParameterSet::read(const acfUID& id, const acfUID& type, void* value,
                                 uint32_t size) const {
    if (value == nullptr) return ACF_E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* entry = find(id);
    if (entry == nullptr || entry->type != type || entry->value.size() != size) {
        return ACF_E_INVALIDARG;
    }
    std::memcpy(value, entry->value.data(), size);
    return ACF_OK;
}

ACFRESULT HostParameterSet::write(const acfUID& id, const acfUID& type, const void* value,
                                  uint32_t size) {
    if (value == nullptr) return ACF_E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* entry = find(id);
    if (entry == nullptr || entry->type != type || entry->value.size() != size) {
        return ACF_E_INVALIDARG;
    }
    std::memcpy(entry->value.data(), value, size);
    ++writes_;
    return ACF_OK;
}

bool HostParameterSet::contains(const acfUID& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return find(id) != nullptr;
}

bool HostParameterSet::setValue(const std::string& name, const void* value, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto* entry = const_cast<Entry*>(findByName(name));
    if (entry == nullptr || entry->value.size() != size) return false;
    std::memcpy(entry->value.data(), value, size);
    return true;
}

bool HostParameterSet::getValue(const std::string& name, void* value, size_t size) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* entry = findByName(name);
    if (entry == nullptr || entry->value.size() != size) return false;
    std::memcpy(value, entry->value.data(), size);
    return true;
}

const acfUID* HostParameterSet::idOf(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const Entry* entry = findByName(name);
    return entry != nullptr ? &entry->id : nullptr;
}

int64_t HostParameterSet::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

}  // namespace lumora

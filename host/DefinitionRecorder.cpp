#include "host/DefinitionRecorder.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/CommandLineNumbers.h"
#include "host/SdkNames.h"

namespace lumora {

namespace {

std::string quoted(const std::u16string& text) {
    return "\"" + utf8(text) + "\"";
}

// Values of the SDK's fixed-size types as text; others by their size.
std::string describeValue(const acfUID& type, const void* value, int32_t size) {
    char text[64];
    if (type == kACFType_WideText) {
        return quoted(recordText(static_cast<const acfChar*>(value), size));
    }
    if (type == kACFType_UID && size == 16) {
        acfUID uid;
        std::memcpy(&uid, value, sizeof uid);
        return formatUid(uid);
    }
    if (type == kACFType_Double && size == 8) {
        double number = 0;
        std::memcpy(&number, value, sizeof number);
        return numberText(number);
    }
    if (size == 4 && type != kACFType_Binary) {
        int32_t number = 0;
        std::memcpy(&number, value, sizeof number);
        std::snprintf(text, sizeof text, "%d", int(number));
        return text;
    }
    std::snprintf(text, sizeof text, "%d bytes", int(size));
    return text;
}

// One object for every definition class; it answers only the faces of the
// class it was made for.
class RecordingDefinition final : public IACFPluginDefinition,
                                  public IAVXEffectDefinition,
                                  public IAVXParameterDefinition,
                                  public IAVXControlDefinition {
public:
    explicit RecordingDefinition(const acfUID& definitionClass)
        : record_(std::make_shared<DefinitionRecord>()) {
        record_->definitionClass = definitionClass;
    }
    RecordingDefinition(const RecordingDefinition&) = delete;
    RecordingDefinition& operator=(const RecordingDefinition&) = delete;

    const std::shared_ptr<DefinitionRecord>& record() const { return record_; }

    ACFRESULT queryInterface(const acfUID& iid, void** out) override {
        if (out == nullptr) return ACF_E_POINTER;
        *out = face(iid);
        if (*out == nullptr) return ACF_E_NOINTERFACE;
        addRef();
        return ACF_OK;
    }
    uint32_t addRef() override { return references_.fetch_add(1) + 1; }
    uint32_t release() override {
        const uint32_t left = references_.fetch_sub(1) - 1;
        if (left == 0) delete this;
        return left;
    }

    ACFRESULT setAttribute(const acfUID& attribute, const acfUID& type, const void* value,
                           int32_t size) override {
        if (value == nullptr) return ACF_E_POINTER;
        const bool text = type == kACFType_WideText;
        if (size < 0 && !text) return ACF_E_INVALIDARG;
        RecordedAttribute recorded{attribute, type, size, {}};
        const size_t bytes =
            size >= 0 ? size_t(size)
                      : recordText(static_cast<const acfChar*>(value)).size() * sizeof(acfChar);
        const auto* first = static_cast<const uint8_t*>(value);
        recorded.value.assign(first, first + bytes);
        record_->attributes.push_back(recorded);
        log("attribute " + sdkName(attribute) + " (" + sdkName(type) +
            ") = " + describeValue(type, value, size));
        return ACF_OK;
    }

    // Plug-in.
    ACFRESULT initialize(const acfUID& pluginId, uint32_t versionMajor, uint32_t versionMinor,
                         const acfChar* fileName, const acfUID& manufacturerId,
                         const acfChar* manufacturerName, uint32_t productMajor,
                         uint32_t productMinor) override {
        noteInitialize(pluginId, u"");
        record_->name = recordText(fileName);
        record_->description = recordText(manufacturerName);
        logHeader("plug-in " + formatUid(pluginId) + " version " +
                  numbers(versionMajor, versionMinor) + " file " + quoted(record_->name) +
                  " manufacturer " + formatUid(manufacturerId) + " " +
                  quoted(record_->description) + " numbers " + numbers(productMajor, productMinor));
        return ACF_OK;
    }

    // Component and effect.
    ACFRESULT initialize(const acfUID& definitionId, const acfUID& componentType,
                         uint32_t versionMajor, uint32_t versionMinor, const acfUID& classId,
                         const acfChar* name) override {
        noteInitialize(definitionId, name);
        record_->kind = componentType;
        record_->classId = classId;
        logHeader("component " + formatUid(definitionId) + " type " + sdkName(componentType) +
                  " version " + numbers(versionMajor, versionMinor) + " class " +
                  formatUid(classId) + " " + quoted(record_->name));
        return ACF_OK;
    }

    ACFRESULT addPort(const acfUID& port, const acfChar* name, int32_t value) override {
        log("port " + sdkName(port) + " " + quoted(recordText(name)) + " " + std::to_string(value));
        return ACF_OK;
    }
    ACFRESULT declareCapability(int32_t a, int32_t b, int32_t c) override {
        log("declare " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c));
        return ACF_OK;
    }
    ACFRESULT addParameter(IAVXParameterDefinition* parameter) override {
        auto child = DefinitionRecorder::recordOf(parameter);
        if (!child) return ACF_E_INVALIDARG;
        record_->calls.push_back({"parameter", false, child, nullptr});
        return ACF_OK;
    }
    ACFRESULT addControl(IAVXControlDefinition* control,
                         IAVXParameterDefinition* parameter) override {
        auto controlRecord = DefinitionRecorder::recordOf(control);
        auto parameterRecord = DefinitionRecorder::recordOf(parameter);
        if (!controlRecord || !parameterRecord) return ACF_E_INVALIDARG;
        record_->calls.push_back({"control", false, controlRecord, parameterRecord});
        return ACF_OK;
    }

    // Parameter.
    ACFRESULT initialize(const acfUID& parameterId, const acfChar* name, const acfChar* description,
                         const acfUID& valueType, int32_t reserved1, int32_t reserved2,
                         int32_t reserved3, int32_t reserved4) override {
        noteInitialize(parameterId, name);
        record_->description = recordText(description);
        record_->kind = valueType;
        logHeader("parameter " + formatUid(parameterId) + " " + quoted(record_->name) + " " +
                  sdkName(valueType) + " " + quoted(record_->description) + " reserved " +
                  std::to_string(reserved1) + " " + std::to_string(reserved2) + " " +
                  std::to_string(reserved3) + " " + std::to_string(reserved4));
        return ACF_OK;
    }

    // Control.
    ACFRESULT initialize(const acfUID& controlId, const acfUID& kind, const acfChar* name,
                         const acfChar* description, const acfUID& parameterId) override {
        noteInitialize(controlId, name);
        record_->description = recordText(description);
        record_->kind = kind;
        record_->parameterId = parameterId;
        logHeader(sdkName(kind) + " " + formatUid(controlId) + " " + quoted(record_->name) + " " +
                  quoted(record_->description) + " edits " + sdkName(parameterId));
        return ACF_OK;
    }
    ACFRESULT addItem(IAVXControlDefinition* item) override {
        auto child = DefinitionRecorder::recordOf(item);
        if (!child) return ACF_E_INVALIDARG;
        record_->calls.push_back({"item", false, child, nullptr});
        return ACF_OK;
    }

private:
    ~RecordingDefinition() = default;

    bool is(const acfUID& definitionClass) const {
        return record_->definitionClass == definitionClass;
    }

    void* face(const acfUID& iid) {
        IACFDefinition* definition = nullptr;
        if (is(kACFDefClass_Plugin)) {
            definition = static_cast<IACFPluginDefinition*>(this);
            if (iid == IID_IACFPluginDefinition) return definition;
        } else if (is(kACFDefClass_Component) || is(kAVXDefClass_Effect)) {
            IAVXEffectDefinition* effect = this;
            definition = effect;
            if (iid == IID_IACFComponentDefinition)
                return static_cast<IACFComponentDefinition*>(effect);
            if (iid == IID_IAVXEffectDefinition && is(kAVXDefClass_Effect)) return effect;
        } else if (is(kAVXDefClass_Parameter)) {
            definition = static_cast<IAVXParameterDefinition*>(this);
            if (iid == IID_IAVXParameterDefinition) return definition;
        } else {
            definition = static_cast<IAVXControlDefinition*>(this);
            if (iid == IID_IAVXControlDefinition) return definition;
        }
        if (iid == IID_IACFDefinition || iid == IID_IACFUnknown) return definition;
        return nullptr;
    }

    static std::string numbers(uint32_t a, uint32_t b) {
        return std::to_string(a) + "." + std::to_string(b);
    }

    void noteInitialize(const acfUID& id, const acfChar* name) {
        ++record_->initializeCount;
        record_->id = id;
        record_->name = recordText(name);
    }

    void log(std::string text) {
        record_->calls.push_back({std::move(text), false, nullptr, nullptr});
    }
    // Initialisations head the definition's lines in the report.
    void logHeader(std::string text) {
        record_->calls.push_back({std::move(text), true, nullptr, nullptr});
    }

    std::shared_ptr<DefinitionRecord> record_;
    std::atomic<uint32_t> references_{1};
};

bool isDefinitionClass(const acfUID& definitionClass) {
    return definitionClass == kACFDefClass_Plugin || definitionClass == kACFDefClass_Component ||
           definitionClass == kAVXDefClass_Effect || definitionClass == kAVXDefClass_Parameter ||
           definitionClass == kAVXDefClass_Control;
}

}  // namespace

ACFRESULT DefinitionRecorder::createDefinition(const acfUID& definitionClass, IACFUnknown* outer,
                                               const acfUID& iid, void** out) {
    if (out == nullptr) return ACF_E_POINTER;
    *out = nullptr;
    if (!isDefinitionClass(definitionClass)) return ACF_CLASS_E_CLASSNOTAVAILABLE;
    if (outer != nullptr) return ACF_E_INVALIDARG;
    auto* definition = new RecordingDefinition(definitionClass);
    const ACFRESULT result = definition->queryInterface(iid, out);
    static_cast<IACFPluginDefinition*>(definition)->release();
    if (!acfFailed(result)) ++created_;
    return result;
}

std::shared_ptr<DefinitionRecord> DefinitionRecorder::recordOf(IACFDefinition* definition) {
    auto* recording = dynamic_cast<RecordingDefinition*>(definition);
    return recording != nullptr ? recording->record() : nullptr;
}

}  // namespace lumora

#include "host/SdkNames.h"

#include <cstdio>

#include "platform/acf/AcfDefinitions.h"

namespace lumora {

namespace {

struct NamedUid {
    const acfUID* uid;
    const char* name;
};

const NamedUid kSdkNames[] = {
    {&kACFDefClass_Plugin, "plug-in"},
    {&kACFDefClass_Component, "component"},
    {&kAVXDefClass_Effect, "effect"},
    {&kAVXDefClass_Parameter, "parameter"},
    {&kAVXDefClass_Control, "control"},
    {&kACFType_WideText, "text"},
    {&kACFType_Int32, "int32"},
    {&kACFType_Double, "double"},
    {&kACFType_Boolean, "boolean"},
    {&kACFType_UID, "uid"},
    {&kACFType_Binary, "binary"},
    {&kAVXType_DisplayStyle, "display style"},
    {&kAVXDefType_Effect, "effect"},
    {&kAVXDefType_ModalUI, "modal UI"},
    {&kACFPluginAttr_Description, "description"},
    {&kAVXEffectAttr_Category, "category"},
    {&kAVXEffectAttr_HostFlag1, "host flag 1"},
    {&kAVXEffectAttr_HostFlag2, "host flag 2"},
    {&kAVXEffectAttr_ModalUIComponent, "modal UI component"},
    {&kAVXParamAttr_Default, "default"},
    {&kAVXParamAttr_Minimum, "minimum"},
    {&kAVXParamAttr_Maximum, "maximum"},
    {&kAVXParamAttr_DisplayStyle, "display style"},
    {&kAVXControlAttr_Value, "value"},
    {&kAVXPort_Input, "input"},
    {&kAVXPort_Output, "output"},
    {&kAVXControlKind_List, "list"},
    {&kAVXControlKind_ListItem, "list item"},
    {&kAVXControlKind_Slider, "slider"},
    {&kAVXControlKind_CheckBox, "check box"},
    {&kACFNullUID, "none"},
};

void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

}  // namespace

std::string formatUid(const acfUID& uid) {
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  unsigned(uid.data1), unsigned(uid.data2), unsigned(uid.data3),
                  unsigned(uid.data4[0]), unsigned(uid.data4[1]), unsigned(uid.data4[2]),
                  unsigned(uid.data4[3]), unsigned(uid.data4[4]), unsigned(uid.data4[5]),
                  unsigned(uid.data4[6]), unsigned(uid.data4[7]));
    return text;
}

std::string sdkName(const acfUID& uid) {
    for (const NamedUid& named : kSdkNames) {
        if (*named.uid == uid) return named.name;
    }
    return formatUid(uid);
}

std::string utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = text[i];
        const bool highSurrogate = code >= 0xD800 && code < 0xDC00;
        if (highSurrogate && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        appendUtf8(out, code);
    }
    return out;
}

}  // namespace lumora

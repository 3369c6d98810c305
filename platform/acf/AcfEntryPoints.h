/*
 * Gives the function types, names and export macro by which a host finds and calls a plug-in
 * library's entry points at run time.
 */
#pragma once

#include <cstdint>

#include "platform/acf/AcfBase.h"
#include "platform/acf/AcfDefinitions.h"

// The six functions a plug-in library exports with C linkage, and their
// types as a host looks them up.

namespace lumora {

using ACFStartupFn = ACFRESULT (*)(IACFUnknown* host);
using ACFShutdownFn = ACFRESULT (*)();
using ACFRegisterPluginFn = ACFRESULT (*)(IACFUnknown* host, IACFPluginDefinition** definition);
using ACFRegisterComponentFn = ACFRESULT (*)(IACFUnknown* host, uint32_t index,
                                             IACFComponentDefinition** definition);
using ACFGetClassFactoryFn = ACFRESULT (*)(IACFUnknown* host, const acfUID* classId,
                                           const acfUID* iid, void** factory);
using ACFCanUnloadNowFn = ACFRESULT (*)(IACFUnknown* host);

// Listed in the order of the function types above, so an index here matches the type to cast the
// looked-up symbol to.
inline constexpr const char* kACFEntryPointNames[6] = {"ACFStartup",         "ACFShutdown",
                                                       "ACFRegisterPlugin",  "ACFRegisterComponent",
                                                       "ACFGetClassFactory", "ACFCanUnloadNow"};

// C linkage keeps the name unmangled for lookup by string; default visibility keeps it exported
// even when the library is built with hidden symbols.
#define LUMORA_ACF_EXPORT extern "C" __attribute__((visibility("default")))

}  // namespace lumora

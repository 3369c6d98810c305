#pragma once

#include "platform/acf/AcfComponentKit.h"
#include "platform/acf/AcfDefinitions.h"

namespace lumora {

// The definitions the library hands to the host, built with the host's
// definition factory. A failing host call throws its code; references taken
// so far are released and nothing is handed over.
AcfPtr<IACFPluginDefinition> definePlugin(IACFDefinitionFactory* factory);
// The effect "Reduce Noise" with its ports and five parameters.
AcfPtr<IACFComponentDefinition> defineEffect(IACFDefinitionFactory* factory);
// The configuration component behind the button "Configure...".
AcfPtr<IACFComponentDefinition> defineConfigurationComponent(IACFDefinitionFactory* factory);

}  // namespace lumora

#pragma once

namespace lumora {

// The compiled-in resource bundles: user-interface images (and three
// further ones), window icons, the built-in translation and the product
// images. All are registered from library load; the process-wide shutdown
// removes all but the further user-interface images and the next start-up
// brings them back. Registering a registered bundle, or removing one that
// is not registered, does nothing.
void registerResourceBundles();
void unregisterResourceBundles();

}  // namespace lumora

#include "app/ResourceBundles.h"

#include <QtGlobal>

// The bundles' registration functions live in the global namespace, so they
// are declared and called from here.
static void initUserInterfaceImages() {
    Q_INIT_RESOURCE(lumora_ui_images);
}
static void initFurtherUserInterfaceImages() {
    Q_INIT_RESOURCE(lumora_ui_images_extra);
}
static void initWindowIcons() {
    Q_INIT_RESOURCE(lumora_window_icons);
}
static void initTranslation() {
    Q_INIT_RESOURCE(lumora_translation);
}
static void initProductImages() {
    Q_INIT_RESOURCE(lumora_product_images);
}

static void cleanupUserInterfaceImages() {
    Q_CLEANUP_RESOURCE(lumora_ui_images);
}
static void cleanupWindowIcons() {
    Q_CLEANUP_RESOURCE(lumora_window_icons);
}
static void cleanupTranslation() {
    Q_CLEANUP_RESOURCE(lumora_translation);
}
static void cleanupProductImages() {
    Q_CLEANUP_RESOURCE(lumora_product_images);
}

namespace lumora {

void registerResourceBundles() {
    initUserInterfaceImages();
    initFurtherUserInterfaceImages();
    initWindowIcons();
    initTranslation();
    initProductImages();
}

void unregisterResourceBundles() {
    cleanupUserInterfaceImages();
    cleanupWindowIcons();
    cleanupTranslation();
    cleanupProductImages();
}

}  // namespace lumora

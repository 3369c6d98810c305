// One QApplication (offscreen platform, fixed font) for every test of the
// viewer widgets, made before the first test and deleted after the last.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include "app/ResourceBundles.h"
#include "tests/app/support/OffscreenLeakSuppression.h"
#include "ui/viewer/WidgetHelpers.h"

namespace {

class ViewerTestApplication : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "lumora_ui_viewer_tests";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
        QApplication::setFont(lumora::defaultApplicationFont());
        // The style sheet's images come from the compiled-in bundles.
        lumora::registerResourceBundles();
    }
    void TearDown() override {
        delete application_;
        application_ = nullptr;
    }

private:
    QApplication* application_ = nullptr;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ViewerTestApplication);

}  // namespace

// The configuration component through the stand-in host: the library is
// loaded as a host loads it and the window is answered from inside the Qt
// application the library makes, through Qt's own start-up hook, since the
// test reaches nothing of the library but its entry points.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "engine/FilterSettings.h"
#include "engine/NoiseProfile.h"
#include "host/EffectHost.h"
#include "host/HostEffectContext.h"
#include "host/PrivateDataBlock.h"
#include "host/ProfileMaking.h"
#include "plugin/EffectParameters.h"
#include "plugin/TemporalThreshold.h"
#include "tests/app/support/ModalLoopWatch.h"
#include "tests/app/support/OffscreenLeakSuppression.h"
#include "tests/support/DisplayWithoutServer.h"
#include "tests/support/TestRoot.h"

namespace lumora {
namespace {

// ---- Answering the window from inside the library's Qt application ----

using WindowScript = std::function<void(QMainWindow&)>;

struct ScriptState {
    WindowScript script;
    int windowsShown = 0;
    int modeQuestions = 0;
};
ScriptState* activeScript = nullptr;

// A window that opens in Standard mode on settings that need Advanced mode
// asks whether to switch; the user here keeps Advanced mode, so the stored
// settings stay as they are.
void keepAdvancedMode(QMessageBox* box) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text().trimmed() == "Stay in Advanced mode") {
            ++activeScript->modeQuestions;
            button->click();
            return;
        }
    }
}

// Runs act on a window being shown once its own event loop runs
// (ModalLoopWatch.h).
void onceInItsLoop(QWidget* window, const std::function<void()>& act) {
    auto* poll = new QTimer(window);
    poll->setInterval(10);
    auto watch = std::make_shared<testing::ModalLoopWatch>();
    QObject::connect(poll, &QTimer::timeout, [poll, watch, window, act] {
        if (!watch->ready(window)) return;
        poll->stop();
        poll->deleteLater();
        act();
    });
    poll->start();
}

// Runs the script once the configuration window has been shown.
class WindowWatcher : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (event->type() == QEvent::Show && box != nullptr && activeScript != nullptr) {
            onceInItsLoop(box, [box] { keepAdvancedMode(box); });
        }
        auto* window = qobject_cast<QMainWindow*>(watched);
        if (event->type() == QEvent::Show && window != nullptr && activeScript != nullptr &&
            window->objectName() == "filtrationTaskEditorForm") {
            ++activeScript->windowsShown;
            onceInItsLoop(window, [window] { activeScript->script(*window); });
        }
        return false;
    }
};

void watchNewApplication() {
    QCoreApplication::instance()->installEventFilter(
        new WindowWatcher(QCoreApplication::instance()));
}

// ---- The host side ----

// A flat grey frame with noise: one large uniform area to profile.
std::shared_ptr<HostFrameBuffer> noisyFrame(int width, int height, uint32_t seed) {
    auto frame = std::make_shared<HostFrameBuffer>();
    frame->allocate(width, height, kAVXComponentType_UCHAR);
    uint32_t state = seed;
    auto noise = [&state] {
        int sum = 0;
        for (int i = 0; i < 4; ++i) {
            state = state * 1664525u + 1013904223u;
            sum += int(state >> 28);
        }
        return sum - 30;  // about -30..30, roughly normal
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) frame->setSample(x, y, c, 120 + c * 10 + noise() / 3);
            frame->setSample(x, y, 3, 255);
        }
    }
    return frame;
}

std::vector<uint8_t> readBlock(HostParameterSet& parameters) {
    std::vector<uint8_t> block(kPrivateDataBytes);
    EXPECT_TRUE(parameters.getValue("PrivateData", block.data(), block.size()));
    return block;
}

double readThreshold(HostParameterSet& parameters) {
    double value = 0.0;
    EXPECT_TRUE(parameters.getValue("Temporal Threshold", &value, sizeof value));
    return value;
}

int32_t wordAt(const std::vector<uint8_t>& block, size_t offset) {
    int32_t word = 0;
    std::memcpy(&word, block.data() + offset, sizeof word);
    return word;
}

class ConfigurationComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static bool hooked = false;
        if (!hooked) {
            qAddPreRoutine(&watchNewApplication);
            hooked = true;
        }
        pointSettingsAtTemporaryFolder();
        ASSERT_EQ(host_.startup(), ACF_OK);
        ASSERT_EQ(host_.registerAll(), ACF_OK);
        ASSERT_EQ(host_.createConfigurationComponent(), ACF_OK);
        for (uint32_t i = 0; i < 3; ++i) source_.add(noisyFrame(320, 240, 17 + i));
        *context_.put() = new HostEffectContext(&host_.parameters(), &source_, host_.checks());
        *frameContext_.put() = new HostFrameContext;
        *renderContext_.put() = new HostRenderContext;
        frameContext_->current = 1;
    }
    void TearDown() override { activeScript = nullptr; }

    // One folder per test: ctest runs the tests as parallel processes.
    void pointSettingsAtTemporaryFolder() {
        const QString root = QString::fromStdString(testing_support::testTempRoot().string()) +
                             "/ConfigurationComponent/" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A run before this one left its answers behind: start from nothing.
        QDir(root).removeRecursively();
        settingsRoot_ = root;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root + "/user");
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, root + "/machine");
        qputenv("HOME", (root + "/home").toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (root + "/home/config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (root + "/home/data").toLocal8Bit());
    }

    // "PrivateData" with a profile made from the clip's frame and a preset
    // told apart from the defaults.
    void storeProfiledPrivateData(int32_t formatWord) {
        NoiseProfile profile;
        ASSERT_TRUE(makeProfileFromFrame(*source_.frame(0), profile).built);
        std::vector<uint8_t> block(kPrivateDataBytes);
        fillDefaultPrivateData(block.data());
        std::memcpy(block.data(), &formatWord, sizeof formatWord);
        FilterSettings settings = defaultFilterSettings[cmLumaRec601];
        settings.noiseLevels[0] = 1.75f;
        ASSERT_TRUE(applyToPrivateData(block, profile, settings));
        ASSERT_TRUE(host_.parameters().setValue("PrivateData", block.data(), block.size()));
    }

    ACFRESULT configure(WindowScript script) {
        ScriptState state{std::move(script)};
        activeScript = &state;
        const ACFRESULT result = host_.configurationComponent()->doModal(
            context_.get(), frameContext_.get(), renderContext_.get());
        activeScript = nullptr;
        windowsShown_ = state.windowsShown;
        modeQuestions_ = state.modeQuestions;
        return result;
    }

    PluginLibrary library_{defaultPluginPath()};
    EffectHost host_{library_};
    MemoryFrameSource source_;
    AcfPtr<HostEffectContext> context_;
    AcfPtr<HostFrameContext> frameContext_;
    AcfPtr<HostRenderContext> renderContext_;
    int windowsShown_ = 0;
    int modeQuestions_ = 0;
    QString settingsRoot_;
};

TEST_F(ConfigurationComponentTest, ApplyWritesProfileAndPresetBackAndNudgesTheThreshold) {
    storeProfiledPrivateData(7);
    ASSERT_TRUE(host_.parameters().set("Temporal Threshold", 25.0));
    const std::vector<uint8_t> before = readBlock(host_.parameters());
    ASSERT_EQ(QCoreApplication::instance(), nullptr);

    bool sawApplication = false;
    const ACFRESULT result = configure([&](QMainWindow& window) {
        sawApplication = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
        EXPECT_EQ(window.windowModality(), Qt::ApplicationModal);
        EXPECT_TRUE(window.windowTitle().startsWith("Lumora plug-in (64-bit; using "));
        auto* tabs = window.findChild<QTabWidget*>("modeTabs");
        ASSERT_NE(tabs, nullptr);
        EXPECT_EQ(tabs->count(), 2);
        EXPECT_TRUE(tabs->isTabEnabled(1));  // frame read, profile built
        auto* apply = window.findChild<QPushButton*>("applyButton");
        ASSERT_NE(apply, nullptr);
        EXPECT_TRUE(apply->isEnabled());
        apply->click();
    });
    EXPECT_EQ(result, ACF_OK);
    EXPECT_EQ(windowsShown_, 1);
    EXPECT_EQ(modeQuestions_, 1);  // the stored noise level needs Advanced mode
    EXPECT_TRUE(sawApplication);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);

    const std::vector<uint8_t> after = readBlock(host_.parameters());
    EXPECT_EQ(wordAt(after, 0), 7);
    EXPECT_EQ(wordAt(after, 10092), -1);
    const FilterSettings settings = privateDataSettings(after);
    EXPECT_EQ(std::memcmp(&settings, before.data() + 4, sizeof settings), 0);
    EXPECT_FLOAT_EQ(settings.noiseLevels[0], 1.75f);

    NoiseProfile stored;
    NoiseProfile reread;
    ASSERT_EQ(stored.loadFromBuffer(before.data() + 92, 10000, nullptr), 0);
    ASSERT_EQ(reread.loadFromBuffer(after.data() + 92, 10000, nullptr), 0);
    EXPECT_EQ(reread.analysis.built, 1);
    EXPECT_EQ(reread.checksum, stored.checksum);

    EXPECT_DOUBLE_EQ(readThreshold(host_.parameters()), 25.0 + kTemporalThresholdNudge);
    EXPECT_EQ(temporalThresholdFactor(readThreshold(host_.parameters())),
              temporalThresholdFactor(25.0));
}

TEST_F(ConfigurationComponentTest, CancelOrClosingChangesNothing) {
    storeProfiledPrivateData(1);
    ASSERT_TRUE(host_.parameters().set("Temporal Threshold", 25.0));
    const WindowScript ways[] = {
        [](QMainWindow& window) { window.findChild<QPushButton*>("cancelButton")->click(); },
        [](QMainWindow& window) { window.close(); },
    };
    for (const WindowScript& way : ways) {
        const std::vector<uint8_t> before = readBlock(host_.parameters());
        const int64_t writes = host_.parameters().writes();
        EXPECT_EQ(configure(way), ACF_OK);
        EXPECT_EQ(windowsShown_, 1);
        EXPECT_EQ(readBlock(host_.parameters()), before);
        EXPECT_EQ(readThreshold(host_.parameters()), 25.0);
        EXPECT_EQ(host_.parameters().writes(), writes);
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
    }
}

TEST_F(ConfigurationComponentTest, DefaultPrivateDataOpensOnAnUnbuiltProfile) {
    const ACFRESULT result = configure([](QMainWindow& window) {
        EXPECT_FALSE(window.findChild<QPushButton*>("applyButton")->isEnabled());
        EXPECT_FALSE(window.findChild<QTabWidget*>("modeTabs")->isTabEnabled(1));
        window.close();
    });
    EXPECT_EQ(result, ACF_OK);
    EXPECT_EQ(windowsShown_, 1);
    EXPECT_EQ(wordAt(readBlock(host_.parameters()), 10092), 0);
}

// Damaged settings give way to the defaults of the profile's colour model,
// so that Apply writes usable ones; a NaN threshold is nudged from its
// default.
TEST_F(ConfigurationComponentTest, DamagedSettingsOpenOnTheDefaultsAndApplyWritesThem) {
    storeProfiledPrivateData(1);
    std::vector<uint8_t> block = readBlock(host_.parameters());
    FilterSettings damaged = privateDataSettings(block);
    damaged.reductionAmounts[0] = std::numeric_limits<float>::quiet_NaN();
    damaged.noiseLevels[2] = std::numeric_limits<float>::infinity();
    std::memcpy(block.data() + 4, &damaged, sizeof damaged);
    ASSERT_TRUE(host_.parameters().setValue("PrivateData", block.data(), block.size()));
    ASSERT_TRUE(host_.parameters().set("Temporal Threshold", std::nan("")));
    EXPECT_EQ(configure([](QMainWindow& window) {
                  window.findChild<QPushButton*>("applyButton")->click();
              }),
              ACF_OK);
    EXPECT_EQ(windowsShown_, 1);
    const std::vector<uint8_t> after = readBlock(host_.parameters());
    EXPECT_EQ(privateDataSettings(after), defaultFilterSettings[cmLumaRec601]);
    EXPECT_EQ(std::memcmp(after.data() + 92, block.data() + 92, 10000), 0) << "profile kept";
    EXPECT_DOUBLE_EQ(readThreshold(host_.parameters()), kTemporalThresholdNudge);
}

// A profile with an infinite noise level is not taken: the window opens on
// an unbuilt profile, which offers no Apply.
TEST_F(ConfigurationComponentTest, DamagedProfileOpensOnAnUnbuiltProfile) {
    storeProfiledPrivateData(1);
    std::vector<uint8_t> block = readBlock(host_.parameters());
    NoiseProfile profile;
    ASSERT_EQ(profile.loadFromBuffer(block.data() + 92, 10000, nullptr), 0);
    profile.levelTables.tables[0][3].level = std::numeric_limits<float>::infinity();
    ASSERT_TRUE(applyToPrivateData(block, profile, privateDataSettings(block)));
    ASSERT_TRUE(host_.parameters().setValue("PrivateData", block.data(), block.size()));
    EXPECT_EQ(configure([](QMainWindow& window) {
                  EXPECT_FALSE(window.findChild<QPushButton*>("applyButton")->isEnabled());
                  EXPECT_FALSE(window.findChild<QTabWidget*>("modeTabs")->isTabEnabled(1));
                  window.close();
              }),
              ACF_OK);
    EXPECT_EQ(windowsShown_, 1);
    EXPECT_EQ(readBlock(host_.parameters()), block);
}

TEST_F(ConfigurationComponentTest, ApplyAtTheTopOfTheRangeNudgesDownwards) {
    storeProfiledPrivateData(1);
    ASSERT_TRUE(host_.parameters().set("Temporal Threshold", 150.0));
    EXPECT_EQ(configure([](QMainWindow& window) {
                  window.findChild<QPushButton*>("applyButton")->click();
              }),
              ACF_OK);
    EXPECT_DOUBLE_EQ(readThreshold(host_.parameters()), 150.0 - kTemporalThresholdNudge);
}

TEST_F(ConfigurationComponentTest, UnreadableFrameOpensNoWindowAndWritesNothing) {
    MemoryFrameSource empty;
    *context_.put() = new HostEffectContext(&host_.parameters(), &empty, host_.checks());
    const int64_t writes = host_.parameters().writes();
    EXPECT_EQ(configure([](QMainWindow& window) { window.close(); }), ACF_OK);
    EXPECT_EQ(windowsShown_, 0);
    EXPECT_EQ(host_.parameters().writes(), writes);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

TEST_F(ConfigurationComponentTest, MissingContextsAreRefused) {
    IAVXModalUI* component = host_.configurationComponent();
    EXPECT_EQ(component->doModal(nullptr, frameContext_.get(), renderContext_.get()),
              ACF_E_POINTER);
    EXPECT_EQ(component->doModal(context_.get(), nullptr, renderContext_.get()), ACF_E_POINTER);
    EXPECT_EQ(component->doModal(context_.get(), frameContext_.get(), nullptr), ACF_E_POINTER);
}

TEST_F(ConfigurationComponentTest, WorksBesideALiveEffectObject) {
    ASSERT_EQ(host_.createEffect(), ACF_OK);
    storeProfiledPrivateData(1);
    EXPECT_EQ(configure([](QMainWindow& window) {
                  window.findChild<QPushButton*>("applyButton")->click();
              }),
              ACF_OK);
    EXPECT_EQ(wordAt(readBlock(host_.parameters()), 10092), -1);
    host_.releaseComponents();
}

// ---- A display that cannot be opened ----

// The environment variables a test sets, put back as they were.
class SavedVariables {
public:
    explicit SavedVariables(std::vector<const char*> names) : names_(std::move(names)) {
        for (const char* name : names_) {
            values_.push_back(qgetenv(name));
            present_.push_back(qEnvironmentVariableIsSet(name));
        }
    }
    ~SavedVariables() {
        for (size_t i = 0; i < names_.size(); ++i) {
            if (present_[i]) {
                qputenv(names_[i], values_[i]);
            } else {
                qunsetenv(names_[i]);
            }
        }
    }

private:
    std::vector<const char*> names_;
    std::vector<QByteArray> values_;
    std::vector<bool> present_;
};

// Every file under the test's settings root with its size.
QString filesUnder(const QString& root) {
    QString files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files += it.filePath() + " " + QString::number(it.fileInfo().size()) + "\n";
    }
    return files;
}

bool underXvfb();

// Qt would end the host's process: the call fails with the host's error,
// the error console names DISPLAY and the reason, no window opens and
// nothing is written, neither the block nor the settings. A screen the
// server lacks is tried where the test runs on a server of its own.
TEST_F(ConfigurationComponentTest, ADisplayThatCannotBeOpenedFailsTheCallAndWritesNothing) {
    storeProfiledPrivateData(1);
    const SavedVariables saved({"DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"});
    const std::string none = testing_support::displayWithoutServer();
    const std::string cannot = "cannot open the display DISPLAY=";
    std::vector<std::pair<std::string, std::string>> displays = {
        {none, cannot + none + ": no X server answers there, or it refused the connection"},
        {"bogus", cannot + "bogus: not a display name such as :0, :0.1 or host:0"},
        {"", "needs a display: set DISPLAY, or QT_QPA_PLATFORM=offscreen"},
    };
    if (underXvfb()) {
        // Far past the server's one screen, and the next one after it.
        for (const std::string number : {"5", "1"}) {
            const std::string screen = qgetenv("DISPLAY").toStdString() + "." + number;
            displays.push_back(
                {screen, cannot + screen + ": the X server there has no screen " + number});
        }
    }
    const std::vector<uint8_t> block = readBlock(host_.parameters());
    const int64_t writes = host_.parameters().writes();
    const QString settingsBefore = filesUnder(settingsRoot_);
    for (const auto& [display, message] : displays) {
        for (const char* platform : {"", "xcb"}) {
            SCOPED_TRACE(display + ", QT_QPA_PLATFORM=" + platform);
            qputenv("DISPLAY", display.c_str());
            qputenv("QT_QPA_PLATFORM", platform);
            qunsetenv("XDG_SESSION_TYPE");
            ::testing::internal::CaptureStderr();
            const ACFRESULT result = configure([](QMainWindow& window) { window.close(); });
            const std::string err = ::testing::internal::GetCapturedStderr();
            EXPECT_EQ(result, ACF_E_FAIL);
            const std::string line = "Error: the configuration window " + message + ".";
            EXPECT_NE(err.find(line), std::string::npos) << err;
            EXPECT_EQ(windowsShown_, 0);
            EXPECT_EQ(QCoreApplication::instance(), nullptr);
            EXPECT_EQ(readBlock(host_.parameters()), block);
            EXPECT_EQ(host_.parameters().writes(), writes);
        }
    }
    EXPECT_EQ(filesUnder(settingsRoot_), settingsBefore);
}

// ---- The real window on an X display ----

QString artefactDir() {
#ifdef LUMORA_ARTEFACT_DIR
    return QStringLiteral(LUMORA_ARTEFACT_DIR);
#else
    return QString::fromStdString(testing_support::testTempRoot().string()) + "/artefacts";
#endif
}

bool underXvfb() {
    return qgetenv("LUMORA_UNDER_XVFB") == "1";
}

// Under Xvfb (the test starts itself there): the window as the X server
// shows it, kept for review, then applied.
TEST_F(ConfigurationComponentTest, RealWindowOnAnXDisplay) {
    if (!underXvfb()) GTEST_SKIP() << "runs inside XvfbScreenshot";
    // A clip of a common video size, so that the window takes its usual shape.
    MemoryFrameSource clip;
    clip.add(noisyFrame(640, 360, 5));
    source_ = std::move(clip);
    *context_.put() = new HostEffectContext(&host_.parameters(), &source_, host_.checks());
    frameContext_->current = 0;
    storeProfiledPrivateData(1);
    const QString path = artefactDir() + "/configure-window-xvfb.png";
    QFile::remove(path);
    bool saved = false;
    EXPECT_EQ(configure([&](QMainWindow& window) {
                  // Give the X server time to map and draw the window.
                  QTimer::singleShot(700, &window, [&] {
                      EXPECT_EQ(QGuiApplication::platformName(), "xcb");
                      const QPixmap shot =
                          QGuiApplication::primaryScreen()->grabWindow(window.winId());
                      QDir().mkpath(artefactDir());
                      saved = !shot.isNull() && shot.save(path);
                      window.findChild<QPushButton*>("applyButton")->click();
                  });
              }),
              ACF_OK);
    EXPECT_TRUE(saved);
    EXPECT_EQ(wordAt(readBlock(host_.parameters()), 10092), -1);
}

TEST(ConfigurationWindowScreenshot, XvfbScreenshot) {
    if (underXvfb()) GTEST_SKIP() << "already under Xvfb";
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    const QString self = QFileInfo("/proc/self/exe").symLinkTarget();
    const QString command =
        "xvfb-run -a -s '-screen 0 1280x900x24' env LUMORA_UNDER_XVFB=1 QT_QPA_PLATFORM=xcb "
        "ASAN_OPTIONS=detect_leaks=0 '" +
        self +
        "' --gtest_filter=ConfigurationComponentTest.RealWindowOnAnXDisplay > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.toLocal8Bit().constData()), 0);
    EXPECT_TRUE(QFile::exists(artefactDir() + "/configure-window-xvfb.png"));
}

// The screen a server lacks needs a server: the display test once more on
// Xvfb.
TEST(ConfigurationWindowScreenshot, ADisplayThatCannotBeOpenedOnXvfb) {
    if (underXvfb()) GTEST_SKIP() << "already under Xvfb";
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    const QString self = QFileInfo("/proc/self/exe").symLinkTarget();
    const QString command =
        "xvfb-run -a -s '-screen 0 640x480x24' env LUMORA_UNDER_XVFB=1 "
        "ASAN_OPTIONS=detect_leaks=0 '" +
        self +
        "' --gtest_filter=ConfigurationComponentTest."
        "ADisplayThatCannotBeOpenedFailsTheCallAndWritesNothing > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.toLocal8Bit().constData()), 0);
}

}  // namespace
}  // namespace lumora

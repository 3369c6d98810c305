#include "app/OpenClGuard.h"

#include <QDir>
#include <QSettings>

#include "app/MakerContacts.h"
#include "app/SettingsHelpers.h"
#include "app/SettingsStores.h"
#include "gpu/OpenClProbeHooks.h"
#include "gpu/opencl/OpenClDevicePolicy.h"

namespace lumora {

namespace {

const char kGuardKey[] = "LastOpenCLInitSuccess";

QString& vendorFolder() {
    static QString folder = QStringLiteral("/etc/OpenCL/vendors");
    return folder;
}

// AMD drivers register "amdocl64*.icd" files. A folder that cannot be read
// counts as a registered driver, so that OpenCL is not skipped for nothing;
// a device policy that does not want an AMD driver skips the check.
bool amdDriverRegistered() {
    if (!openClDevicePolicy().requireAmdVendorFile) return true;
    const QDir folder(vendorFolder());
    if (!folder.exists() || !folder.isReadable()) return true;
    return !folder.entryList({QStringLiteral("amdocl64*.icd")}, QDir::Files).isEmpty();
}

void appendToLog(std::string* log, const std::string& text) {
    if (log != nullptr) *log += text;
}

}  // namespace

void setOpenClVendorFolder(const QString& folder) {
    vendorFolder() = folder;
}

QString openClVendorFolder() {
    return vendorFolder();
}

bool openClPreCheck(std::string* log) {
    const bool registered = amdDriverRegistered();
    if (!registered) {
        appendToLog(log,
                    "Failed to find AMD/ATI GPU Devices.\nIf you use an AMD/ATI card, please "
                    "install the latest AMD driver with OpenCL support.");
    }
    const bool last = readLastOpenCLInitSuccess();
    if (registered) {
        if (last) return true;
        appendToLog(log, std::string("Previous attempt to initialize AMD/ATI OpenCL failed and "
                                     "Lumora OpenCL support was disabled.\nIf you are using an "
                                     "AMD/ATI card and want Lumora to utilize it please contact "
                                     "us at ") +
                             kMakerSupportEmail + " for instructions.");
        return false;
    }
    // A driver installed later gets a fresh attempt.
    if (!last) writeLastOpenCLInitSuccess(true);
    return false;
}

void markOpenClAttempt() {
    writeLastOpenCLInitSuccess(false);
}

void markOpenClSurvived() {
    writeLastOpenCLInitSuccess(true);
}

bool readLastOpenCLInitSuccess() {
    if (userSettings == nullptr) return true;
    return readBoolSetting(*userSettings, QLatin1String(kGuardKey), true);
}

void writeLastOpenCLInitSuccess(bool value) {
    if (userSettings == nullptr) return;
    // The host may die inside the driver right after this: the value must
    // be on disk by then, as every value written is.
    writeBoolSetting(*userSettings, QLatin1String(kGuardKey), value);
}

void installOpenClProbeHooks() {
    OpenClProbeHooks hooks;
    hooks.preCheck = &openClPreCheck;
    hooks.beforeLoad = &markOpenClAttempt;
    hooks.afterLoad = &markOpenClSurvived;
    setOpenClProbeHooks(hooks);
}

}  // namespace lumora

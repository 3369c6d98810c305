#include "app/TaskTypes.h"

#include <QMetaType>

#include "app/LEThread.h"
#include "app/PXTask.h"

namespace lumora {

void registerTaskMetaTypes() {
    // Queued connections look the parameter types up by the names the
    // signatures spell.
    static const bool registered = [] {
        qRegisterMetaType<Bool>("Bool");
        qRegisterMetaType<PXTask*>("PXTask*");
        qRegisterMetaType<LEThread::Funcs>("LEThread::Funcs");
        qRegisterMetaType<LEThread::Funcs>("lumora::LEThread::Funcs");
        return true;
    }();
    (void)registered;
}

}  // namespace lumora

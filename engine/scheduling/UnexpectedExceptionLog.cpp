#include "engine/scheduling/UnexpectedExceptionLog.h"

#include <exception>

#include "engine/foundation/ErrorLog.h"

namespace lumora {

void logUnexpectedException(const char* function) {
    try {
        throw;
    } catch (const std::exception& error) {
        logError(error.what(), function, __LINE__);
    } catch (...) {
        logError("Unknown exception", function, __LINE__);
    }
}

}  // namespace lumora

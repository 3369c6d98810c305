#include "plugin/LMFilter.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/ApplicationStartup.h"
#include "plugin/ComponentCreation.h"
#include "plugin/EffectParameters.h"

namespace lumora {

LMFilter::LMFilter(IACFUnknown* outer) : CACFUnknown(outer) {
    addApplicationOwner();
}

LMFilter::~LMFilter() {
    removeApplicationOwner();
}

ACFRESULT LMFilter::create(IACFUnknown* host, IACFUnknown* outer, const acfUID& iid, void** out) {
    return createComponent<LMFilter>(host, outer, iid, out);
}

ACFRESULT LMFilter::initializeComponent(IACFUnknown* host) {
    return holdHostObject(host_, host);
}

ACFRESULT LMFilter::internalQueryInterface(const acfUID& iid, void** out) {
    if (out == nullptr) return ACF_E_INVALIDARG;
    if (iid == IID_IAVXEffect) {
        *out = static_cast<IAVXEffect*>(this);
    } else if (iid == IID_IAVXTimeNeighborhood) {
        *out = static_cast<IAVXTimeNeighborhood*>(this);
    } else {
        return CACFUnknown::internalQueryInterface(iid, out);
    }
    addRef();
    return ACF_OK;
}

void neededInputRange(int32_t radius, const int32_t outputRange[2], int32_t inputRange[2]) {
    const int64_t r = clampedTemporalRadius(radius);
    const int64_t first = outputRange[0];
    const int64_t last = outputRange[1];
    const int64_t upper = std::max(first + r, last + r);
    inputRange[0] = int32_t(std::max<int64_t>(0, first - r));
    inputRange[1] = int32_t(std::min<int64_t>(upper, std::numeric_limits<int32_t>::max()));
}

ACFRESULT LMFilter::getNeededRange(IAVXEffectContext* context, const int32_t outputRange[2],
                                   IACFUnknown* reserved1, IACFUnknown* reserved2,
                                   int32_t inputRange[2]) {
    if (context == nullptr || inputRange == nullptr || outputRange == nullptr) {
        return ACF_E_POINTER;
    }
    return acfGuard([&] {
        neededInputRange(readTemporalRadius(context), outputRange, inputRange);
        return ACF_OK;
    });
}

}  // namespace lumora

#include "engine/kernels/RowBoxMeans.h"

#include "engine/kernels/RowPrimitives.h"
#include "engine/kernels/RowPrimitivesScalar.h"

namespace lumora {

bool rowBoxMeansTakeThreeTaps(int64_t width, int64_t n) {
    return n == 1 && width % 4 == 0 && width >= 12;
}

int64_t rowBoxMeanStep(int64_t width, int64_t height, int64_t n, int64_t y) {
    return !rowBoxMeansTakeThreeTaps(width, n) && y + 3 <= height ? 3 : 1;
}

void rowBoxMeanStepAt(const float* src, float* dst, int64_t width, int64_t height, int64_t n,
                      float weight, int64_t y) {
    if (rowBoxMeansTakeThreeTaps(width, n)) {
        boxSum3Taps(src, dst, width, weight);
    } else if (y + 3 <= height) {
        boxSumRows3(src, dst, n, width, weight, src + width, dst + width);
    } else {
        scalar::boxSumLine(src, 1, dst, 1, width, n, weight);
    }
}

void rowBoxMeans(const float* src, float* dst, int64_t width, int64_t height, int64_t n,
                 float weight) {
    if (rowBoxMeansTakeThreeTaps(width, n)) {
        for (int64_t y = 0; y < height; ++y) {
            boxSum3Taps(src + y * width, dst + y * width, width, weight);
        }
        return;
    }
    int64_t y = 0;
    for (; y + 3 <= height; y += 3) {
        const float* in = src + y * width;
        float* out = dst + y * width;
        boxSumRows3(in, out, n, width, weight, in + width, out + width);
    }
    for (; y < height; ++y) {
        scalar::boxSumLine(src + y * width, 1, dst + y * width, 1, width, n, weight);
    }
}

}  // namespace lumora

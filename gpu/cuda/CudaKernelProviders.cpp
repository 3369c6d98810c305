#include "gpu/cuda/CudaKernelProviders.h"

#include <algorithm>
#include <mutex>

namespace lumora {

namespace {

std::mutex tableMutex;
CUDAKernelProviderTable table = {};

}  // namespace

bool registerCUDAKernelProvider(const CUDAKernelImageProvider& provider) {
    std::lock_guard<std::mutex> guard(tableMutex);
    if (table.rowCount >= CUDAKernelProviderTable::kMaxRows) return false;
    table.rows[table.rowCount++] = provider;
    return true;
}

void unregisterCUDAKernelProvider(const CUDAKernelImageProvider& provider) {
    std::lock_guard<std::mutex> guard(tableMutex);
    CUDAKernelImageProvider* end = std::remove(table.rows, table.rows + table.rowCount, provider);
    table.rowCount = int32_t(end - table.rows);
    std::fill(end, table.rows + CUDAKernelProviderTable::kMaxRows, CUDAKernelImageProvider{});
}

CUDAKernelProviderTable cudaKernelProviders() {
    std::lock_guard<std::mutex> guard(tableMutex);
    return table;
}

}  // namespace lumora

#include "gpu/opencl/OpenClKernelProviders.h"

#include <algorithm>
#include <mutex>

namespace lumora {

namespace {

std::mutex tableMutex;
OCLKernelProviderTable table = {};

}  // namespace

bool registerOCLKernelProvider(const OCLKernelImageProvider& provider) {
    std::lock_guard<std::mutex> guard(tableMutex);
    if (table.rowCount >= OCLKernelProviderTable::kMaxRows) return false;
    table.rows[table.rowCount++] = provider;
    return true;
}

void unregisterOCLKernelProvider(const OCLKernelImageProvider& provider) {
    std::lock_guard<std::mutex> guard(tableMutex);
    OCLKernelImageProvider* end = std::remove(table.rows, table.rows + table.rowCount, provider);
    table.rowCount = int32_t(end - table.rows);
    std::fill(end, table.rows + OCLKernelProviderTable::kMaxRows, OCLKernelImageProvider{});
}

OCLKernelProviderTable oclKernelProviders() {
    std::lock_guard<std::mutex> guard(tableMutex);
    return table;
}

}  // namespace lumora

#include "ui/preferences/BenchmarkRunner.h"

#include <QMultiMap>

#include "app/LEThread.h"
#include "app/TextHelpers.h"
#include "engine/foundation/PXCriticalSection.h"
#include "ui/preferences/Benchmark.h"
#include "ui/preferences/BenchmarkThread.h"

namespace lumora {

namespace {

// Every runner by its benchmark; held only while the registry is read or
// changed and the log signals are posted.
struct RunnerRegistry {
    PXCriticalSection lock;
    QMultiMap<Benchmark*, BenchmarkRunner*> runners;
};

RunnerRegistry& registry() {
    static RunnerRegistry instance;
    return instance;
}

}  // namespace

BenchmarkRunner::BenchmarkRunner(QObject* parent, Benchmark* benchmark)
    : QObject(parent), benchmark(benchmark) {
    RunnerRegistry& r = registry();
    r.lock.lock();
    r.runners.insert(benchmark, this);
    r.lock.unlock();
}

BenchmarkRunner::~BenchmarkRunner() {
    if (thread != nullptr) {
        benchmark->stop();
        stopThreadAndFlush(thread, nullptr);
    }
    RunnerRegistry& r = registry();
    r.lock.lock();
    r.runners.remove(benchmark, this);
    r.lock.unlock();
}

void BenchmarkRunner::start(int mode) {
    if (thread != nullptr) return;
    benchmark->clearStopBeforeStart();
    thread = new BenchmarkThread(this, mode);
    thread->start(QThread::InheritPriority);
}

void BenchmarkRunner::startDetect() {
    start(BenchmarkThread::detectMode);
}

void BenchmarkRunner::startMeasure() {
    start(BenchmarkThread::measureMode);
}

void BenchmarkRunner::stop(bool wait) {
    if (thread == nullptr) return;
    benchmark->stop();
    if (wait) stopThreadAndFlush(thread, nullptr);
}

void BenchmarkRunner::onThreadFinished() {
    delete thread;
    thread = nullptr;
    emit stopped();
}

void relayBenchmarkLog(Benchmark* benchmark, const std::string& text, bool newLine) {
    const QString message = toQString(text);
    RunnerRegistry& r = registry();
    r.lock.lock();
    const QList<BenchmarkRunner*> runners = r.runners.values(benchmark);
    for (BenchmarkRunner* runner : runners) emit runner->logMessage(message, newLine);
    r.lock.unlock();
}

}  // namespace lumora

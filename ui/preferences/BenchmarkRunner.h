#pragma once

#include <QObject>
#include <QString>
#include <string>

namespace lumora {

class Benchmark;
class BenchmarkThread;

// Runs one Benchmark operation (a measurement or the best-combination
// search) on a BenchmarkThread of its own and reports through signals, which
// reach receivers on the user-interface thread queued. Every operation ends
// with stopped(); before it come the log messages and, unless the operation
// was stopped, bestParametersDetected or measured. Runners register
// themselves per benchmark, so that the log of a search reaches every
// runner of that benchmark.
class BenchmarkRunner : public QObject {
    Q_OBJECT

public:
    // The benchmark is borrowed and must outlive the runner.
    BenchmarkRunner(QObject* parent, Benchmark* benchmark);
    // Stops a running operation, waits for its thread and delivers what it
    // posted, stopped() included.
    ~BenchmarkRunner() override;

    Benchmark* benchmarkObject() const { return benchmark; }

    // Nothing while an operation runs.
    void startDetect();
    void startMeasure();
    // Requests the stop; with wait, also waits for the thread and delivers
    // what it posted.
    void stop(bool wait);
    bool isRunning() const { return thread != nullptr; }

signals:
    void bestParametersDetected(bool gpuError);
    void measured(bool gpuError);
    void stopped();
    void logMessage(const QString& text, bool newLine);

public slots:
    void onThreadFinished();

private:
    void start(int mode);

    Benchmark* benchmark;
    BenchmarkThread* thread = nullptr;
};

// The log callback of every search: hands the text to each runner registered
// for the benchmark as logMessage, most recently registered first.
void relayBenchmarkLog(Benchmark* benchmark, const std::string& text, bool newLine);

}  // namespace lumora

#pragma once

#include <QThread>

namespace lumora {

class BenchmarkRunner;

// The thread of one benchmark operation; a child of its runner, which
// deletes it when it has finished.
class BenchmarkThread : public QThread {
public:
    enum Mode { detectMode = 1, measureMode = 2 };

    BenchmarkThread(BenchmarkRunner* runner, int mode);

protected:
    void run() override;

private:
    BenchmarkRunner* runner;
    int mode;
};

}  // namespace lumora

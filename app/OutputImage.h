#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>

#include "app/FileStamp.h"
#include "app/TaskTypes.h"
#include "imagefiles/ImageIO.h"

namespace lumora {

class FilterEngine;

// An output file name and two save values, each with a flag saying whether
// it is given.
struct OutputSaveParams {
    QString name;
    Bool hasName = 0;
    int32_t value1 = 0;
    Bool hasValue1 = 0;
    int32_t value2 = 0;
    Bool hasValue2 = 0;
};

// The task's filtered whole input image with the name and save state of the
// file it would be saved to. Filtering runs on the task's worker thread
// (filterFrom); everything else on the user-interface thread. Any change of
// the profile data, the filter settings or the input invalidates it.
class OutputImage : public QObject {
    Q_OBJECT
public:
    explicit OutputImage(QObject* parent = nullptr);

    // Empties the image and puts the save parameters back to the options' values.
    void reset();
    // Always true.
    Bool setSaveParams(const OutputSaveParams& p);
    // On the worker thread: the filtered source with its file metadata.
    Bool filterFrom(FilterEngine* engine, ImageIO* source, int sampleType);

    bool isReady() const { return ready.load(std::memory_order_acquire) != 0; }
    QString fileName() const { return saveParams.name; }

    ImageIO image;
    OutputSaveParams saveParams;  // the has-flags of this copy are not used
    // Written by the worker's filterFrom while the user-interface thread reads them.
    std::atomic<uint8_t> ready{0};     // image holds the filtered input
    std::atomic<uint8_t> notSaved{0};  // filtered but not saved to the file name
    FileStamp savedStamp;              // of the file name when last saved

signals:
    void beforeImageChanged();
    void imageChanged();
    void notSavedChanged();
    void saveParamsChanged();

public slots:
    void onFilterParamsChanged(Bool bgProfileChange);
    void onSrcImageChanged();

private:
    // Drops the image; true when it held anything. Emits beforeImageChanged first.
    bool dropImage();
    void emitChanges(bool imageWasChanged, bool paramsWereChanged, uint8_t oldNotSaved);
};

}  // namespace lumora

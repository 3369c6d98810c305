#pragma once

#include <QSlider>

namespace lumora {

// A slider whose value runs from a minimum to a maximum in steps of a fixed
// size, while the underlying slider only counts steps from 0. Setters that
// would leave (maximum - minimum) no multiple of the step, or the minimum
// above the maximum, are refused silently.
class PreciseSlider : public QSlider {
    Q_OBJECT
public:
    explicit PreciseSlider(QWidget* parent = nullptr);

    int preciseValue() const { return minimum_ + value() * step_; }
    int preciseMinimum() const { return minimum_; }
    int preciseMaximum() const { return maximum_; }
    int preciseStep() const { return step_; }

    // Clamped to the range; a value between two steps goes to the lower one.
    void setPreciseValue(int value);
    void setPreciseStep(int step);
    void setPreciseMinimum(int minimum);
    void setPreciseMaximum(int maximum);

signals:
    void preciseValueChanged(int value);

protected:
    void sliderChange(SliderChange change) override;
    // One step per notch, whatever the delta's size.
    void wheelEvent(QWheelEvent* event) override;

private:
    // Applies a new range and step, keeping the precise value where it can.
    void applyRange(int minimum, int maximum, int step);

    int step_ = 1;
    int minimum_;
    int maximum_;
};

}  // namespace lumora

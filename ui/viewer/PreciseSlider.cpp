/*
 * Maps a range with a fixed step onto a QSlider that counts positions from 0. Each setter ends in
 * setPreciseValue, and a change of the position comes back through sliderChange as
 * preciseValueChanged.
 */
#include "ui/viewer/PreciseSlider.h"

#include <QWheelEvent>
#include <algorithm>

namespace lumora {

PreciseSlider::PreciseSlider(QWidget* parent)
    : QSlider(parent), minimum_(minimum()), maximum_(maximum()) {
    setFocusPolicy(Qt::WheelFocus);
}

void PreciseSlider::setPreciseValue(int value) {
    const int clamped = std::clamp(value, minimum_, maximum_);
    setValue((clamped - minimum_) / step_);
}

void PreciseSlider::setPreciseStep(int step) {
    // With a range of 0 to 100 a step of 30 is refused, as 100 leaves a remainder of 10.
    if (step <= 0 || (maximum_ - minimum_) % step != 0) return;
    applyRange(minimum_, maximum_, step);
}

void PreciseSlider::setPreciseMinimum(int minimum) {
    if (minimum > maximum_ || (maximum_ - minimum) % step_ != 0) return;
    applyRange(minimum, maximum_, step_);
}

void PreciseSlider::setPreciseMaximum(int maximum) {
    if (maximum < minimum_ || (maximum - minimum_) % step_ != 0) return;
    applyRange(minimum_, maximum, step_);
}

void PreciseSlider::applyRange(int minimum, int maximum, int step) {
    // Read before the fields change, since preciseValue depends on them. At 50 in steps of 10 the
    // position is 5; with a step of 5 it becomes 10.
    const int remembered = preciseValue();
    minimum_ = minimum;
    maximum_ = maximum;
    step_ = step;
    setMaximum((maximum_ - minimum_) / step_);
    setPreciseValue(remembered);
}

void PreciseSlider::sliderChange(SliderChange change) {
    QSlider::sliderChange(change);
    if (change == SliderValueChange) emit preciseValueChanged(preciseValue());
}

void PreciseSlider::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    // A horizontal scroll is no step.
    if (delta == 0) {
        event->ignore();
        return;
    }
    const int position = delta > 0 ? value() + 1 : value() - 1;
    // A position beyond either end is clamped by setPreciseValue.
    setPreciseValue(minimum_ + step_ * position);
    event->accept();
}

}  // namespace lumora

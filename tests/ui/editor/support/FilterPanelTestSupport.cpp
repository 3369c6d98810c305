/*
 * Works the filter panels through simulated keys and clicks and compares the settings that result
 * with values computed here. A row joins a slider, its label and the field it edits;
 * advancedPercentRows lists such rows, percentField turns a position into the stored number, and
 * expectSliderRow takes a row through its range. Message boxes that block the test meanwhile are
 * answered from a timer, which keeps running inside the box's own event loop.
 */
#include "tests/ui/editor/support/FilterPanelTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTest>

#include "engine/FilterSettings.h"
#include "ui/editor/PreviewPageAdvancedSidePanel.h"
#include "ui/viewer/EditableLabel.h"
#include "ui/viewer/PreciseSlider.h"

namespace lumora::testing {

// The click has to come first, as it opens the editor that receives the text. finishKey is a
// Qt::Key value passed as an int.
void typeIntoLabel(EditableLabel& label, const QString& text, int finishKey) {
    const QPoint at(label.width() / 2, label.height() / 2);
    QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier, at);
    QTest::keyClicks(label.editor(), text);
    QTest::keyClick(label.editor(), static_cast<Qt::Key>(finishKey));
    QApplication::processEvents();
}

// The sign chooses the key and the magnitude the number of presses: -3 presses Left three times,
// and 0 presses nothing.
void stepSlider(PreciseSlider& slider, int steps) {
    const Qt::Key key = steps > 0 ? Qt::Key_Right : Qt::Key_Left;
    for (int i = 0; i < std::abs(steps); ++i) QTest::keyClick(&slider, key);
}

QString describeSettings(const FilterSettings& s) {
    QStringList parts;
    auto floats = [&parts](const char* name, const float* v, int n) {
        // A float is printed with six significant digits, so two settings that compare unequal can
        // read alike in a message.
        for (int i = 0; i < n; ++i) parts << QString("%1[%2]=%3").arg(name).arg(i).arg(v[i]);
    };
    floats("noiseLevels", s.noiseLevels, 4);
    floats("reductionAmounts", s.reductionAmounts, 4);
    floats("channelNoiseLevels", s.channelNoiseLevels, 3);
    floats("channelReductionAmounts", s.channelReductionAmounts, 3);
    floats("sharpeningAmounts", s.sharpeningAmounts, 4);
    parts << QString("channelSharpening=%1%2%3")
                 .arg(s.channelSharpening[0])
                 .arg(s.channelSharpening[1])
                 .arg(s.channelSharpening[2]);
    parts << QString("smooth=%1 vlf=%2 hires=%3 lowq=%4 aggr=%5")
                 .arg(s.smoothEdges)
                 .arg(s.veryLowFrequency)
                 .arg(s.highResolution)
                 .arg(s.lowQuality)
                 .arg(s.aggressiveSharpening);
    return parts.join(' ');
}

// The rows hold pointers to the panel's widgets and must not be used after the panel is gone. The
// field functions take the settings as an argument, so one row can edit any FilterSettings, such
// as an expected copy.
std::vector<PercentRow> advancedPercentRows(PreviewPageAdvancedSidePanel& p) {
    struct Range {
        int minimum, maximum, page;
        double offset;
    };
    // The offset is added after dividing by 100: 50 % is 1.5 in a level row but 0.5 in the other
    // two kinds.
    const Range level{-100, 150, 20, 1.0}, amount{0, 100, 10, 0.0}, sharpening{0, 250, 20, 0.0};
    using Field = float& (*)(FilterSettings&);
    const struct {
        PreciseSlider* slider;
        EditableLabel* label;
        const Range& range;
        Field field;
    } rows[] = {
        {p.highNLSlider, p.highPercentNLLabel, level,
         [](FilterSettings& s) -> float& { return s.noiseLevels[0]; }},
        {p.midNLSlider, p.midPercentNLLabel, level,
         [](FilterSettings& s) -> float& { return s.noiseLevels[1]; }},
        {p.lowNLSlider, p.lowPercentNLLabel, level,
         [](FilterSettings& s) -> float& { return s.noiseLevels[2]; }},
        {p.ch1NLSlider, p.ch1PercentNLLabel, level,
         [](FilterSettings& s) -> float& { return s.channelNoiseLevels[0]; }},
        {p.ch2NLSlider, p.ch2PercentNLLabel, level,
         [](FilterSettings& s) -> float& { return s.channelNoiseLevels[1]; }},
        {p.ch3NLSlider, p.ch3PercentNLLabel, level,
         [](FilterSettings& s) -> float& { return s.channelNoiseLevels[2]; }},
        {p.highNRASlider, p.highPercentNRALabel, amount,
         [](FilterSettings& s) -> float& { return s.reductionAmounts[0]; }},
        {p.midNRASlider, p.midPercentNRALabel, amount,
         [](FilterSettings& s) -> float& { return s.reductionAmounts[1]; }},
        {p.lowNRASlider, p.lowPercentNRALabel, amount,
         [](FilterSettings& s) -> float& { return s.reductionAmounts[2]; }},
        {p.ch1NRASlider, p.ch1PercentNRALabel, amount,
         [](FilterSettings& s) -> float& { return s.channelReductionAmounts[0]; }},
        {p.ch2NRASlider, p.ch2PercentNRALabel, amount,
         [](FilterSettings& s) -> float& { return s.channelReductionAmounts[1]; }},
        {p.ch3NRASlider, p.ch3PercentNRALabel, amount,
         [](FilterSettings& s) -> float& { return s.channelReductionAmounts[2]; }},
        {p.highSASlider, p.highPercentSALabel, sharpening,
         [](FilterSettings& s) -> float& { return s.sharpeningAmounts[0]; }},
        {p.midSASlider, p.midPercentSALabel, sharpening,
         [](FilterSettings& s) -> float& { return s.sharpeningAmounts[1]; }},
        {p.lowSASlider, p.lowPercentSALabel, sharpening,
         [](FilterSettings& s) -> float& { return s.sharpeningAmounts[2]; }},
    };
    std::vector<PercentRow> result;
    for (const auto& r : rows) {
        // Copies the numbers out of the shared ranges, which are locals that end with this
        // function.
        result.push_back({r.slider, r.label, r.range.minimum, r.range.maximum, r.range.page,
                          r.range.offset, r.field});
    }
    return result;
}

// Divides in double and narrows once, at the end. With offset 1, -100 gives 0 and 150 gives 2.5;
// integer division would lose the fraction.
float percentField(int percent, double offset) {
    return float(percent / 100.0 + offset);
}

// Needs a slider whose panel writes into this same task, otherwise the settings comparison fails.
// The slider is left at the last position, not put back.
void expectSliderRow(const SliderRow& row, const PXTask& task) {
    SCOPED_TRACE(row.slider->objectName().toStdString());
    // Every range of the panels is a multiple of this step.
    constexpr int kStep = 5;
    EXPECT_EQ(row.slider->preciseStep(), kStep);
    // A copy, because the keys below change the task's settings in place.
    const FilterSettings before = *task.filterSettings;
    // The order counts, as Page Up and Right start from where Home left the slider. A row from
    // -100 to 150 with page 20 goes to 150, -100, -80 and -75.
    const struct {
        Qt::Key key;
        int value;
    } moves[] = {{Qt::Key_End, row.maximum},
                 {Qt::Key_Home, row.minimum},
                 {Qt::Key_PageUp, row.minimum + row.page},
                 {Qt::Key_Right, row.minimum + row.page + kStep}};
    for (const auto& move : moves) {
        QTest::keyClick(row.slider, move.key);
        EXPECT_EQ(row.slider->preciseValue(), move.value);
        // Sliders reaching below zero sign their non-negative values.
        const QString sign = row.minimum < 0 && move.value >= 0 ? "+" : "";
        // A negative number brings its own sign: the row from -100 to 150 shows +150%, -100%, -80%
        // and -75%, while one from 0 to 100 with page 10 shows 100%, 0%, 10% and 15%.
        EXPECT_EQ(row.label->text().toStdString(),
                  (sign + QString::number(move.value) + "%").toStdString());
        // Starts again from the old settings at each move, so a change to a field outside the row
        // shows up as a difference.
        FilterSettings expected = before;
        row.write(expected, move.value);
        EXPECT_EQ(*task.filterSettings, expected)
            << "at " << move.value << ": " << describeSettings(*task.filterSettings).toStdString();
    }
}

MessageBoxAnswerer::MessageBoxAnswerer(QStringList answers, QStringList screenshotNames)
    : answers_(std::move(answers)), screenshots_(std::move(screenshotNames)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

// Runs on each tick and handles at most one box. The cast gives null when no modal window is
// active or it is not a message box; nothing is recorded or taken from the lists until the watch
// reports ready.
void MessageBoxAnswerer::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!watch_.ready(box)) return;
    texts << box->text();
    titles << box->windowTitle();
    // Names are used up in the order the boxes appear; once they run out, later boxes are answered
    // without a picture.
    if (!screenshots_.isEmpty()) box->grab().save(artefactPath(screenshots_.takeFirst()));
    const QString wanted = answers_.isEmpty() ? QString() : answers_.takeFirst();
    QAbstractButton* target = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        if (target == nullptr && wanted.isEmpty()) target = button;
        // The '&' marks a button's shortcut and is not part of the answer, so "&Yes" matches
        // "Yes". Case still counts.
        if (button->text().remove('&').trimmed() == wanted) target = button;
    }
    // No button carries the wanted text. Rejecting ends the box's loop, so the test goes on
    // instead of hanging, and the recorded text remains for its checks.
    if (target == nullptr) {
        box->reject();
        return;
    }
    QTest::mouseClick(target, Qt::LeftButton);
}

}  // namespace lumora::testing

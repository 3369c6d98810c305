#include "ui/editor/EqualizerWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "tests/ui/editor/support/EditorTestSupport.h"

namespace lumora {
namespace {

int rounded(double v) {
    return int(std::floor(v + 0.5));
}

// The natural spline through (x_i, y_i) evaluated directly from the solved
// second derivatives, as a reference for the widget's sweep.
TEST(CubicSplineTest, InterpolatesKnotsWithNaturalEnds) {
    const double x[] = {0, 10, 25, 30, 50};
    const double y[] = {1, -2, 4, 4, 0};
    CubicSpline spline;
    spline.build(x, y, 5);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(spline.evaluate(x[i]), y[i], 1e-9) << i;
    // Second derivative 0 at both ends: the curve is straight there, so the
    // second difference vanishes to first order.
    const auto second = [&](double at) {
        const double h = 1e-3;
        return (spline.evaluate(at + h) - 2 * spline.evaluate(at) + spline.evaluate(at - h)) /
               (h * h);
    };
    EXPECT_NEAR(second(0.0005), 0.0, 1e-2);
    EXPECT_NEAR(second(49.9995), 0.0, 1e-2);
    // Continuous first derivative at an inner knot.
    const double h = 1e-6;
    EXPECT_NEAR((spline.evaluate(10) - spline.evaluate(10 - h)) / h,
                (spline.evaluate(10 + h) - spline.evaluate(10)) / h, 1e-4);
    // Beyond the ends the outer segments continue.
    EXPECT_TRUE(std::isfinite(spline.evaluate(-5)));
    EXPECT_TRUE(std::isfinite(spline.evaluate(60)));
}

TEST(CubicSplineTest, ThreeKnotsMatchTheClosedForm) {
    // Equal spacing h = 1, values 0, 1, 0: M_1 = 6 * (-1 - 1) / 2 / 2 = -3.
    const double x[] = {0, 1, 2};
    const double y[] = {0, 1, 0};
    CubicSpline spline;
    spline.build(x, y, 3);
    // On segment 0: b = 1 - (d + c), c = 0, d = -0.5 -> value at 0.5 = 0.6875.
    EXPECT_NEAR(spline.evaluate(0.5), 0.6875, 1e-12);
    EXPECT_NEAR(spline.evaluate(1.5), 0.6875, 1e-12);
}

TEST(CubicSplineTest, FewKnots) {
    CubicSpline spline;
    const double x[] = {3};
    const double y[] = {7};
    spline.build(x, y, 1);
    EXPECT_EQ(spline.evaluate(100), 7);
    spline.build(x, y, 0);
    EXPECT_EQ(spline.evaluate(1), 0);
}

class EqualizerTest : public ::testing::Test {
protected:
    EqualizerTest() : environment_("Equalizer") {
        host.resize(260, 200);
        auto* layout = new QVBoxLayout(&host);
        eq = new EqualizerWidget;
        eq->setFrameShape(QFrame::Panel);
        eq->setFrameShadow(QFrame::Sunken);
        eq->setFixedSize(230, 166);
        other = new QLineEdit;
        layout->addWidget(eq);
        layout->addWidget(other);
    }

    // The profile panel's configuration: -100..200 by 5, nine points, three
    // series, labels every 100 as percentages.
    void configure() {
        eq->beginUpdate();
        eq->setMinimum(-100);
        eq->setMaximum(200);
        eq->setClampToMaximum(false);
        eq->setStep(5);
        eq->setSeriesCount(3);
        eq->setPointCount(9);
        EqualizerAppearance look;
        look.gridColor = Qt::gray;
        look.referenceLineColor = Qt::darkGray;
        look.labelColor = Qt::black;
        look.markerColor = Qt::black;
        look.markerHaloColor = Qt::white;
        look.gridStep = 50;
        look.referenceValue = 0;
        look.labelStep = 100;
        look.labelFormat = QStringLiteral("%1%");
        look.leftMargin = 2;
        look.topMargin = 4;
        look.rightMargin = 2;
        look.bottomMargin = 4;
        look.barStartColor = Qt::black;
        look.barEndColor = Qt::white;
        eq->setAppearance(look);
        const QColor dark[] = {QColor(192, 0, 0), QColor(0, 128, 0), QColor(0, 0, 192)};
        for (int s = 0; s < 3; ++s) {
            EqualizerSeriesStyle style;
            style.activeLineColor = dark[s];
            style.inactiveLineColor = dark[s].lighter(180);
            style.barStartColor = Qt::black;
            style.barEndColor = dark[s];
            eq->setSeriesStyle(s, style);
            for (int p = 0; p < 9; ++p) {
                eq->setValue(s, p, 0);
                eq->setPointStyle(s, p, {QColor(255, 255, 0), dark[s], 3});
            }
        }
        eq->endUpdate();
    }

    void show() {
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        host.activateWindow();
        QApplication::setActiveWindow(&host);
    }

    QPoint pointPos(int series, int point) {
        return QPoint(
            rounded(eq->pointX(point)),
            rounded(eq->valueToRow(std::min(std::max(eq->value(series, point), -100.0), 200.0))));
    }

    int rowOf(double value) { return rounded(eq->valueToRow(value)); }

    // A mouse move as the window system delivers it, with the left button
    // held or not.
    void move(const QPoint& pos, bool leftHeld = true) {
        QMouseEvent event(QEvent::MouseMove, pos, eq->mapToGlobal(pos), Qt::NoButton,
                          leftHeld ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(eq, &event);
    }

    testing::EditorEnvironment environment_;
    QWidget host;
    EqualizerWidget* eq = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(EqualizerTest, PlotHasSquareCellsAndSevenGridLines) {
    configure();
    const QRect plot = eq->plotRect();
    const int cellX = (plot.right() + 1 - plot.left()) / 8;
    const int cellY = (plot.bottom() + 1 - plot.top()) / 6;
    EXPECT_EQ(cellX, cellY);
    EXPECT_EQ(plot.width(), 8 * cellX);
    EXPECT_EQ(plot.height(), 6 * cellY);
    // The last point lies one pixel past the plot's right edge.
    EXPECT_DOUBLE_EQ(eq->pointX(0), plot.left());
    EXPECT_DOUBLE_EQ(eq->pointX(8), plot.right() + 1);
    // Seven grid rows, -100 at the bottom line, 200 on the top edge.
    EXPECT_EQ(rowOf(-100), plot.bottom() + 1);
    EXPECT_EQ(rowOf(200), plot.top());
    EXPECT_EQ(rowOf(50) - rowOf(100), cellY);
}

TEST_F(EqualizerTest, LabelsAndPlotPlacementFollowTheAppearance) {
    configure();
    EXPECT_EQ(eq->valueLabel(0), "+0%");
    EXPECT_EQ(eq->valueLabel(-50), "-50%");
    EXPECT_EQ(eq->valueLabel(200), "+200%");
    const QRect withLabels = eq->plotRect();

    EqualizerAppearance look = eq->appearance();
    look.labelStep = 0;
    look.gridStep = 0;
    eq->setAppearance(look);
    const QRect bare = eq->plotRect();
    // No label column: the plot starts at the inner left edge plus spacing.
    EXPECT_EQ(bare.left(), eq->contentsRect().left() + 2 + 4);
    EXPECT_LT(bare.left(), withLabels.left());
    // No square cells either: the plot keeps the whole inner height.
    EXPECT_EQ(bare.bottom(), eq->contentsRect().bottom() - 4 - 4 - 6 - 2);

    eq->setPointCount(1);
    EXPECT_DOUBLE_EQ(eq->pointX(0), (bare.left() + bare.right()) / 2);
}

TEST_F(EqualizerTest, SettersSnapAndClampAsConfigured) {
    configure();
    struct Case {
        double set;
        double stored;
    };
    // Clamp to maximum is off: values above 200 are kept, below -100 not.
    const Case cases[] = {{12.4, 10}, {12.5, 15},   {-2.5, 0},
                          {250, 250}, {-130, -100}, {197.6, 200}};
    for (const Case& c : cases) {
        eq->setValue(0, 4, c.set);
        EXPECT_DOUBLE_EQ(eq->value(0, 4), c.stored) << c.set;
    }
    eq->setClampToMaximum(true);
    eq->setValue(1, 2, 250);
    EXPECT_DOUBLE_EQ(eq->value(1, 2), 200);

    eq->setStep(20);  // snaps from -100: 0 -> 0, 10 -> 20 (halves go up)
    eq->setValue(2, 0, 10);
    EXPECT_DOUBLE_EQ(eq->value(2, 0), 20);
    eq->setMinimum(300);  // above the maximum: ignored
    EXPECT_DOUBLE_EQ(eq->minimum(), -100);
    eq->setMinimum(0);
    EXPECT_DOUBLE_EQ(eq->value(0, 0), 0);
    EXPECT_DOUBLE_EQ(eq->value(0, 4), 200);
    eq->setPrimarySeries(3);
    EXPECT_EQ(eq->primarySeries(), -1);
    eq->setPrimarySeries(2);
    eq->setSeriesCount(2);
    EXPECT_EQ(eq->primarySeries(), -1);
}

TEST_F(EqualizerTest, DraggingAPointToTheTopGivesTwoHundredAndOneFinalSignal) {
    configure();
    show();
    QSignalSpy changes(eq, &EqualizerWidget::valueChanged);
    const QPoint start = pointPos(0, 4);
    // Series 2 is drawn over series 0 at the same spot; hide it and series
    // 1 so that the drag picks series 0.
    for (int s : {1, 2}) {
        EqualizerSeriesStyle style = eq->seriesStyle(s);
        style.visible = false;
        eq->setSeriesStyle(s, style);
    }
    move(start, false);
    QTest::mousePress(eq, Qt::LeftButton, Qt::NoModifier, start);
    ASSERT_TRUE(eq->isDragging());
    const int top = eq->plotRect().top();
    for (int y = start.y() - 10; y > top - 20; y -= 10) {
        move(QPoint(start.x() + 3, y));
    }
    move(QPoint(start.x(), top - 40));  // beyond the plot: held at 200
    ASSERT_GE(changes.count(), 2);
    for (const QList<QVariant>& args : changes) {
        EXPECT_EQ(args.at(0).toInt(), 0);
        EXPECT_EQ(args.at(1).toInt(), 4);
        EXPECT_TRUE(args.at(4).toBool());
        EXPECT_NE(args.at(2).toDouble(), args.at(3).toDouble());
    }
    EXPECT_DOUBLE_EQ(changes.last().at(3).toDouble(), 200);
    changes.clear();
    QTest::mouseRelease(eq, Qt::LeftButton, Qt::NoModifier, QPoint(start.x(), top - 40));
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0), QList<QVariant>({0, 4, 200.0, 200.0, false}));
    EXPECT_FALSE(eq->isDragging());
    EXPECT_DOUBLE_EQ(eq->value(0, 4), 200);
}

TEST_F(EqualizerTest, ReleaseAfterAnUnmovedDragStillSignalsTheEnd) {
    configure();
    show();
    eq->setValue(1, 2, 50);
    QSignalSpy changes(eq, &EqualizerWidget::valueChanged);
    const QPoint at = pointPos(1, 2);
    QTest::mousePress(eq, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(eq, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0), QList<QVariant>({1, 2, 50.0, 50.0, false}));
}

TEST_F(EqualizerTest, ADragWhoseReleaseIsLostEndsWhenTheFocusLeaves) {
    configure();
    show();
    QSignalSpy changes(eq, &EqualizerWidget::valueChanged);
    const QPoint start = pointPos(2, 6);
    QTest::mousePress(eq, Qt::LeftButton, Qt::NoModifier, start);
    ASSERT_TRUE(eq->isDragging());
    EXPECT_TRUE(eq->hasFocus());
    move(QPoint(start.x(), rowOf(100)));
    ASSERT_GE(changes.count(), 1);
    changes.clear();
    // The release goes elsewhere (another window grabbed the mouse); the
    // focus moves on.
    other->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(other->hasFocus());
    EXPECT_FALSE(eq->isDragging());
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0), QList<QVariant>({2, 6, 100.0, 100.0, false}));
    // Moves afterwards edit nothing, and a later release ends nothing twice.
    move(QPoint(start.x(), rowOf(-50)));
    QTest::mouseRelease(eq, Qt::LeftButton, Qt::NoModifier, QPoint(start.x(), rowOf(-50)));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_DOUBLE_EQ(eq->value(2, 6), 100);
}

TEST_F(EqualizerTest, WheelStepsThePrimarySeriesByOneStep) {
    configure();
    show();
    QSignalSpy changes(eq, &EqualizerWidget::valueChanged);
    const QPoint column(rounded(eq->pointX(3)), rowOf(150));  // above the points, same column
    const auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(column), QPointF(eq->mapToGlobal(column)), QPoint(),
                          QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(eq, &event);
    };
    wheel(120);  // no primary series: nothing
    EXPECT_EQ(changes.count(), 0);
    eq->setPrimarySeries(1);
    struct Case {
        int delta;
        double before;
        double after;  // == before: no signal
    };
    const Case cases[] = {{120, 0, 5},        {960, 5, 10},    {-1, 10, 5},
                          {-120, -100, -100}, {120, 200, 200}, {120, 250, 200}};
    for (const Case& c : cases) {
        eq->setValue(1, 3, c.before);
        changes.clear();
        wheel(c.delta);
        EXPECT_DOUBLE_EQ(eq->value(1, 3), c.after) << c.delta << " from " << c.before;
        if (c.after == c.before) {
            EXPECT_EQ(changes.count(), 0);
        } else {
            ASSERT_EQ(changes.count(), 1);
            EXPECT_EQ(changes.at(0), QList<QVariant>({1, 3, c.before, c.after, false}));
        }
    }
}

TEST_F(EqualizerTest, ClicksSelectCurvesOrNothing) {
    configure();
    show();
    for (int p = 0; p < 9; ++p) eq->setValue(0, p, 100);
    QSignalSpy clicks(eq, &EqualizerWidget::seriesGraphClicked);
    // Series 0 runs straight at 100, the others at 0.
    const int x = rounded((eq->pointX(3) + eq->pointX(4)) / 2);
    QTest::mouseClick(eq, Qt::LeftButton, Qt::NoModifier, QPoint(x, rowOf(100) + 1));
    QTest::mouseClick(eq, Qt::LeftButton, Qt::NoModifier, QPoint(x, rowOf(175)));
    QTest::mouseClick(eq, Qt::RightButton, Qt::NoModifier, QPoint(x, rowOf(100)));
    ASSERT_EQ(clicks.count(), 2);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 0);
    EXPECT_EQ(clicks.at(1).at(0).toInt(), -1);
    // Pressed on a curve, released on empty plot: no click.
    QTest::mousePress(eq, Qt::LeftButton, Qt::NoModifier, QPoint(x, rowOf(100)));
    QTest::mouseRelease(eq, Qt::LeftButton, Qt::NoModifier, QPoint(x, rowOf(175)));
    EXPECT_EQ(clicks.count(), 2);
}

TEST_F(EqualizerTest, CurveStaysInsideThePlotBetweenInRangeValues) {
    configure();
    for (int s : {1, 2}) {
        EqualizerSeriesStyle style = eq->seriesStyle(s);
        style.visible = false;
        eq->setSeriesStyle(s, style);
    }
    // Equal neighbours at the top make the spline overshoot above them.
    for (int p = 0; p < 9; ++p) eq->setValue(0, p, p == 3 || p == 4 ? 200 : -100);
    show();
    const QImage picture = eq->grab().toImage();
    const QRect plot = eq->plotRect();
    // The markers of the points at 200 stand out above the plot by design.
    const auto nearAMarker = [this](int x) {
        for (int p = 0; p < 9; ++p) {
            if (std::abs(x - rounded(eq->pointX(p))) <= 4) return true;
        }
        return false;
    };
    int curvePixels = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = plot.left(); x <= plot.right() + 1; ++x) {
            const QColor c = picture.pixelColor(x, y);
            const bool nearPoint = nearAMarker(x);
            if (!nearPoint && c.red() > 150 && c.green() < 60 && c.blue() < 60) {
                ++curvePixels;
                EXPECT_GE(y, plot.top() - 1) << x;  // the 2-pixel pen straddles the edge
            }
        }
    }
    EXPECT_GT(curvePixels, 50);
    picture.save(testing::artefactPath("equalizer-overshoot.png"));
}

TEST_F(EqualizerTest, NothingButTheFrameWithoutPointsOrSeries) {
    show();
    const QImage empty = eq->grab().toImage();
    configure();
    eq->setPointCount(0);
    EXPECT_EQ(eq->grab().toImage(), empty);
    eq->setPointCount(9);
    eq->setSeriesCount(0);
    EXPECT_EQ(eq->grab().toImage(), empty);
    eq->setSeriesCount(1);
    EXPECT_NE(eq->grab().toImage(), empty);
}

TEST_F(EqualizerTest, ASinglePointIsAMarkerWithoutACurve) {
    configure();
    eq->setSeriesCount(1);
    eq->setPointCount(1);
    eq->setValue(0, 0, 50);
    show();
    const QImage picture = eq->grab().toImage();
    const QPoint marker(rounded(eq->pointX(0)), rowOf(50));
    int lineColoured = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixelColor(x, y) != QColor(192, 0, 0)) continue;
            ++lineColoured;
            EXPECT_LE(std::abs(x - marker.x()), 3) << x << "," << y;
            EXPECT_LE(std::abs(y - marker.y()), 3) << x << "," << y;
        }
    }
    EXPECT_GT(lineColoured, 0);  // the marker's border
    // It can be dragged like any other point.
    QSignalSpy changes(eq, &EqualizerWidget::valueChanged);
    QTest::mousePress(eq, Qt::LeftButton, Qt::NoModifier, marker);
    move(QPoint(marker.x(), rowOf(100)));
    QTest::mouseRelease(eq, Qt::LeftButton, Qt::NoModifier, QPoint(marker.x(), rowOf(100)));
    EXPECT_DOUBLE_EQ(eq->value(0, 0), 100);
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(EqualizerTest, LockedWidgetIgnoresTheMouse) {
    configure();
    show();
    QSignalSpy changes(eq, &EqualizerWidget::valueChanged);
    eq->beginUpdate();
    QTest::mousePress(eq, Qt::LeftButton, Qt::NoModifier, pointPos(0, 0));
    EXPECT_FALSE(eq->isDragging());
    eq->endUpdate();
    EXPECT_EQ(changes.count(), 0);
}

}  // namespace
}  // namespace lumora

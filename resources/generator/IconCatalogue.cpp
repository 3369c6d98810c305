#include "IconCatalogue.h"

#include "IconArtwork.h"

namespace lumora {

namespace {

using namespace artwork;
using Draw = std::function<void(QPainter&, const QRectF&)>;

constexpr QSize kToolIcon(18, 18);
constexpr QSize kPageIcon(24, 24);
constexpr QSize kPanelPicture(23, 17);
constexpr QSize kIndicator(14, 14);
constexpr QSize kNavigatorButton(12, 12);
constexpr QSize kProgressFrame(16, 16);
constexpr int kProgressFrames = 16;

const char* const kStateNames[] = {"", "Hover", "Pressed", "Disabled"};

class CatalogueBuilder {
public:
    void add(const QString& name, QSize size, Draw draw,
             ImageBundle bundle = ImageBundle::userInterface) {
        specs_.push_back({name + ".png", size, bundle, std::move(draw)});
    }
    std::vector<IconSpec> take() { return std::move(specs_); }

private:
    std::vector<IconSpec> specs_;
};

void addToolbarIcons(CatalogueBuilder& b) {
    b.add("AutoComplete", kToolIcon,
          [](QPainter& p, const QRectF& r) { equalizerBars(p, r, true); });
    b.add("AutoFineTune", kToolIcon, [](QPainter& p, const QRectF& r) { knob(p, r, true); });
    b.add("AutoMatch", kToolIcon,
          [](QPainter& p, const QRectF& r) { matchSquares(p, r, palette::blue); });
    b.add("AutoMatch2", kToolIcon,
          [](QPainter& p, const QRectF& r) { matchSquares(p, r, palette::green); });
    b.add("Brightness", kToolIcon, [](QPainter& p, const QRectF& r) { sun(p, r, false); });
    b.add("BrightnessAdjusted", kToolIcon, [](QPainter& p, const QRectF& r) { sun(p, r, true); });
    b.add("CalibrationTarget", kPageIcon,
          [](QPainter& p, const QRectF& r) { calibrationTarget(p, r); });
    b.add("Info", kToolIcon, [](QPainter& p, const QRectF& r) { info(p, r, false); });
    b.add("InfoWhite", kToolIcon, [](QPainter& p, const QRectF& r) { info(p, r, true); });
    b.add("ManualFineTune", kToolIcon, [](QPainter& p, const QRectF& r) { knob(p, r, false); });
    b.add("OpenInputImage", kToolIcon, [](QPainter& p, const QRectF& r) { picture(p, r, 1); });
    b.add("SaveOutputImage", kToolIcon, [](QPainter& p, const QRectF& r) { picture(p, r, 2); });
    b.add("Preview", kToolIcon, [](QPainter& p, const QRectF& r) { eye(p, r); });
    b.add("Undo", kToolIcon, [](QPainter& p, const QRectF& r) { undoArrow(p, r); });
    b.add("TrashBlue", kToolIcon, [](QPainter& p, const QRectF& r) { trash(p, r, palette::blue); });
    b.add("TrashViolet", kToolIcon,
          [](QPainter& p, const QRectF& r) { trash(p, r, palette::violet); });
}

void addFileIcons(CatalogueBuilder& b) {
    struct Family {
        const char* prefix;
        QColor accent;
    };
    for (const Family& f : {Family{"Preset", palette::violet}, Family{"Profile", palette::blue}}) {
        const QColor accent = f.accent;
        const QString prefix = f.prefix;
        b.add(prefix + "Open", kToolIcon,
              [accent](QPainter& p, const QRectF& r) { folder(p, r, accent, false); });
        b.add(prefix + "OpenLong", QSize(28, 18),
              [accent](QPainter& p, const QRectF& r) { folder(p, r, accent, true); });
        b.add(prefix + "Save", kToolIcon,
              [accent](QPainter& p, const QRectF& r) { disk(p, r, accent); });
        const QRectF arrow(2, 3.5, 7, 4);
        b.add(prefix + "PopupButton", QSize(11, 11),
              [arrow](QPainter& p, const QRectF&) { triangle(p, arrow, 2, palette::ink); });
        b.add(prefix + "PopupButtonLight", QSize(11, 11), [arrow](QPainter& p, const QRectF&) {
            triangle(p, arrow, 2, QColor(233, 233, 233));
        });
    }
}

void addPagePictures(CatalogueBuilder& b) {
    b.add("InputPage", kPageIcon, [](QPainter& p, const QRectF& r) { picture(p, r, 1); });
    b.add("OutputPage", kPageIcon, [](QPainter& p, const QRectF& r) { picture(p, r, 2); });
    b.add("PreviewPage", kPageIcon, [](QPainter& p, const QRectF& r) { eye(p, r); });
}

void addChannelPictures(CatalogueBuilder& b) {
    struct Disc {
        const char* name;
        QColor left;
        QColor right;
    };
    const Disc discs[] = {
        {"ChannelRed", palette::red, palette::red.darker(130)},
        {"ChannelGreen", palette::green, palette::green.darker(130)},
        {"ChannelBlue", palette::blue, palette::blue.darker(130)},
        {"ChannelY", QColor(235, 235, 235), QColor(60, 60, 60)},
        {"ChannelCr", QColor(60, 200, 200), palette::red},
        {"ChannelCb", palette::yellow, palette::blue},
    };
    for (const Disc& d : discs) {
        const QColor left = d.left;
        const QColor right = d.right;
        b.add(d.name, kPanelPicture,
              [left, right](QPainter& p, const QRectF& r) { channelDisc(p, r, left, right); });
    }
    b.add("ChannelRGB", kPanelPicture, [](QPainter& p, const QRectF& r) { rgbDiscs(p, r); });
    const QSize small(16, 14);
    b.add("ChannelRGB_16x14", small, [](QPainter& p, const QRectF& r) { rgbDiscs(p, r); });
    b.add("ChannelYCrCb_16x14", small, [](QPainter& p, const QRectF& r) { lumaChromaDiscs(p, r); });
    b.add("ChannelYFreq_16x14", small,
          [](QPainter& p, const QRectF& r) { frequencyWave(p, r, QColor(90, 90, 90)); });
    b.add("ChannelCrFreq_16x14", small,
          [](QPainter& p, const QRectF& r) { frequencyWave(p, r, palette::red); });
    b.add("ChannelCbFreq_16x14", small,
          [](QPainter& p, const QRectF& r) { frequencyWave(p, r, palette::blue); });

    const struct {
        const char* name;
        int cell;
    } grains[] = {{"HFImage", 1}, {"MFImage", 2}, {"LFImage", 4}};
    for (const auto& g : grains) {
        const int cell = g.cell;
        b.add(g.name, kPanelPicture, [cell](QPainter& p, const QRectF& r) { grain(p, r, cell); });
    }
    const struct {
        const char* name;
        double period;
    } details[] = {{"HFSSImage", 3}, {"MFSSImage", 7}, {"LFSSImage", 16}};
    for (const auto& d : details) {
        const double period = d.period;
        b.add(d.name, kPanelPicture,
              [period](QPainter& p, const QRectF& r) { stripes(p, r, period); });
    }
}

void addViewerModes(CatalogueBuilder& b) {
    const struct {
        const char* name;
        int layout;
    } modes[] = {{"ModeNormal", 0}, {"Mode2x2", 1}, {"Mode1+3", 2}};
    for (const auto& m : modes) {
        const int layout = m.layout;
        const Draw draw = [layout](QPainter& p, const QRectF& r) { viewerLayout(p, r, layout); };
        b.add(m.name, QSize(20, 18), draw);
        b.add(QString(m.name) + "_16x15", QSize(16, 15), draw);
    }
}

void addIndicators(CatalogueBuilder& b) {
    for (bool checked : {true, false}) {
        const QString check = checked ? "Checked" : "Unchecked";
        for (int state = 0; state < 4; ++state) {
            b.add(
                "CheckBox" + check + kStateNames[state], kIndicator,
                [checked, state](QPainter& p, const QRectF& r) { checkBox(p, r, checked, state); });
            b.add("RadioButton" + check + kStateNames[state], kIndicator,
                  [checked, state](QPainter& p, const QRectF& r) {
                      radioButton(p, r, checked, state);
                  });
        }
    }
}

void addArrows(CatalogueBuilder& b) {
    const QColor light(200, 200, 200);
    const char* const directions[] = {"Up", "Right", "Down", "Left"};
    for (int d = 0; d < 4; ++d) {
        b.add(QString("ScrollDark") + directions[d], QSize(9, 9),
              [d, light](QPainter& p, const QRectF& r) {
                  triangle(p, r.adjusted(1.5, 1.5, -1.5, -1.5), d, light);
              });
    }
    for (int d : {0, 2}) {
        const QString name = QString("SpinDark") + directions[d];
        const QRectF arrow(0, 2, 6, 4);
        b.add(name, QSize(6, 8),
              [d, arrow, light](QPainter& p, const QRectF&) { triangle(p, arrow, d, light); });
        b.add(name + "Pressed", QSize(6, 8), [d, arrow](QPainter& p, const QRectF&) {
            triangle(p, arrow, d, QColor(255, 255, 255));
        });
    }
    b.add("PopupDropdownArrowWhite", QSize(8, 5),
          [](QPainter& p, const QRectF& r) { triangle(p, r, 2, QColor(255, 255, 255)); });
    b.add("CrossCursorWin", QSize(16, 16), [](QPainter& p, const QRectF& r) { crossCursor(p, r); });
}

void addNavigatorImages(CatalogueBuilder& b) {
    const QColor light(233, 233, 233);
    b.add("HideNavigatorL", kNavigatorButton, [light](QPainter& p, const QRectF& r) {
        navigatorBadge(p, r);
        chevron(p, r, 1, light);
    });
    b.add("HideTaskPanel", kNavigatorButton,
          [](QPainter& p, const QRectF& r) { chevron(p, r, 3, palette::ink); });
    b.add("ShowTaskPanel", kNavigatorButton,
          [](QPainter& p, const QRectF& r) { chevron(p, r, 1, palette::ink); });
    b.add("MoveNavigatorTL", kNavigatorButton,
          [](QPainter& p, const QRectF& r) { cornerArrow(p, r, true); });
    b.add("MoveNavigatorBL", kNavigatorButton,
          [](QPainter& p, const QRectF& r) { cornerArrow(p, r, false); });
    b.add("ShowNavigatorTopL", QSize(12, 6),
          [](QPainter& p, const QRectF& r) { navigatorTab(p, r, 0); });
    b.add("ShowNavigatorFillerL", QSize(12, 4),
          [](QPainter& p, const QRectF& r) { navigatorTab(p, r, 1); });
    b.add("ShowNavigatorL", QSize(12, 24),
          [](QPainter& p, const QRectF& r) { navigatorTab(p, r, 2); });
    b.add("ShowNavigatorBottomL", QSize(12, 6),
          [](QPainter& p, const QRectF& r) { navigatorTab(p, r, 3); });
}

// Frames 15 (nothing done) down to 00 (done), then the two ring images.
void addProgressFrames(CatalogueBuilder& b, const QString& base, const QColor& colour) {
    for (int frame = 0; frame < kProgressFrames; ++frame) {
        const double done = double(kProgressFrames - 1 - frame) / (kProgressFrames - 1);
        b.add(base + QString("%1").arg(frame, 2, 10, QChar('0')), kProgressFrame,
              [colour, done](QPainter& p, const QRectF& r) {
                  progressRing(p, r, colour, done, false, false);
              });
    }
    b.add(base + "_hole", kProgressFrame,
          [colour](QPainter& p, const QRectF& r) { progressRing(p, r, colour, 0, true, false); });
    b.add(base + "_hole_start", kProgressFrame,
          [colour](QPainter& p, const QRectF& r) { progressRing(p, r, colour, 0, true, true); });
}

void addFurtherImages(CatalogueBuilder& b) {
    const ImageBundle extra = ImageBundle::userInterfaceExtra;
    b.add(
        "AutoProfile", kToolIcon,
        [](QPainter& p, const QRectF& r) { levelCurve(p, r, palette::blue, true); }, extra);
    b.add(
        "AutoProfile2", kToolIcon,
        [](QPainter& p, const QRectF& r) { levelCurve(p, r, palette::green, true); }, extra);
    b.add(
        "ProfilePage", kPageIcon, [](QPainter& p, const QRectF& r) { pageGraph(p, r); }, extra);
}

void addWindowIcons(CatalogueBuilder& b) {
    for (int size : {16, 32, 48, 64, 128, 256}) {
        const QString side = QString("%1").arg(size, 3, 10, QChar('0'));
        b.add(
            side + "x" + side, QSize(size, size),
            [](QPainter& p, const QRectF& r) { productMark(p, r); }, ImageBundle::windowIcons);
    }
}

void addProductImages(CatalogueBuilder& b) {
    const ImageBundle product = ImageBundle::productImages;
    b.add(
        "Logo", QSize(360, 90), [](QPainter& p, const QRectF& r) { logoBanner(p, r); }, product);
    b.add(
        "LogoBottom1", QSize(360, 24), [](QPainter& p, const QRectF& r) { logoStrip(p, r, false); },
        product);
    b.add(
        "LogoBottom2", QSize(8, 24), [](QPainter& p, const QRectF& r) { logoStrip(p, r, true); },
        product);
}

}  // namespace

std::vector<IconSpec> iconCatalogue() {
    CatalogueBuilder b;
    addToolbarIcons(b);
    addFileIcons(b);
    addPagePictures(b);
    addChannelPictures(b);
    addViewerModes(b);
    addIndicators(b);
    addArrows(b);
    addNavigatorImages(b);
    addProgressFrames(b, "b", palette::blue);
    addProgressFrames(b, "y", palette::yellow);
    addFurtherImages(b);
    addWindowIcons(b);
    addProductImages(b);
    return b.take();
}

}  // namespace lumora

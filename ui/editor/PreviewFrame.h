#pragma once

#include <QFrame>
#include <memory>

namespace lumora {

class BresenhamDrawer;
class Image;

// Shows an engine image shrunk to fit (never enlarged) and centred inside
// the frame. The frame does not own the image; the caller keeps it alive
// while it is shown.
class PreviewFrame : public QFrame {
    Q_OBJECT
public:
    explicit PreviewFrame(QWidget* parent = nullptr);
    ~PreviewFrame() override;

    // The image already shown only repaints; none removes the picture.
    void setImage(const Image* image);
    const BresenhamDrawer* drawer() const { return drawer_.get(); }
    // Where the picture lies in the frame at the current size; empty when
    // nothing is drawn.
    QRect pictureRect() const;

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    double fitZoom() const;

    std::unique_ptr<BresenhamDrawer> drawer_;
};

}  // namespace lumora

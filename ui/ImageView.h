#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>
#include <memory>

class QMovie;

namespace linkvane::ui {

// A clickable view of one picture, still or animated. The picture is drawn at the view's
// top left corner, scaled down to fit with its aspect ratio kept, and never enlarged.
class ImageView : public QWidget {
    Q_OBJECT

public:
    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    void setPicture(const QPixmap& picture);
    // Takes the animation over; it stays as its owner left it (running or not).
    void setMovie(std::unique_ptr<QMovie> movie);
    QMovie* movie() const { return movie_.get(); }

    // Fills the picture's box before drawing it; none (the default) leaves it transparent.
    void setBackground(const QColor& colour);
    QColor background() const { return background_; }

    void startAnimation();
    void stopAnimation();
    bool animating() const;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPixmap picture_;
    QColor background_;
    std::unique_ptr<QMovie> movie_;
    bool pressed_ = false;
};

} // namespace linkvane::ui

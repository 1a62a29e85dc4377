#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <memory>

class QMovie;
class QPainter;

namespace linkvane::ui {

// A clickable view of one picture, still or animated. The picture is drawn at the view's
// top left corner, scaled down to fit with its aspect ratio kept, and never enlarged.
// It takes the focus with Tab, shows it with a ring, and Space or Enter works it as a
// click; screen readers see it as a button.
class ImageView : public QWidget {
    Q_OBJECT

public:
    explicit ImageView(QWidget* parent = nullptr);
    ~ImageView() override;

    void setPicture(const QPixmap& picture);
    // The animated picture: read from resource at speed per cent while the animation runs,
    // and not held at all while it does not.
    void setAnimation(const QString& resource, int speed);
    QMovie* movie() const { return movie_.get(); }

    // Fills the picture's box before drawing it; none (the default) leaves it transparent.
    void setBackground(const QColor& colour);
    QColor background() const { return background_; }
    // A one-pixel edge around the picture's box, so that a tile as light as the list behind
    // it still shows where it is; none (the default) draws no edge.
    void setOutline(const QColor& colour);
    QColor outline() const { return outline_; }

    // Whether the tunnel it stands for is open; screen readers hear it as a checked button.
    void setChecked(bool checked);
    bool isChecked() const { return checked_; }

    void startAnimation();
    void stopAnimation();
    bool animating() const;

    // What a mouse click, Space, Enter or a screen reader's press does.
    void click();

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void paintFocusRing(QPainter& painter) const;

    QPixmap picture_;
    QColor background_;
    QColor outline_;
    QString animationResource_;
    int animationSpeed_ = 100;
    std::unique_ptr<QMovie> movie_;
    bool pressed_ = false;
    bool checked_ = false;
};

} // namespace linkvane::ui

/*
 * Paints one picture, still or animated, and turns mouse, key and programmatic presses into the
 * one signal clicked(). An animation is only a resource name and a speed until startAnimation()
 * makes the movie. While that movie exists its frames take the place of the still picture, and
 * dropping it brings the still picture back. Setters that change the look only store a value and
 * ask for a repaint, so paintEvent() works from the fields alone.
 */
#include "ui/ImageView.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>

#include "ui/Accessibility.h"

namespace linkvane::ui {

namespace {
constexpr int kFocusRingWidth = 2;
const QColor kFocusRingDark(0x1a, 0x1a, 0x1a);
} // namespace

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{
    installAccessibility();
    // Tab only: a mouse click works the view but leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

ImageView::~ImageView() = default;

void ImageView::setPicture(const QPixmap& picture)
{
    picture_ = picture;
    update();
}

void ImageView::setAnimation(const QString& resource, int speed)
{
    // A running movie is dropped, not switched over: startAnimation() must be called again to play
    // the new resource.
    movie_.reset();
    animationResource_ = resource;
    animationSpeed_ = speed;
    update();
}

void ImageView::setChecked(bool checked)
{
    if (checked_ == checked)
        return;
    checked_ = checked;
    QAccessible::State changed;
    // Marks which state changed, not its new value, so it is true for unchecking too.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void ImageView::setBackground(const QColor& colour)
{
    background_ = colour;
    update();
}

void ImageView::setOutline(const QColor& colour)
{
    outline_ = colour;
    update();
}

void ImageView::startAnimation()
{
    // A second start leaves a running movie at its current frame instead of beginning again.
    if (animationResource_.isEmpty() || movie_)
        return;
    movie_ = std::make_unique<QMovie>(animationResource_, QByteArray("GIF"));
    movie_->setSpeed(animationSpeed_);
    connect(movie_.get(), &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
    movie_->start();
}

void ImageView::stopAnimation()
{
    // A stopped animation is hidden: its frames are not kept.
    if (movie_) {
        movie_.reset();
        update();
    }
}

bool ImageView::animating() const
{
    return movie_ && movie_->state() == QMovie::Running;
}

void ImageView::click()
{
    emit clicked();
}

void ImageView::paintEvent(QPaintEvent*)
{
    const QPixmap picture = movie_ ? movie_->currentPixmap() : picture_;
    QPainter painter(this);
    if (!picture.isNull()) {
        QSize size = picture.deviceIndependentSize().toSize();
        // A 200 x 100 picture in a 100 x 100 view is drawn at 100 x 50.
        if (size.width() > width() || size.height() > height())
            size.scale(this->size(), Qt::KeepAspectRatio);
        const QRect box(QPoint(0, 0), size);
        if (background_.isValid())
            painter.fillRect(box, background_);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(box, picture);
        if (outline_.isValid()) {
            painter.setPen(QPen(outline_, 1));
            painter.setBrush(Qt::NoBrush);
            // The pen is centred on its path, so half a pixel inward keeps the edge inside the
            // box: for a width of 40 the path runs from 0.5 to 39.5.
            painter.drawRect(QRectF(box).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    if (hasFocus())
        paintFocusRing(painter);
}

void ImageView::paintFocusRing(QPainter& painter) const
{
    // Two tones, dark outside and white inside, so that the ring stands out at least 3 : 1
    // against every tile colour and every background, light or dark.
    const auto frame = [&](const QColor& colour, int inset, int width) {
        QPen pen(colour, width);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        // The dark band has its middle at 1 and covers 0 to 2; the white one has its middle at 2.5
        // and covers 2 to 3, so they touch without overlapping.
        const qreal middle = inset + width / 2.0;
        painter.drawRect(QRectF(rect()).adjusted(middle, middle, -middle, -middle));
    };
    painter.setBrush(Qt::NoBrush);
    frame(kFocusRingDark, 0, kFocusRingWidth);
    frame(Qt::white, kFocusRingWidth, 1);
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
    // Pressing another button while the left is held clears this, and the left release then does
    // not click.
    pressed_ = event->button() == Qt::LeftButton;
}

void ImageView::mouseReleaseEvent(QMouseEvent* event)
{
    // A click is a press and a release of the left button over the view.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    if (click)
        emit clicked();
}

void ImageView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A key held down works the tile once, and only a tile that can be seen: one scrolled
    // out of view is never worked unseen.
    if (!event->isAutoRepeat() && !visibleRegion().isEmpty())
        emit clicked();
    // Accepted even when nothing was emitted, so that a repeated or unseen press does not go on to
    // the parent.
    event->accept();
}

void ImageView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    update();
}

void ImageView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

} // namespace linkvane::ui

#include "ui/ImageView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>

#include "ui/ImageViewAccessible.h"

namespace linkvane::ui {

namespace {
constexpr int kFocusRingWidth = 2;
}

ImageView::ImageView(QWidget* parent) : QWidget(parent)
{
    installImageViewAccessibility();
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
    movie_.reset();
    animationResource_ = resource;
    animationSpeed_ = speed;
    update();
}

void ImageView::setBackground(const QColor& colour)
{
    background_ = colour;
    update();
}

void ImageView::startAnimation()
{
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
        if (size.width() > width() || size.height() > height())
            size.scale(this->size(), Qt::KeepAspectRatio);
        const QRect box(QPoint(0, 0), size);
        if (background_.isValid())
            painter.fillRect(box, background_);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(box, picture);
    }
    if (hasFocus()) {
        QPen ring(palette().color(QPalette::Highlight), kFocusRingWidth);
        ring.setJoinStyle(Qt::MiterJoin);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        const int inset = kFocusRingWidth / 2;
        painter.drawRect(rect().adjusted(inset, inset, -inset, -inset));
    }
}

void ImageView::mousePressEvent(QMouseEvent* event)
{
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
    // A key held down works the tile once.
    if (!event->isAutoRepeat())
        emit clicked();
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

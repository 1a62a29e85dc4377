#include "ui/ImageView.h"

#include <QMouseEvent>
#include <QMovie>
#include <QPainter>

namespace linkvane::ui {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

ImageView::~ImageView() = default;

void ImageView::setPicture(const QPixmap& picture)
{
    picture_ = picture;
    update();
}

void ImageView::setMovie(std::unique_ptr<QMovie> movie)
{
    movie_ = std::move(movie);
    if (movie_)
        connect(movie_.get(), &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
    update();
}

void ImageView::setBackground(const QColor& colour)
{
    background_ = colour;
    update();
}

void ImageView::startAnimation()
{
    if (movie_ && movie_->state() != QMovie::Running)
        movie_->start();
}

void ImageView::stopAnimation()
{
    // Paused rather than stopped: a stopped animation stands still on its current frame.
    if (movie_ && movie_->state() == QMovie::Running)
        movie_->setPaused(true);
}

bool ImageView::animating() const
{
    return movie_ && movie_->state() == QMovie::Running;
}

void ImageView::paintEvent(QPaintEvent*)
{
    const QPixmap picture = movie_ ? movie_->currentPixmap() : picture_;
    if (picture.isNull())
        return;
    QSize size = picture.deviceIndependentSize().toSize();
    if (size.width() > width() || size.height() > height())
        size.scale(this->size(), Qt::KeepAspectRatio);
    const QRect box(QPoint(0, 0), size);
    QPainter painter(this);
    if (background_.isValid())
        painter.fillRect(box, background_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(box, picture);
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

} // namespace linkvane::ui

#include "ui/Pictures.h"

#include <QImage>
#include <QMovie>
#include <QPixmap>
#include <memory>

#include "ui/ImageView.h"

namespace linkvane::ui {

namespace {
constexpr int kAnimationSpeedPercent = 400;
}

QString pictureResource(const QString& resname)
{
    // The resource file lists every picture under its name in capitals.
    return QStringLiteral(":/pictures/") + resname.toUpper();
}

void LoadPNGIntoBitmap(const QString& resname, ImageView& im)
{
    QImage picture;
    if (!picture.load(pictureResource(resname), "PNG"))
        throw PictureError("no PNG picture " + resname.toStdString());
    im.setPicture(QPixmap::fromImage(picture));
}

void LoadGIFIntoBitmap(const QString& resname, ImageView& im)
{
    auto movie = std::make_unique<QMovie>(pictureResource(resname), QByteArray("GIF"));
    movie->setSpeed(kAnimationSpeedPercent);
    if (!movie->isValid() || !movie->jumpToFrame(0))
        throw PictureError("no GIF picture " + resname.toStdString());
    im.setMovie(std::move(movie));
    // Qt's GIF reader keeps no background colour of its own; the view fills it in.
    im.setBackground(Qt::white);
}

} // namespace linkvane::ui

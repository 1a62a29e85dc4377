#include "ui/Pictures.h"

#include <QHash>
#include <QImageReader>
#include <QSet>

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

QPixmap sharedPicture(const QString& resname)
{
    // Main thread only, as every picture is; a copy of a QPixmap shares its pixels.
    static QHash<QString, QPixmap> decoded;
    const QString resource = pictureResource(resname);
    if (const auto found = decoded.constFind(resource); found != decoded.constEnd())
        return *found;
    QImageReader reader(resource, "PNG");
    const QImage image = reader.read();
    if (image.isNull())
        throw PictureError("no PNG picture " + resname.toStdString());
    return *decoded.insert(resource, QPixmap::fromImage(image));
}

void LoadPNGIntoBitmap(const QString& resname, ImageView& im)
{
    im.setPicture(sharedPicture(resname));
}

void LoadGIFIntoBitmap(const QString& resname, ImageView& im)
{
    // Checked once per process: an animation that later starts finds a readable GIF.
    static QSet<QString> readable;
    const QString resource = pictureResource(resname);
    if (!readable.contains(resource)) {
        QImageReader reader(resource, "GIF");
        if (!reader.canRead() || reader.imageCount() < 1 || reader.read().isNull())
            throw PictureError("no GIF picture " + resname.toStdString());
        readable.insert(resource);
    }
    im.setAnimation(resource, kAnimationSpeedPercent);
    // Qt's GIF reader keeps no background colour of its own; the view fills it in.
    im.setBackground(Qt::white);
}

} // namespace linkvane::ui

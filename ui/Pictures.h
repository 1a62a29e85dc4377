#pragma once

#include <QPixmap>
#include <QString>
#include <stdexcept>

namespace linkvane::ui {

class ImageView;

// A picture the program carries could not be read.
class PictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The embedded resource of that name; names match without regard to case.
QString pictureResource(const QString& resname);

// The still picture resname, decoded once per process and shared by every view that
// shows it; throws PictureError when it cannot be read.
QPixmap sharedPicture(const QString& resname);

// Put the PNG picture resname into im; throws PictureError when it cannot be read.
void LoadPNGIntoBitmap(const QString& resname, ImageView& im);
// Put the animated GIF picture resname into im, on white, at four times its normal
// speed, with its animation stopped; throws PictureError when it cannot be read. The
// frames are decoded only while the animation runs.
void LoadGIFIntoBitmap(const QString& resname, ImageView& im);

} // namespace linkvane::ui

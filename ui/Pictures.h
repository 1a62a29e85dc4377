#pragma once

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

// Put the PNG picture resname into im; throws PictureError when it cannot be read.
void LoadPNGIntoBitmap(const QString& resname, ImageView& im);
// Put the animated GIF picture resname into im, on white, at four times its normal
// speed, with its animation stopped on the first frame; throws PictureError when it
// cannot be read.
void LoadGIFIntoBitmap(const QString& resname, ImageView& im);

} // namespace linkvane::ui

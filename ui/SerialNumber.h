#pragma once

#include <QString>

namespace linkvane::ui {

// The serial number as a device panel shows it: characters 1-5, "-", 6-10, "-", 11-15;
// a part beyond the end contributes what there is of it, later characters are dropped.
QString formatSerial(const QString& sn);

} // namespace linkvane::ui

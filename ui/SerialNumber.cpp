/*
 * Groups a serial number by fives; both dashes stay, so "1234567" gives "12345-67-".
 */
#include "ui/SerialNumber.h"

namespace linkvane::ui {

QString formatSerial(const QString& sn)
{
    return sn.mid(0, 5) + QLatin1Char('-') + sn.mid(5, 5) + QLatin1Char('-') + sn.mid(10, 5);
}

} // namespace linkvane::ui

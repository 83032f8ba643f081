/*
 * Reads the token from the settings on each call and trims it, so stray blanks never reach a
 * request.
 */
#include "AccessToken.h"

#include <QSettings>

namespace netcourier {

QString AccessToken()
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TIRVO"),
                       QStringLiteral("NetCourier"));
    return settings.value(QStringLiteral("NetCourier/AccessToken")).toString().trimmed();
}

} // namespace netcourier

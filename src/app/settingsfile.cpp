#include "app/settingsfile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

void keepSettingsOffSpecialFile()
{
    // Where QSettings keeps a user's settings on systems with these paths;
    // elsewhere (the registry, property lists) there is no such file.
    const QString file = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
        + QCoreApplication::organizationName() + QLatin1Char('/') + QCoreApplication::applicationName()
        + QStringLiteral(".conf");
    const QFileInfo info(file);
    // isFile() follows links: a link to a regular file is used.
    if (!info.exists() || info.isFile())
        return;
    // Lives until the program ends; what the run stores goes with it.
    static QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
}

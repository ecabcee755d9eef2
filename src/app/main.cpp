#include "app/mainwindow.h"
#include "app/settingsfile.h"
#include "kernels/parallelloop.h"
#include "platform/addressspace.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    shareAllocatorArenasUnderLimit();
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("stirgram"));
    QCoreApplication::setApplicationName(QStringLiteral("stirgram"));
    keepSettingsOffSpecialFile();
    // OpenCV's loops inside the analysis's on the same pool, which keeps
    // a thread for every core: the jobs learn in between their pairs.
    useOwnParallelThreads(parallelThreads());
    MainWindow window;
    // The application object has removed the options it recognises. All
    // in one call: the entries then join the selection at once.
    QStringList paths;
    for (int i = 1; i < argc; ++i)
        paths << QString::fromLocal8Bit(argv[i]);
    window.addVideos(paths);
    window.show();
    return application.exec();
}

#include "analysis/analysisjob.h"
#include "analysis/parallelloop.h"
#include "app/mainwindow.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("stirgram"));
    QCoreApplication::setApplicationName(QStringLiteral("stirgram"));
    // The analysis's loops, and OpenCV's inside them, on threads sized to
    // the jobs that run at once.
    useOwnParallelThreads(analysisThreadsFor(windowJobsAtOnce));
    MainWindow window;
    // The application object has removed the options it recognises.
    for (int i = 1; i < argc; ++i)
        window.addVideo(QString::fromLocal8Bit(argv[i]));
    window.show();
    return application.exec();
}

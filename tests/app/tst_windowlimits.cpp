#include "app/mainwindow.h"
#include "app/mainwindowform.h"
#include "app/stirgram.h"
#include "app/windowbudget.h"
#include "platform/addressspace.h"
#include "testsupport/fixtures.h"
#include "video/videoreader.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#include <unistd.h>
#endif

// The window under an address-space limit, in a child process of its own:
// this program again, which limits itself, starts the window as the program
// does, adds the videos and, once every job has ended, paints the window
// and prints each entry's text.

namespace {

const char* const childOption = "--window-under-limit";

#ifdef Q_OS_UNIX
qint64 mappedBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readLine().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
}
#endif

// argv: program, option, headroom in MiB beyond what is mapped now, videos.
int runChild(int argc, char** argv)
{
#ifdef Q_OS_UNIX
    // The limit first, as `ulimit -v` sets it before the program starts.
    const qint64 headroom = QByteArray(argv[2]).toLongLong() << 20;
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(mappedBytes() + headroom);
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    std::printf("limit %lld MiB\n", static_cast<long long>(limit.rlim_cur >> 20));
    // Then the program's own start.
    shareAllocatorArenasUnderLimit();
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("stirgram"));
    QCoreApplication::setApplicationName(QStringLiteral("stirgram"));
    QStandardPaths::setTestModeEnabled(true);
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);

    MainWindow window;
    QStringList paths;
    for (int i = 3; i < argc; ++i)
        paths << QString::fromLocal8Bit(argv[i]);
    window.addVideos(paths);
    window.show();
    QListWidget* list = window.windowForm()->mainList;
    // Ended, and the last refresh on the entry.
    const auto allEnded = [list] {
        for (int row = 0; row < list->count(); ++row) {
            const auto* job = static_cast<Stirgram*>(list->item(row));
            const QString text = job->text();
            if (!isFinalState(job->state.load()) || text.contains(QLatin1String("waiting..."))
                || text.contains(QLatin1String("processing...")))
                return false;
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    while (!allEnded() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QImage painted = window.grab().toImage();
    std::printf("painted %dx%d\n", painted.width(), painted.height());
    for (int row = 0; row < list->count(); ++row)
        std::printf("entry %s\n", qPrintable(list->item(row)->text()));
    std::fflush(stdout);
    return 0;
#else
    (void)argc;
    (void)argv;
    return 3;
#endif
}

const char* const poolChildOption = "--pool-under-limit";

// A pool's kept threads run a task once no thread can be started any more:
// prints "ran" or "stuck".
int runPoolChild()
{
#ifdef Q_OS_UNIX
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(mappedBytes() + (64ll << 20));
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return 3;
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    if (keepPoolThreads(pool, 2) != 2)
        return 4;
    // Every megabyte there is, and then every smaller piece: no stack for a
    // new thread is left.
    std::vector<void*> taken;
    for (size_t size = 1 << 20; size >= 4096; size /= 2) {
        while (void* block = std::malloc(size))
            taken.push_back(block);
    }
    std::atomic<bool> ran{false};
    QSemaphore done;
    // Taken from what was held, for the task's own small needs.
    for (int i = 0; i < 8 && !taken.empty(); ++i) {
        std::free(taken.back());
        taken.pop_back();
    }
    pool.start([&] {
        ran = true;
        done.release();
    });
    done.tryAcquire(1, 10000);
    std::printf("%s\n", ran ? "ran" : "stuck");
    std::fflush(stdout);
    // A stuck pool would wait for its task for ever on destruction.
    std::_Exit(0);
#else
    return 3;
#endif
}

} // namespace

class TestWindowLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void underLimit_data();
    void underLimit();
    void keptThreadsRunWithoutSpace();

private:
    QTemporaryDir dir;
    QString small;
    QString large;
};

void TestWindowLimits::initTestCase()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's shadow memory does not fit under an address-space limit");
#endif
#ifndef Q_OS_UNIX
    QSKIP("address-space limits are a Unix matter");
#endif
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
    small = fixtures::lumaVideo(QDir(dir.path()), "small.mkv", 20, 64, 48, [](int frame, int x, int) {
        return uint8_t(x / 8 == frame % 8 ? 220 : 40);
    }, QStringLiteral("gray"));
    // Its analysis takes about a gigabyte: more than any limit below leaves.
    large = fixtures::lumaVideo(QDir(dir.path()), "large.mkv", 3, 3840, 2160, [](int frame, int x, int y) {
        return uint8_t((x + y + frame) % 7 == 0 ? 200 : 30);
    }, QStringLiteral("gray"));
    QVERIFY(!small.isEmpty());
    QVERIFY(!large.isEmpty());
}

void TestWindowLimits::underLimit_data()
{
    // The address space beyond what the child has mapped when it limits
    // itself, before its window, and what its entries must end as: a
    // regular expression per entry.
    QTest::addColumn<int>("headroomMiB");
    QTest::addColumn<QStringList>("videos");
    QTest::addColumn<QStringList>("expected");

    const QString done = QStringLiteral("small\\.mkv \\(done\\)");
    const QString largeOutOfMemory = QStringLiteral("large\\.mkv \\(failed: out of memory\\)");
    // With little to spare, a job may not get what it needs: it fails, and
    // says why.
    const QString smallAnyEnd = QStringLiteral("small\\.mkv \\((done|failed: .+)\\)");
    QTest::newRow("scarce") << 64 << QStringList{small, small} << QStringList{smallAnyEnd, smallAnyEnd};
    QTest::newRow("a little") << 160 << QStringList{small, large, small} << QStringList{done, largeOutOfMemory, done};
    QTest::newRow("some") << 400 << QStringList{large, small} << QStringList{largeOutOfMemory, done};
}

void TestWindowLimits::underLimit()
{
    QFETCH(int, headroomMiB);
    QFETCH(QStringList, videos);
    QFETCH(QStringList, expected);

    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                QStringList{QString::fromLatin1(childOption), QString::number(headroomMiB)} + videos);
    QVERIFY(child.waitForStarted());
    QVERIFY2(child.waitForFinished(180000), "the window did not end");
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError()).right(2000);
    // No abort: a job that does not fit fails alone.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(QStringLiteral("exit %1, %2\n%3").arg(child.exitCode()).arg(output, errors)));
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Painted: the window's picture could be had.
    QVERIFY2(!lines.filter(QRegularExpression(QStringLiteral("^painted [1-9][0-9]*x[1-9][0-9]*$"))).isEmpty(),
             qPrintable(output));
    const QStringList entries = lines.filter(QRegularExpression(QStringLiteral("^entry ")));
    QCOMPARE(entries.size(), expected.size());
    for (int row = 0; row < entries.size(); ++row) {
        const QString text = entries.at(row).mid(6);
        const QRegularExpression wanted(QStringLiteral("^%1$").arg(expected.at(row)));
        QVERIFY2(wanted.match(text).hasMatch(), qPrintable(QStringLiteral("%1\n%2").arg(text, output)));
    }
}

void TestWindowLimits::keptThreadsRunWithoutSpace()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), QStringList{QString::fromLatin1(poolChildOption)});
    QVERIFY(child.waitForStarted());
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(child.readAllStandardOutput()).trimmed(), QStringLiteral("ran"));
}

int main(int argc, char** argv)
{
    if (argc >= 3 && QByteArray(argv[1]) == childOption)
        return runChild(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == poolChildOption)
        return runPoolChild();
    QApplication application(argc, argv);
    TestWindowLimits test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowlimits.moc"

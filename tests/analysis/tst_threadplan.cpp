/*
 * Checks how cores and memory are shared out: among the videos of a run, then again for a single
 * video when few are left, and last as the number of pictures read ahead for a picture size. The
 * plans are compared as one line of four numbers, so that a failing row shows the whole plan at
 * once, and the flag for the second reading is compared apart. A video's plan is built on the
 * run's plan, so planThreads() has to come first.
 */
#include "analysis/threadplan.h"

#include <QTest>

class TestThreadPlan : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the slot ending in _data first and then runs the slot of the same name once
    // for each row it made.
    void threadPlan_data();
    void threadPlan();
    void videoThreadPlan_data();
    void videoThreadPlan();
    void readAheadForPictureSize_data();
    void readAheadForPictureSize();
};

void TestThreadPlan::threadPlan_data()
{
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("decoderThreads");
    QTest::addColumn<int>("cores");
    QTest::addColumn<qint64>("leftMiB"); // -1: no limit
    QTest::addColumn<QString>("plan");   // jobs, decoder threads, parallel threads, read-ahead
    QTest::addColumn<bool>("alongside"); // the background learned from a second reading

    QTest::newRow("no limit: as asked, loops on a share of the cores") << 4 << 0 << 16 << qint64(-1) << QStringLiteral("4 4 4 4") << true;
    // One video alone decodes as libavcodec would choose: a thread per core and one more, up to 16.
    QTest::newRow("no limit, one job: a thread per core and one more") << 1 << 0 << 4 << qint64(-1) << QStringLiteral("1 5 4 4") << true;
    // 15 cores and one more make 16, the cap, so 32 cores give 16 as well. The loops have no such
    // cap and take all 32. A single core gets one thread, without the one more.
    QTest::newRow("no limit, one job on 15 cores: up to 16") << 1 << 0 << 15 << qint64(-1) << QStringLiteral("1 16 15 4") << true;
    QTest::newRow("no limit, one job on 32 cores: still 16") << 1 << 0 << 32 << qint64(-1) << QStringLiteral("1 16 32 4") << true;
    QTest::newRow("no limit, one job on one core: one thread") << 1 << 0 << 1 << qint64(-1) << QStringLiteral("1 1 1 4") << true;
    QTest::newRow("no limit, decoder threads asked for") << 1 << 12 << 16 << qint64(-1) << QStringLiteral("1 12 16 4") << true;
    // 16 cores for 32 jobs are less than one each. The decoder still gets 1 thread and the loops
    // get 2, their least in the rows without a memory limit and with more than one core.
    QTest::newRow("no limit, more jobs than cores") << 32 << 0 << 16 << qint64(-1) << QStringLiteral("32 1 2 4") << false;
    QTest::newRow("room for all") << 2 << 0 << 16 << qint64(8192) << QStringLiteral("2 8 8 4") << true;
    QTest::newRow("room for one job") << 4 << 0 << 16 << qint64(450) << QStringLiteral("1 1 8 4") << true;
    // With this little memory the jobs, the threads and the read-ahead all shrink, but none
    // reaches 0. Decoder threads that were asked for stay as asked, as the next row shows with 3.
    QTest::newRow("less than one job") << 2 << 0 << 16 << qint64(100) << QStringLiteral("1 1 1 2") << true;
    QTest::newRow("decoder threads asked for are kept") << 2 << 3 << 16 << qint64(100) << QStringLiteral("1 3 1 2") << true;
    // Videos at once without cores to spare for second readings: their
    // pairs learn in between. One video alone keeps its second reading.
    QTest::newRow("five cores, two jobs") << 2 << 0 << 5 << qint64(-1) << QStringLiteral("2 2 3 4") << true;
    QTest::newRow("four cores, two jobs") << 2 << 0 << 4 << qint64(-1) << QStringLiteral("2 2 2 4") << false;
    QTest::newRow("two cores, two jobs") << 2 << 0 << 2 << qint64(-1) << QStringLiteral("2 1 2 4") << false;
    QTest::newRow("two cores, one job") << 1 << 0 << 2 << qint64(-1) << QStringLiteral("1 3 2 4") << true;
    QTest::newRow("two cores, two jobs under a limit") << 2 << 0 << 2 << qint64(8192) << QStringLiteral("2 1 2 4") << true;
}

void TestThreadPlan::threadPlan()
{
    QFETCH(int, jobs);
    QFETCH(int, decoderThreads);
    QFETCH(int, cores);
    QFETCH(qint64, leftMiB);
    QFETCH(QString, plan);
    QFETCH(bool, alongside);
    // The limit goes in as bytes, so MiB are shifted by 20. The -1 for no limit is passed on as it
    // is and must not be shifted.
    const ThreadPlan threads = planThreads(jobs, decoderThreads, cores, leftMiB < 0 ? -1 : leftMiB << 20, 8 << 20);
    QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                 .arg(threads.jobs)
                 .arg(threads.decoderThreads)
                 .arg(threads.parallelThreads)
                 .arg(threads.readAheadPictures),
             plan);
    QCOMPARE(threads.secondReadingForSmallModels, alongside);
}

void TestThreadPlan::videoThreadPlan_data()
{
    QTest::addColumn<int>("jobs");      // the run's
    QTest::addColumn<int>("videosLeft");
    QTest::addColumn<int>("decoderThreads");
    QTest::addColumn<qint64>("leftMiB"); // -1: no limit
    QTest::addColumn<QString>("plan");   // jobs, decoder threads, parallel threads, read-ahead
    QTest::addColumn<bool>("alongside");

    // 11 cores throughout. Under a limit the loops keep the run's threads.
    QTest::newRow("a full run: one thread each, learning in between") << 6 << 300 << 0 << qint64(-1)
                                                                      << QStringLiteral("6 1 2 4") << false;
    QTest::newRow("as many left as run at once") << 6 << 6 << 0 << qint64(-1) << QStringLiteral("6 1 2 4") << false;
    // 11 cores for 3 videos: the decoder's share rounds down to 3, that of the loops up to 4. The
    // jobs stay at the run's 6.
    QTest::newRow("three left: a second reading") << 6 << 3 << 0 << qint64(-1) << QStringLiteral("6 3 4 4") << true;
    QTest::newRow("the last alone: as one video") << 6 << 1 << 0 << qint64(-1) << QStringLiteral("6 12 11 4") << true;
    QTest::newRow("decoder threads asked for are kept") << 6 << 1 << 2 << qint64(-1) << QStringLiteral("6 2 11 4")
                                                        << true;
    // The run's plan fits 3 jobs; the last video takes what one job may.
    QTest::newRow("under a limit, a full run") << 6 << 300 << 0 << qint64(1500) << QStringLiteral("3 1 4 4") << true;
    // Alone, the video decodes with 11 + 1 = 12 threads, while the loops keep the 4 that the run's
    // plan gave them for 3 jobs.
    QTest::newRow("under a limit, the last alone") << 6 << 1 << 0 << qint64(1500) << QStringLiteral("3 12 4 4")
                                                   << true;
}

void TestThreadPlan::videoThreadPlan()
{
    QFETCH(int, jobs);
    QFETCH(int, videosLeft);
    QFETCH(int, decoderThreads);
    QFETCH(qint64, leftMiB);
    QFETCH(QString, plan);
    QFETCH(bool, alongside);
    const int cores = 11;
    const qint64 left = leftMiB < 0 ? -1 : leftMiB << 20;
    const ThreadPlan run = planThreads(jobs, decoderThreads, cores, left, 8 << 20);
    const ThreadPlan video = planVideoThreads(run, videosLeft, decoderThreads, cores, left, 8 << 20);
    QCOMPARE(QStringLiteral("%1 %2 %3 %4")
                 .arg(video.jobs)
                 .arg(video.decoderThreads)
                 .arg(video.parallelThreads)
                 .arg(video.readAheadPictures),
             plan);
    QCOMPARE(video.secondReadingForSmallModels, alongside);
}

void TestThreadPlan::readAheadForPictureSize_data()
{
    QTest::addColumn<int>("planned");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("pictures");

    // As many as the planned 720p pictures' bytes, up to 16.
    QTest::newRow("1080p: as planned") << 4 << 1920 << 1080 << 4;
    QTest::newRow("720p: as planned") << 4 << 1280 << 720 << 4;
    // Four 720p pictures hold 4 * 1280 * 720 = 3686400 pixels. At 640x480 that is 12 pictures, at
    // 640x360 exactly 16. Pictures larger than 720p never bring the number below the planned one.
    QTest::newRow("480p") << 4 << 640 << 480 << 12;
    QTest::newRow("360p: up to 16") << 4 << 640 << 360 << 16;
    QTest::newRow("a thumbnail-sized clip: still 16") << 4 << 160 << 90 << 16;
    QTest::newRow("4K: as planned") << 4 << 3840 << 2160 << 4;
    QTest::newRow("no size yet: up to 16") << 4 << 0 << 0 << 16;
    // Fewer asked for stay as asked, one at least.
    QTest::newRow("memory scarce: as planned") << 2 << 640 << 360 << 2;
    QTest::newRow("none asked for: one") << 0 << 640 << 360 << 1;
}

void TestThreadPlan::readAheadForPictureSize()
{
    QFETCH(int, planned);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, pictures);
    QCOMPARE(readAheadPicturesFor(planned, width, height), pictures);
}

QTEST_APPLESS_MAIN(TestThreadPlan)
#include "tst_threadplan.moc"

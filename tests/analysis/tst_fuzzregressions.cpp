#include "testsupport/boundedrun.h"
#include "testsupport/runsettings.h"
#include "video/videoreader.h"

#include <QDir>
#include <QtTest>

// Replays every input in tests/fuzz-regressions (minimised findings of the
// fuzz target) through the job's run, as the window and as the batch tool run
// it: each ends Done or Failed, without a crash or a sanitizer report, within
// the bound.
class TestFuzzRegressions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endsDoneOrFailed_data();
    void endsDoneOrFailed();
};

namespace {
constexpr int runBoundMilliseconds = 60000;
}

void TestFuzzRegressions::initTestCase()
{
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

void TestFuzzRegressions::endsDoneOrFailed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("batch");
    const QDir folder(QStringLiteral(STIRGRAM_FUZZ_REGRESSIONS));
    const QFileInfoList inputs = folder.entryInfoList(QDir::Files, QDir::Name);
    int rows = 0;
    for (const QFileInfo& input : inputs) {
        if (input.fileName() == QLatin1String("README.md"))
            continue;
        QTest::newRow(qPrintable(input.fileName())) << input.absoluteFilePath() << false;
        QTest::newRow(qPrintable(input.fileName() + QStringLiteral(", batch settings")))
            << input.absoluteFilePath() << true;
        ++rows;
    }
    if (rows == 0)
        QTest::newRow("no finding committed") << QString() << false;
}

void TestFuzzRegressions::endsDoneOrFailed()
{
    QFETCH(QString, path);
    QFETCH(bool, batch);
    if (path.isEmpty())
        QSKIP("the fuzz target has found nothing yet");
    const BoundedRun run = runBounded(path, runBoundMilliseconds, batch ? batchRunSettings() : windowSettings());
    QVERIFY2(run.endedInTime, qPrintable(QString("still running after %1 ms").arg(run.milliseconds)));
    QVERIFY2(run.brokenRule.isEmpty(), qPrintable(run.brokenRule));
}

QTEST_APPLESS_MAIN(TestFuzzRegressions)
#include "tst_fuzzregressions.moc"

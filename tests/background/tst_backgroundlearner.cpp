#include "analysis/analysisjob.h"
#include "background/backgroundlearner.h"
#include "background/backgroundparameters.h"
#include "background/stripedmodel.h"
#include "testsupport/fixtures.h"
#include "testsupport/imagecompare.h"
#include "testsupport/runsettings.h"
#include "video/videoreader.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

using testvideo::VideoStream;

class TestBackgroundLearner : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void slabsLearnTheWholeBackground_data();
    void slabsLearnTheWholeBackground();
    void slabsReadTheHandedOverFile();
    void spareModelsHoldAtMostTheLargest();

private:
    QTemporaryDir dir;
};

void TestBackgroundLearner::initTestCase()
{
    QVERIFY(dir.isValid());
    VideoReader::setLibraryLog(VideoReader::LibraryLog::Quiet);
}

void TestBackgroundLearner::slabsLearnTheWholeBackground_data()
{
    QTest::addColumn<qint64>("budget");
    QTest::addColumn<int>("slabs");
    QTest::addColumn<int>("pairs");

    // 64 x 36 pixels: slabs of whole 8-row strips, the last one shorter.
    const qint64 model = 64 * 36 * BackgroundParameters::bytesPerPixel;
    QTest::newRow("whole picture") << model << 1 << 150;
    QTest::newRow("two slabs") << model / 2 << 2 << 150;
    // Four slabs of 9 rows would split strips: three of whole strips instead.
    QTest::newRow("as many slabs as allowed") << qint64(1) << BackgroundLearner::largestSlabCount << 150;
    QTest::newRow("slabs, the run ending within the learning pairs")
        << qint64(1) << BackgroundLearner::largestSlabCount << 40;
}

// Learned a slab of rows at a time, the background is the one of a model of
// the whole picture learned in between the pairs.
void TestBackgroundLearner::slabsLearnTheWholeBackground()
{
    QFETCH(qint64, budget);
    QFETCH(int, slabs);
    QFETCH(int, pairs);
    QCOMPARE(BackgroundLearner::slabsFor(36, 64, budget), slabs);

    VideoStream stream;
    stream.codec = QStringLiteral("mpeg4");
    stream.width = 64;
    stream.height = 36;
    stream.frames = pairs + 1;
    stream.draw = [](int frame, testvideo::Picture& picture) {
        picture.fillLuma([frame](int x, int y) { return uint8_t((x * 5 + y * 3 + frame * 13) % 230 + 10); });
    };
    const QString path = fixtures::written(dir.filePath(QStringLiteral("slabs-%1.avi").arg(pairs)), stream);
    QVERIFY(!path.isEmpty());

    AnalysisJob inBetween(path, resultsOnlySettings());
    inBetween.runAnalysis();
    QCOMPARE(inBetween.analysedPairs(), pairs);

    const auto learn = [&](const QString& file, std::shared_ptr<SpareModels> spare, cv::Mat& background) {
        BackgroundLearner learner(
            BackgroundLearner::Source{QFile::encodeName(file), nullptr, 64, 36, 1, {}, budget, std::move(spare)});
        for (int pair = 1; pair <= std::min(pairs, BackgroundParameters::learningPairs); ++pair)
            learner.pairsAnalysed(pair);
        return learner.finish(pairs, background);
    };
    cv::Mat background;
    QVERIFY(learn(path, nullptr, background));
    QString difference = firstDifference(background, inBetween.backgroundPicture());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // Again with the model that learned another video before: nothing of
    // that video stays in it.
    stream.draw = [](int frame, testvideo::Picture& picture) {
        picture.fillLuma([frame](int x, int y) { return uint8_t(frame % 7 < 3 ? 240 - x - y : (x * y + frame) % 256); });
    };
    const QString other = fixtures::written(dir.filePath(QStringLiteral("slabs-other-%1.avi").arg(pairs)), stream);
    QVERIFY(!other.isEmpty());
    const auto spare = std::make_shared<SpareModels>();
    cv::Mat otherBackground;
    QVERIFY(learn(other, spare, otherBackground));
    QVERIFY(!firstDifference(otherBackground, background).isEmpty());
    cv::Mat again;
    QVERIFY(learn(path, spare, again));
    difference = firstDifference(again, inBetween.backgroundPicture());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// Every slab's reading reads the file that the run handed over, also once a
// named pipe has been put at its path, and the run's reader has closed.
void TestBackgroundLearner::slabsReadTheHandedOverFile()
{
    VideoStream stream;
    stream.codec = QStringLiteral("mpeg4");
    stream.width = 64;
    stream.height = 36;
    stream.frames = 30;
    stream.draw = [](int frame, testvideo::Picture& picture) {
        picture.fillLuma([frame](int x, int y) { return uint8_t((x * 3 + y * 7 + frame * 11) % 220 + 20); });
    };
    const QString path = fixtures::written(dir.filePath(QStringLiteral("handed-over.avi")), stream);
    QVERIFY(!path.isEmpty());
    AnalysisJob inBetween(path, resultsOnlySettings());
    inBetween.runAnalysis();
    const int pairs = inBetween.analysedPairs();
    QCOMPARE(pairs, 29);

    const QByteArray native = QFile::encodeName(path);
    VideoReader run;
    QVERIFY(run.open(native.constData()));
    BackgroundLearner::Source source{native, run.openedFile(), 64, 36, 1, {}, qint64(1)};
    run.close();
    const QString staged = dir.filePath(QStringLiteral("handed-over.pipe"));
    QVERIFY(fixtures::makeFifo(staged));
    QCOMPARE(std::rename(QFile::encodeName(staged).constData(), native.constData()), 0);
    QVERIFY(!QFileInfo(path).isFile());

    BackgroundLearner learner(std::move(source));
    for (int pair = 1; pair <= pairs; ++pair)
        learner.pairsAnalysed(pair);
    cv::Mat background;
    QVERIFY(learner.finish(pairs, background));
    const QString difference = firstDifference(background, inBetween.backgroundPicture());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

// With a largest count, a model asked for while that many live waits for
// one to be given back or to end, however it ends, and a spare one of the
// wrong size makes way for a new one.
void TestBackgroundLearner::spareModelsHoldAtMostTheLargest()
{
    using namespace std::chrono_literals;
    SpareModels spare(1);
    std::unique_ptr<StripedBackgroundModel> first = spare.take(36, 64);
    QVERIFY(first);
    StripedBackgroundModel* const firstAddress = first.get();

    // Takes a model into the given one on a thread of its own.
    std::atomic<StripedBackgroundModel*> taken{nullptr};
    const auto takeAside = [&](std::unique_ptr<StripedBackgroundModel>& model) {
        taken = nullptr;
        return std::thread([&spare, &taken, into = &model] {
            *into = spare.take(36, 64);
            taken = into->get();
        });
    };
    std::unique_ptr<StripedBackgroundModel> second;
    std::thread waiting = takeAside(second);
    std::this_thread::sleep_for(50ms);
    QVERIFY(!taken.load());
    spare.give(std::move(first));
    waiting.join();
    QCOMPARE(taken.load(), firstAddress);
    QCOMPARE(spare.living(), 1);

    // Freed rather than given back (a learner that failed): the waiting
    // one makes its own.
    std::unique_ptr<StripedBackgroundModel> third;
    std::thread waitingAgain = takeAside(third);
    std::this_thread::sleep_for(50ms);
    QVERIFY(!taken.load());
    second.reset();
    waitingAgain.join();
    QVERIFY(taken.load());
    QCOMPARE(spare.living(), 1);

    // A spare model that learns other groups of pictures is freed for the
    // new one: 1,200,000 pixels learn fewer pictures at a time.
    QVERIFY(BackgroundParameters::groupPicturesFor(600, 2000) != BackgroundParameters::groupPicturesFor(36, 64));
    spare.give(std::move(third));
    std::unique_ptr<StripedBackgroundModel> large = spare.take(600, 2000);
    QCOMPARE(large->groupPictures(), BackgroundParameters::groupPicturesFor(600, 2000));
    QCOMPARE(spare.living(), 1);
    large.reset();
    QCOMPARE(spare.living(), 0);
}

QTEST_APPLESS_MAIN(TestBackgroundLearner)
#include "tst_backgroundlearner.moc"

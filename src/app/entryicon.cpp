#include "app/entryicon.h"

#include "app/compactmap.h"
#include "presentation/maprenderer.h"

#include <QCoreApplication>
#include <QIconEngine>
#include <QPixmap>
#include <QThreadPool>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <utility>

namespace {

// A thumbnail drawn on a pool thread, handed to the GUI thread under its
// lock: a thread checker sees that, unlike the pool's own hand-over.
class PreparedThumbnail
{
public:
    void draw(const CompactMap& map, QSize thumbnailSize)
    {
        {
            std::lock_guard<std::mutex> locker(mutex);
            stage = Stage::Drawing;
        }
        QImage drawn;
        try {
            drawn = mapThumbnail(map.image(), thumbnailSize);
        } catch (const std::bad_alloc&) {
            // Done all the same, so that nobody waits for it: the GUI
            // thread then draws it itself.
        }
        {
            std::lock_guard<std::mutex> locker(mutex);
            thumbnail = std::move(drawn);
            stage = Stage::Done;
        }
        done.notify_all();
    }

    // The thumbnail once drawn; waits while it is being drawn, which takes
    // less than drawing it anew. Null while it waits for its thread, which
    // the pool may not give it soon: the caller draws it itself then.
    QImage take()
    {
        std::unique_lock<std::mutex> locker(mutex);
        done.wait(locker, [this] { return stage != Stage::Drawing; });
        QImage taken;
        taken.swap(thumbnail);
        return taken;
    }

private:
    enum class Stage { Waiting, Drawing, Done };
    std::mutex mutex;
    std::condition_variable done;
    Stage stage = Stage::Waiting;
    QImage thumbnail;
};

// A thumbnail to draw on a pool thread, with all that the drawing needs:
// the map's shared bytes, and the place for the thumbnail, which outlives
// the entry if the entry goes first.
struct Preparation
{
    std::shared_ptr<PreparedThumbnail> prepared;
    CompactMap map;
    QSize thumbnailSize;
};

// Handed to the pool's threads under a lock of ours, which a thread checker
// sees: each task takes the oldest.
std::mutex preparationsMutex;
std::deque<Preparation> preparations;

void drawOldestPreparation()
{
    Preparation preparation;
    {
        std::lock_guard<std::mutex> locker(preparationsMutex);
        if (preparations.empty())
            return;
        preparation = std::move(preparations.front());
        preparations.pop_front();
    }
    preparation.prepared->draw(preparation.map, preparation.thumbnailSize);
}

struct KeptThumbnail
{
    const FinishedMapIcon::Finished* finished;
    QIcon icon;  // null until drawn
    bool drawn = false;
    // Until drawn: the thumbnail being prepared, if it is.
    std::shared_ptr<PreparedThumbnail> prepared;
};

// The finished entries painted or prepared last, newest first. GUI thread
// only. Never destroyed, so that an icon let go after the static objects
// are gone finds it still; emptied with the application, whose pixmaps must
// go before it does.
std::deque<KeptThumbnail>& keptThumbnails()
{
    static auto* kept = [] {
        qAddPostRoutine([] { keptThumbnails().clear(); });
        return new std::deque<KeptThumbnail>;
    }();
    return *kept;
}

} // namespace

// What a finished entry's icon and its copies draw from.
struct FinishedMapIcon::Finished
{
    Finished(const CompactMap& map, QSize thumbnailSize)
        : map(map)
        , thumbnailSize(thumbnailSize)
    {
    }
    ~Finished()
    {
        std::deque<KeptThumbnail>& kept = keptThumbnails();
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [this](const KeptThumbnail& thumbnail) { return thumbnail.finished == this; }),
                   kept.end());
    }
    Finished(const Finished&) = delete;
    Finished& operator=(const Finished&) = delete;

    // This entry's place among the kept ones, made the newest; a new place
    // when it has none, the oldest then let go.
    KeptThumbnail& keptNewest()
    {
        std::deque<KeptThumbnail>& kept = keptThumbnails();
        const auto found = std::find_if(kept.begin(), kept.end(),
                                        [this](const KeptThumbnail& thumbnail) { return thumbnail.finished == this; });
        if (found != kept.end()) {
            std::rotate(kept.begin(), found, found + 1);
            return kept.front();
        }
        kept.push_front({this, QIcon(), false, nullptr});
        if (kept.size() > size_t(finishedThumbnailsKept))
            kept.pop_back();
        return kept.front();
    }

    // The thumbnail's icon: kept, prepared or drawn now.
    QIcon icon()
    {
        KeptThumbnail& kept = keptNewest();
        if (!kept.drawn) {
            QImage thumbnail = kept.prepared ? kept.prepared->take() : QImage();
            kept.prepared.reset();
            if (thumbnail.isNull())
                thumbnail = mapThumbnail(map.image(), thumbnailSize);
            kept.icon = thumbnailIcon(thumbnail);
            kept.drawn = true;
        }
        return kept.icon;
    }

    bool isKept() const
    {
        const std::deque<KeptThumbnail>& kept = keptThumbnails();
        return std::any_of(kept.begin(), kept.end(),
                           [this](const KeptThumbnail& thumbnail) { return thumbnail.finished == this; });
    }

    void prepare()
    {
        if (isKept())
            return;
        auto prepared = std::make_shared<PreparedThumbnail>();
        keptNewest().prepared = prepared;
        {
            std::lock_guard<std::mutex> locker(preparationsMutex);
            preparations.push_back({prepared, map, thumbnailSize});
        }
        QThreadPool::globalInstance()->start(drawOldestPreparation);
    }

    const CompactMap map;
    const QSize thumbnailSize;
};

namespace {

class FinishedMapEngine : public QIconEngine
{
public:
    explicit FinishedMapEngine(std::shared_ptr<FinishedMapIcon::Finished> finished)
        : finished(std::move(finished))
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The rectangle is already aligned to the size that actualSize()
        // gave, which the thumbnail's icon gives too.
        finished->icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return finished->icon().pixmap(size, mode, state);
    }

    // As a thumbnail's icon answers, without drawing the thumbnail: the list
    // asks for entries that it lays out, not only for those it paints.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        QSize actual = finished->thumbnailSize;
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }

#if QT_VERSION_MAJOR >= 6
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
#else
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) const override
#endif
    {
        return {finished->thumbnailSize};
    }

    QString key() const override { return QStringLiteral("FinishedMapEngine"); }

    QIconEngine* clone() const override { return new FinishedMapEngine(finished); }

private:
    const std::shared_ptr<FinishedMapIcon::Finished> finished;
};

} // namespace

QIcon thumbnailIcon(const QImage& thumbnail)
{
    // Without format conversion the pixmap shares the thumbnail's pixels
    // instead of holding a converted copy.
    const QPixmap pixmap = QPixmap::fromImage(thumbnail, Qt::NoFormatConversion);
    QIcon icon;
    // A pixmap of its own for the selected mode keeps a selected entry's
    // colours untinted.
    icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    icon.addPixmap(pixmap, QIcon::Selected, QIcon::Off);
    return icon;
}

QIcon sharedBlackIcon(const QImage& black)
{
    static QIcon icon;
    static qint64 iconKey = 0;
    static bool releasedWithApplication = false;
    if (!releasedWithApplication) {
        qAddPostRoutine([] {
            icon = QIcon();
            iconKey = 0;
            releasedWithApplication = false;
        });
        releasedWithApplication = true;
    }
    if (iconKey != black.cacheKey()) {
        icon = thumbnailIcon(black);
        iconKey = black.cacheKey();
    }
    return icon;
}

FinishedMapIcon::FinishedMapIcon(const CompactMap& map, QSize thumbnailSize)
    : finished(std::make_shared<Finished>(map, thumbnailSize))
{
}

QIcon FinishedMapIcon::icon() const
{
    return finished ? QIcon(new FinishedMapEngine(finished)) : QIcon();
}

void FinishedMapIcon::prepare() const
{
    if (finished)
        finished->prepare();
}

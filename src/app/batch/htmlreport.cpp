#include "app/batch/htmlreport.h"

#include "app/batch/batchreport.h"

#include <QFile>
#include <QList>

#include <cmath>

namespace {

// Points of a card's timeline; a long video's seconds are folded into them.
constexpr int timelinePoints = 240;
// The timeline's shares travel as whole parts of this, to keep the page small.
constexpr double peakScale = 100000;

QList<QByteArray> segments(const QByteArray& path)
{
    QList<QByteArray> parts = path.split('/');
    while (parts.size() > 1 && parts.last().isEmpty())
        parts.removeLast();
    return parts;
}

QByteArray percentEncoded(const QByteArray& segment)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char c : segment) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
            || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 15];
        }
    }
    return encoded;
}

bool isDrive(const QByteArray& segment)
{
    return segment.size() == 2 && segment[1] == ':' && QChar::fromLatin1(segment[0]).isLetter();
}

QString jsonNumber(double value, int decimals)
{
    return std::isfinite(value) ? QString::number(value, 'f', decimals) : QStringLiteral("null");
}

QString jsonSecond(const std::optional<int>& second)
{
    return second ? QString::number(*second) : QStringLiteral("null");
}

// One video of the page's data. Names are decoded from the system's bytes
// for display, replacing what is no valid text; links keep every byte.
QString videoJson(const BatchItem& item, const QByteArray& pageFolder)
{
    const QByteArray path = videoPathBytes(item);
    const int slash = path.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : "");
    const bool hasMap = (item.result == BatchResult::Done || item.result == BatchResult::Skipped)
        && !item.mapPath.isEmpty();

    QStringList fields;
    auto add = [&](const char* key, const QString& value) {
        fields << QStringLiteral("\"%1\":%2").arg(QLatin1String(key), value);
    };
    add("name", jsonString(QString::fromUtf8(path.mid(slash + 1))));
    add("folder", jsonString(QString::fromUtf8(folder)));
    add("video", jsonString(fileLink(path, pageFolder)));
    add("map", hasMap ? jsonString(fileLink(QFile::encodeName(item.mapPath), pageFolder)) : QStringLiteral("null"));
    add("result", jsonString(batchResultName(item.result)));
    add("reason", item.reason.isEmpty() ? QStringLiteral("null") : jsonString(item.reason));
    add("width", item.width > 0 ? QString::number(item.width) : QStringLiteral("null"));
    add("height", item.height > 0 ? QString::number(item.height) : QStringLiteral("null"));
    add("share", item.motionShare >= 0 ? jsonNumber(item.motionShare, 6) : QStringLiteral("null"));
    if (item.timeline) {
        const Timeline& timeline = *item.timeline;
        double total = 0;
        int withMotion = 0;
        for (const TimelineSecond& second : timeline.seconds) {
            total += second.movingShare;
            withMotion += second.movingShare >= timelineMotionShare ? 1 : 0;
        }
        QStringList peaks;
        for (const double peak : timelinePeaks(timeline, timelinePoints))
            peaks << QString::number(std::lround(peak * peakScale));
        add("duration", jsonNumber(timeline.duration, 3));
        add("activity", timeline.seconds.isEmpty() ? QStringLiteral("0") : jsonNumber(total / timeline.seconds.size(), 8));
        add("motionSeconds", QString::number(withMotion));
        add("first", jsonSecond(firstMotion(timeline)));
        add("last", jsonSecond(lastMotion(timeline)));
        add("busiest", jsonSecond(busiestSecond(timeline)));
        add("peaks", QLatin1Char('[') + peaks.join(QLatin1Char(',')) + QLatin1Char(']'));
    }
    return QLatin1Char('{') + fields.join(QLatin1Char(',')) + QLatin1Char('}');
}

const char pageStart[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src file: data: 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<title>Stirgram report</title>
<style>
:root { color-scheme: light dark; --fg: #1d1f27; --muted: #5c6070; --card: #ffffff; --page: #eef0f4;
        --line: #d6d9e1; --bar: #e0901e; --motion: #e5483a; --accent: #2f6fd0; }
@media (prefers-color-scheme: dark) {
  :root { --fg: #e4e6ee; --muted: #9ba0b0; --card: #262933; --page: #1a1c23; --line: #3b3e4c; --accent: #7aa7ff; }
}
* { box-sizing: border-box; }
body { margin: 0; font: 14px/1.4 system-ui, sans-serif; color: var(--fg); background: var(--page); }
header { position: sticky; top: 0; z-index: 1; display: flex; flex-wrap: wrap; gap: 8px 16px; align-items: center;
         padding: 10px 16px; background: var(--card); border-bottom: 1px solid var(--line); }
h1 { font-size: 18px; margin: 0; }
header .summary { color: var(--muted); flex: 1; }
header label { color: var(--muted); }
input, select { font: inherit; padding: 3px 6px; }
#cards { display: grid; grid-template-columns: repeat(auto-fill, minmax(300px, 1fr)); gap: 12px; padding: 16px; }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 6px; overflow: hidden;
        content-visibility: auto; contain-intrinsic-size: 300px 360px; }
.card[hidden] { display: none; }
.card .map { display: block; background: #000; aspect-ratio: 16 / 9; }
.card .map img { display: block; width: 100%; height: 100%; object-fit: contain; }
.card .body { padding: 8px 10px 10px; }
.card h2 { font-size: 15px; margin: 0; overflow-wrap: anywhere; }
.card a { color: var(--accent); text-decoration: none; }
.card a:hover { text-decoration: underline; }
.card .folder { color: var(--muted); font-size: 12px; margin: 2px 0 6px; overflow-wrap: anywhere; }
.card dl { display: grid; grid-template-columns: auto 1fr; gap: 0 10px; margin: 0 0 6px; }
.card dt { color: var(--muted); }
.card dd { margin: 0; }
.timeline { display: block; width: 100%; height: 40px; background: var(--page); border-radius: 3px; }
.timeline .area { fill: var(--bar); }
.timeline .motion { fill: var(--motion); }
.open { display: inline-block; margin-top: 6px; }
section { padding: 0 16px 16px; }
table { border-collapse: collapse; width: 100%; background: var(--card); }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid var(--line); overflow-wrap: anywhere; }
.empty { color: var(--muted); padding: 16px; }
</style>
</head>
<body>
<header>
<h1>Motion maps</h1>
<span class="summary" id="summary"></span>
<label>Sort <select id="sort">
<option value="activity">most activity first</option>
<option value="name">by name</option>
<option value="duration">longest first</option>
</select></label>
<label>Filter <input id="filter" type="search" placeholder="name contains" autocomplete="off"></label>
</header>
<noscript><p class="empty">The list of videos needs JavaScript.</p></noscript>
<main id="cards"></main>
<section id="problems" hidden>
<h2>Videos without a new map</h2>
<table><thead><tr><th>Video</th><th>Result</th><th>Reason</th></tr></thead><tbody></tbody></table>
</section>
<script type="application/json" id="report-data">)html";

const char pageEnd[] = R"html(</script>
<script>
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var peakScale = 100000;     // the peaks are whole parts of this
  var motionShare = 0.001;    // a second with at least this share counts as one with motion
  var minFullScale = 0.02;    // as in the strips beside the maps
  var svgNs = 'http://www.w3.org/2000/svg';
  var cards = document.getElementById('cards');
  var collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

  function element(tag, className, text) {
    var made = document.createElement(tag);
    if (className) made.className = className;
    if (text !== undefined) made.textContent = text;
    return made;
  }
  function clock(seconds) {
    var whole = Math.round(seconds), h = Math.floor(whole / 3600), m = Math.floor(whole / 60) % 60, s = whole % 60;
    var pad = function (n) { return (n < 10 ? '0' : '') + n; };
    return h > 0 ? h + ':' + pad(m) + ':' + pad(s) : m + ':' + pad(s);
  }
  function percent(share) {
    return (share * 100).toFixed(share < 0.1 ? 2 : 1) + ' %';
  }
  function timelineSvg(video) {
    var peaks = video.peaks, count = peaks.length, largest = 0, i;
    for (i = 0; i < count; ++i) largest = Math.max(largest, peaks[i] / peakScale);
    var full = Math.max(minFullScale, largest), area = 'M0 100', marks = '';
    for (i = 0; i < count; ++i) {
      var share = peaks[i] / peakScale;
      area += 'V' + (100 - Math.min(1, share / full) * 90).toFixed(1) + 'H' + (i + 1);
      if (share >= motionShare) marks += 'M' + i + ' 94h1v6h-1z';
    }
    var svg = document.createElementNS(svgNs, 'svg');
    svg.setAttribute('class', 'timeline');
    svg.setAttribute('viewBox', '0 0 ' + Math.max(count, 1) + ' 100');
    svg.setAttribute('preserveAspectRatio', 'none');
    svg.setAttribute('role', 'img');
    var title = document.createElementNS(svgNs, 'title');
    title.textContent = video.first === null ? 'no motion'
      : 'motion from ' + clock(video.first) + ' to ' + clock(video.last + 1) + ', most at ' + clock(video.busiest);
    svg.appendChild(title);
    var path = document.createElementNS(svgNs, 'path');
    path.setAttribute('class', 'area');
    path.setAttribute('d', area + 'V100Z');
    svg.appendChild(path);
    if (marks) {
      var band = document.createElementNS(svgNs, 'path');
      band.setAttribute('class', 'motion');
      band.setAttribute('d', marks);
      svg.appendChild(band);
    }
    return svg;
  }
  function fact(list, name, value) {
    list.appendChild(element('dt', '', name));
    list.appendChild(element('dd', '', value));
  }
  function card(video) {
    var node = element('article', 'card');
    var mapLink = element('a', 'map');
    mapLink.href = video.video;
    var image = element('img');
    image.loading = 'lazy';
    image.decoding = 'async';
    image.alt = 'Map of ' + video.name;
    if (video.width && video.height) {
      image.width = video.width;
      image.height = video.height;
      mapLink.style.aspectRatio = video.width + ' / ' + video.height;
    }
    mapLink.appendChild(image);
    node.appendChild(mapLink);
    var body = element('div', 'body');
    var heading = element('h2', 'name');
    var nameLink = element('a', '', video.name);
    nameLink.href = video.video;
    heading.appendChild(nameLink);
    body.appendChild(heading);
    body.appendChild(element('p', 'folder', video.folder));
    var facts = element('dl');
    if (video.duration !== undefined) fact(facts, 'Duration', clock(video.duration));
    if (video.share !== null) fact(facts, 'Motion', percent(video.share) + ' of the picture');
    if (video.peaks) {
      fact(facts, 'When', video.first === null ? 'no motion'
        : clock(video.first) + ' \u2013 ' + clock(video.last + 1) + ' (' + video.motionSeconds + ' s)');
      if (video.busiest !== null) fact(facts, 'Most', 'at ' + clock(video.busiest));
    }
    body.appendChild(facts);
    if (video.peaks) body.appendChild(timelineSvg(video));
    var open = element('a', 'open', 'Open video');
    open.href = video.video;
    body.appendChild(open);
    node.appendChild(body);
    return node;
  }

  var entries = [], problems = [];
  data.videos.forEach(function (video, index) {
    if (video.result === 'done') {
      entries.push({ video: video, index: index, key: video.name.toLocaleLowerCase(), node: card(video) });
    } else {
      problems.push(video);
    }
  });

  function number(value) { return typeof value === 'number' ? value : -1; }
  var orders = {
    activity: function (a, b) {
      return number(b.video.activity) - number(a.video.activity) || number(b.video.share) - number(a.video.share)
        || collator.compare(a.video.name, b.video.name) || a.index - b.index;
    },
    name: function (a, b) { return collator.compare(a.video.name, b.video.name) || a.index - b.index; },
    duration: function (a, b) {
      return number(b.video.duration) - number(a.video.duration) || collator.compare(a.video.name, b.video.name)
        || a.index - b.index;
    }
  };
  var sortBox = document.getElementById('sort'), filterBox = document.getElementById('filter');
  var summary = document.getElementById('summary');

  // Sorting moves the existing cards once each, in one fragment.
  function sortCards() {
    entries.sort(orders[sortBox.value] || orders.activity);
    var fragment = document.createDocumentFragment();
    entries.forEach(function (entry) { fragment.appendChild(entry.node); });
    cards.appendChild(fragment);
  }
  function filterCards() {
    var wanted = filterBox.value.trim().toLocaleLowerCase(), shown = 0;
    entries.forEach(function (entry) {
      entry.node.hidden = wanted !== '' && entry.key.indexOf(wanted) < 0;
      if (!entry.node.hidden) ++shown;
    });
    var text = entries.length + ' mapped';
    if (shown !== entries.length) text = shown + ' of ' + text + ' shown';
    if (problems.length) text += ', ' + problems.length + ' without a new map';
    summary.textContent = text;
  }

  var rows = document.querySelector('#problems tbody');
  problems.forEach(function (video) {
    var row = element('tr');
    var cell = element('td');
    var link = element('a', 'name', video.name);
    link.href = video.video;
    cell.appendChild(link);
    cell.appendChild(element('div', 'folder', video.folder));
    row.appendChild(cell);
    row.appendChild(element('td', 'result', video.result));
    row.appendChild(element('td', 'reason', video.reason || ''));
    rows.appendChild(row);
  });
  document.getElementById('problems').hidden = problems.length === 0;
  if (!entries.length) cards.appendChild(element('p', 'empty', 'No video was mapped.'));

  sortBox.addEventListener('change', sortCards);
  filterBox.addEventListener('input', filterCards);
  sortCards();
  filterCards();
  // A map is fetched when its card comes near the view, so that a page of
  // thousands opens at once; the browser's own lazy loading does not hold
  // back everywhere, as for local files. The cards in view are found at
  // once after every change, the others as they are scrolled to.
  var margin = 800, watcher = null;
  function showMap(image) {
    if (!image.dataset.src || image.getAttribute('src')) return;
    image.src = image.dataset.src;
    if (watcher) watcher.unobserve(image);
  }
  function showNearMaps() {
    var bottom = window.innerHeight + margin;
    for (var i = 0; i < entries.length; ++i) {
      var node = entries[i].node;
      if (node.hidden) continue;
      var box = node.getBoundingClientRect();
      if (box.top > bottom) break;
      if (box.bottom >= -margin) showMap(node.querySelector('img'));
    }
  }
  entries.forEach(function (entry) {
    if (entry.video.map) entry.node.querySelector('img').dataset.src = entry.video.map;
  });
  if ('IntersectionObserver' in window) {
    watcher = new IntersectionObserver(function (seen) {
      seen.forEach(function (entry) { if (entry.isIntersecting) showMap(entry.target); });
    }, { rootMargin: margin + 'px 0px' });
    entries.forEach(function (entry) { if (entry.video.map) watcher.observe(entry.node.querySelector('img')); });
  } else {
    entries.forEach(function (entry) { showMap(entry.node.querySelector('img')); });
  }
  sortBox.addEventListener('change', showNearMaps);
  filterBox.addEventListener('input', showNearMaps);
  showNearMaps();
})();
</script>
</body>
</html>
)html";

} // namespace

QByteArray videoPathBytes(const BatchItem& item)
{
    return item.videoNativePath.isEmpty() ? QFile::encodeName(item.videoPath) : item.videoNativePath;
}

QString fileLink(const QByteArray& path, const QByteArray& pageFolder)
{
    const QList<QByteArray> from = segments(pageFolder);
    const QList<QByteArray> to = segments(path);
    int common = 0;
    while (common < from.size() && common < to.size() - 1 && from[common] == to[common])
        ++common;

    QList<QByteArray> parts;
    QByteArray link;
    if (common == 0) {
        // No shared root, as for another drive: the whole path.
        link = path.startsWith('/') ? "file://" : "file:///";
        for (int i = 0; i < to.size(); ++i)
            parts << (i == 0 && isDrive(to[i]) ? to[i] : percentEncoded(to[i]));
    } else {
        for (int i = common; i < from.size(); ++i)
            parts << "..";
        for (int i = common; i < to.size(); ++i)
            parts << percentEncoded(to[i]);
    }
    link += parts.join('/');
    return QString::fromLatin1(link);
}

QByteArray reportHtml(const QVector<BatchItem>& items, const QString& pageFolder)
{
    const QByteArray folder = QFile::encodeName(pageFolder);
    QString json = QStringLiteral("{\"videos\":[");
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0)
            json += QStringLiteral(",\n");
        json += videoJson(items[i], folder);
    }
    json += QStringLiteral("]}");
    // These characters only occur inside the strings of the data, where an
    // escape means the same to JSON and keeps the text from ending the
    // script or starting markup.
    json.replace(QLatin1Char('<'), QLatin1String("\\u003c"));
    json.replace(QLatin1Char('>'), QLatin1String("\\u003e"));
    json.replace(QLatin1Char('&'), QLatin1String("\\u0026"));
    json.replace(QChar(0x2028), QLatin1String("\\u2028"));
    json.replace(QChar(0x2029), QLatin1String("\\u2029"));
    return QByteArray(pageStart) + json.toUtf8() + QByteArray(pageEnd);
}

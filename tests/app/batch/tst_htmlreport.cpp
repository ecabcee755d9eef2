/*
 * Renders made-up batches of videos with reportHtml and checks the resulting page, partly by
 * reading its bytes and partly by opening it in headless Chromium. initTestCase does the slow part
 * once: it builds the items and their map files, runs one browser per page and keeps the answers
 * in BrowserRun members. The browser tests then just look up one named answer per data row, so
 * they depend on that setup and skip where Chromium is not installed. The remaining tests call the
 * report functions directly on small items and need no browser.
 */
#include "app/batch/batchreport.h"
#include "app/batch/htmlreport.h"
#include "app/batch/motionevents.h"
#include "app/batch/reporttext.h"
#include "testsupport/fixtures.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <cstdio>
#include <unistd.h>
#endif

namespace {

// A name that must come out as text: quotes, markup, an entity and a byte
// that is no UTF-8.
const QByteArray trickyName = "say \"hi\" <b class=\"injected\">&amp; \xff.mp4";

// Set up before the page's own script runs: errors of any kind end up in
// the list that the checks read.
const char errorTrap[] = R"js(<script>
window.testErrors = [];
window.addEventListener('error', function (e) {
  window.testErrors.push('error: ' + (e.message || (e.target && (e.target.src || e.target.href)) || e.type));
}, true);
window.addEventListener('unhandledrejection', function (e) { window.testErrors.push('rejection: ' + e.reason); });
document.addEventListener('securitypolicyviolation', function (e) { window.testErrors.push('policy: ' + e.violatedDirective); });
var consoleError = console.error;
console.error = function () { window.testErrors.push('console: ' + Array.prototype.join.call(arguments, ' ')); consoleError.apply(console, arguments); };
</script>
)js";

// Appended after the page: runs every check once the maps had time to
// load and writes the answers, percent-encoded, into the page.
const char checks[] = R"js(<script>
(function () {
  function cards() { return Array.prototype.slice.call(document.querySelectorAll('#cards .card')); }
  function shown() { return cards().filter(function (c) { return !c.hidden; }); }
  function names(list) { return list.map(function (c) { return c.querySelector('.name').textContent; }).join('|'); }
  function sortBy(order) { var box = document.getElementById('sort'); box.value = order; box.dispatchEvent(new Event('change')); }
  function filterBy(text) { var box = document.getElementById('filter'); box.value = text; box.dispatchEvent(new Event('input')); }
  function cardNamed(name) { return cards().filter(function (c) { return c.querySelector('.name').textContent === name; })[0]; }
  var expected = JSON.parse(decodeURIComponent(document.getElementById('test-expected').textContent));
  // The grids' cells: a camera's name, then 24 cells per day after its
  // day's label.
  function gridCells() { return Array.prototype.slice.call(document.querySelectorAll('.grid .cell')); }
  function cameraNames() {
    return Array.prototype.map.call(document.querySelectorAll('.camera h3'), function (h) { return h.textContent; });
  }
  function cellName(cell) {
    var grid = cell.parentNode, camera = grid.parentNode.querySelector('h3').textContent;
    var cells = Array.prototype.slice.call(grid.querySelectorAll('.cell')), at = cells.indexOf(cell);
    var day = grid.querySelectorAll('.day')[Math.floor(at / 24)].textContent;
    return camera + ' ' + day + ' ' + (at % 24) + ':' + cell.className.replace('cell ', '');
  }
  function findCell(camera, day, hour) {
    var box = Array.prototype.filter.call(document.querySelectorAll('.camera'), function (b) {
      return b.querySelector('h3').textContent === camera;
    })[0];
    return box.querySelectorAll('.cell')[day * 24 + hour];
  }
  var checks = {
    cards: function () { return cards().length; },
    activity: function () { sortBy('activity'); return names(cards()); },
    name: function () { sortBy('name'); return names(cards()); },
    duration: function () { sortBy('duration'); return names(cards()); },
    filter: function () { filterBy('BUS'); var result = names(shown()); filterBy(''); return result; },
    filterNothing: function () { filterBy('no such video'); var result = shown().length; filterBy(''); return result; },
    summary: function () { return document.getElementById('summary').textContent; },
    trickyShown: function () { return cardNamed(expected.tricky) ? 'shown' : 'missing'; },
    trickyFolder: function () { return cardNamed(expected.tricky).querySelector('.folder').textContent === expected.folder; },
    trickyLink: function () { return cardNamed(expected.tricky).querySelector('.name a').getAttribute('href'); },
    noMarkup: function () { return document.querySelectorAll('.injected').length; },
    maps: function () { sortBy('name'); return cards().map(function (c) { var i = c.querySelector('img'); return i.loading + ' ' + i.getAttribute('src'); }).join('|'); },
    firstMapLoaded: function () { sortBy('activity'); return cards()[0].querySelector('img').naturalWidth; },
    timelines: function () { sortBy('name'); return cards().map(function (c) { return c.querySelectorAll('svg.timeline path.motion').length; }).join('|'); },
    openLinks: function () { sortBy('name'); return cards().map(function (c) { return c.querySelector('a.open').getAttribute('href'); }).join('|'); },
    problems: function () {
      return Array.prototype.map.call(document.querySelectorAll('#problems tbody tr'), function (row) {
        return row.querySelector('.name').textContent + ': ' + row.querySelector('.result').textContent + ': '
          + row.querySelector('.reason').textContent;
      }).join('|');
    },
    mapsLoaded: function () { sortBy('name'); return cards().map(function (c) { return c.querySelector('img').naturalWidth; }).join('|'); },
    partialFact: function () {
      return cards().map(function (c) {
        var terms = Array.prototype.map.call(c.querySelectorAll('dt'), function (t) { return t.textContent; });
        var at = terms.indexOf('Partial');
        return at < 0 ? '-' : c.querySelectorAll('dd')[at].textContent;
      }).join('|');
    },
    quickMarks: function () {
      sortBy('name');
      return cards().map(function (c) {
        var badge = c.querySelector('.map .badge');
        var terms = Array.prototype.map.call(c.querySelectorAll('dt'), function (t) { return t.textContent; });
        var at = terms.indexOf('Quick');
        return (badge ? badge.textContent : '-') + ' ' + (at < 0 ? '-' : c.querySelectorAll('dd')[at].textContent);
      }).join('|');
    },
    injected: function () { return window.injectedRan ? 'ran' : 'blocked'; },
    // Whether a card links its video or says it is gone, and the last part
    // of its other maps.
    goneAndOtherMaps: function () {
      sortBy('name');
      return cards().map(function (c) {
        var terms = Array.prototype.map.call(c.querySelectorAll('dt'), function (t) { return t.textContent; });
        var at = terms.indexOf('Also');
        var link = c.querySelector('a.open') ? 'open' : c.querySelector('.gone') ? c.querySelector('.gone').textContent : '-';
        return link + ' ' + (at < 0 ? '-' : c.querySelectorAll('dd')[at].textContent.split('/').pop());
      }).join('|');
    },
    withoutStart: function () { var line = document.getElementById('without-start'); return line.hidden ? '' : line.textContent; },
    start: function () { sortBy('start'); return names(cards()); },
    calendarShown: function () { return !document.getElementById('calendar').hidden; },
    cameras: function () { return gridCells().length ? cameraNames().join('|') : ''; },
    recordedCells: function () {
      return gridCells().filter(function (c) { return !c.classList.contains('none'); }).map(cellName).join('|');
    },
    unrecordedCells: function () { return gridCells().filter(function (c) { return c.classList.contains('none'); }).length; },
    hover: function () {
      var cell = findCell('cam1', 0, 23);
      cell.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      return cell.title;
    },
    clickHour: function () {
      findCell('cam1', 1, 0).click();
      var first = names(shown()) + ' / ' + document.querySelector('#chosen span').textContent;
      findCell('cam2', 0, 0).click(); // its grid begins a day later
      var second = names(shown());
      findCell('cam1', 1, 5).click(); // not recorded: nothing changes
      var third = names(shown());
      document.getElementById('all-hours').click();
      return first + ' / ' + second + ' / ' + third + ' / ' + shown().length + ' / ' + document.getElementById('chosen').hidden;
    },
    // busy.mp4 ignored its left quarter and has a zone.
    zones: function () {
      sortBy('name');
      return cards().map(function (c) {
        return Array.prototype.map.call(c.querySelectorAll('.map .zone'), function (z) {
          return z.textContent + '@' + [z.style.left, z.style.top, z.style.width, z.style.height].join(' ');
        }).join(',');
      }).join('|');
    },
    zoneFigures: function () {
      return Array.prototype.map.call(cardNamed('busy.mp4').querySelectorAll('table.zones td'), function (d) {
        return d.textContent;
      }).join(',');
    },
    ignoredShade: function () {
      sortBy('name');
      return cards().map(function (c) {
        var shade = c.querySelector('img.ignored');
        return shade ? shade.naturalWidth + 'x' + shade.naturalHeight : '-';
      }).join('|');
    },
    areaFacts: function () {
      var card = cardNamed('busy.mp4');
      var terms = Array.prototype.map.call(card.querySelectorAll('dt'), function (t) { return t.textContent; });
      return ['Moved', 'Ignored', 'Light'].map(function (term) {
        return card.querySelectorAll('dd')[terms.indexOf(term)].textContent;
      }).join('|');
    },
    // Rows of days per grid, and the lines of days folded away.
    gridRows: function () {
      return Array.prototype.map.call(document.querySelectorAll('.grid'), function (g) {
        return g.querySelectorAll('.day').length;
      }).join('|');
    },
    folds: function () {
      return Array.prototype.map.call(document.querySelectorAll('.grid .fold'), function (f) { return f.textContent; }).join('|');
    },
    unshown: function () {
      sortBy('name');
      return names(cards().filter(function (c) { return c.querySelector('.unshown'); }));
    },
    starts: function () {
      sortBy('name');
      return cards().map(function (c) {
        var terms = Array.prototype.map.call(c.querySelectorAll('dt'), function (t) { return t.textContent; });
        var at = terms.indexOf('Start');
        return at < 0 ? '-' : c.querySelectorAll('dd')[at].textContent;
      }).join('|');
    },
    // What each camera's grid can show, and cam1's hours as its zone door
    // was busy, with the hover text of one; then the whole picture again.
    zoneViews: function () {
      var views = Array.prototype.map.call(document.querySelectorAll('.camera'), function (b) {
        var choice = b.querySelector('.view select');
        return b.querySelector('h3').textContent + ': ' + (choice ? Array.prototype.map.call(choice.options, function (o) {
          return o.textContent;
        }).join(',') : '-');
      }).join('|');
      var cam1 = document.querySelector('.camera .view select');
      cam1.value = '0';
      cam1.dispatchEvent(new Event('change'));
      var cells = gridCells().filter(function (c) { return !c.classList.contains('none'); }).map(cellName).join('|')
        + ' ' + location.hash.slice(1).split('&').filter(function (part) { return /^view=/.test(part); }).join('&');
      var cell = findCell('cam1', 1, 1);
      cell.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
      var hover = cell.title;
      cam1.value = '';
      cam1.dispatchEvent(new Event('change'));
      return views + ' / ' + cells + ' / ' + hover + ' / ' + gridCells().filter(function (c) {
        return !c.classList.contains('none');
      }).map(cellName).join('|');
    },
    failures: function () {
      return Array.prototype.map.call(document.querySelectorAll('#failures tbody tr'), function (row) {
        return row.querySelector('.name').textContent + ': ' + row.querySelector('.reason').textContent;
      }).join('|');
    },
    count: function () { return document.getElementById('count').textContent; },
    // The filters the page offers, as they show.
    choices: function () {
      return ['camera-choice', 'day-choice', 'zone-choice'].filter(function (id) {
        return getComputedStyle(document.getElementById(id)).display !== 'none';
      }).join(',');
    },
    // Each case of the filters from a reset page: the count, the cards by
    // name and the address's fragment.
    filterCases: function () {
      var answers = {};
      if (!expected.filterCases) return '';
      expected.filterCases.forEach(function (test) {
        document.getElementById('reset').click();
        Object.keys(test.set).forEach(function (id) {
          var control = document.getElementById(id);
          control.value = test.set[id];
          control.dispatchEvent(new Event(control.tagName === 'SELECT' ? 'change' : 'input'));
        });
        answers[test.name] = document.getElementById('count').textContent + ' / '
          + names(shown()).split('|').sort().join('|') + ' / ' + location.hash;
      });
      document.getElementById('reset').click();
      return JSON.stringify(answers);
    },
    listed: function () {
      document.getElementById('list-shown').click();
      var text = document.getElementById('paths').value;
      document.getElementById('list-shown').click();
      return text;
    },
    legend: function () { return document.getElementById('legend').textContent; },
    // Per card its events' times and links, and the clips' links.
    events: function () {
      sortBy('name');
      return cards().map(function (c) {
        return Array.prototype.map.call(c.querySelectorAll('ol.events li'), function (item) {
          var clip = item.querySelector('a.clip');
          return item.querySelector('.event').textContent + item.querySelector('.what').textContent + ' '
            + item.querySelector('.event').getAttribute('href')
            + (clip ? ' clip ' + clip.getAttribute('href') : '');
        }).join(',');
      }).join('|');
    },
    cardFacts: function () {
      sortBy('name');
      return cards().map(function (c) {
        var terms = Array.prototype.map.call(c.querySelectorAll('dt'), function (t) { return t.textContent; });
        return ['Moved', 'With motion', 'Events', 'Busiest'].map(function (term) {
          var at = terms.indexOf(term);
          return at < 0 ? '-' : c.querySelectorAll('dd')[at].textContent;
        }).join('; ');
      }).join('|');
    },
    errors: function () { return window.testErrors.join('|'); }
  };
  // Checks that wait for the browser, each calling back with its answer.
  var laterChecks = {
    // The controls as the page's fragment set them on load, and the cards.
    restored: function (done) {
      var values = ['filter', 'camera', 'from', 'to', 'motion', 'zone', 'sort'].map(function (id) {
        var control = document.getElementById(id);
        return control.tagName === 'SELECT' && control.selectedIndex >= 0 ? control.options[control.selectedIndex].textContent
          : control.value;
      });
      var hour = document.getElementById('chosen');
      var views = Array.prototype.map.call(document.querySelectorAll('.camera .view select'), function (choice) {
        return choice.options[choice.selectedIndex].textContent;
      });
      done(values.join(',') + ' / ' + (hour.hidden ? '-' : hour.firstChild.textContent) + ' / ' + views.join(',') + ' / '
        + document.getElementById('count').textContent + ' / ' + names(shown()) + ' / ' + location.hash);
    },
    // A click on an event of a video the browser plays seeks the card's own
    // player to the event's start; one it cannot play keeps its link.
    played: function (done) {
      var card = cardNamed('clip.webm');
      if (!card) { done('no card'); return; }
      var link = card.querySelectorAll('a.event')[1];
      var clicked = link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      var player = card.querySelector('video.player');
      if (!player) { done('no player, followed: ' + clicked); return; }
      // The seek may still be under way when it is answered: its target is
      // the player's time from its start.
      var answered = false;
      function answer() {
        if (answered) return;
        answered = true;
        done(player.readyState < 1 ? 'no video, state ' + player.readyState
          : 'at ' + player.currentTime + ' of ' + Math.round(player.duration) + ', followed: ' + clicked);
      }
      player.addEventListener('seeking', answer);
      player.addEventListener('seeked', answer);
      player.addEventListener('error', function () { answered = true; done('error ' + (player.error && player.error.code)); });
      // The browser's clock is virtual and runs ahead while the video is
      // read on other threads: each wait also spends some real time.
      var polls = 0;
      (function wait() {
        if (answered) return;
        if (++polls > 400) { answer(); return; }
        for (var spin = Date.now(), i = 0; i < 3e6; ++i) spin ^= i;
        setTimeout(wait, 50);
      })();
    },
    notPlayed: function (done) {
      var card = cardNamed('clip.avi');
      if (!card) { done('no card'); return; }
      var link = card.querySelectorAll('a.event')[1];
      // Kept from leaving the page once the page's own handler has run.
      card.addEventListener('click', function (event) { event.preventDefault(); });
      var clicked = link.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      done((card.querySelector('video') ? 'player' : 'no player') + ', ' + link.getAttribute('href'));
      void clicked;
    }
  };
  // Maps are fetched as their cards come into view, which takes frames of
  // a busy machine's time: wait for the first, but not for ever.
  function mapsShown() {
    var images = Array.prototype.slice.call(document.querySelectorAll('#cards .card img'));
    return images.length > 0 && images.every(function (image) { return image.complete && image.naturalWidth > 0; });
  }
  function whenReady(run, waited) {
    if (mapsShown() || waited >= 20000) run(); else setTimeout(function () { whenReady(run, waited + 50); }, 50);
  }
  window.addEventListener('load', function () {
    whenReady(function () {
      var answers = {}, waiting = Object.keys(laterChecks).filter(function (name) {
        return (expected.laterChecks || []).indexOf(name) >= 0;
      });
      function finish() {
        Object.keys(checks).forEach(function (name) {
          try { answers[name] = String(checks[name]()); } catch (e) { answers[name] = 'threw ' + e; }
        });
        var out = document.createElement('pre');
        out.id = 'test-results';
        out.textContent = encodeURIComponent(JSON.stringify(answers));
        document.body.appendChild(out);
      }
      function next() {
        if (!waiting.length) { finish(); return; }
        var name = waiting.shift();
        try {
          laterChecks[name](function (answer) { answers[name] = String(answer); next(); });
        } catch (e) { answers[name] = 'threw ' + e; next(); }
      }
      next();
    }, 0);
  });
})();
</script>
)js";

// Makes an item from one motion share per second, so a test states a video's whole history as a
// short list. The summary and the events are computed from that list by the same functions, not
// typed in, so they agree with each other. With no shares, an item gets figures only if it is
// Done; a skipped one without shares ends up as a row among the problems instead of a card.
BatchItem video(const QByteArray& path, const QString& map, BatchResult result, const QVector<double>& shares,
                const QString& reason = QString())
{
    BatchItem item;
    item.videoPath = FilePath(path);
    item.mapPath = FilePath::fromText(map);
    item.result = result;
    item.reason = reason;
    // Done, or skipped with the figures of its map's record.
    if (result == BatchResult::Done || !shares.isEmpty()) {
        // The size equals the 8 by 6 maps that initTestCase saves. Zone rectangles are turned into
        // percentages of it: a zone at x 2 and y 3 is expected at left 25% (2 of 8) and top 50% (3
        // of 6).
        item.figures.width = 8;
        item.figures.height = 6;
        item.figures.pairs = 100;
        // The same share for every item, whatever its seconds say. It appears as "10.0 %" on
        // cards, even on the one for windy.avi, none of whose seconds has motion.
        item.figures.motionShare = 0.1;
        Timeline timeline;
        // One entry per second makes the length of the list the video's duration, which is what
        // the order by duration is tested with: 30, 20, 10 and 5 seconds in the main page.
        timeline.duration = shares.size();
        for (int second = 0; second < shares.size(); ++second)
            timeline.seconds << TimelineSecond{second, shares[second], 0};
        // The summary and the events must come from the finished timeline, so both are derived
        // after the loop has filled in the seconds.
        item.figures.activity = summariseTimeline(timeline);
        item.figures.events = motionEvents(timeline, EventRules());
    }
    return item;
}

// Searches the PATH and gives an empty string where no such program is found. initTestCase then
// leaves the runs empty, and the browser tests test for the same empty string to skip themselves.
QString chromium()
{
    return QStandardPaths::findExecutable(QStringLiteral("chromium"));
}

// The page's policy, widened by the hashes of the test's own scripts, which
// it would refuse like any other.
QByteArray allowScripts(QByteArray page, const QList<QByteArray>& scripts)
{
    // A page without a script policy is returned as it came, since there is no list of sources to
    // add to.
    const int policy = page.indexOf("script-src ");
    if (policy < 0)
        return page;
    QByteArray sources;
    for (const QByteArray& script : scripts) {
        // 8 is the length of the opening tag. A policy hash covers the exact bytes between the
        // tags, including the line break right after the opening one, so nothing may be trimmed
        // here.
        const int start = script.indexOf("<script>") + 8;
        const QByteArray body = script.mid(start, script.lastIndexOf("</script>") - start);
        // The form the policy expects: the algorithm, a dash and the Base64 digest in single
        // quotes. The blank in front separates one source from the next.
        sources += " 'sha256-" + QCryptographicHash::hash(body, QCryptographicHash::Sha256).toBase64() + '\'';
    }
    // 11 is the length of "script-src " with its blank, so the new hashes land in front of the
    // sources already there. mid(1) drops the first separator and the blank added at the end keeps
    // the page's own first source apart.
    page.insert(policy + 11, sources.mid(1) + ' ');
    return page;
}

// What the checks answered in a headless browser, and its log; an empty
// problem when it ran.
struct BrowserRun
{
    // Keyed by the check's name in the script, with the answer as text whatever its type was: a
    // count arrives as "4", a truth value as "true". A check that threw has "threw" and the error
    // as its answer, so it fails its own row and leaves the others intact.
    QHash<QString, QString> answers;
    // The browser's whole standard error, from which consoleMessages picks the lines of the page's
    // console.
    QString log;
    // A run that was not made looks like a good one here, as both have an empty problem. The tests
    // therefore look for the browser first and then ask whether the answer exists before they
    // compare it.
    QString problem;
};

// The page as written, with the error trap before its scripts, the given
// markup at the start of the body (as if a name had smuggled it in) and the
// checks after them, read by headless Chromium.
BrowserRun runInBrowser(QByteArray page, const QString& pagePath, const QString& profile, const QJsonObject& expected,
                        const QByteArray& injected = QByteArray(), const QString& fragment = QString())
{
    // Takes the page by value, so the scripts added below stay in this copy and the caller can run
    // the same bytes again, as the calendar page is. Failures are returned in the problem instead
    // of being asserted, because a QVERIFY here could not end the calling test.
    BrowserRun run;
    // Right behind the opening head tag, 6 characters long, so that the listeners exist before the
    // page's own scripts run and before its images can fail.
    page.insert(page.indexOf("<head>") + 6, errorTrap);
    page.insert(page.indexOf("<body>") + 6, QByteArray("\n") + injected);
    // Percent-encoding leaves no angle bracket, ampersand or quote in the text, so names with
    // markup pass through the HTML unharmed; the checks decode it before parsing the JSON.
    const QByteArray expectedText = QUrl::toPercentEncoding(QJsonDocument(expected).toJson(QJsonDocument::Compact));
    // The element with the expected values has to stand before the checks, which read it as soon
    // as their script is parsed. The last closing body tag is taken, so both go behind the page's
    // own content.
    page.insert(page.lastIndexOf("</body>"),
                QByteArray("<pre id=\"test-expected\" hidden>") + expectedText + "</pre>\n" + checks);
    // Hashes the very constants inserted above. An edit to either script needs no change here, but
    // inserting a further script without listing it would have it refused.
    page = allowScripts(page, {errorTrap, checks});
    QFile file(pagePath);
    // A short write counts as a failure too; otherwise a full disk would show up later as a page
    // without results.
    if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size()) {
        run.problem = QStringLiteral("cannot write ") + pagePath;
        return run;
    }
    // Closing flushes what QFile still buffers, so the browser finds the whole page on disk.
    file.close();

    // Two switches carry the results: --dump-dom prints the document after the scripts ran, and
    // --enable-logging=stderr sends console messages to standard error. The virtual time budget of
    // 30000 ms must stay above the 20000 ms for which the checks wait for the maps, or a missing
    // map would end the run with no answers at all. The fragment is appended as given, with its
    // own number sign and escapes.
    QStringList arguments{QStringLiteral("--headless"),
                          QStringLiteral("--disable-gpu"),
                          QStringLiteral("--no-first-run"),
                          QStringLiteral("--disable-background-networking"),
                          QStringLiteral("--disable-component-update"),
                          QStringLiteral("--disable-sync"),
                          QStringLiteral("--user-data-dir=") + profile,
                          QStringLiteral("--enable-logging=stderr"),
                          QStringLiteral("--v=0"),
                          QStringLiteral("--virtual-time-budget=30000"),
                          QStringLiteral("--dump-dom"),
                          QUrl::fromLocalFile(pagePath).toString() + fragment};
#ifdef Q_OS_UNIX
    // Its sandbox refuses to run as root.
    if (getuid() == 0)
        arguments.prepend(QStringLiteral("--no-sandbox"));
#endif
    // Started without a shell, so blanks in the temporary folder's path need no quoting.
    QProcess browser;
    browser.start(chromium(), arguments);
    // Two minutes of real time, unlike the virtual budget given to the page. A browser that could
    // not be started ends up here as well, since the wait fails for it too.
    if (!browser.waitForFinished(120000)) {
        browser.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while its
        // program still runs.
        browser.waitForFinished();
        run.problem = QStringLiteral("chromium did not finish");
        return run;
    }
    const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
    run.log = QString::fromUtf8(browser.readAllStandardError());
    // The answers are percent-encoded, so they contain no "<" and the match runs exactly to the
    // closing tag. The source of the checks is in the dumped document as well, but it builds this
    // element by script and does not contain the tag as text.
    const QRegularExpressionMatch results =
        QRegularExpression(QStringLiteral("<pre id=\"test-results\">([^<]*)</pre>")).match(dom);
    if (!results.hasMatch()) {
        // The exit code and the last 2000 characters of the log go into the message, as the page
        // itself can say nothing when its checks did not finish.
        run.problem = QStringLiteral("no results in the page (exit %1): %2").arg(browser.exitCode()).arg(run.log.right(2000));
        return run;
    }
    // Percent-encoded text is plain ASCII, so Latin-1 loses nothing, and decoding it gives back
    // the UTF-8 bytes of the JSON.
    const QJsonObject parsed =
        QJsonDocument::fromJson(QByteArray::fromPercentEncoding(results.captured(1).toLatin1())).object();
    // The script turned its answers into strings, so toString suffices. The answer of filterCases
    // is itself JSON text and is parsed a second time in filters().
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        run.answers.insert(it.key(), it.value().toString());
    return run;
}

// The lines of a browser's log that the page's console got: every message
// there, failed loads and refusals of the policy included.
QStringList consoleMessages(const QString& log)
{
    // Works line by line: of a message that spans several lines, just those with one of the two
    // marks are kept. An empty list is what the tests ask for.
    QStringList messages;
    for (const QString& line : log.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String(":CONSOLE")) || line.contains(QLatin1String("Uncaught")))
            messages << line;
    return messages;
}

// Filters of the page of two cameras over two days (the calendar page):
// the controls set from a reset page, and the count, the cards by name and
// the fragment they give.
struct FilterCase
{
    // Serves both as the row's tag and as the key of the answer in the page's JSON, so two cases
    // with one name would overwrite each other's answer.
    const char* name;
    // The pairs travel to the page in a QJsonObject, which keeps its keys sorted. The controls are
    // therefore set in the order of their ids, not in the order written here, and a case must not
    // count on the latter.
    QVector<QPair<const char*, const char*>> set; // control's id, value
    // Three parts joined by " / ": the count line, the shown names sorted alphabetically so that
    // the cards' order does not matter, and the address's fragment.
    const char* answer;
};
// One list for both sides: initTestCase sends the names and settings to the page, filters_data
// takes the names and answers. A day case shows how ranges work: 235955.mp4 starts at 23:59:55 and
// lasts 10 s, so it belongs to 1 May and, with its last 5 s, to 2 May. nostart.mp4 has no day and
// drops out of those cases. A camera is chosen by the number of its option, yet written into the
// fragment by name, so "1" gives camera=cam1.
const QVector<FilterCase>& filterCases()
{
    static const QVector<FilterCase> cases{
        {"a camera", {{"camera", "1"}}, "2 of 4 videos / 010000.mp4|235955.mp4 / #camera=cam1"},
        {"the videos outside camera folders", {{"camera", "0"}}, "1 of 4 videos / nostart.mp4 / #camera="},
        {"a folder's name", {{"filter", "2024-05-02"}}, "2 of 4 videos / 003000.mp4|010000.mp4 / #text=2024-05-02"},
        {"a camera's folder, any case", {{"filter", "CAM1/"}}, "2 of 4 videos / 010000.mp4|235955.mp4 / #text=CAM1%2F"},
        {"a day, with the video that runs into the next",
         {{"from", "2024-05-01"}, {"to", "2024-05-01"}},
         "1 of 4 videos / 235955.mp4 / #from=2024-05-01&to=2024-05-01"},
        {"the next day", {{"from", "2024-05-02"}, {"to", "2024-05-02"}},
         "3 of 4 videos / 003000.mp4|010000.mp4|235955.mp4 / #from=2024-05-02&to=2024-05-02"},
        {"from a day on", {{"from", "2024-05-02"}}, "3 of 4 videos / 003000.mp4|010000.mp4|235955.mp4 / #from=2024-05-02"},
        {"up to a day", {{"to", "2024-05-01"}}, "1 of 4 videos / 235955.mp4 / #to=2024-05-01"},
        {"days given the wrong way round", {{"from", "2024-05-02"}, {"to", "2024-05-01"}},
         "3 of 4 videos / 003000.mp4|010000.mp4|235955.mp4 / #from=2024-05-02&to=2024-05-01"},
        {"with motion only", {{"motion", "with"}}, "3 of 4 videos / 003000.mp4|235955.mp4|nostart.mp4 / #motion=with"},
        {"without motion", {{"motion", "without"}}, "1 of 4 videos / 010000.mp4 / #motion=without"},
        {"a zone", {{"zone", "door"}}, "2 of 4 videos / 003000.mp4|010000.mp4 / #zone=door"},
        {"motion in a zone", {{"zone", "door"}, {"motion", "with"}}, "1 of 4 videos / 003000.mp4 / #motion=with&zone=door"},
        {"no motion in a zone", {{"zone", "door"}, {"motion", "without"}},
         "1 of 4 videos / 010000.mp4 / #motion=without&zone=door"},
        {"camera, folder, day and motion together",
         {{"filter", "cam1/"}, {"camera", "1"}, {"from", "2024-05-02"}, {"to", "2024-05-02"}, {"motion", "with"}, {"sort", "name"}},
         "1 of 4 videos / 235955.mp4 / #text=cam1%2F&camera=cam1&from=2024-05-02&to=2024-05-02&motion=with&sort=name"},
        {"nothing left", {{"camera", "2"}, {"motion", "without"}}, "0 of 4 videos /  / #camera=cam2&motion=without"},
    };
    return cases;
}

// A page opened at this fragment, as a bookmark would open it: the same
// filters as above, and an hour of a grid.
const char bookmark[] =
    "#text=cam1%2F&camera=cam1&from=2024-05-02&to=2024-05-02&motion=with&hour=cam1%2F2024-05-02T00&view=cam2%2Fdoor&sort=name";

} // namespace
// Lets QFETCH and addColumn carry a BatchResult in pageAndCsvAgreeOnMaps. The macro has to stand
// at global scope, hence behind the end of the unnamed namespace.
Q_DECLARE_METATYPE(BatchResult)

class TestHtmlReport : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds its functions by name: this one runs before the tests, cleanupTestCase after
    // them, and a slot ending in _data supplies the rows of the slot it is named after. A failed
    // check in here keeps the tests from running.
    void initTestCase();
    void cleanupTestCase();
    void fileLink_data();
    void fileLink();
    void dataCannotEndTheScript();
    void inBrowser_data();
    void inBrowser();
    void noConsoleMessages();
    void calendarPage_data();
    void calendarPage();
    void oddPage_data();
    void oddPage();
    void hostilePage_data();
    void hostilePage();
    void filters_data();
    void filters();
    void bookmarkedView();
    void listOfShownVideos();
    void playerPage_data();
    void playerPage();
    void policyAllowsOnlyThePagesOwnCode();
    void pageAndCsvAgreeOnMaps_data();
    void pageAndCsvAgreeOnMaps();
    void pathBelowTheRoot_data();
    void pathBelowTheRoot();

private:
    // Removed with its content when the test object is destroyed. The four sets of report files
    // have folders of their own inside it, while the browser runs share one profile folder and so
    // must follow one another.
    QTemporaryDir temporary;
    BrowserRun main; // the page of most checks
    BrowserRun odd;  // names that are no valid text, a partial video, injected markup
    BrowserRun calendar; // recordings with their starts, from two cameras
    BrowserRun hostile;  // starts that are no times, a clock reset to 1970, a value the page cannot show
    BrowserRun bookmarked; // the calendar page opened at a fragment
    BrowserRun player;   // videos with events, one of them a file the browser plays
    // Ends in a slash, so a recording's relative path can be appended directly. Set in
    // initTestCase and read by listOfShownVideos.
    QString calendarVideos; // where the calendar page's videos are
};

// Makes the inputs of the browser tests and runs the browser six times: the main, calendar,
// bookmarked, player, hostile and odd pages. Report and map folders lie side by side, which is why
// the expected links begin with "../". Apart from clip.webm the videos are not created, as the
// page merely links to them.
void TestHtmlReport::initTestCase()
{
    QVERIFY(temporary.isValid());
    // A plain return, not a failure or a skip, so the tests that need no browser still run.
    if (chromium().isEmpty())
        return;
    QDir base(temporary.path());
    QVERIFY(base.mkpath("maps") && base.mkpath("report"));
    // 8 pixels wide on purpose: firstMapLoaded and mapsLoaded read the image's natural width,
    // which is 8 when the file was found and decoded and 0 when it was not.
    QImage map(8, 6, QImage::Format_RGB32);
    map.fill(Qt::red);
    // old.png and long.png are left out. Their videos get no card, so no image asks for those
    // files and the wait for the maps is not held up.
    for (const char* name : {"busy.png", "quiet.png", "tricky.png", "kept.png"})
        QVERIFY(map.save(base.filePath(QStringLiteral("maps/") + name)));

    // encodeName gives the folder in the bytes of the file system, to which names can be added
    // that are no valid text. The slash at the end is dropped again where the expected folder is
    // made.
    const QByteArray videos = QFile::encodeName(base.filePath("videos")) + '/';
    // The four lists set the orders to test. Seconds with motion are ten in busy, two in tricky
    // and one each in kept and quiet, giving busy, tricky, kept, quiet by activity. Lengths are
    // 30, 20, 10 and 5 s, giving quiet, tricky, busy, kept by duration. The single 0.002 in quiet
    // is small but still expected to be marked on its timeline.
    QVector<double> quiet(30, 0.0);
    quiet[20] = 0.002;
    QVector<double> busy(10, 0.2);
    QVector<double> tricky(20, 0.0);
    tricky[2] = tricky[7] = 0.3;
    QVector<double> kept(5, 0.0);
    kept[1] = 0.05;
    BatchItem busyItem = video(videos + "busy.mp4", base.filePath("maps/busy.png"), BatchResult::Done, busy);
    // Refers into busyItem, so these settings have to be made before the item is copied into the
    // list below. The other items keep their default area, hence the empty places and dashes
    // expected for their cards.
    AreaFigures& area = busyItem.figures.area;
    area.mask = QStringLiteral("/masks/cam1.png");
    // Comes out as "25.0 % of the picture" beside the mask's path, and the three light changes as
    // "3 changes left out".
    area.ignoredShare = 0.25;
    area.lightChanges = 3;
    // 4 by 3, unlike the 8 by 6 map, so that the expected "4x3" can come from this picture alone.
    // It keeps the map's proportions.
    QImage shade(4, 3, QImage::Format_ARGB32);
    shade.fill(Qt::transparent);
    QByteArray shadePng;
    // Encodes the PNG in memory. The bytes must be written before the array is assigned to the
    // figures, since that assignment takes its value at that moment.
    QBuffer buffer(&shadePng);
    QVERIFY(buffer.open(QIODevice::WriteOnly) && shade.save(&buffer, "PNG"));
    area.ignoredPicture = shadePng;
    ZoneFigures door;
    door.name = QStringLiteral("door");
    // In the 8 by 6 picture this is left 2/8, top 3/6, width 4/8 and height 3/6, expected on the
    // page as "25% 50% 50% 50%".
    door.rect = cv::Rect(2, 3, 4, 3);
    door.motionShare = 0.5;
    // Seconds are counted from 0 and the last one is included, so 1 and 4 are shown as 0:01 to
    // 0:05, the end of second 4.
    door.firstMotion = 1;
    door.lastMotion = 4;
    door.busiestSecond = 2;
    // Differs from what the table is to show: the expected figure is 0, as no event of this video
    // names the zone. motionSeconds is left unset and expected as a dash.
    door.bursts = 9;
    area.zones = {door};
    // Deliberately in none of the tested orders, so that sorting has work to do. Three are done
    // and kept.mp4 is skipped with figures, which makes the four cards; notes.txt is the failure;
    // old.mp4 and long.mp4 are the two without a new map, listed in the order given here.
    const QVector<BatchItem> items{
        video(videos + "quiet.mp4", base.filePath("maps/quiet.png"), BatchResult::Done, quiet),
        video(videos + trickyName, base.filePath("maps/tricky.png"), BatchResult::Done, tricky),
        video(videos + "notes.txt", QString(), BatchResult::Failed, {}, "not a video that can be decoded"),
        busyItem,
        video(videos + "old.mp4", base.filePath("maps/old.png"), BatchResult::Skipped, {}, "the map exists"),
        video(videos + "kept.mp4", base.filePath("maps/kept.png"), BatchResult::Skipped, kept, "the map exists"),
        video(videos + "long.mp4", base.filePath("maps/long.png"), BatchResult::Canceled, {}, "stopped"),
    };

    // The tricky name is sent in its displayed form, because its raw bytes are no valid text and
    // could not travel in JSON. The folder loses its closing slash, as the card shows it without
    // one.
    const QJsonObject expected{{"tricky", FilePath(trickyName).display()},
                               {"folder", QString::fromUtf8(videos.left(videos.size() - 1))}};
    // The folder handed to reportHtml has to be the one the page is written to: its links are
    // relative to it, and a page saved elsewhere would find no maps.
    main = runInBrowser(reportHtml(items, QFile::encodeName(base.filePath("report"))), base.filePath("report/index.html"),
                        base.filePath("profile"), expected);

    // Names that are no valid text, which differ only in those bytes, with
    // maps named so; a partial video; and markup that would run script
    // where the policy let it.
    QVERIFY(base.mkpath("odd/maps") && base.mkpath("odd/report"));
    // Kept as bytes, because a QString cannot carry the two invalid names below to the file system
    // unchanged.
    const QByteArray oddMaps = QFile::encodeName(base.filePath("odd/maps")) + '/';
    QVERIFY(map.save(base.filePath("odd/maps/cut.png")));
#ifdef Q_OS_UNIX
    // Saved under a name that is valid text, then renamed to the bytes.
    for (const QByteArray& name : {QByteArray("bad\xff\xfe.png"), QByteArray("bad\xfe\xff.png")}) {
        // Saved anew for both names, since the rename takes the file away.
        QVERIFY(map.save(base.filePath("odd/maps/made.png")));
        QCOMPARE(::rename(QFile::encodeName(base.filePath("odd/maps/made.png")).constData(), (oddMaps + name).constData()), 0);
    }
#endif
    // The two names hold the same two bytes in swapped order. Decoded as text with replacement
    // characters they would look alike, so a page that did that could not tell the cards apart.
    // Their map paths are set from bytes further down, as video() takes the map as text.
    BatchItem ff = video(videos + "bad\xff\xfe.mp4", QString(), BatchResult::Done, busy);
    BatchItem fe = video(videos + "bad\xfe\xff.mp4", QString(), BatchResult::Done, quiet);
    BatchItem cut = video(videos + "cut.mp4", base.filePath("odd/maps/cut.png"), BatchResult::Done, tricky);
    ff.mapPath = FilePath(oddMaps + "bad\xff\xfe.png");
    fe.mapPath = FilePath(oddMaps + "bad\xfe\xff.png");
    // The partial result still counts as mapped: its card is expected with this reason, and the
    // list of problems stays empty.
    cut.result = BatchResult::Partial;
    cut.reason = QStringLiteral("read error at byte 1234");
    // The three marks are spread over different cards: the quick map on one, the missing video on
    // the second and the other map on the third. The expected answers thus also show that a mark
    // does not spill over to a neighbouring card. cut.jpg is not created, as the page just names
    // it.
    ff.figures.quick = 2;
    fe.videoGone = true;
    cut.otherMaps = {FilePath(QFile::encodeName(base.filePath("odd/maps/cut.jpg")))};
    // Recordings with their starts, from two cameras, one across midnight.
    QVERIFY(base.mkpath("calendar/maps") && base.mkpath("calendar/report"));
    // A local of the same name hides the member from here on, which is why the copy further down
    // is written with this->.
    const QByteArray calendarVideos = QFile::encodeName(base.filePath("calendar/videos")) + '/';
    QVector<BatchItem> timed;
    // Motion in seconds 2 and 7 has two uses. For the recording that starts at 23:59:55 they fall
    // at 23:59:57 and 00:00:02, one on either side of midnight, so each hour has 1 of its 5
    // seconds, 20 %. For the player page they make two separate events, starting at 0:02 and 0:07.
    QVector<double> twoSeconds(10, 0.0);
    twoSeconds[2] = twoSeconds[7] = 0.3;
    const QVector<double> still(10, 0.0);
    // Ten busy seconds without a gap form a single event, which the zone set on it below relies
    // on.
    const QVector<double> allBusy(10, 0.2);
    // The positions matter: timed[0] and timed[2] are addressed by number below to give the still
    // cam1 video and the cam2 one their zones. The order is not that of the starts, so the order
    // by start time is a real test.
    const struct
    {
        const char* path;
        const char* start;
        const QVector<double>* shares;
    } recordings[] = {{"cam1/2024-05-02/010000.mp4", "2024-05-02T01:00:00", &still},
                      {"cam1/2024-05-01/235955.mp4", "2024-05-01T23:59:55", &twoSeconds},
                      {"cam2/2024-05-02/003000.mp4", "2024-05-02T00:30:00", &allBusy},
                      {"nostart.mp4", "", &twoSeconds}};
    for (const auto& recording : recordings) {
        // The slashes become underscores because the maps lie in one flat folder, so
        // cam1/2024-05-02/010000.mp4 has the map cam1_2024-05-02_010000.mp4.png.
        const QString mapName = QString::fromLatin1(recording.path).replace(QLatin1Char('/'), QLatin1Char('_'));
        const QString mapPath = base.filePath(QStringLiteral("calendar/maps/") + mapName + QStringLiteral(".png"));
        QVERIFY(map.save(mapPath));
        BatchItem item = video(calendarVideos + recording.path, mapPath, BatchResult::Done, *recording.shares);
        // Tells the page which camera a video belongs to: cam1 for cam1/2024-05-02/010000.mp4.
        // nostart.mp4 has no folder and lands among the videos outside camera folders.
        item.relativePath = FilePath(recording.path);
        // Local time without a zone. The empty text means that no start is known; such a video is
        // left out of the grids and counted in a line of its own.
        item.figures.start = QLatin1String(recording.start);
        timed << item;
    }
    this->calendarVideos = QString::fromUtf8(calendarVideos);
    // A zone door on two cameras: it moved in cam2's only event, not at all
    // in cam1's still hour.
    ZoneFigures calendarDoor;
    calendarDoor.name = QStringLiteral("door");
    calendarDoor.rect = cv::Rect(0, 0, 4, 3);
    // Zero is set here and not left out: the zone was watched and nothing moved. Its hour is then
    // expected as quiet with "0.00 % of 10 s", whereas hours whose videos have no zone door at all
    // are expected as nozone.
    calendarDoor.motionSeconds = 0;
    calendarDoor.motionRuns = QVector<int>();
    // The list takes a copy, so the same variable can be changed afterwards for the second camera
    // without touching this one.
    timed[0].figures.area.zones = {calendarDoor};
    // The opposite corner of the picture from cam1's zone of the same name: 4/8 and 3/6 give "50%
    // 50% 50% 50%" against "0% 0% 50% 50%". A card that drew the other camera's zone would show.
    calendarDoor.rect = cv::Rect(4, 3, 4, 3);
    calendarDoor.motionShare = 0.3;
    calendarDoor.firstMotion = 0;
    calendarDoor.lastMotion = 9;
    // Agrees with the ten busy seconds of the video and with first second 0 and last second 9,
    // since both ends are counted.
    calendarDoor.motionSeconds = 10;
    calendarDoor.motionRuns = QVector<int>{0, 10};
    timed[2].figures.area.zones = {calendarDoor};
    // Checked before the next line writes to the first event, which must exist for that.
    QCOMPARE(timed[2].figures.events->size(), 1);
    (*timed[2].figures.events)[0].zones = QStringList{QStringLiteral("door")};
    // Carries the settings without the expected answers, so the page cannot know what it is
    // compared with.
    QJsonArray cases;
    for (const FilterCase& test : filterCases()) {
        QJsonObject set;
        for (const auto& control : test.set)
            set.insert(QLatin1String(control.first), QLatin1String(control.second));
        cases.append(QJsonObject{{"name", QLatin1String(test.name)}, {"set", set}});
    }
    // Rendered once and run twice under two file names in the same folder, which keeps its
    // relative links valid in both.
    const QByteArray calendarPage = reportHtml(timed, QFile::encodeName(base.filePath("calendar/report")));
    calendar = runInBrowser(calendarPage, base.filePath("calendar/report/index.html"), base.filePath("profile"),
                            QJsonObject{{"filterCases", cases}});
    // The later check "restored" has to be asked for by name, and it runs before the ordinary
    // checks. Those sort, filter and press reset, after which neither the controls nor the address
    // would show what the bookmark had set.
    bookmarked = runInBrowser(calendarPage, base.filePath("calendar/report/bookmarked.html"), base.filePath("profile"),
                              QJsonObject{{"laterChecks", QJsonArray{"restored"}}}, QByteArray(), QLatin1String(bookmark));

    // Videos with two events each: one that the browser plays in the page,
    // one it cannot, and one whose pixels moved without a second of motion.
    QVERIFY(base.mkpath("player/maps") && base.mkpath("player/report") && base.mkpath("player/videos"));
    QVector<BatchItem> playerItems;
    for (const char* name : {"clip.webm", "clip.avi", "windy.avi"}) {
        const QString mapPath = base.filePath(QStringLiteral("player/maps/") + QLatin1String(name) + QStringLiteral(".png"));
        QVERIFY(map.save(mapPath));
        // So little motion that no second counts: the card is expected to say 0 s and no events,
        // while 0.002 in quiet.mp4 above is still marked as motion.
        const QVector<double> windy(10, 0.0005);
        playerItems << video(QFile::encodeName(base.filePath(QStringLiteral("player/videos/") + QLatin1String(name))),
                             mapPath, BatchResult::Done, qstrcmp(name, "windy.avi") == 0 ? windy : twoSeconds);
    }
    // Without the encoder or the WebM muxer the file is left out and the page is still made. The
    // cards, events and links do not need it.
    if (testvideo::hasEncoder(QStringLiteral("libvpx")) && testvideo::hasMuxer(QStringLiteral("webm"))) {
        // 250 frames that are to last the 10 s of the item's timeline, as the check reads "of 10"
        // from the player. The brightness moves by 5 per frame and wraps within a byte, so the
        // pictures differ from one another.
        QVERIFY(!fixtures::lumaVideo(QDir(base.filePath("player/videos")), QStringLiteral("clip.webm"), 250, 64, 48,
                                     [](int frame, int x, int) { return uint8_t((frame * 5 + x) & 0xff); },
                                     QStringLiteral("yuv420p"), QStringLiteral("libvpx"))
                     .isEmpty());
    }
    // A clip of its first event, as --clips gives one.
    (*playerItems[0].figures.events)[0].clip = FilePath(QFile::encodeName(base.filePath("player/clips/clip.event-01.webm")));
    // Rendered after the clip was set on the first event of clip.webm, so that one event alone is
    // expected with a clip link. The clips folder is beside the report folder, hence "../clips/".
    const QByteArray playerPage = reportHtml(playerItems, QFile::encodeName(base.filePath("player/report")));
    // The two later checks run one after the other, each starting when the one before has called
    // back, and the ordinary checks follow. A name not listed here is not run and its answer is
    // missing.
    player = runInBrowser(playerPage, base.filePath("player/report/index.html"), base.filePath("profile"),
                          QJsonObject{{"laterChecks", QJsonArray{"played", "notPlayed"}}});

    // A camera whose clock was reset to 1970 beside its recordings of
    // 2024, starts that are no times or out of the years of a start, and a
    // value that no card can show, put in the data as a record's hand
    // might.
    QVERIFY(base.mkpath("hostile/maps") && base.mkpath("hostile/report"));
    const QByteArray hostileVideos = QFile::encodeName(base.filePath("hostile/videos")) + '/';
    QVector<BatchItem> hostileItems;
    // The first two and the last are real times, 1970 included. Month 13 and 30 February do not
    // exist, and the year 9999 is well formed but is to be treated as no start. Unusable starts
    // are mixed with good ones in both cameras, to show that the grids still form.
    const struct
    {
        const char* path;
        const char* start;
    } hostileRecordings[] = {{"cam1/2024-05-01/080000.mp4", "2024-05-01T08:00:00"},
                             {"cam1/reset.mp4", "1970-01-01T00:00:00"},
                             {"cam1/month13.mp4", "2024-13-45T99:99:99"},
                             {"cam1/feb30.mp4", "2024-02-30T08:00:00"},
                             {"cam2/year9999.mp4", "9999-12-31T23:59:59"},
                             {"cam2/broken.mp4", "2024-05-01T09:00:00"}};
    for (const auto& recording : hostileRecordings) {
        const QString mapName = QString::fromLatin1(recording.path).replace(QLatin1Char('/'), QLatin1Char('_'));
        const QString mapPath = base.filePath(QStringLiteral("hostile/maps/") + mapName + QStringLiteral(".png"));
        QVERIFY(map.save(mapPath));
        BatchItem item = video(hostileVideos + recording.path, mapPath, BatchResult::Done, twoSeconds);
        item.relativePath = FilePath(recording.path);
        item.figures.start = QLatin1String(recording.start);
        hostileItems << item;
    }
    // Kept changeable, because the bad value is put into the finished page's data and not into an
    // item, whose fields could not hold it.
    QByteArray hostilePage = reportHtml(hostileItems, QFile::encodeName(base.filePath("hostile/report")));
    // Makes sure that the text to replace is there in exactly this form. If the writer's spacing
    // or order changed, the replacement would do nothing and the test would lose its broken card.
    QVERIFY(hostilePage.contains("\"name\":\"broken.mp4\""));
    // A number where the page's zones are a list. The card of broken.mp4 is expected to stay,
    // marked as not shown, with the other five unaffected.
    hostilePage.replace("\"name\":\"broken.mp4\"", "\"name\":\"broken.mp4\",\"zones\":7");
    hostile = runInBrowser(hostilePage, base.filePath("hostile/report/index.html"), base.filePath("profile"),
                           QJsonObject());

    // The image cannot be decoded from empty data, so its error handler would run at once and set
    // injectedRan if inline handlers were allowed. The policy's refusal is logged to the console,
    // which is why the tests of this page do not ask for a clean console as the others do.
    odd = runInBrowser(reportHtml({ff, fe, cut}, QFile::encodeName(base.filePath("odd/report"))), base.filePath("odd/report/index.html"),
                       base.filePath("profile"), QJsonObject(),
                       "<img id=\"injected\" src=\"data:,\" onerror=\"window.injectedRan = true\">\n");
}

// Runs after the tests, while the temporary folder still exists. Where the files were not made, as
// without a browser, unlink fails and its result is ignored.
void TestHtmlReport::cleanupTestCase()
{
#ifdef Q_OS_UNIX
    // Qt cannot name these to remove them with the folder.
    const QByteArray oddMaps = QFile::encodeName(QDir(temporary.path()).filePath("odd/maps")) + '/';
    for (const char* name : {"bad\xff\xfe.png", "bad\xfe\xff.png"})
        ::unlink((oddMaps + name).constData());
#endif
}

void TestHtmlReport::fileLink_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QString>("link");

    // This row has the folder without a closing slash and the next one with it: both forms have to
    // work.
    QTest::newRow("beside the page") << QByteArray("/r/clip.mp4") << QByteArray("/r") << "clip.mp4";
    QTest::newRow("below the page") << QByteArray("/r/a/b/clip.mp4") << QByteArray("/r/") << "a/b/clip.mp4";
    // Two steps up from /r/s to the root they share, then down into v.
    QTest::newRow("beside the page's folder") << QByteArray("/v/clip.mp4") << QByteArray("/r/s") << "../../v/clip.mp4";
    QTest::newRow("page in the root") << QByteArray("/v/clip.mp4") << QByteArray("/") << "v/clip.mp4";
    // Folders are compared by whole parts. "/ab" begins with the letters of "/a" but does not lie
    // in it, so the link must climb out first.
    QTest::newRow("folder named like the file's start") << QByteArray("/ab/c.mp4") << QByteArray("/a") << "../ab/c.mp4";
    // Beyond the markup, three characters would change what the link means: a bare percent sign
    // would start an escape, the number sign a fragment and the question mark a query.
    QTest::newRow("quotes, markup, blanks and percent")
        << QByteArray("/r/a \"b\" <c>&d%e#f?.mp4") << QByteArray("/r") << "a%20%22b%22%20%3Cc%3E%26d%25e%23f%3F.mp4";
    // Bytes are escaped one by one without decoding, so an invalid FF and the valid pair C3 A9 are
    // treated alike and the browser asks for the very name on disk.
    QTest::newRow("bytes that are no UTF-8 and UTF-8") << QByteArray("/r/\xff\xfe-\xc3\xa9.mp4") << QByteArray("/r")
                                                       << "%FF%FE-%C3%A9.mp4";
    // Written bare, "http:" at the start of a relative link would be taken for the scheme of an
    // address.
    QTest::newRow("a colon cannot start a scheme") << QByteArray("/r/http:x.mp4") << QByteArray("/r")
                                                   << "http%3Ax.mp4";
    // No relative path leads from C: to D:, so the link becomes an absolute file address, in which
    // the colon of the drive stays as it is.
    QTest::newRow("another drive") << QByteArray("D:/v/a b.mp4") << QByteArray("C:/r") << "file:///D:/v/a%20b.mp4";
    QTest::newRow("the same drive") << QByteArray("C:/v/a.mp4") << QByteArray("C:/r") << "../v/a.mp4";
}

void TestHtmlReport::fileLink()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, folder);
    QFETCH(QString, link);
    // The leading colons reach the function under test; without them the name would mean this
    // slot.
    QCOMPARE(::fileLink(path, folder), link);
}

// The report's data sits in a script element, which the HTML parser ends at the first closing tag
// whatever the JSON around it says. The test puts such tags into a path and a reason and requires
// that they come back unchanged from the parsed data.
void TestHtmlReport::dataCannotEndTheScript()
{
    BatchItem item;
    // The last slash of the path is the one inside the second closing tag. The folder therefore
    // ends in "alert(1)<" and the name starts with "script>", as compared below. The comment
    // opener and the line separator are further characters that need care inside a script.
    item.videoPath = FilePath::fromText(QStringLiteral("/v/</script><script>alert(1)</script>\u2028<!--.mp4"));
    item.result = BatchResult::Failed;
    // In capitals, since HTML ends a script whatever the case of the tag's letters.
    item.reason = QStringLiteral("</SCRIPT> & more");
    const QByteArray page = reportHtml({item}, QByteArray("/r"));
    const int data = page.indexOf("id=\"report-data\">");
    // The first closing tag behind the data, just as a browser would find it. An unescaped one
    // from the path would cut the JSON short here, and the parsing below would fail.
    const int end = page.indexOf("</script>", data);
    QVERIFY(data > 0 && end > data);
    // 17 is the length of the marker searched for, so the JSON starts right behind its closing
    // bracket.
    const QByteArray json = page.mid(data + 17, end - data - 17);
    // The last entry is U+2028 in UTF-8. It is legal in JSON, but older JavaScript treats it as a
    // line end. Forbidding every "<" covers closing tags and comment openers at once.
    for (const char* unsafe : {"<", ">", "&", "\xe2\x80\xa8"})
        QVERIFY2(!json.contains(unsafe), unsafe);
    // The escapes must not change the values: once parsed, the texts equal the input again.
    const QJsonObject parsed = QJsonDocument::fromJson(json).object();
    const QJsonObject first = parsed.value("videos").toArray().first().toObject();
    QCOMPARE(first.value("folder").toString(), QStringLiteral("/v/</script><script>alert(1)<"));
    QCOMPARE(first.value("name").toString(), QStringLiteral("script>\u2028<!--.mp4"));
    QCOMPARE(first.value("reason").toString(), item.reason);
}

// Each row names a check of the injected script and the text it must answer. Lists are joined by
// "|" and most are sorted by name first, so their places stand for busy, kept, quiet and the
// tricky one.
void TestHtmlReport::inBrowser_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("answer");

    const QString tricky = FilePath(trickyName).display();
    // kept.mp4 was skipped, its figures known from its map's record.
    QTest::newRow("one card per mapped video") << "cards" << "4";
    QTest::newRow("most activity first") << "activity" << "busy.mp4|" + tricky + "|kept.mp4|quiet.mp4";
    QTest::newRow("by name") << "name" << "busy.mp4|kept.mp4|quiet.mp4|" + tricky;
    QTest::newRow("longest first") << "duration" << "quiet.mp4|" + tricky + "|busy.mp4|kept.mp4";
    QTest::newRow("filter by part of the name, any case") << "filter" << "busy.mp4";
    QTest::newRow("filter that matches nothing") << "filterNothing" << "0";
    // Four mapped are the three done and the skipped one with figures; the two without a new map
    // are old.mp4 and long.mp4.
    QTest::newRow("summary") << "summary" << "4 mapped, 1 failed, 2 without a new map";
    QTest::newRow("the count of the videos shown") << "count" << "4 of 4 videos";
    // No video has a start: no days to choose.
    QTest::newRow("only the filters that apply") << "choices" << "zone-choice";
    QTest::newRow("tricky name shown as text") << "trickyShown" << "shown";
    QTest::newRow("tricky name's folder") << "trickyFolder" << "true";
    QTest::newRow("no markup from a name") << "noMarkup" << "0";
    // The name's own "&amp;" is five ordinary characters, so its ampersand and semicolon are
    // escaped one by one; reading it as an entity would give a link to another file. The byte FF
    // stays %FF.
    QTest::newRow("tricky name's link keeps its bytes")
        << "trickyLink" << "../videos/say%20%22hi%22%20%3Cb%20class%3D%22injected%22%3E%26amp%3B%20%FF.mp4";
    QTest::newRow("maps lazy and relative")
        << "maps" << "lazy ../maps/busy.png|lazy ../maps/kept.png|lazy ../maps/quiet.png|lazy ../maps/tricky.png";
    QTest::newRow("the first map is loaded") << "firstMapLoaded" << "8";
    QTest::newRow("timelines mark their motion") << "timelines" << "1|1|1|1";
    QTest::newRow("links open the videos")
        << "openLinks" << "../videos/busy.mp4|../videos/kept.mp4|../videos/quiet.mp4|../videos/say%20%22hi%22%20%3Cb%20class%3D%22injected%22%3E%26amp%3B%20%FF.mp4";
    QTest::newRow("videos without a new map, with reasons")
        << "problems" << "old.mp4: skipped: the map exists|long.mp4: canceled: stopped";
    QTest::newRow("failures under their own heading") << "failures" << "notes.txt: not a video that can be decoded";
    QTest::newRow("zones outlined over the map") << "zones" << "door@25% 50% 50% 50%|||";
    // Its seconds with motion are the record's to give; none in the zone's
    // events here.
    QTest::newRow("zone figures") << "zoneFigures" << "door,50.0 %,\u2013,0,0:01 \u2013 0:05";
    QTest::newRow("the ignored area shown faintly") << "ignoredShade" << "4x3|-|-|-";
    QTest::newRow("what was ignored") << "areaFacts"
        << "10.0 % of the pixels that count, at least once|25.0 % of the picture, mask /masks/cam1.png|3 changes left out";
    // An empty answer means that the trap caught no script error, failed load, rejected promise or
    // refusal of the policy up to this point. The check stands last in the script, so the others
    // have run by then.
    QTest::newRow("no error") << "errors" << "";
}

void TestHtmlReport::inBrowser()
{
    if (chromium().isEmpty())
        QSKIP("chromium is not installed");
    QVERIFY2(main.problem.isEmpty(), qPrintable(main.problem));
    QFETCH(QString, check);
    QFETCH(QString, answer);
    // Needed before the comparison: for a missing key value() gives an empty string, which would
    // pass for the right answer in rows that expect nothing, such as the one for errors.
    QVERIFY2(main.answers.contains(check), qPrintable(check));
    QCOMPARE(main.answers.value(check), answer);
}

void TestHtmlReport::noConsoleMessages()
{
    if (chromium().isEmpty())
        QSKIP("chromium is not installed");
    QVERIFY2(main.problem.isEmpty(), qPrintable(main.problem));
    // The page writes nothing to the console; the browser logs every
    // message there, failed loads and refusals of the policy included.
    const QStringList messages = consoleMessages(main.log);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
}

void TestHtmlReport::calendarPage_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("answer");

    QTest::newRow("the grids show") << "calendarShown" << "true";
    QTest::newRow("one grid per camera") << "cameras" << "cam1|cam2";
    QTest::newRow("cameras, days and zones to choose") << "choices" << "camera-choice,day-choice,zone-choice";
    // cam1: 23:59:55 for 10 s with motion in its seconds 2 and 7, one in
    // each hour of the five it has there; a still hour at 1:00. cam2: every
    // second with motion.
    QTest::newRow("busy and quiet hours")
        << "recordedCells"
        << "cam1 2024-05-01 23:l2|cam1 2024-05-02 0:l2|cam1 2024-05-02 1:quiet|cam2 2024-05-02 0:l4";
    // cam1 has two days of 24 cells and cam2 one day, 72 in all, and four of them are recorded,
    // which leaves 68.
    QTest::newRow("hours not recorded are cells of their own") << "unrecordedCells" << QString::number(48 + 24 - 4);
    // Of the video's 10 s just 5 lie before midnight and one of those had motion, so the share is
    // 1 of 5 and not 2 of 10.
    QTest::newRow("hovering says day, hour and figure")
        << "hover" << "cam1, 2024-05-01 23:00\u201324:00: 20.0 % of 5 s with motion (1 video)";
    // Four steps in one answer: an hour of cam1, the same hour of cam2 in a grid whose first row
    // is a later day, an hour without video that must leave the choice alone, and the button that
    // brings back all four cards and hides the choice.
    QTest::newRow("a click shows the hour's cards")
        << "clickHour"
        << "235955.mp4 / cam1, 2024-05-02 00:00\u201301:00: 20.0 % of 5 s with motion (1 video) / 003000.mp4 / "
           "003000.mp4 / 4 / true";
    // The order follows date and time together: 23:59:55 on 1 May comes before 00:30 and 01:00 on
    // 2 May.
    QTest::newRow("by start time, unknown last") << "start" << "235955.mp4|003000.mp4|010000.mp4|nostart.mp4";
    QTest::newRow("the videos left out for want of a start are counted")
        << "withoutStart" << "1 video has no start time and is not in the grid.";
    // Switching cam1 to its zone door must leave cam2's grid as it was. The hours of 235955.mp4
    // turn to nozone, since that video has no zones, and choosing the whole picture again restores
    // the first state.
    QTest::newRow("a grid shows the whole picture or one of its camera's zones")
        << "zoneViews"
        << "cam1: the whole picture,zone door|cam2: the whole picture,zone door / "
           "cam1 2024-05-01 23:nozone|cam1 2024-05-02 0:nozone|cam1 2024-05-02 1:quiet|cam2 2024-05-02 0:l4 view=cam1%2Fdoor / "
           "cam1, 2024-05-02 01:00\u201302:00, zone door: 0.00 % of 10 s with motion in the zone / "
           "cam1 2024-05-01 23:l2|cam1 2024-05-02 0:l2|cam1 2024-05-02 1:quiet|cam2 2024-05-02 0:l4";
    // Each card outlines its own camera's zones.
    QTest::newRow("zones outlined over each map")
        << "zones" << "door@50% 50% 50% 50%|door@0% 0% 50% 50%||";
    // The upper ends of the ranges belong to them: cam1's 20.0 % is expected as l2, "over 5, up to
    // 20 %", and cam2's 100 % as l4, "over 50 %".
    QTest::newRow("a legend with ranges")
        << "legend"
        << " not recorded no second with motion up to 5 % of the seconds with motion over 5, up to 20 % over 20, up to 50 % "
           "over 50 % not known no video with the zone";
    QTest::newRow("no error") << "errors" << "";
}

void TestHtmlReport::calendarPage()
{
    if (chromium().isEmpty())
        QSKIP("chromium is not installed");
    QVERIFY2(calendar.problem.isEmpty(), qPrintable(calendar.problem));
    QFETCH(QString, check);
    QFETCH(QString, answer);
    QVERIFY2(calendar.answers.contains(check), qPrintable(check));
    QCOMPARE(calendar.answers.value(check), answer);
    // The consoles are read in this one row, for the bookmarked run as well, which shows the same
    // page.
    if (check == QLatin1String("errors")) {
        const QStringList messages = consoleMessages(calendar.log) + consoleMessages(bookmarked.log);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    }
}

void TestHtmlReport::oddPage_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("answer");

    // By name: \xFE sorts before \xFF, then cut.mp4.
    QTest::newRow("names differing only in invalid bytes look different")
        << "name" << "bad\\xFE\\xFF.mp4|bad\\xFF\\xFE.mp4|cut.mp4";
    // The card shows the bytes as \xFE and \xFF, while the link has to carry them as escapes.
    // Mixing up the two forms would give a map that does not load.
    QTest::newRow("maps of such names link their bytes")
        << "maps" << "lazy ../maps/bad%FE%FF.png|lazy ../maps/bad%FF%FE.png|lazy ../maps/cut.png";
    QTest::newRow("every map loads, the partial video's too") << "mapsLoaded" << "8|8|8";
    QTest::newRow("a partial video's card gives its reason") << "partialFact" << "-|-|read error at byte 1234";
    QTest::newRow("summary counts the partial video and the quick map")
        << "summary" << "3 mapped (1 partial), 1 of them quick";
    QTest::newRow("a quick map's card has its badge and its spacing")
        << "quickMarks" << "- -|quick key pictures 2 s apart, its times to 2 s|- -";
    QTest::newRow("no problems listed") << "problems" << "";
    // By name the card with the swapped bytes FE FF comes first, and it is the one whose video was
    // marked as gone.
    QTest::newRow("a video that is gone has no link to it; other maps are named")
        << "goneAndOtherMaps" << "Video gone -|open -|open cut.jpg";
    QTest::newRow("an injected event handler does not run") << "injected" << "blocked";
}

void TestHtmlReport::oddPage()
{
    if (chromium().isEmpty())
        QSKIP("chromium is not installed");
    QVERIFY2(odd.problem.isEmpty(), qPrintable(odd.problem));
    QFETCH(QString, check);
    QFETCH(QString, answer);
    QVERIFY2(odd.answers.contains(check), qPrintable(check));
    QCOMPARE(odd.answers.value(check), answer);
}

void TestHtmlReport::hostilePage_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("answer");

    QTest::newRow("every card shows") << "name"
        << "080000.mp4|broken.mp4|feb30.mp4|month13.mp4|reset.mp4|year9999.mp4";
    QTest::newRow("a value no card can show costs that card's figures alone") << "unshown" << "broken.mp4";
    // The second good value is the start of 1970 itself: it is a time like another and must not be
    // mistaken for "none".
    QTest::newRow("starts that are no times, or out of the years of a start, are none")
        << "starts" << "2024-05-01 08:00:00|-|-|-|1970-01-01 00:00:00|-";
    QTest::newRow("by start time, the unknown last")
        << "start" << "reset.mp4|080000.mp4|broken.mp4|feb30.mp4|month13.mp4|year9999.mp4";
    // cam1 has rows for 1970-01-01 and 2024-05-01, cam2 one row. A start in 9999 that was accepted
    // would add a row to cam2.
    QTest::newRow("a clock reset to 1970 adds a row, not fifty years of them") << "gridRows" << "2|1";
    // 1 May 2024 is 19844 days after 1 January 1970, and both of these days have rows of their
    // own, which leaves 19843 between them.
    QTest::newRow("the years between are one line") << "folds" << "\u2026 19843 days without video";
    QTest::newRow("the recorded hours") << "recordedCells"
        << "cam1 1970-01-01 0:l2|cam1 2024-05-01 8:l2|cam2 2024-05-01 9:l2";
    QTest::newRow("no error") << "errors" << "";
}

void TestHtmlReport::hostilePage()
{
    if (chromium().isEmpty())
        QSKIP("chromium is not installed");
    QVERIFY2(hostile.problem.isEmpty(), qPrintable(hostile.problem));
    QFETCH(QString, check);
    QFETCH(QString, answer);
    QVERIFY2(hostile.answers.contains(check), qPrintable(check));
    QCOMPARE(hostile.answers.value(check), answer);
    // Asked for in each row here, so bad input may not even cause a message that leaves the page
    // working.
    const QStringList messages = consoleMessages(hostile.log);
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
}

void TestHtmlReport::filters_data()
{
    QTest::addColumn<QString>("answer");
    // The tag is the case's name, by which filters() finds the page's answer again; the two must
    // stay the same text.
    for (const FilterCase& test : filterCases())
        QTest::newRow(test.name) << QString::fromUtf8(test.answer);
}

void TestHtmlReport::filters()
{
    if (chromium().isEmpty())
        QSKIP("chromium is not installed");
    QVERIFY2(calendar.problem.isEmpty(), qPrintable(calendar.problem));
    QFETCH(QString, answer);
    // The answer is JSON inside a string of the outer JSON, so it is parsed here on its own, into
    // one entry per case.
    const QJsonObject answers = QJsonDocument::fromJson(calendar.answers.value("filterCases").toUtf8()).object();
    QVERIFY2(answers.contains(QLatin1String(QTest::currentDataTag())), qPrintable(calendar.answers.value("filterCases")));
    QCOMPARE(answers.value(QLatin1String(QTest::currentDataTag())).toString(), answer);
}

// Opens the calendar page at a saved fragment and compares all of its state in one string. Just
// 235955.mp4 passes: it is cam1's, it reaches into the first hour of 2 May and it has motion
// there. The view for cam2 alone is named, so cam1's grid stays with the whole picture.
void TestHtmlReport::bookmarkedView()
{
    if (chromium().isEmpty())
        QSKIP("chromium is not installed");
    QVERIFY2(bookmarked.problem.isEmpty(), qPrintable(bookmarked.problem));
    // The controls, the chosen hour, what the grids show, the count and the
    // cards as the fragment gave them; the fragment kept as it was.
    QCOMPARE(bookmarked.answers.value("restored"),
             QStringLiteral("cam1/,cam1,2024-05-02,2024-05-02,with motion only,the whole picture,by name / "
                            "cam1, 2024-05-02 00:00\u201301:00: 20.0 % of 5 s with motion (1 video) / "
                            "the whole picture,zone door / 1 of 4 videos / "
                            "235955.mp4 / ")
                 + QLatin1String(bookmark));
    // A fragment that the page could not handle might raise an error and still leave the controls
    // looking right.
    QCOMPARE(bookmarked.answers.value("errors"), QString());
}

// The check behind this runs right after filterCases, which ends by pressing reset, so the list
// holds all four videos in the order that reset leaves. Paths are complete and each ends with a
// line break, the last one included.
void TestHtmlReport::listOfShownVideos()
{
    if (chromium().isEmpty())
        QSKIP("chromium is not installed");
    QVERIFY2(calendar.problem.isEmpty(), qPrintable(calendar.problem));
    // The cards' order: the most seconds with motion first.
    QString paths;
    for (const char* path : {"cam2/2024-05-02/003000.mp4", "cam1/2024-05-01/235955.mp4", "nostart.mp4",
                             "cam1/2024-05-02/010000.mp4"})
        paths += calendarVideos + QLatin1String(path) + QLatin1Char('\n');
    QCOMPARE(calendar.answers.value("listed"), paths);
}

void TestHtmlReport::playerPage_data()
{
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("answer");

    // The second event starts at second 7 of a 10 s file. "followed: false" means that the page
    // cancelled the click, so the link was not opened while its own player took over.
    QTest::newRow("a click on an event plays the video from its start in the card")
        << "played" << "at 7 of 10, followed: false";
    // The time is handed on in the address as "#t=7", which a program that opens the link can use
    // as its starting point. The check itself stops the click from leaving the page.
    QTest::newRow("a video the browser cannot play opens at the event's time")
        << "notPlayed" << "no player, ../videos/clip.avi#t=7";
    // By name clip.avi comes before clip.webm, and windy.avi is last with no events, hence the "|"
    // at the end. An event that covers second 2 alone runs from 0:02 to 0:03.
    QTest::newRow("each card lists its events, with their clips")
        << "events"
        << "0:02 \u2013 0:03 1 s, busiest 0:02 (30.0 % moving) ../videos/clip.avi#t=2,"
           "0:07 \u2013 0:08 1 s, busiest 0:07 (30.0 % moving) ../videos/clip.avi#t=7|"
           "0:02 \u2013 0:03 1 s, busiest 0:02 (30.0 % moving) ../videos/clip.webm#t=2 clip ../clips/clip.event-01.webm,"
           "0:07 \u2013 0:08 1 s, busiest 0:07 (30.0 % moving) ../videos/clip.webm#t=7|";
    // The windy clip's pixels moved, none of its seconds had motion.
    QTest::newRow("motion said one way on every card")
        << "cardFacts"
        << "10.0 % of the picture, at least once; 2 s, 0:02 \u2013 0:08; 2; at 0:02|"
           "10.0 % of the picture, at least once; 2 s, 0:02 \u2013 0:08; 2; at 0:02|"
           "10.0 % of the picture, at least once; 0 s; none; -";
    QTest::newRow("count") << "count" << "3 of 3 videos";
    QTest::newRow("no error") << "errors" << "";
}

void TestHtmlReport::playerPage()
{
    if (chromium().isEmpty())
        QSKIP("chromium is not installed");
    QFETCH(QString, check);
    QFETCH(QString, answer);
    // Playing needs a file that was really encoded, so this row is left out where there is no
    // encoder, while the rows about text and links still run.
    if (check == QLatin1String("played") && !testvideo::hasEncoder(QStringLiteral("libvpx")))
        QSKIP("no VP8 encoder to write a video the browser plays");
    QVERIFY2(player.problem.isEmpty(), qPrintable(player.problem));
    QVERIFY2(player.answers.contains(check), qPrintable(check));
    QCOMPARE(player.answers.value(check), answer);
    if (check == QLatin1String("errors")) {
        // Nor has the browser's console any message, the player's included.
        const QStringList messages = consoleMessages(player.log);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
    }
}

// Recomputes the hashes from the page's bytes, as a browser does, so a style or script changed
// after its hash was taken would be caught here. It works on a report without videos and without a
// browser.
void TestHtmlReport::policyAllowsOnlyThePagesOwnCode()
{
    const QByteArray page = reportHtml({}, QByteArray("/r"));
    const QRegularExpressionMatch policy =
        QRegularExpression(QStringLiteral("Content-Security-Policy\" content=\"([^\"]*)\"")).match(QString::fromUtf8(page));
    QVERIFY(policy.hasMatch());
    const QString text = policy.captured(1);
    // Covers both 'unsafe-inline' and 'unsafe-eval', either of which would loosen the policy.
    QVERIFY2(!text.contains(QLatin1String("unsafe")), qPrintable(text));
    // One style and one script besides the data, each allowed by its hash.
    auto hashOf = [&page](const QByteArray& open, const QByteArray& close) {
        const int start = page.indexOf(open) + open.size();
        const QByteArray body = page.mid(start, page.indexOf(close, start) - start);
        return QStringLiteral("'sha256-%1'").arg(
            QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toBase64()));
    };
    QCOMPARE(page.count("<style>"), 1);
    // The data's element has an id in its tag, so it does not match the bare tag and is not
    // counted.
    QCOMPARE(page.count("<script>"), 1);
    QVERIFY2(text.contains(QLatin1String("style-src ") + hashOf("<style>", "</style>")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("script-src ") + hashOf("<script>", "</script>")), qPrintable(text));
}

// Two writers decide separately which results have a map, and these rows hold them to one rule. No
// shares are given, so a skipped video keeps its map even when its figures are unknown.
void TestHtmlReport::pageAndCsvAgreeOnMaps_data()
{
    QTest::addColumn<BatchResult>("result");
    QTest::addColumn<bool>("mapped");
    QTest::newRow("done") << BatchResult::Done << true;
    QTest::newRow("partial: the map of what was read") << BatchResult::Partial << true;
    QTest::newRow("skipped: the map there before") << BatchResult::Skipped << true;
    QTest::newRow("failed") << BatchResult::Failed << false;
    QTest::newRow("canceled") << BatchResult::Canceled << false;
}

void TestHtmlReport::pageAndCsvAgreeOnMaps()
{
    QFETCH(BatchResult, result);
    QFETCH(bool, mapped);
    const BatchItem item = video("/v/a.mp4", QStringLiteral("/m/a.jpg"), result, {}, QStringLiteral("why"));

    // Splitting at commas is enough here, because none of the item's values contains a comma, a
    // quote or a line break.
    const QList<QByteArray> csv = reportCsv({item}).split('\n');
    // The column is found by its heading, so adding or moving other columns does not disturb the
    // test.
    const int mapColumn = csv[0].split(',').indexOf("map");
    QCOMPARE(csv[1].split(',').value(mapColumn), mapped ? QByteArray("/m/a.jpg") : QByteArray());

    const QByteArray page = reportHtml({item}, QByteArray("/r"));
    const int data = page.indexOf("id=\"report-data\">") + 17;
    const QJsonObject parsed = QJsonDocument::fromJson(page.mid(data, page.indexOf("</script>", data) - data)).object();
    const QJsonValue map = parsed.value("videos").toArray().first().toObject().value("map");
    // The CSV gives the map's full path and the page a link from its own folder: /m/a.jpg seen
    // from /r is ../m/a.jpg.
    QCOMPARE(map.toString(), mapped ? QStringLiteral("../m/a.jpg") : QString());
    // Asks for an explicit null: a key that was left out would be undefined in Qt's JSON, and
    // isNull() is false for that.
    QCOMPARE(map.isNull(), !mapped);
}

void TestHtmlReport::pathBelowTheRoot_data()
{
    QTest::addColumn<QByteArray>("relative");
    QTest::addColumn<QString>("path");
    QTest::newRow("a run: the video's path below the scan root") << QByteArray("cam1/2024-05-01/08.mp4")
                                                                 << "cam1/2024-05-01/08.mp4";
    // The relative path may be that of the map. Its folder is kept and the last part is replaced
    // by the video's own name, so 08.jpg becomes 08.mp4.
    QTest::newRow("--report-only: the map's place, with the video's name") << QByteArray("cam1/2024-05-01/08.jpg")
                                                                           << "cam1/2024-05-01/08.mp4";
    QTest::newRow("no folder") << QByteArray("08.jpg") << "08.mp4";
    QTest::newRow("none: the filter takes the name") << QByteArray() << QString();
}

// Reads the path from the page's data, which the filter by folder and name works on. The one still
// second in the item merely gives it figures.
void TestHtmlReport::pathBelowTheRoot()
{
    QFETCH(QByteArray, relative);
    QFETCH(QString, path);
    BatchItem item = video("/v/cam1/2024-05-01/08.mp4", QStringLiteral("/m/08.jpg"), BatchResult::Done, {0.0});
    item.relativePath = FilePath(relative);
    const QByteArray page = reportHtml({item}, QByteArray("/r"));
    const int data = page.indexOf("id=\"report-data\">") + 17;
    const QJsonObject parsed = QJsonDocument::fromJson(page.mid(data, page.indexOf("</script>", data) - data)).object();
    const QJsonValue value = parsed.value("videos").toArray().first().toObject().value("path");
    QCOMPARE(value.toString(), path);
    // Without a relative path the key has to be missing altogether, unlike the map above, which is
    // null when there is none.
    QCOMPARE(value.isUndefined(), path.isEmpty());
}

// Runs on a QCoreApplication, so the test itself needs no display; pictures can be made and saved
// without one. The moc output is included behind it because the class with Q_OBJECT is declared in
// a source file and not in a header.
QTEST_GUILESS_MAIN(TestHtmlReport)
#include "tst_htmlreport.moc"

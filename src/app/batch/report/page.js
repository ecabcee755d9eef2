(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var peakScale = data.peakScale;        // the peaks are whole parts of this
  var motionShare = data.motionShare;    // a second with at least this share counts as one with motion
  var minFullScale = data.minFullScale;  // the smallest full scale, as in the strips beside the maps
  var startYears = data.startYears;      // a start outside these years is none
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
  // Starts are the cameras' clocks as written, without a zone: they are
  // read and shown as UTC so that no zone of the viewer shifts them. A
  // time that is no date is shown as nothing rather than stopping the page.
  function wallClock(start, seconds) {
    var time = Date.parse(start + 'Z') + Math.floor(seconds) * 1000;
    return isFinite(time) && Math.abs(time) <= 8.64e15
      ? new Date(time).toISOString().slice(0, 19).replace('T', ' ') : '';
  }
  // The start as the page takes it: ISO text of a possible time within the
  // years of a start, else none.
  function knownStart(start) {
    if (typeof start !== 'string' || !/^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}$/.test(start)) return null;
    var year = Number(start.slice(0, 4)), time = Date.parse(start + 'Z');
    return isFinite(time) && new Date(time).toISOString().slice(0, 19) === start && year >= startYears[0]
      && year <= startYears[1] ? start : null;
  }
  // The time of day, with the date where it is not the start's.
  function timeOfDay(start, seconds) {
    var text = wallClock(start, seconds);
    return text.slice(0, 10) === start.slice(0, 10) ? text.slice(11) : text;
  }
  function dayText(day) { return wallClock('1970-01-01T00:00:00', day * 86400).slice(0, 10); }
  function when(video, seconds) { return video.start ? timeOfDay(video.start, seconds) : clock(seconds); }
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
    title.textContent = video.first_motion === null ? 'no motion'
      : 'motion from ' + when(video, video.first_motion) + ' to ' + when(video, video.last_motion + 1) + ', most at '
        + when(video, video.busiest_second);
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
  function zoneTable(video) {
    var table = element('table', 'zones');
    var head = element('tr');
    ['Zone', 'Motion', 'When', 'Most', 'Bursts'].forEach(function (name) { head.appendChild(element('th', '', name)); });
    table.appendChild(head);
    video.zones.forEach(function (zone) {
      var row = element('tr');
      [zone.name, percent(zone.motion_share),
       zone.first_motion === null ? 'no motion'
         : when(video, zone.first_motion) + ' \u2013 ' + when(video, zone.last_motion + 1),
       zone.busiest_second === null ? '' : when(video, zone.busiest_second), String(zone.bursts)].forEach(function (text) {
        row.appendChild(element('td', '', text));
      });
      table.appendChild(row);
    });
    return table;
  }
  function card(video) {
    var node = element('article', 'card');
    var mapLink = element('a', 'map');
    // Of a video that is gone, the map alone.
    mapLink.href = video.gone ? video.map : video.video;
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
    // The ignored area faintly over the map, and the zones outlined.
    if (video.width && video.height) {
      if (video.ignored !== undefined) {
        var shade = element('img', 'ignored');
        shade.alt = '';
        shade.src = data.ignoredPictures[video.ignored];
        mapLink.appendChild(shade);
      }
      (video.zones || []).forEach(function (zone) {
        var box = element('span', 'zone');
        box.style.left = (zone.rect[0] / video.width * 100) + '%';
        box.style.top = (zone.rect[1] / video.height * 100) + '%';
        box.style.width = (zone.rect[2] / video.width * 100) + '%';
        box.style.height = (zone.rect[3] / video.height * 100) + '%';
        box.appendChild(element('span', 'label', zone.name));
        mapLink.appendChild(box);
      });
    }
    // A quick map stands in for the full one: it says so at a glance.
    if (video.quick) {
      var badge = element('span', 'badge', 'quick');
      badge.title = 'Made from key pictures ' + video.quick + ' s apart: motion between two of them can be missed';
      mapLink.appendChild(badge);
    }
    node.appendChild(mapLink);
    var body = element('div', 'body');
    var heading = element('h2', 'name');
    var nameLink = element(video.gone ? 'span' : 'a', '', video.name);
    if (!video.gone) nameLink.href = video.video;
    heading.appendChild(nameLink);
    body.appendChild(heading);
    body.appendChild(element('p', 'folder', video.folder));
    var facts = element('dl');
    if (video.start) fact(facts, 'Start', wallClock(video.start, 0));
    if (video.duration !== null) fact(facts, 'Duration', clock(video.duration));
    if (video.motion_share !== null) {
      fact(facts, 'Motion',
           percent(video.motion_share) + (video.ignored_share ? ' of the pixels that count' : ' of the picture'));
    }
    if (video.ignored_share) {
      fact(facts, 'Ignored', percent(video.ignored_share) + ' of the picture' + (video.mask ? ', mask ' + video.mask : ''));
    }
    if (video.light_changes) fact(facts, 'Light', video.light_changes + ' changes left out');
    if (video.peaks) {
      fact(facts, 'When', video.first_motion === null ? 'no motion'
        : when(video, video.first_motion) + ' \u2013 ' + when(video, video.last_motion + 1)
          + ' (' + video.motion_seconds + ' s)');
      if (video.busiest_second !== null) fact(facts, 'Most', 'at ' + when(video, video.busiest_second));
    }
    if (video.quick) fact(facts, 'Quick', 'key pictures ' + video.quick + ' s apart, its times to ' + video.quick + ' s');
    if (video.result === 'partial') fact(facts, 'Partial', video.reason || '');
    if (video.other_maps) fact(facts, 'Also', video.other_maps);
    body.appendChild(facts);
    if (video.zones) body.appendChild(zoneTable(video));
    if (video.peaks) body.appendChild(timelineSvg(video));
    if (video.gone) {
      body.appendChild(element('p', 'gone', 'Video gone'));
    } else {
      var open = element('a', 'open', 'Open video');
      open.href = video.video;
      body.appendChild(open);
    }
    node.appendChild(body);
    return node;
  }

  // One value that the page cannot show costs its own card, not the page:
  // the card then names the video and links its map.
  function cardOrNote(video) {
    try {
      return card(video);
    } catch (error) {
      var node = element('article', 'card');
      var mapLink = element('a', 'map');
      if (typeof video.map === 'string') mapLink.href = video.map;
      var image = element('img');
      image.alt = 'Map of ' + video.name;
      mapLink.appendChild(image);
      node.appendChild(mapLink);
      var body = element('div', 'body');
      body.appendChild(element('h2', 'name', String(video.name)));
      body.appendChild(element('p', 'folder', String(video.folder)));
      body.appendChild(element('p', 'unshown', 'Its figures cannot be shown.'));
      node.appendChild(body);
      return node;
    }
  }

  // A partial video's map of what was read is a card too, with its reason,
  // and so is the map of a skipped video whose figures its record kept.
  var entries = [], problems = [], partial = 0, quick = 0;
  data.videos.forEach(function (video, index) {
    if (!video || typeof video !== 'object') return;
    video.start = knownStart(video.start);
    if (video.result === 'partial') ++partial;
    if (video.quick && video.map !== null) ++quick;
    if (video.map !== null && (video.result !== 'skipped' || video.peaks)) {
      entries.push({ video: video, index: index, key: String(video.name).toLocaleLowerCase(), node: null });
    } else {
      problems.push(video);
    }
  });

  function number(value) { return typeof value === 'number' ? value : -1; }
  var orders = {
    activity: function (a, b) {
      return number(b.video.mean_share) - number(a.video.mean_share)
        || number(b.video.motion_share) - number(a.video.motion_share)
        || collator.compare(a.video.name, b.video.name) || a.index - b.index;
    },
    name: function (a, b) { return collator.compare(a.video.name, b.video.name) || a.index - b.index; },
    duration: function (a, b) {
      return number(b.video.duration) - number(a.video.duration) || collator.compare(a.video.name, b.video.name)
        || a.index - b.index;
    },
    // Videos without a start come last; ISO texts sort as their times.
    start: function (a, b) {
      var x = a.video.start || '\uffff', y = b.video.start || '\uffff';
      return (x < y ? -1 : x > y ? 1 : 0) || collator.compare(a.video.folder, b.video.folder)
        || collator.compare(a.video.name, b.video.name) || a.index - b.index;
    }
  };
  var sortBox = document.getElementById('sort'), filterBox = document.getElementById('filter');
  var summary = document.getElementById('summary');

  // Cards are made when first shown, and shown a batch at a time as the
  // list is scrolled to its end, so that a page of a year of recordings
  // opens at once: matching holds the entries that sort and filter let
  // through, the first rendered of them in the page.
  var matching = [], rendered = 0, batch = 200;
  var moreBox = document.getElementById('more');
  function sortCards() {
    entries.sort(orders[sortBox.value] || orders.activity);
    filterCards();
  }
  // The hour chosen on a grid: its camera and its hour counted from that
  // camera's first day; null for all.
  var chosen = null, chosenCell = null;
  function inChosenHour(video) {
    var hours = video.hours;
    return !chosen || (hours !== undefined && hours[0] === chosen.camera && hours[1] <= chosen.hour
      && chosen.hour <= hours[2]);
  }
  function filterCards() {
    var wanted = filterBox.value.trim().toLocaleLowerCase();
    matching = entries.filter(function (entry) {
      return (wanted === '' || entry.key.indexOf(wanted) >= 0) && inChosenHour(entry.video);
    });
    var shown = matching.length;
    cards.textContent = '';
    rendered = 0;
    if (!entries.length) cards.appendChild(element('p', 'empty', 'No video was mapped.'));
    showMore();
    var text = entries.length + ' mapped';
    if (partial) text += ' (' + partial + ' partial)';
    if (quick) text += ', ' + quick + ' of them quick';
    if (shown !== entries.length) text = shown + ' of ' + text + ' shown';
    if (problems.length) text += ', ' + problems.length + ' without a new map';
    summary.textContent = text;
  }

  var rows = document.querySelector('#problems tbody');
  problems.forEach(function (video) {
    var row = element('tr');
    var cell = element('td');
    var link = element('a', 'name', String(video.name));
    if (typeof video.video === 'string') link.href = video.video;
    cell.appendChild(link);
    cell.appendChild(element('div', 'folder', String(video.folder)));
    row.appendChild(cell);
    row.appendChild(element('td', 'result', String(video.result)));
    row.appendChild(element('td', 'reason', video.reason ? String(video.reason) : ''));
    rows.appendChild(row);
  });
  document.getElementById('problems').hidden = problems.length === 0;

  // The grids of days by hours, one per camera. Each hour with video holds
  // four numbers in the data: its hour from the camera's first day, the
  // seconds whose motion is known, those with motion and the videos.
  var cameras = data.cameras || [];
  var chosenBox = document.getElementById('chosen');
  function hourText(hour) { return (hour < 10 ? '0' : '') + hour + ':00'; }
  function cellText(camera, hour, figures) {
    var day = dayText(camera.firstDay + Math.floor(hour / 24)), h = hour % 24;
    var text = (camera.name ? camera.name + ', ' : '') + day + ' ' + hourText(h) + '\u2013' + hourText(h + 1) + ': ';
    if (!figures) return text + 'not recorded';
    var videos = figures[3] + (figures[3] === 1 ? ' video' : ' videos');
    if (!figures[1]) return text + videos + ', motion not known';
    return text + percent(figures[2] / figures[1]) + ' of ' + figures[1] + ' s with motion (' + videos + ')';
  }
  function level(figures) {
    if (!figures) return 'none';
    if (!figures[1]) return 'unknown';
    var share = figures[2] / figures[1];
    return share === 0 ? 'quiet' : share <= 0.05 ? 'l1' : share <= 0.2 ? 'l2' : share <= 0.5 ? 'l3' : 'l4';
  }
  // Days with video have their rows, and so do the days between them
  // where at most a week lies between; a longer gap is one line, so that a
  // camera whose clock was reset to 1970 adds a line, not fifty years of
  // rows.
  var foldAfter = 7;
  function grid(camera, index) {
    var figures = {}, seen = {}, days = [], values = camera.hours, i;
    for (i = 0; i + 3 < values.length; i += 4) {
      var day = Math.floor(values[i] / 24);
      if (!isFinite(day)) continue;
      figures[values[i]] = values.slice(i, i + 4);
      if (!seen[day]) { seen[day] = true; days.push(day); }
    }
    days.sort(function (a, b) { return a - b; });
    var box = element('div', 'camera');
    box.appendChild(element('h3', '', camera.name || 'All videos'));
    var table = element('div', 'grid');
    table.setAttribute('role', 'grid');
    table.appendChild(element('span', 'hour', ''));
    for (i = 0; i < 24; ++i) table.appendChild(element('span', 'hour', i % 6 === 0 ? String(i) : ''));
    function row(day) {
      table.appendChild(element('span', 'day', dayText(camera.firstDay + day)));
      for (var h = 0; h < 24; ++h) {
        var hour = day * 24 + h, cell = element('span', 'cell ' + level(figures[hour]));
        cell.camera = index;
        cell.hour = hour;
        cell.figures = figures[hour];
        table.appendChild(cell);
      }
    }
    days.forEach(function (day, at) {
      var gap = at > 0 ? day - days[at - 1] - 1 : 0;
      if (gap > foldAfter) {
        table.appendChild(element('span', 'fold', '\u2026 ' + gap + ' days without video'));
      } else {
        for (var empty = day - gap; empty < day; ++empty) row(empty);
      }
      row(day);
    });
    box.appendChild(table);
    return box;
  }
  function chooseHour(cell) {
    if (chosenCell) chosenCell.classList.remove('chosen');
    chosen = cell ? { camera: cell.camera, hour: cell.hour } : null;
    chosenCell = cell;
    if (cell) cell.classList.add('chosen');
    chosenBox.hidden = !cell;
    if (cell) chosenBox.firstChild.textContent = cellText(cameras[cell.camera], cell.hour, cell.figures);
    filterCards();
    showNearMaps();
  }
  if (cameras.length) {
    var grids = document.getElementById('grids'), fragment = document.createDocumentFragment();
    // A camera whose figures the page cannot draw is left out, not the rest.
    cameras.forEach(function (camera, index) {
      try { fragment.appendChild(grid(camera, index)); } catch (error) { /* its grid is not drawn */ }
    });
    grids.appendChild(fragment);
    document.getElementById('calendar').hidden = false;
    if (data.withoutStart) {
      var unplaced = document.getElementById('without-start');
      unplaced.textContent = data.withoutStart === 1 ? '1 video has no start time and is not in the grid.'
        : data.withoutStart + ' videos have no start time and are not in the grid.';
      unplaced.hidden = false;
    }
    // The hover text is made when first asked for.
    grids.addEventListener('mouseover', function (event) {
      var cell = event.target;
      if (cell.hour !== undefined && !cell.title) cell.title = cellText(cameras[cell.camera], cell.hour, cell.figures);
    });
    grids.addEventListener('click', function (event) {
      var cell = event.target;
      if (cell.hour !== undefined && cell.figures) chooseHour(cell === chosenCell ? null : cell);
    });
    document.getElementById('all-hours').addEventListener('click', function () { chooseHour(null); });
  }

  // A map is fetched when its card comes near the view, so that a page of
  // thousands opens at once; the browser's own lazy loading does not hold
  // back everywhere, as for local files. The cards in view are found at
  // once after every change, the others as they are scrolled to.
  var margin = 800, watcher = null, moreWatcher = null;
  function nodeOf(entry) {
    if (!entry.node) {
      entry.node = cardOrNote(entry.video);
      var image = entry.node.querySelector('img');
      if (entry.video.map) {
        image.dataset.src = entry.video.map;
        if (watcher) watcher.observe(image); else showMap(image);
      }
    }
    return entry.node;
  }
  function showMore() {
    var fragment = document.createDocumentFragment(), upTo = Math.min(matching.length, rendered + batch);
    for (; rendered < upTo; ++rendered) fragment.appendChild(nodeOf(matching[rendered]));
    cards.appendChild(fragment);
    moreBox.hidden = rendered >= matching.length;
    moreBox.firstChild.textContent = 'Show more (' + (matching.length - rendered) + ' left)';
  }
  function showMap(image) {
    if (!image.dataset.src || image.getAttribute('src')) return;
    image.src = image.dataset.src;
    if (watcher) watcher.unobserve(image);
  }
  function showNearMaps() {
    var bottom = window.innerHeight + margin;
    for (var i = 0; i < rendered; ++i) {
      var node = matching[i].node;
      var box = node.getBoundingClientRect();
      if (box.top > bottom) break;
      if (box.bottom >= -margin) showMap(node.querySelector('img'));
    }
  }
  if ('IntersectionObserver' in window) {
    watcher = new IntersectionObserver(function (seen) {
      seen.forEach(function (entry) { if (entry.isIntersecting) showMap(entry.target); });
    }, { rootMargin: margin + 'px 0px' });
    // The next batch comes when the end of the list comes near.
    moreWatcher = new IntersectionObserver(function (seen) {
      if (seen.some(function (entry) { return entry.isIntersecting; })) { showMore(); showNearMaps(); }
    }, { rootMargin: margin + 'px 0px' });
    moreWatcher.observe(moreBox);
  }
  moreBox.firstChild.addEventListener('click', function () { showMore(); showNearMaps(); });
  sortBox.addEventListener('change', sortCards);
  filterBox.addEventListener('input', filterCards);
  sortCards();
  sortBox.addEventListener('change', showNearMaps);
  filterBox.addEventListener('input', showNearMaps);
  showNearMaps();
})();

(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('report-data').textContent);
  var peakScale = data.peakScale;        // the peaks are whole parts of this
  var motionShare = data.motionShare;    // a second with at least this share counts as one with motion
  var minFullScale = data.minFullScale;  // the smallest full scale, as in the strips beside the maps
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
    if (video.result === 'partial') fact(facts, 'Partial', video.reason || '');
    body.appendChild(facts);
    if (video.peaks) body.appendChild(timelineSvg(video));
    var open = element('a', 'open', 'Open video');
    open.href = video.video;
    body.appendChild(open);
    node.appendChild(body);
    return node;
  }

  // A partial video's map of what was read is a card too, with its reason,
  // and so is the map of a skipped video whose figures its record kept.
  var entries = [], problems = [], partial = 0;
  data.videos.forEach(function (video, index) {
    if (video.result === 'partial') ++partial;
    if (video.map !== null && (video.result !== 'skipped' || video.peaks)) {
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
    if (partial) text += ' (' + partial + ' partial)';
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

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
    title.textContent = video.first_motion === null ? 'no second with motion'
      : 'seconds with motion from ' + when(video, video.first_motion) + ' to ' + when(video, video.last_motion + 1) + ', most at '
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
  function fact(list, name, value, explained) {
    var term = element('dt', '', name);
    if (explained) term.title = explained;
    list.appendChild(term);
    list.appendChild(element('dd', '', value));
  }
  function plural(count, one, many) { return count + ' ' + (count === 1 ? one : many); }
  function pad(n) { return (n < 10 ? '0' : '') + n; }

  // Motion, in the one sense of the cards, the filters and the sorts: a
  // pixel moved when it did at least once; a second has motion when at
  // least motionShare of the pixels moved in it; events are runs of such
  // seconds. A video or a zone "with motion" has an event, or where its
  // events are not known a second with motion.
  var terms = {
    moved: 'The share of the pixels that moved at least once',
    seconds: 'The seconds in which at least ' + Number((motionShare * 100).toPrecision(3)) + ' % of the pixels moved',
    events: 'Runs of seconds with motion, joined across short pauses'
  };
  function eventsOf(video) { return Array.isArray(video.motion_events) ? video.motion_events : null; }
  function eventCount(video) {
    var events = eventsOf(video);
    return events ? events.length : typeof video.events === 'number' ? video.events : null;
  }
  function hasMotion(video) {
    var count = eventCount(video);
    return count !== null ? count > 0 : number(video.motion_seconds) > 0 || typeof video.first_motion === 'number';
  }
  // The events of a zone: its own figure where the data has it, else the
  // video's events in which it moved.
  function zoneEvents(video, zone) {
    if (typeof zone.events === 'number') return zone.events;
    var events = eventsOf(video);
    return events ? events.filter(function (event) {
      return Array.isArray(event.zones) && event.zones.indexOf(zone.name) >= 0;
    }).length : null;
  }
  function zoneMoved(video, zone) {
    var count = zoneEvents(video, zone);
    if (count !== null) return count > 0;
    return typeof zone.motion_seconds === 'number' ? zone.motion_seconds > 0 : typeof zone.first_motion === 'number';
  }
  function span(video, from, to) { return when(video, from) + ' \u2013 ' + when(video, to); }

  function zoneTable(video) {
    var box = element('div', 'zones');
    var table = element('table', 'zones');
    var head = element('tr');
    [['Zone', ''], ['Moved', terms.moved + ' of the zone'], ['With motion', terms.seconds + ' of the zone'],
     ['Events', 'Events with motion in the zone'], ['When', 'From its first second with motion to the end of its last']]
      .forEach(function (column) {
        var cell = element('th', '', column[0]);
        if (column[1]) cell.title = column[1];
        head.appendChild(cell);
      });
    table.appendChild(head);
    video.zones.forEach(function (zone) {
      var row = element('tr'), events = zoneEvents(video, zone);
      [zone.name, percent(zone.motion_share),
       typeof zone.motion_seconds === 'number' ? zone.motion_seconds + ' s' : '\u2013',
       events === null ? '\u2013' : String(events)].forEach(function (text, at) {
        row.appendChild(element('td', at === 0 ? 'name' : 'figure', text));
      });
      // Its times may go on two lines, each whole.
      var times = element('td', 'when');
      if (zone.first_motion === null) {
        times.textContent = 'none';
      } else {
        times.appendChild(element('span', 'time', when(video, zone.first_motion)));
        times.appendChild(document.createTextNode(' \u2013 '));
        times.appendChild(element('span', 'time', when(video, zone.last_motion + 1)));
      }
      row.appendChild(times);
      table.appendChild(row);
    });
    box.appendChild(table);
    return box;
  }
  function eventList(video, events) {
    var list = element('ol', 'events');
    events.forEach(function (event) {
      var item = element('li');
      var link = element(video.gone ? 'span' : 'a', 'event', span(video, event.start, event.end));
      if (!video.gone) {
        link.href = video.video + '#t=' + event.start;
        link.second = event.start;
      }
      item.appendChild(link);
      var zones = Array.isArray(event.zones) && event.zones.length ? ', in ' + event.zones.join(', ') : '';
      item.appendChild(element('span', 'what', ' ' + (event.end - event.start) + ' s, busiest ' + when(video, event.peak_second)
        + ' (' + percent(event.peak_share) + ' moving)' + zones));
      if (typeof event.clip === 'string') {
        item.appendChild(document.createTextNode(' '));
        var clip = element('a', 'clip', 'clip');
        clip.href = event.clip;
        item.appendChild(clip);
      }
      list.appendChild(item);
    });
    return list;
  }
  function card(video) {
    var node = element('article', 'card');
    node.video = video;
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
      fact(facts, 'Moved', percent(video.motion_share) + (video.ignored_share ? ' of the pixels that count' : ' of the picture')
        + ', at least once', terms.moved);
    }
    if (video.ignored_share) {
      fact(facts, 'Ignored', percent(video.ignored_share) + ' of the picture' + (video.mask ? ', mask ' + video.mask : ''));
    }
    if (video.light_changes) fact(facts, 'Light', plural(video.light_changes, 'change', 'changes') + ' left out');
    var events = eventsOf(video);
    if (video.peaks) {
      fact(facts, 'With motion', video.first_motion === null ? '0 s'
        : video.motion_seconds + ' s, ' + span(video, video.first_motion, video.last_motion + 1), terms.seconds);
      var count = eventCount(video);
      if (count !== null) fact(facts, 'Events', count ? String(count) : 'none', terms.events);
      if (video.busiest_second !== null) {
        fact(facts, 'Busiest', 'at ' + when(video, video.busiest_second), 'The second in which the most pixels moved');
      }
    }
    if (video.quick) fact(facts, 'Quick', 'key pictures ' + video.quick + ' s apart, its times to ' + video.quick + ' s');
    if (video.result === 'partial') fact(facts, 'Partial', video.reason || '');
    if (video.other_maps) fact(facts, 'Also', video.other_maps);
    body.appendChild(facts);
    if (events && events.length) body.appendChild(eventList(video, events));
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

  // A click on an event plays the video from its second in the card where
  // the browser can play its kind of file; otherwise the link opens it
  // with the time in its address.
  var mediaTypes = { mp4: 'video/mp4', m4v: 'video/mp4', webm: 'video/webm', ogv: 'video/ogg', ogg: 'video/ogg' };
  var mediaProbe = document.createElement('video');
  function playable(video) {
    var suffix = /\.([A-Za-z0-9]+)$/.exec(String(video.name)), type = suffix && mediaTypes[suffix[1].toLowerCase()];
    return !video.gone && !!type && mediaProbe.canPlayType(type) !== '';
  }
  function playAt(node, video, second) {
    var player = node.querySelector('video.player');
    if (!player) {
      player = element('video', 'player');
      player.controls = true;
      player.preload = 'metadata';
      // What the browser cannot decode after all opens as a link would.
      player.addEventListener('error', function () {
        var note = element('p', 'unplayed', 'This browser cannot play the video here: ');
        var link = element('a', '', 'open it at ' + when(video, player.wanted));
        link.href = video.video + '#t=' + player.wanted;
        note.appendChild(link);
        if (player.parentNode) player.parentNode.replaceChild(note, player);
      });
      player.src = video.video;
      node.insertBefore(player, node.querySelector('.body'));
    }
    player.wanted = second;
    function seek() {
      player.currentTime = second;
      var started = player.play();
      // A browser may refuse to start it: the picture at that second shows.
      if (started && started.catch) started.catch(function () {});
    }
    if (player.readyState >= 1) seek(); else player.addEventListener('loadedmetadata', seek, { once: true });
  }
  cards.addEventListener('click', function (event) {
    var link = event.target.closest ? event.target.closest('a.event') : null;
    var node = link && link.closest('.card');
    if (!node || !node.video || typeof link.second !== 'number' || !playable(node.video)) return;
    event.preventDefault();
    var playing = node.querySelector('a.event.playing');
    if (playing) playing.classList.remove('playing');
    link.classList.add('playing');
    playAt(node, node.video, link.second);
  });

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

  // The days of a video on the cameras' clock, counted from 1970, from its
  // start to the end of its last second; none without a start.
  var day = 86400000;
  function daysOf(video) {
    if (!video.start) return null;
    var begin = Date.parse(video.start + 'Z');
    var end = begin + Math.max(0, Math.ceil(number(video.duration)) - 1) * 1000;
    return [Math.floor(begin / day), Math.floor(end / day)];
  }
  function dayNumber(text) {
    var time = /^[0-9]{4}-[0-9]{2}-[0-9]{2}$/.test(text) ? Date.parse(text + 'T00:00:00Z') : NaN;
    return isFinite(time) ? Math.floor(time / day) : null;
  }
  // A video's path as the list of the videos shown gives it.
  function fullPath(video) {
    var folder = String(video.folder);
    return folder === '' ? String(video.name) : folder.replace(/\/$/, '') + '/' + video.name;
  }

  // A partial video's map of what was read is a card too, with its reason,
  // and so is the map of a skipped video whose figures its record kept.
  var entries = [], failures = [], problems = [], partial = 0, quick = 0, zoneNames = Object.create(null), firstDay = null, lastDay = null;
  data.videos.forEach(function (video, index) {
    if (!video || typeof video !== 'object') return;
    video.start = knownStart(video.start);
    if (video.result === 'partial') ++partial;
    if (video.quick && video.map !== null) ++quick;
    if (video.map !== null && (video.result !== 'skipped' || video.peaks)) {
      var days = null;
      try { days = daysOf(video); } catch (error) { /* no days */ }
      if (days) {
        firstDay = firstDay === null ? days[0] : Math.min(firstDay, days[0]);
        lastDay = lastDay === null ? days[1] : Math.max(lastDay, days[1]);
      }
      if (Array.isArray(video.zones)) {
        video.zones.forEach(function (zone) { if (zone && typeof zone.name === 'string') zoneNames[zone.name] = true; });
      }
      var motion = false;
      try { motion = hasMotion(video); } catch (error) { /* taken as none */ }
      entries.push({ video: video, index: index, node: null, camera: video.camera, days: days, motion: motion,
                     key: String(typeof video.path === 'string' ? video.path : video.name).toLocaleLowerCase() });
    } else if (video.result === 'failed') {
      failures.push(video);
    } else {
      problems.push(video);
    }
  });

  function number(value) { return typeof value === 'number' ? value : -1; }
  function byName(a, b) { return collator.compare(a.video.name, b.video.name) || a.index - b.index; }
  function count(video) { var known = eventCount(video); return known === null ? -1 : known; }
  // Each order sorts by figures that the cards show.
  var orders = {
    activity: function (a, b) {
      return number(b.video.motion_seconds) - number(a.video.motion_seconds) || count(b.video) - count(a.video)
        || number(b.video.motion_share) - number(a.video.motion_share) || byName(a, b);
    },
    events: function (a, b) {
      return count(b.video) - count(a.video) || number(b.video.motion_seconds) - number(a.video.motion_seconds)
        || byName(a, b);
    },
    moved: function (a, b) {
      return number(b.video.motion_share) - number(a.video.motion_share)
        || number(b.video.motion_seconds) - number(a.video.motion_seconds) || byName(a, b);
    },
    name: byName,
    duration: function (a, b) { return number(b.video.duration) - number(a.video.duration) || byName(a, b); },
    // Videos without a start come last; ISO texts sort as their times.
    start: function (a, b) {
      var x = a.video.start || '\uffff', y = b.video.start || '\uffff';
      return (x < y ? -1 : x > y ? 1 : 0) || collator.compare(a.video.folder, b.video.folder) || byName(a, b);
    }
  };
  function box(id) { return document.getElementById(id); }
  var sortBox = box('sort'), filterBox = box('filter'), cameraBox = box('camera'), fromBox = box('from'), toBox = box('to');
  var motionBox = box('motion'), zoneBox = box('zone'), summary = box('summary'), countBox = box('count');

  // The choices of the filters, from what the page holds.
  var cameraNames = Array.isArray(data.cameraNames) ? data.cameraNames : [];
  cameraNames.forEach(function (name, index) {
    var option = element('option', '', name === '' ? '(outside camera folders)' : String(name));
    option.value = String(index);
    cameraBox.appendChild(option);
  });
  box('camera-choice').hidden = cameraNames.length < 2;
  Object.keys(zoneNames).sort(collator.compare).forEach(function (name) {
    var option = element('option', '', 'zone ' + name);
    option.value = name;
    zoneBox.appendChild(option);
  });
  box('zone-choice').hidden = zoneBox.options.length < 2;
  if (firstDay !== null) {
    fromBox.min = toBox.min = dayText(firstDay);
    fromBox.max = toBox.max = dayText(lastDay);
    box('day-choice').hidden = false;
  }

  // Cards are made when first shown, and shown a batch at a time as the
  // list is scrolled to its end, so that a page of a year of recordings
  // opens at once: matching holds the entries that sort and filter let
  // through, the first rendered of them in the page.
  var matching = [], rendered = 0, batch = 200, sortedBy = null;
  var moreBox = box('more');
  // The hour chosen on a grid: its camera and its hour counted from that
  // camera's first day; null for all.
  var chosen = null, chosenCell = null;
  function inChosenHour(video) {
    var hours = video.hours;
    return !chosen || (hours !== undefined && hours[0] === chosen.camera && hours[1] <= chosen.hour
      && chosen.hour <= hours[2]);
  }
  // Per zone of a video whether it had motion, found when first asked.
  function zonesOf(entry) {
    if (!entry.zones) {
      entry.zones = Object.create(null);
      (Array.isArray(entry.video.zones) ? entry.video.zones : []).forEach(function (zone) {
        if (!zone || typeof zone.name !== 'string' || zone.name in entry.zones) return;
        try { entry.zones[zone.name] = zoneMoved(entry.video, zone); } catch (error) { entry.zones[zone.name] = false; }
      });
    }
    return entry.zones;
  }
  function filterCards() {
    var order = orders[sortBox.value] ? sortBox.value : 'activity';
    if (sortedBy !== order) {
      entries.sort(orders[order]);
      sortedBy = order;
    }
    var wanted = filterBox.value.trim().toLocaleLowerCase();
    var camera = cameraBox.value === '' ? null : Number(cameraBox.value);
    var from = dayNumber(fromBox.value), to = dayNumber(toBox.value);
    if (from !== null && to !== null && from > to) { var swapped = from; from = to; to = swapped; }
    var motion = motionBox.value, zone = zoneBox.value;
    matching = entries.filter(function (entry) {
      if (wanted !== '' && entry.key.indexOf(wanted) < 0) return false;
      if (camera !== null && entry.camera !== camera) return false;
      if ((from !== null || to !== null) && !entry.days) return false;
      if (from !== null && entry.days[1] < from) return false;
      if (to !== null && entry.days[0] > to) return false;
      var moved = entry.motion;
      if (zone !== '') {
        moved = zonesOf(entry)[zone];
        if (moved === undefined) return false;
      }
      if (motion === 'with' && !moved) return false;
      if (motion === 'without' && moved) return false;
      return inChosenHour(entry.video);
    });
    cards.textContent = '';
    rendered = 0;
    if (!entries.length) cards.appendChild(element('p', 'empty', 'No video was mapped.'));
    else if (!matching.length) cards.appendChild(element('p', 'empty', 'No video is left by these filters.'));
    showMore();
    countBox.textContent = matching.length + ' of ' + plural(entries.length, 'video', 'videos');
    if (!listBox.hidden) fillList();
    keepState();
  }
  var text = entries.length + ' mapped';
  if (partial) text += ' (' + partial + ' partial)';
  if (quick) text += ', ' + quick + ' of them quick';
  if (failures.length) text += ', ' + failures.length + ' failed';
  if (problems.length) text += ', ' + problems.length + ' without a new map';
  summary.textContent = text;
  box('terms').textContent = 'Moved: ' + terms.moved.toLowerCase() + '. With motion: ' + terms.seconds.toLowerCase()
    + '. Events: ' + terms.events.toLowerCase() + '.';

  // The videos shown as a list of their paths, to copy or to save.
  var listBox = box('list'), pathsBox = box('paths'), saveLink = box('save-list'), listUrl = null;
  function fillList() {
    var lines = matching.map(function (entry) { return fullPath(entry.video) + '\n'; }).join('');
    pathsBox.value = lines;
    if (listUrl) URL.revokeObjectURL(listUrl);
    listUrl = URL.createObjectURL(new Blob([lines], { type: 'text/plain' }));
    saveLink.href = listUrl;
    box('copied').textContent = '';
  }
  box('list-shown').addEventListener('click', function () {
    listBox.hidden = !listBox.hidden;
    if (!listBox.hidden) fillList();
  });
  box('close-list').addEventListener('click', function () { listBox.hidden = true; });
  box('copy-list').addEventListener('click', function () {
    var said = box('copied'), done = function () { said.textContent = plural(matching.length, 'path', 'paths') + ' copied'; };
    function bySelection() {
      pathsBox.select();
      if (document.execCommand('copy')) done(); else said.textContent = 'Select the list and copy it';
    }
    if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(pathsBox.value).then(done, bySelection);
    else bySelection();
  });

  function listRow(video, withResult) {
    var row = element('tr');
    var cell = element('td');
    var link = element('a', 'name', String(video.name));
    if (typeof video.video === 'string') link.href = video.video;
    cell.appendChild(link);
    cell.appendChild(element('div', 'folder', String(video.folder)));
    row.appendChild(cell);
    if (withResult) row.appendChild(element('td', 'result', String(video.result)));
    row.appendChild(element('td', 'reason', video.reason ? String(video.reason) : ''));
    return row;
  }
  var failureRows = document.querySelector('#failures tbody'), rows = document.querySelector('#problems tbody');
  failures.forEach(function (video) { failureRows.appendChild(listRow(video, false)); });
  problems.forEach(function (video) { rows.appendChild(listRow(video, true)); });
  box('failures').hidden = failures.length === 0;
  box('problems').hidden = problems.length === 0;

  // The grids of days by hours, one per camera. Each hour with video holds
  // four numbers in the data: its hour from the camera's first day, the
  // seconds whose motion is known, those with motion and the videos.
  var cameras = data.cameras || [];
  var chosenBox = document.getElementById('chosen');
  function hourText(hour) { return (hour < 10 ? '0' : '') + hour + ':00'; }
  // An hour's text; of a zone, its own seconds: those of the videos with
  // the zone, and the ones with motion in it.
  function cellText(camera, hour, figures, zone) {
    var day = dayText(camera.firstDay + Math.floor(hour / 24)), h = hour % 24;
    var text = (camera.name ? camera.name + ', ' : '') + day + ' ' + hourText(h) + '\u2013' + hourText(h + 1)
      + (zone ? ', zone ' + zone.name : '') + ': ';
    if (!figures) return text + 'not recorded';
    if (zone) {
      var own = zone.figures[hour];
      if (!own) return text + 'no video with the zone';
      if (!own[1]) return text + 'motion not known';
      return text + percent(own[2] / own[1]) + ' of ' + own[1] + ' s with motion in the zone';
    }
    var videos = figures[3] + (figures[3] === 1 ? ' video' : ' videos');
    if (!figures[1]) return text + videos + ', motion not known';
    return text + percent(figures[2] / figures[1]) + ' of ' + figures[1] + ' s with motion (' + videos + ')';
  }
  // The shades of the hours by the share of their seconds with motion, each
  // up to its bound; the legend says the same ranges.
  var levels = [{ name: 'l1', upTo: 0.05 }, { name: 'l2', upTo: 0.2 }, { name: 'l3', upTo: 0.5 }, { name: 'l4', upTo: 1 }];
  function level(figures) {
    if (!figures) return 'none';
    if (!figures[1]) return 'unknown';
    var share = figures[2] / figures[1];
    if (share === 0) return 'quiet';
    for (var i = 0; i < levels.length - 1; ++i) if (share <= levels[i].upTo) return levels[i].name;
    return levels[levels.length - 1].name;
  }
  function legend() {
    var line = box('legend'), lower = 0;
    function item(name, text) {
      var entry = element('span', 'key');
      entry.appendChild(element('span', 'cell ' + name));
      entry.appendChild(document.createTextNode(' ' + text));
      line.appendChild(entry);
    }
    item('none', 'not recorded');
    item('quiet', 'no second with motion');
    levels.forEach(function (shade, at) {
      var bound = Math.round(shade.upTo * 100);
      item(shade.name, (at === levels.length - 1 ? 'over ' + Math.round(lower * 100) + ' %'
        : (at === 0 ? 'up to ' : 'over ' + Math.round(lower * 100) + ', up to ') + bound + ' %')
        + (at === 0 ? ' of the seconds with motion' : ''));
      lower = shade.upTo;
    });
    item('unknown', 'not known');
    if (cameras.some(function (camera) { return Array.isArray(camera.zones) && camera.zones.length; })) {
      item('nozone', 'no video with the zone');
    }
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
    // Its zones' hours, three numbers each, for the choice of what the grid
    // shows: the whole picture's busyness or one zone's.
    var zones = (Array.isArray(camera.zones) ? camera.zones : []).filter(function (zone) {
      return zone && Array.isArray(zone.hours);
    });
    zones.forEach(function (zone) {
      zone.figures = {};
      for (var at = 0; at + 2 < zone.hours.length; at += 3) zone.figures[zone.hours[at]] = zone.hours.slice(at, at + 3);
    });
    var cells = [];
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
        cells.push(cell);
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
    if (zones.length) {
      var label = element('label', 'view', 'Busyness of '), choice = element('select');
      choice.appendChild(element('option', '', 'the whole picture'));
      zones.forEach(function (zone, at) {
        var option = element('option', '', 'zone ' + zone.name);
        option.value = String(at);
        choice.appendChild(option);
      });
      choice.firstChild.value = '';
      // Shows the zone at that place of the choice, or the whole picture.
      camera.showZone = function (value) {
        choose(choice, value);
        var zone = zones[Number(choice.value)];
        camera.zone = choice.value === '' || !zone ? null : zone;
        cells.forEach(function (cell) {
          var shown = !camera.zone ? cell.figures : cell.figures && camera.zone.figures[cell.hour];
          cell.className = 'cell ' + (cell.figures && !shown ? 'nozone' : level(shown)) + (cell === chosenCell ? ' chosen' : '');
          cell.title = '';
        });
      };
      camera.zoneIndex = function (name) {
        for (var at = 0; at < zones.length; ++at) if (zones[at].name === name) return String(at);
        return '';
      };
      choice.addEventListener('change', function () {
        camera.showZone(choice.value);
        keepState();
      });
      label.appendChild(choice);
      box.appendChild(label);
    }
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
  }
  if (cameras.length) {
    var grids = document.getElementById('grids'), fragment = document.createDocumentFragment();
    // A camera whose figures the page cannot draw is left out, not the rest.
    cameras.forEach(function (camera, index) {
      try { camera.box = fragment.appendChild(grid(camera, index)); } catch (error) { /* its grid is not drawn */ }
    });
    grids.appendChild(fragment);
    document.getElementById('calendar').hidden = false;
    legend();
    if (data.withoutStart) {
      var unplaced = document.getElementById('without-start');
      unplaced.textContent = data.withoutStart === 1 ? '1 video has no start time and is not in the grid.'
        : data.withoutStart + ' videos have no start time and are not in the grid.';
      unplaced.hidden = false;
    }
    // The hover text is made when first asked for.
    grids.addEventListener('mouseover', function (event) {
      var cell = event.target;
      if (cell.hour !== undefined && !cell.title) {
        var camera = cameras[cell.camera];
        cell.title = cellText(camera, cell.hour, cell.figures, camera.zone);
      }
    });
    grids.addEventListener('click', function (event) {
      var cell = event.target;
      if (cell.hour !== undefined && cell.figures) { chooseHour(cell === chosenCell ? null : cell); update(); }
    });
    document.getElementById('all-hours').addEventListener('click', function () { chooseHour(null); update(); });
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

  // The filters' state lives in the page's address after its '#', so that
  // a view can be bookmarked and comes back when the page is opened again.
  var stateKeys = ['text', 'camera', 'from', 'to', 'motion', 'zone', 'hour', 'view', 'sort'], writtenState = null;
  function hourName() {
    if (!chosen) return '';
    var camera = cameras[chosen.camera];
    return camera.name + '/' + dayText(camera.firstDay + Math.floor(chosen.hour / 24)) + 'T' + pad(chosen.hour % 24);
  }
  // The filters that differ from the page as it opens; a camera can be
  // named "" (the maps outside camera folders), so it is given even empty.
  function currentState() {
    var camera = cameraNames[Number(cameraBox.value)];
    function given(value) { return value === '' ? null : value; }
    return { text: given(filterBox.value), camera: cameraBox.value === '' || camera === undefined ? null : String(camera),
             from: given(fromBox.value), to: given(toBox.value), motion: given(motionBox.value), zone: given(zoneBox.value),
             hour: given(hourName()), sort: sortBox.value === 'activity' ? null : sortBox.value,
             // Each grid that shows a zone, as its camera and the zone.
             view: cameras.filter(function (camera) { return camera.zone; }).map(function (camera) {
               return camera.name + '/' + camera.zone.name;
             }) };
  }
  function keepState() {
    var state = currentState(), parts = [];
    stateKeys.forEach(function (key) {
      [].concat(state[key] === null ? [] : state[key]).forEach(function (value) {
        parts.push(encodeURIComponent(key) + '=' + encodeURIComponent(value));
      });
    });
    var fragment = parts.length ? '#' + parts.join('&') : '';
    writtenState = fragment;
    if (fragment === (location.hash.length > 1 ? location.hash : '')) return;
    try {
      history.replaceState(null, '', fragment || location.pathname + location.search);
    } catch (error) {
      location.replace(fragment || '#');
    }
  }
  function choose(select, value) {
    select.value = value;
    if (select.value !== value) select.value = '';
  }
  function restoreState() {
    var state = Object.create(null), views = [];
    location.hash.slice(1).split('&').forEach(function (part) {
      var at = part.indexOf('=');
      if (at <= 0) return;
      try {
        var key = decodeURIComponent(part.slice(0, at)), value = decodeURIComponent(part.slice(at + 1));
        if (key === 'view') views.push(value); else state[key] = value;
      } catch (error) { /* left out */ }
    });
    cameras.forEach(function (camera) {
      if (!camera.showZone) return;
      var wanted = '';
      views.forEach(function (view) {
        var at = view.indexOf('/');
        if (view.slice(0, at) === String(camera.name)) wanted = camera.zoneIndex(view.slice(at + 1));
      });
      camera.showZone(wanted);
    });
    filterBox.value = state.text || '';
    choose(cameraBox, state.camera === undefined ? '' : String(cameraNames.indexOf(state.camera)));
    fromBox.value = dayNumber(state.from || '') !== null ? state.from : '';
    toBox.value = dayNumber(state.to || '') !== null ? state.to : '';
    choose(motionBox, state.motion || '');
    choose(zoneBox, state.zone || '');
    choose(sortBox, state.sort || 'activity');
    if (!sortBox.value) sortBox.value = 'activity';
    // The hour as its camera's name and its day and hour on the clock.
    var cell = null, hour = /^(.*)\/([0-9]{4}-[0-9]{2}-[0-9]{2})T([0-9]{2})$/.exec(state.hour || '');
    if (hour) {
      cameras.forEach(function (camera, index) {
        var days = dayNumber(hour[2]);
        if (camera.name !== hour[1] || days === null || !camera.box) return;
        var wanted = (days - camera.firstDay) * 24 + Number(hour[3]);
        Array.prototype.forEach.call(camera.box.querySelectorAll('.cell'), function (each) {
          if (each.hour === wanted && each.figures) cell = each;
        });
      });
    }
    chooseHour(cell);
  }
  function update() {
    filterCards();
    showNearMaps();
  }
  [filterBox, fromBox, toBox].forEach(function (control) { control.addEventListener('input', update); });
  [sortBox, cameraBox, fromBox, toBox, motionBox, zoneBox].forEach(function (control) {
    control.addEventListener('change', update);
  });
  var form = box('filters');
  form.addEventListener('submit', function (event) { event.preventDefault(); });
  form.addEventListener('reset', function (event) {
    event.preventDefault();
    filterBox.value = fromBox.value = toBox.value = cameraBox.value = motionBox.value = zoneBox.value = '';
    sortBox.value = 'activity';
    chooseHour(null);
    update();
  });
  window.addEventListener('hashchange', function () {
    if (location.hash === writtenState) return;
    restoreState();
    update();
  });
  restoreState();
  update();
})();

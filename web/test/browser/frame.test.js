// The page's frame in headless Chromium: the static document (elements, texts,
// tooltips, options, theme, music font, overlay) checked on the built markup with
// its script left out, and the layout checked on the running page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, screenshot, pageDir } from './harness.js';

let t;
let built;
before(async () => {
  t = await startSession();
  built = readFileSync(join(pageDir, 'index.html'), 'utf8');
});
after(async () => { await t?.close(); });

/** The built page with its inline script removed: the markup and styles alone, as loaded. */
async function openFrame({ width = 1280, height = 800 } = {}) {
  const start = built.indexOf('<script>');
  const end = built.lastIndexOf('</script>') + '</script>'.length;
  const body = built.slice(0, start) + built.slice(end);
  const context = await t.browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  await page.route(t.url, (route) => route.fulfill({ contentType: 'text/html; charset=utf-8', body }));
  await page.goto(t.url);
  return page;
}

const ws = (s) => s.replace(/\s+/g, ' ').trim();

// id, tag, visible text (white space collapsed), tooltip, classes
const ELEMENTS = [
  ['tabs', 'NAV', 'Read Chords Two hands Songs Mirror', null, 'tabs'],
  ['midiDot', 'SPAN', '', null, 'dot'],
  ['midiText', 'SPAN', 'MIDI: starting…', null, ''],
  ['midiReconnect', 'BUTTON', 'Reconnect', null, ''],
  ['btnLetters', 'BUTTON', 'Aa', 'Show note names on the staff', 'tog'],
  ['btnColours', 'BUTTON', 'Colours',
    'Colour notes by letter (C red, D orange, E yellow, F green, G blue, A purple, B pink)', 'tog'],
  ['btnMax', 'BUTTON', '⛶ Maximise', 'Maximise / restore the window', ''],
  ['btnSettings', 'BUTTON', 'Settings', null, ''],
  ['btnEnd', 'BUTTON', 'End session', null, ''],
  ['staffWrap', 'DIV', '', null, 'staffWrap'],
  ['staff', 'svg', '', null, ''],
  ['piano', 'svg', '', null, ''],
  ['kbdHint', 'DIV', '', null, 'kbdHint'],
  ['levelTitle', 'H3', 'Level', null, ''],
  ['levelSelect', 'SELECT', '', null, ''],
  ['masteryBar', 'I', '', null, ''],
  ['masteryText', 'DIV', '', null, 'levelName'],
  ['levelUp', 'DIV', 'Level up availableGo to next level', null, 'banner'],
  ['btnLevelUp', 'BUTTON', 'Go to next level', null, ''],
  ['songCard', 'DIV', null, null, 'card'],
  ['btnSongPlay', 'BUTTON', '▶ Play (Space)', null, 'primary'],
  ['btnSongRestart', 'BUTTON', '⟲ Restart (Enter)', null, ''],
  ['songFrom', 'SELECT', '', null, ''],
  ['songKey', 'SELECT', '', null, ''],
  ['bpmDown', 'BUTTON', '−5', '5 bpm slower', 'small'],
  ['songBpm', 'INPUT', '', null, ''],
  ['bpmUp', 'BUTTON', '+5', '5 bpm faster', 'small'],
  ['songBpmInfo', 'SPAN', '', null, 'levelName'],
  ['songTempoBack', 'BUTTON', '', 'Back to the tempo the sped-up run started at', 'small'],
  ['songGuideVol', 'INPUT', '', 'Guide volume', ''],
  ['songGuideVolText', 'SPAN', '', null, ''],
  ['songBars', 'SELECT', 'Auto 2 3 4', null, 'small'],
  ['songFollowRow', 'LABEL', "Follow Live's transport", null, 'chk'],
  ['btnSongOpen', 'BUTTON', 'Open a piece…', 'Open a score (MusicXML: .musicxml, .xml or .mxl; or a MIDI file: .mid or .midi) and practise it; or drop its file on the page', ''],
  ['songPiece', 'DIV', '', null, 'levelName'],
  ['songInfo', 'DIV', '', null, 'levelName'],
  ['prompt', 'DIV', '', null, 'prompt'],
  ['feedback', 'DIV', '', null, 'feedback'],
  ['stats', 'DIV', '', null, 'card stats'],
  ['btnHint', 'BUTTON', 'Show me (Space)', null, ''],
  ['btnSkip', 'BUTTON', 'Skip (Enter)', null, ''],
  ['overlay', 'DIV', null, null, ''],
  ['overlayStatus', 'P', 'Checking MIDI…', null, ''],
  ['ovKeys', 'SELECT', null, null, ''],
  ['btnStart', 'BUTTON', 'Start practising', null, 'primary'],
  ['settingsDlg', 'DIALOG', null, null, ''],
  ['btnSettingsClose', 'BUTTON', 'Done', null, 'primary'],
  ['rowSound', 'DIV', null, null, 'row'],
  ['btnReset', 'BUTTON', 'Reset…', null, ''],
  ['summaryDlg', 'DIALOG', null, null, 'summary'],
  ['summaryBody', 'DIV', '', null, ''],
  ['summaryMd', 'TEXTAREA', '', null, 'md'],
  ['btnCopyMd', 'BUTTON', 'Copy as Markdown', null, ''],
  ['btnContinue', 'BUTTON', 'Continue', null, ''],
  ['btnNewSession', 'BUTTON', 'New session', null, 'primary'],
];

// Check boxes whose label holds them, with the label's exact text.
const CHECKS = [
  ['songLoop', ' loop it', null],
  ['songGuide', ' Guide plays the part',
    'The plugin plays the part through its MIDI output (channel 2), so your piano track sounds it'],
  ['songGuideDuck', ' fades as I play', 'The harder you play, the quieter the guide gets'],
  ['songFinger', ' Fingering', null],
  ['songKeys', ' Highlight keys', null],
  ['songMetro', ' Metronome', null],
  ['songFollow', " Follow Live's transport", null],
];

const SELECTS = {
  ovKeys: [['25', '25 keys (C3–C5)'], ['37', '37 keys (C2–C5)'], ['49', '49 keys (C2–C6)'],
    ['61', '61 keys (C2–C7)'], ['88', '88 keys']],
  sKeys: [['25', '25 keys'], ['37', '37 keys'], ['49', '49 keys'], ['61', '61 keys'], ['88', '88 keys']],
  sOct: [['standard', 'Standard (middle C = C4)'], ['ableton', 'Ableton (middle C = C3)']],
  songView: [['full', 'Notes + chord symbols'], ['notes', 'Notes only'],
    ['slashes', 'Chord symbols + rhythm slashes']],
  songBars: [['0', 'Auto'], ['2', '2'], ['3', '3'], ['4', '4']],
  songSpeedUp: [['0', 'off'], ['2', '+2 %'], ['5', '+5 %'], ['10', '+10 %']],
  songHands: [['both', 'Both'], ['right', 'Right'], ['left', 'Left']],
};

// label, hint, control id, control kind, [min, max, step, width]
const SETTINGS_ROWS = [
  ['Keyboard size', null, 'sKeys', 'select'],
  ['Octave naming', 'Ableton calls middle C “C3”; standard notation calls it “C4”', 'sOct', 'select'],
  ['Hint after wrong presses', '0 = only when you ask', 'sHintWrong', 'number', ['0', '5', '1', '70px']],
  ['Hint after seconds idle', '0 = never', 'sHintSec', 'number', ['0', '60', '1', '70px']],
  ['Guided first exposures', 'Show the answer the first N times a new item appears', 'sGuided', 'number',
    ['0', '3', '1', '70px']],
  ['Delay before the next item (ms)', 'How long the tick stays before moving on. 0 = instantly', 'sDelay',
    'number', ['0', '3000', '50', '80px']],
  ['Preview upcoming items', 'Shown further along the staff (Read) or as “Next:” (Chords / Two hands)',
    'sPreview', 'number', ['0', '6', '1', '70px']],
  ['Note names on the staff', null, 'sLetters', 'checkbox'],
  ['Colour notes by letter', 'C red · D orange · E yellow · F green · G blue · A purple · B pink', 'sColours',
    'checkbox'],
  ['Always show the keys (learn mode)', 'Turns retrieval practice off — use only for brand-new material',
    'sLearn', 'checkbox'],
  ['Accept any octave in Read mode', 'Handy on small keyboards', 'sAnyOct', 'checkbox'],
  ['Chords must be in root position', 'Lowest note has to be the root', 'sRoot', 'checkbox'],
  ['Two-hand split point (MIDI note)', 'Notes below this count as left hand. 60 = middle C', 'sSplit', 'number',
    ['36', '84', '1', '70px']],
  ['Ignore MIDI channel 10', 'Launchkey drum pads send on channel 10', 'sCh10', 'checkbox'],
  ['Built-in practice sound', 'Only for browser use — inside Ableton your instrument makes the sound', 'sSound',
    'checkbox'],
  ['Reset all progress', null, 'btnReset', 'button'],
];

// The song card's rows and the ids in each, in order.
const SONG_ROWS = [
  ['btnSongPlay', 'btnSongRestart'],
  ['songPartBox', 'songPart', 'songPartHand', 'songRepeatsBox', 'songRepeats', 'songHandsFromBox', 'songHandsFrom', 'songSplitKey'], // a piece's part, hand, repeats and, from a MIDI file, where its hands come from; hidden for a chart
  ['songFrom', 'songTo', 'songLoop'],
  ['songKey'], // the key the chart is played in, filled on each load
  ['songWait', 'songSpeedUp'], // wait mode and the loop's speed-up
  ['bpmDown', 'songBpm', 'bpmUp', 'songBpmInfo', 'songTempoBack'], // the way back after a speed-up
  ['songGuide', 'songGuideVol', 'songGuideVolText', 'songGuideDuck'],
  ['songHands'], // one hand at a time, the other played for the player
  ['songView'],
  ['songBars', 'songFinger', 'songKeys'],
  ['songMetro', 'songFollow'],
  ['songHardBars', 'btnHardBars', 'btnHardSkip', 'btnHardStop'], // the bars that go wrong: shading and the plan that drills them
  ['btnSongOpen', 'btnUserSongs', 'songFile'], // a piece from a file and the player's own charts, a row of their own under the song controls
];

const THEME = {
  '--bg': '#0f1117', '--panel': '#161a23', '--panel2': '#1c2130', '--line': '#2a3142',
  '--text': '#e8eaf0', '--muted': '#8b93a7', '--accent': '#4c8eda', '--ok': '#3ddc84',
  '--bad': '#ff5c5c', '--hint': '#ffc857', '--white-key': '#f2f3f7', '--black-key': '#23262f',
};

test('the built document: head, body order, and the script last in the body', async () => {
  const page = await openFrame();
  const shape = await page.evaluate((html) => {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    return {
      title: doc.title,
      lang: doc.documentElement.lang,
      charset: doc.characterSet,
      viewport: doc.querySelector('meta[name=viewport]')?.content,
      body: [...doc.body.children].map((e) => e.tagName + (e.id ? '#' + e.id : '')),
      headerKids: [...doc.querySelector('header').children].map((e) => e.className || e.id || e.tagName),
      scriptFilled: doc.body.lastElementChild.textContent.length > 100,
    };
  }, built);
  assert.equal(shape.title, 'Vantorel Trainer');
  assert.equal(shape.lang, 'en');
  assert.equal(shape.charset, 'UTF-8');
  assert.equal(shape.viewport, 'width=device-width, initial-scale=1');
  assert.deepEqual(shape.body,
    ['HEADER', 'MAIN', 'DIV#overlay', 'DIALOG#settingsDlg', 'DIALOG#userSongsDlg', 'DIALOG#summaryDlg', 'SCRIPT']);
  assert.deepEqual(shape.headerKids,
    ['brand', 'tabs', 'spacer', 'midi', 'tog', 'tog', 'btnMax', 'btnSettings', 'btnEnd']);
  assert.ok(shape.scriptFilled, 'the bundle is inline');
  await page.context().close();
});

test('every element with its text, tooltip and classes', async () => {
  const page = await openFrame();
  const found = await page.evaluate(({ ELEMENTS, CHECKS }) => {
    const text = (e) => e.textContent.replace(/\s+/g, ' ').trim();
    const el = ELEMENTS.map(([id]) => {
      const e = document.getElementById(id);
      return e && [id, e.tagName, text(e), e.getAttribute('title'), e.getAttribute('class') || ''];
    });
    const checks = CHECKS.map(([id]) => {
      const box = document.getElementById(id);
      const label = box?.parentElement;
      return box && [id, label.textContent, label.getAttribute('title'), box.type, label.tagName, label.className];
    });
    const tabs = [...document.querySelectorAll('#tabs > button')].map((b) => [b.dataset.mode, b.textContent]);
    const brand = document.querySelector('header > .brand');
    return {
      el, checks, tabs,
      brand: [brand.firstChild.textContent.trim(), brand.querySelector('span').textContent],
      smalls: ['btnHint', 'btnSkip', 'btnSongPlay', 'btnSongRestart']
        .map((id) => document.querySelector(`#${id} > small`)?.textContent),
      ids: [...document.querySelectorAll('[id]')].map((e) => e.id),
    };
  }, { ELEMENTS, CHECKS });

  ELEMENTS.forEach(([id, tag, txt, title, cls], i) => {
    assert.ok(found.el[i], `#${id} is missing`);
    const [, gotTag, gotText, gotTitle, gotCls] = found.el[i];
    assert.equal(gotTag, tag, `#${id} tag`);
    if (txt !== null) assert.equal(gotText, txt, `#${id} text`);
    assert.equal(gotTitle, title, `#${id} tooltip`);
    assert.equal(gotCls, cls, `#${id} classes`);
  });
  CHECKS.forEach(([id, label, title], i) => {
    assert.ok(found.checks[i], `#${id} is missing`);
    assert.deepEqual(found.checks[i], [id, label, title, 'checkbox', 'LABEL', 'chk'], `#${id}`);
  });
  assert.deepEqual(found.tabs,
    [['read', 'Read'], ['chord', 'Chords'], ['hands', 'Two hands'], ['song', 'Songs'], ['mirror', 'Mirror']]);
  assert.deepEqual(found.brand, ['Vantorel', 'Trainer']);
  assert.deepEqual(found.smalls, ['(Space)', '(Enter)', '(Space)', '(Enter)']);
  assert.equal(new Set(found.ids).size, found.ids.length, 'ids are unique');
  await page.context().close();
});

test('the lists offer their options, the settings rows their labels, hints and bounds', async () => {
  const page = await openFrame();
  const got = await page.evaluate(({ selects, SONG_ROWS }) => {
    const options = Object.fromEntries(selects.map((id) =>
      [id, [...document.getElementById(id).options].map((o) => [o.value, o.textContent])]));
    const rows = [...document.querySelectorAll('#settingsDlg > .row')].map((row) => {
      const label = row.querySelector('label');
      const control = row.lastElementChild;
      return {
        label: label.firstChild.textContent,
        hint: label.querySelector('small')?.textContent ?? null,
        labelFor: label.htmlFor || null,
        id: control.id,
        kind: control.tagName === 'INPUT' ? control.type : control.tagName.toLowerCase(),
        bounds: control.type === 'number'
          ? [control.min, control.max, control.step, getComputedStyle(control).width] : undefined,
      };
    });
    const songRows = [...document.querySelectorAll('#songCard .songRow')].map((row) =>
      [...row.querySelectorAll('[id]')].map((e) => e.id).filter((id) => id !== 'songFollowRow'));
    const labels = [...document.querySelectorAll('#songCard .songRow > label:not(.chk)')]
      .map((l) => [l.textContent, l.htmlFor]);
    const bpm = document.getElementById('songBpm');
    const vol = document.getElementById('songGuideVol');
    const ovRow = document.querySelector('#overlay .row label');
    return {
      options, rows, songRows, labels,
      ovSelected: document.getElementById('ovKeys').value,
      ovLabel: [ovRow.firstChild.textContent, ovRow.querySelector('small').textContent],
      bpm: [bpm.type, bpm.min, bpm.max, bpm.step, getComputedStyle(bpm).width],
      vol: [vol.type, vol.min, vol.max, vol.step],
      songHeading: document.querySelector('#songCard > h3').textContent,
      headings: ['#overlay h1', '#settingsDlg > h2', '#summaryDlg > h2']
        .map((s) => document.querySelector(s).textContent),
      md: [document.getElementById('summaryMd').readOnly],
    };
  }, { selects: Object.keys(SELECTS), SONG_ROWS });

  for (const [id, opts] of Object.entries(SELECTS)) assert.deepEqual(got.options[id], opts, `#${id} options`);
  assert.equal(got.ovSelected, '49');
  assert.deepEqual(got.ovLabel, ['Keyboard size', "Sets the range of notes you'll be asked for"]);
  assert.equal(got.rows.length, SETTINGS_ROWS.length);
  SETTINGS_ROWS.forEach(([label, hint, id, kind, bounds], i) => {
    const row = got.rows[i];
    assert.deepEqual([row.label, row.hint, row.id, row.kind], [label, hint, id, kind], `settings row ${i + 1}`);
    if (kind !== 'button') assert.equal(row.labelFor, id, `row ${i + 1} label names its control`);
    if (bounds) assert.deepEqual(row.bounds, bounds, `#${id} bounds and width`);
  });
  assert.deepEqual(got.songRows, SONG_ROWS);
  assert.deepEqual(got.labels, [['From', 'songFrom'], ['to', 'songTo'], ['Key', 'songKey'], ['Speed up', 'songSpeedUp'], ['Tempo', 'songBpm'], ['Hands', 'songHands'], ['Staff', 'songView'],
    ['Bars per line', 'songBars']]);
  assert.deepEqual(got.bpm, ['number', '30', '220', '1', '66px']);
  assert.deepEqual(got.vol, ['range', '0', '100', '5']);
  assert.equal(got.songHeading, 'Play-along');
  assert.deepEqual(got.headings, ['Vantorel Trainer', 'Settings', 'Session summary']);
  assert.deepEqual(got.md, [true]);
  await page.context().close();
});

test('at load: what is hidden, the dialogs closed, the drawings empty, the theme set', async () => {
  const page = await openFrame();
  const got = await page.evaluate((names) => {
    const display = (id) => getComputedStyle(document.getElementById(id)).display;
    const staff = document.getElementById('staff');
    const piano = document.getElementById('piano');
    const root = getComputedStyle(document.documentElement);
    const banner = document.getElementById('levelUp');
    const hiddenBanner = getComputedStyle(banner).display;
    banner.classList.add('show');
    const shownBanner = getComputedStyle(banner).display;
    return {
      hidden: ['midiReconnect', 'btnMax', 'songCard'].map(display),
      shown: ['overlay', 'rowSound', 'songFollowRow', 'midiDot'].map(display),
      banner: [hiddenBanner, shownBanner],
      dialogs: ['settingsDlg', 'summaryDlg'].map((id) => document.getElementById(id).open),
      staff: [staff.getAttribute('viewBox'), staff.getAttribute('preserveAspectRatio'), staff.childNodes.length],
      piano: [piano.getAttribute('viewBox'), piano.childNodes.length],
      mastery: getComputedStyle(document.getElementById('masteryBar')).width,
      theme: Object.fromEntries(names.map((v) => [v, root.getPropertyValue(v).trim()])),
    };
  }, Object.keys(THEME));
  assert.deepEqual(got.hidden, ['none', 'none', 'none']);
  assert.ok(got.shown.every((d) => d !== 'none'), `shown at load: ${got.shown}`);
  assert.deepEqual(got.banner, ['none', 'flex']);
  assert.deepEqual(got.dialogs, [false, false]);
  assert.deepEqual(got.staff, ['0 0 600 300', 'xMidYMid meet', 0]);
  assert.deepEqual(got.piano, [null, 0]);
  assert.equal(got.mastery, '0px');
  assert.deepEqual(got.theme, THEME);
  await page.context().close();
});

test('Bravura is declared with font-display block and loads from beside the page', async () => {
  const page = await openFrame();
  const got = await page.evaluate(async () => {
    const rules = [...document.styleSheets].flatMap((s) => [...s.cssRules])
      .filter((r) => r instanceof CSSFontFaceRule)
      .map((r) => ({
        family: r.style.getPropertyValue('font-family'),
        src: r.style.getPropertyValue('src'),
        display: r.style.getPropertyValue('font-display'),
      }));
    const faces = [...document.fonts].map((f) => ({ family: f.family, display: f.display }));
    const loaded = await document.fonts.load('40px Bravura');
    const probe = document.createElement('span');
    probe.className = 'bravura';
    document.body.append(probe);
    return {
      rules, faces,
      loaded: loaded.map((f) => [f.family.replace(/"/g, ''), f.status]),
      classFamily: getComputedStyle(probe).fontFamily,
    };
  });
  // beside it only the page's small symbols font, inline (its own test is in glyphs.test.js)
  assert.deepEqual(got.rules.map((r) => r.family.replace(/"/g, '')), ['Bravura', 'Vantorel Symbols']);
  assert.equal(got.rules[0].src, 'url("Bravura.woff2") format("woff2")');
  assert.equal(got.rules[0].display, 'block');
  assert.match(got.rules[1].src, /^url\("data:font\/woff2;base64,/);
  assert.deepEqual(got.faces.map((f) => [f.family.replace(/"/g, ''), f.display]), [['Bravura', 'block'], ['Vantorel Symbols', 'auto']]);
  assert.deepEqual(got.loaded, [['Bravura', 'loaded']]);
  assert.equal(got.classFamily.replace(/"/g, ''), 'Bravura');
  await page.context().close();
});

test('the first-run card covers the whole page and stacks above everything', async () => {
  const page = await openFrame({ width: 1280, height: 800 });
  await screenshot(page, 'frame-overlay');
  const got = await page.evaluate(() => {
    const overlay = document.getElementById('overlay');
    const s = getComputedStyle(overlay);
    const r = overlay.getBoundingClientRect();
    // Points over the header, the staff, the piano and the cards.
    const covered = [[20, 20], [1200, 20], [400, 300], [400, 700], [1100, 400], [1100, 780]]
      .map(([x, y]) => overlay.contains(document.elementFromPoint(x, y)));
    const card = overlay.querySelector('.card').getBoundingClientRect();
    return {
      pos: s.position, z: s.zIndex, rect: [r.left, r.top, r.width, r.height], covered,
      card: Math.round(card.width), centre: [card.left + card.width / 2, card.top + card.height / 2],
    };
  });
  assert.equal(got.pos, 'fixed');
  assert.equal(got.z, '10');
  assert.deepEqual(got.rect, [0, 0, 1280, 800]);
  assert.deepEqual(got.covered, got.covered.map(() => true));
  assert.equal(got.card, 440);
  assert.ok(Math.abs(got.centre[0] - 640) < 1 && Math.abs(got.centre[1] - 400) < 1, `card centred: ${got.centre}`);
  await page.context().close();
});

// The layout on the running page; the first-run card is taken away so the page shows.
async function openLive(width, height) {
  const page = await t.open({ width, height });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  return page;
}
const measure = (page) => page.evaluate(() => {
  const box = (e) => { const r = e.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom, w: r.width, h: r.height }; };
  const right = document.querySelector('aside.right');
  const rs = getComputedStyle(right);
  const cards = [...right.querySelectorAll(':scope > .card')].filter((c) => getComputedStyle(c).display !== 'none');
  return {
    left: box(document.querySelector('section.left')),
    right: box(right),
    main: box(document.querySelector('main')),
    header: box(document.querySelector('header')),
    staff: box(document.getElementById('staffWrap')),
    piano: box(document.querySelector('.pianoWrap')),
    flow: [rs.flexDirection, rs.flexWrap, rs.overflowY],
    cards: cards.map((c) => { const s = getComputedStyle(c); return [s.flexBasis, s.flexGrow, s.flexShrink, c.getBoundingClientRect().width, c.getBoundingClientRect().top]; }),
    rightScroll: [right.scrollHeight, right.clientHeight],
    doc: [document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight, innerWidth, innerHeight],
    bodyOverflow: [getComputedStyle(document.documentElement).overflow, getComputedStyle(document.body).overflow],
  };
});
const fitsWindow = (m, what) => {
  const [sw, sh, iw, ih] = m.doc;
  assert.ok(sw <= iw && sh <= ih, `${what}: the page itself never scrolls (${sw}×${sh} in ${iw}×${ih})`);
  assert.deepEqual(m.bodyOverflow, ['hidden', 'hidden']);
  assert.ok(m.main.b <= ih + 0.5, `${what}: main ends inside the window`);
};

// The right column's width and the main area's gap and padding, by the window's size.
for (const [width, height, side, gap] of [[1280, 800, 330, 12], [1001, 761, 330, 12], [1100, 700, 330, 10], [900, 600, 280, 8], [720, 480, 262, 8]]) {
  test(`at ${width}×${height} the right column is ${side} px beside the staff`, async () => {
    const page = await openLive(width, height);
    const m = await measure(page);
    assert.equal(m.right.w, side);
    assert.equal(m.right.t, m.left.t);
    assert.equal(m.right.l - m.left.r, gap);
    assert.equal(m.left.l, gap);
    assert.equal(m.right.r, width - gap);
    assert.deepEqual(m.flow, ['column', 'nowrap', 'auto']);
    assert.ok(m.staff.h > m.piano.h, 'the staff takes the free height');
    fitsWindow(m, `${width}×${height}`);
    if (width === 1280) await screenshot(page, 'frame-wide');
    await page.context().close();
  });
}

// Below the plug-in window's smallest width, in a browser window only.
for (const [width, height] of [[719, 800], [600, 900]]) {
  test(`at ${width} px the cards flow under the staff and piano on a 200 px basis`, async () => {
    const page = await openLive(width, height);
    const m = await measure(page);
    assert.equal(m.right.l, m.left.l);
    assert.equal(m.right.w, m.left.w);
    assert.equal(m.right.w, width - 16);
    assert.ok(m.right.t >= m.left.b, 'cards below the piano');
    assert.deepEqual(m.flow, ['row', 'wrap', 'auto']);
    assert.ok(m.cards.length >= 4);
    for (const [basis, grow, shrink, w] of m.cards) {
      assert.deepEqual([basis, grow, shrink], ['200px', '1', '1']);
      assert.ok(w >= 200 || m.right.w < 200, `card ${w} px wide`);
    }
    const rows = new Set(m.cards.map((c) => Math.round(c[4])));
    assert.ok(rows.size >= 2, 'cards wrap onto more than one row');
    fitsWindow(m, `${width}×${height}`);
    if (width === 600) await screenshot(page, 'frame-narrow');
    await page.context().close();
  });
}

// Each mode at these sizes, with every control, is layout.test.js's.
for (const [width, height] of [[720, 480], [900, 600]]) {
  test(`in a small window (${width}×${height}) the staff takes the free height beside the cards, which fit`, async () => {
    const page = await t.open({ width, height, plugin: true, storage: { 'kvt.settings': { keyboardSize: 49 } } });
    const m = await measure(page);
    assert.ok(m.staff.h >= 0.6 * (height - m.header.h) - 0.5, `staff ${m.staff.h} px high`);
    assert.ok(m.piano.t >= m.staff.b && m.piano.b <= m.left.b + 0.5, 'the piano stays whole under the staff');
    assert.ok(m.right.l > m.left.r, 'cards beside the staff and piano');
    assert.ok(m.right.b <= height + 0.5, 'the cards end inside the window');
    assert.ok(m.rightScroll[0] <= m.rightScroll[1], `the cards fit their column: ${m.rightScroll}`);
    fitsWindow(m, `${width}×${height}`);
    await screenshot(page, `frame-small-${width}x${height}`);
    await page.context().close();
  });
}

test('the feedback card holds its line whatever its length and the window', async () => {
  const page = await openLive(1100, 800);
  const settled = () => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  const boxes = () => page.evaluate(() => {
    const line = document.getElementById('feedback');
    const card = line.parentElement;
    const box = (e) => e.getBoundingClientRect();
    const pad = parseFloat(getComputedStyle(card).paddingTop);
    const gap = parseFloat(getComputedStyle(card.parentElement).rowGap);
    return { text: line.textContent, line: box(line), card: box(card), next: box(card.nextElementSibling), pad, gap };
  });
  const holds = (b, what) => {
    assert.equal(b.line.top, b.card.top + b.pad, `${what}: the line starts inside the card's padding`);
    assert.ok(b.line.bottom + b.pad <= b.card.bottom + 0.5, `${what}: the card ends below the line (${b.line.bottom} / ${b.card.bottom})`);
    const apart = b.next.top >= b.card.bottom + b.gap || b.next.left >= b.card.right + b.gap;
    assert.ok(apart, `${what}: the next card lies below it or beside it`);
  };
  // A new item's guided line: two lines beside the staff, four in a narrow window.
  await settled();
  const wide = await boxes();
  assert.match(wide.text, /^New item/);
  holds(wide, 'wide');
  assert.equal(wide.card.height, 58 + 2 * wide.pad, 'the card as high as its smallest line needs');
  // Whatever writes a longer line, the card grows with it.
  await page.evaluate(() => { document.getElementById('feedback').textContent = 'A longer line: '.repeat(12); });
  await settled();
  const long = await boxes();
  assert.ok(long.line.height > 100, `a long line (${long.line.height} px)`);
  holds(long, 'long');
  await page.setViewportSize({ width: 720, height: 480 });
  await settled();
  const narrow = await boxes();
  assert.ok(narrow.line.height > 58, `the line wraps further (${narrow.line.height} px)`);
  holds(narrow, 'narrow');
  await page.context().close();
});

for (const [width, height] of [[1280, 520], [800, 600]]) {
  test(`with tall cards in ${width}×${height} only the right column scrolls`, async () => {
    const page = await openLive(width, height);
    await page.evaluate(() => {
      document.getElementById('songCard').style.display = '';
      document.getElementById('levelUp').classList.add('show');
      document.getElementById('feedback').style.minHeight = '900px';
    });
    const before = await measure(page);
    assert.ok(before.rightScroll[0] > before.rightScroll[1] + 500, `the column overflows: ${before.rightScroll}`);
    fitsWindow(before, `${width}×${height}`);
    await screenshot(page, `frame-tall-${width}`);
    const after = await page.evaluate(() => {
      const right = document.querySelector('aside.right');
      right.scrollTop = 1e6;
      window.scrollTo(0, 1e6);
      return { column: right.scrollTop, page: [window.scrollY, document.scrollingElement.scrollTop] };
    });
    assert.ok(after.column > 500, 'the column itself scrolls');
    assert.deepEqual(after.page, [0, 0]);
    const moved = await measure(page);
    for (const part of ['header', 'staff', 'piano']) assert.deepEqual(moved[part], before[part], `${part} stays put`);
    assert.ok(before.piano.b <= before.left.b + 0.5, 'the piano stays whole in its column');
    await page.context().close();
  });
}

test('the dialogs open over a dimmed page', async () => {
  const page = await openFrame({ width: 1280, height: 900 });
  await page.evaluate(() => {
    document.getElementById('overlay').remove();
    document.getElementById('songCard').style.display = '';
    document.getElementById('levelUp').classList.add('show');
  });
  await screenshot(page, 'frame-cards');
  const got = await page.evaluate(() => {
    const dlg = document.getElementById('settingsDlg');
    dlg.showModal();
    const s = getComputedStyle(dlg);
    const rows = [...dlg.querySelectorAll('.row')].map((r) => getComputedStyle(r).borderBottomStyle);
    return {
      width: dlg.getBoundingClientRect().width, bg: s.backgroundColor,
      backdrop: getComputedStyle(dlg, '::backdrop').backgroundColor,
      rows,
    };
  });
  assert.equal(got.width, 520);
  assert.equal(got.bg, 'rgb(22, 26, 35)');
  assert.equal(got.backdrop, 'rgba(0, 0, 0, 0.55)');
  assert.deepEqual(got.rows, [...Array(15).fill('solid'), 'none'], 'the last row before the buttons has no rule');
  await screenshot(page, 'frame-settings');
  await page.evaluate(() => {
    document.getElementById('settingsDlg').close();
    document.getElementById('summaryBody').innerHTML = '<table><tr><th>Item</th><th>Result</th></tr>'
      + '<tr><td>C4</td><td>3 / 4</td></tr></table>';
    document.getElementById('summaryMd').value = '## Session\n- Read: 3 / 4';
    document.getElementById('summaryDlg').showModal();
  });
  await screenshot(page, 'frame-summary');
  await page.setViewportSize({ width: 400, height: 900 });
  assert.equal(await page.evaluate(() => document.getElementById('summaryDlg').getBoundingClientRect().width), 368);
  await page.context().close();
});

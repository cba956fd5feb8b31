// A very small stand-in for the page's elements, enough for the item flow,
// statistics and settings to run under Node. Elements exist only for the ids
// given; every other lookup finds nothing, as the drawing code allows.

class FakeClassList {
  constructor(el) { this.el = el; }
  get list() { return this.el.className.split(/\s+/).filter(Boolean); }
  contains(c) { return this.list.includes(c); }
  add(...cs) { this.el.className = [...new Set([...this.list, ...cs])].join(' '); }
  remove(...cs) { this.el.className = this.list.filter((c) => !cs.includes(c)).join(' '); }
  toggle(c, force) {
    const on = force === undefined ? !this.contains(c) : !!force;
    if (on) this.add(c); else this.remove(c);
    return on;
  }
}

/** An element's style: plain properties, and custom properties through setProperty. */
export class FakeStyle {
  setProperty(name, value) { this[name] = String(value); }
  getPropertyValue(name) { return this[name] ?? ''; }
}

export class FakeElement {
  constructor(id = '', tag = 'div') {
    this.id = id;
    this.tagName = tag.toUpperCase();
    this.className = '';
    this.classList = new FakeClassList(this);
    this.style = new FakeStyle();
    this.dataset = {};
    this.attrs = {};
    this.children = [];
    this.textContent = '';
    this.value = '';
    this.checked = false;
    this.open = false;
    this.hidden = false;
    this.offsetWidth = 0;
    this._html = '';
  }
  get innerHTML() { return this._html; }
  set innerHTML(v) { this._html = v; this.children = []; }
  appendChild(c) { this.children.push(c); return c; }
  querySelector(sel) { return this.querySelectorAll(sel)[0] || null; }
  querySelectorAll(sel) {
    if (sel.startsWith('.')) return this.children.filter((c) => c.classList.contains(sel.slice(1)));
    if (sel === '[data-mode]') return this.children.filter((c) => c.dataset.mode);
    return [];
  }
  setAttribute(k, v) { this.attrs[k] = String(v); }
  getAttribute(k) { return this.attrs[k] ?? null; }
  addEventListener(type, fn) { (this.listeners ??= []).push([type, fn]); }
  dispatchEvent(ev) {
    for (const [type, fn] of this.listeners ?? []) if (type === ev.type) fn(ev);
    return true;
  }
  showModal() { this.open = true; }
  close() { this.open = false; }
  remove() { this.removed = true; }
  select() {}
  focus() {}
}

/** Installs `document` with elements for the given ids; returns them by id. */
export function installDom(ids) {
  const els = {};
  for (const id of ids) els[id] = new FakeElement(id);
  const tabs = els.tabs;
  if (tabs) {
    for (const m of ['read', 'chord', 'hands', 'song', 'mirror']) {
      const b = new FakeElement('', 'button');
      b.dataset.mode = m;
      tabs.appendChild(b);
    }
  }
  const actions = new FakeElement('', 'div');
  actions.className = 'actions';
  globalThis.document = {
    getElementById: (id) => els[id] || null,
    querySelector: (sel) => (sel === '.actions' ? actions : null),
    querySelectorAll: () => [],
    createElement: (tag) => new FakeElement('', tag),
  };
  return els;
}

// A local storage kept in a map, which the tests read and clear.
export function installStorage() {
  const stored = new Map();
  globalThis.localStorage = {
    getItem: (k) => (stored.has(k) ? stored.get(k) : null),
    setItem: (k, v) => stored.set(k, String(v)),
    removeItem: (k) => stored.delete(k),
  };
  return stored;
}

export const PAGE_IDS = [
  'prompt', 'feedback', 'staffWrap', 'stats', 'levelUp', 'levelSelect', 'levelTitle', 'masteryBar',
  'masteryText', 'tabs', 'songCard', 'summaryBody', 'summaryMd', 'summaryDlg', 'settingsDlg', 'rowSound',
  'btnLetters', 'btnColours', 'btnMax', 'sKeys', 'sOct', 'sHintWrong', 'sHintSec', 'sGuided', 'sDelay',
  'sPreview', 'sLetters', 'sColours', 'sLearn', 'sAnyOct', 'sRoot', 'sSplit', 'sCh10', 'sSound',
];

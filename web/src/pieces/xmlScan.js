// A small, strict XML reader for score files: text into a light tree that answers the few DOM calls the readers make.
//
// The page's own DOMParser spends most of a big score's reading time building a full DOM
// (about 85 ms for a 3,000-note file), so the readers take this one by default: it makes
// elements and their text only, and answers firstChild, nextSibling, nodeType, nodeName,
// textContent, getAttribute, hasAttribute, getElementsByTagName and documentElement, through
// the same `new Parser().parseFromString(text)` door as a DOMParser (any DOM parser still fits).
//
// Strict where it matters: tags must nest and close, attribute values be quoted and free of
// "<", references be the five XML names or character numbers, and there be one root element.
// It knows no DTD at all: a DOCTYPE with an internal subset is refused (the readers refuse it
// before parsing in any case), an external one is skipped, never fetched. Comments and
// processing instructions are passed over.

const NAMED = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };
const NAME = /^[A-Za-z_:][-\w.:\u00b7\u00c0-\uffff]*$/;
const ATTRIBUTE = /\s+([^\s=/>]+)\s*=\s*(?:"([^"<]*)"|'([^'<]*)')/y;
const DECLARATION = /^<\?xml\s+version\s*=\s*(["'])1\.\d+\1(\s+encoding\s*=\s*(["'])[A-Za-z][\w.-]*\3)?(\s+standalone\s*=\s*(["'])(yes|no)\5)?\s*\?>/;
const SPACE = /^\s*$/;

class ScanError extends Error {}
const fail = (what) => { throw new ScanError(what); };

function decode(s) {
  if (s.indexOf('&') < 0) return s;
  return s.replace(/&([^;&\s]*);?/g, (m, ref) => {
    if (!m.endsWith(';')) fail('a bare "&"');
    if (ref[0] === '#') {
      const code = ref[1] === 'x' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      if (!Number.isInteger(code) || code < 1 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) fail('a bad character number');
      return String.fromCodePoint(code);
    }
    if (!Object.prototype.hasOwnProperty.call(NAMED, ref)) fail(`an unknown entity "&${ref};"`);
    return NAMED[ref];
  });
}

class Text {
  constructor(data) {
    this.nodeType = 3;
    this.nodeName = '#text';
    this.data = data;
    this.firstChild = null;
    this.nextSibling = null;
  }

  get textContent() { return this.data; }
}

class Element {
  constructor(name, attrs) {
    this.nodeType = 1;
    this.nodeName = name;
    this.attrs = attrs;
    this.firstChild = null;
    this.lastChild = null;
    this.nextSibling = null;
  }

  append(node) {
    if (this.lastChild) this.lastChild.nextSibling = node;
    else this.firstChild = node;
    this.lastChild = node;
  }

  get tagName() { return this.nodeName; }

  get localName() {
    const colon = this.nodeName.indexOf(':');
    return colon < 0 ? this.nodeName : this.nodeName.slice(colon + 1);
  }

  get textContent() {
    const first = this.firstChild;
    if (first && !first.nextSibling && first.nodeType === 3) return first.data;
    let out = '';
    this.walk((node) => { if (node.nodeType === 3) out += node.data; });
    return out;
  }

  // Every node below this one in document order, without recursion (a file may nest deeply).
  walk(visit) {
    const stack = [];
    let node = this.firstChild;
    while (node) {
      visit(node);
      if (node.firstChild) {
        if (node.nextSibling) stack.push(node.nextSibling);
        node = node.firstChild;
      } else {
        node = node.nextSibling || stack.pop() || null;
      }
    }
  }

  getAttribute(name) {
    return this.attrs && Object.prototype.hasOwnProperty.call(this.attrs, name) ? this.attrs[name] : null;
  }

  hasAttribute(name) {
    return !!this.attrs && Object.prototype.hasOwnProperty.call(this.attrs, name);
  }

  getElementsByTagName(name) {
    const out = [];
    this.walk((node) => { if (node.nodeType === 1 && (name === '*' || node.nodeName === name)) out.push(node); });
    return out;
  }
}

class Document extends Element {
  constructor() {
    super('#document', null);
    this.nodeType = 9;
    this.documentElement = null;
  }
}

function scan(text) {
  const doc = new Document();
  const stack = [doc];
  let top = doc;
  let i = 0;
  const n = text.length;
  if (text.charCodeAt(0) === 0xfeff) i = 1;
  while (i < n) {
    const lt = text.indexOf('<', i);
    const end = lt < 0 ? n : lt;
    if (end > i) {
      const raw = text.slice(i, end);
      if (top === doc) {
        if (!SPACE.test(raw)) fail('text outside the root element');
      } else {
        if (raw.indexOf(']]>') >= 0) fail('"]]>" in text');
        top.append(new Text(decode(raw)));
      }
    }
    if (lt < 0) break;
    const c = text.charCodeAt(lt + 1);
    if (c === 47) { // </name>
      const close = text.indexOf('>', lt);
      if (close < 0) fail('an end tag never closed');
      const name = text.slice(lt + 2, close).trim();
      if (top === doc || name !== top.nodeName) fail(`</${name}> does not close <${top.nodeName}>`);
      stack.pop();
      top = stack[stack.length - 1];
      i = close + 1;
    } else if (c === 33) { // <!-- -->, <![CDATA[ ]]>, <!DOCTYPE >
      if (text.startsWith('<!--', lt)) {
        const close = text.indexOf('-->', lt + 4);
        if (close < 0) fail('a comment never closed');
        i = close + 3;
      } else if (text.startsWith('<![CDATA[', lt)) {
        if (top === doc) fail('CDATA outside the root element');
        const close = text.indexOf(']]>', lt + 9);
        if (close < 0) fail('CDATA never closed');
        top.append(new Text(text.slice(lt + 9, close)));
        i = close + 3;
      } else if (text.startsWith('<!DOCTYPE', lt) && top === doc && !doc.documentElement) {
        let k = lt + 9;
        let quote = 0;
        for (; k < n; k++) {
          const ch = text.charCodeAt(k);
          if (quote) { if (ch === quote) quote = 0; } else if (ch === 34 || ch === 39) quote = ch;
          else if (ch === 91) fail('a DOCTYPE with declarations');
          else if (ch === 62) break;
        }
        if (k >= n) fail('a DOCTYPE never closed');
        i = k + 1;
      } else {
        fail('an unknown "<!"');
      }
    } else if (c === 63) { // <? ?>: the XML declaration only first, and as it is written
      const close = text.indexOf('?>', lt + 2);
      if (close < 0) fail('a processing instruction never closed');
      if (/^<\?xml[\s?]/i.test(text.slice(lt, lt + 6))) {
        if (lt > (text.charCodeAt(0) === 0xfeff ? 1 : 0) || !DECLARATION.test(text.slice(lt, close + 2))) fail('a bad XML declaration');
      }
      i = close + 2;
    } else { // <name attr="value" ...> or />
      let k = lt + 1;
      while (k < n) {
        const ch = text.charCodeAt(k);
        if (ch === 62 || ch === 47 || ch === 32 || ch === 10 || ch === 9 || ch === 13) break;
        k++;
      }
      const name = text.slice(lt + 1, k);
      if (!NAME.test(name)) fail(`a bad tag name "${name.slice(0, 20)}"`);
      let attrs = null;
      for (;;) {
        ATTRIBUTE.lastIndex = k;
        const m = ATTRIBUTE.exec(text);
        if (!m) break;
        attrs ||= {};
        if (!NAME.test(m[1])) fail(`a bad attribute name "${m[1].slice(0, 20)}"`);
        if (Object.prototype.hasOwnProperty.call(attrs, m[1])) fail(`attribute "${m[1]}" twice`);
        attrs[m[1]] = decode(m[2] !== undefined ? m[2] : m[3]);
        k = ATTRIBUTE.lastIndex;
      }
      while (k < n && text.charCodeAt(k) <= 32) k++;
      const selfClosing = text.charCodeAt(k) === 47;
      if (selfClosing) k++;
      if (text.charCodeAt(k) !== 62) fail(`<${name}> badly written`);
      const el = new Element(name, attrs);
      if (top === doc) {
        if (doc.documentElement) fail('a second root element');
        doc.documentElement = el;
      }
      top.append(el);
      if (!selfClosing) {
        stack.push(el);
        top = el;
      }
      i = k + 1;
    }
  }
  if (stack.length > 1) fail(`<${top.nodeName}> never closed`);
  if (!doc.documentElement) fail('no root element');
  return doc;
}

/** The DOMParser door: `new XmlScanner().parseFromString(text)` → a light document, or throws. */
export class XmlScanner {
  parseFromString(text) {
    return scan(String(text));
  }
}

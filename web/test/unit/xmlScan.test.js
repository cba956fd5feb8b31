import { test } from 'node:test';
import assert from 'node:assert/strict';
import { XmlScanner } from '../../src/pieces/xmlScan.js';

const parse = (text) => new XmlScanner().parseFromString(text);
const kids = (el) => { const out = []; for (let c = el.firstChild; c; c = c.nextSibling) if (c.nodeType === 1) out.push(c); return out; };

test('elements, attributes, text, references, CDATA; comments and instructions passed over', () => {
  const doc = parse(`\uFEFF<?xml version="1.0"?>
<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 4.0 Partwise//EN" "http://www.musicxml.org/dtds/partwise.dtd">
<!-- a comment -->
<a x="1" y='two &amp; &#51;&#x34;'>
  <b>Fa &lt;&gt; &quot;&apos; &#x1D11E;</b><?pi inside?><!-- <c/> -->
  <c/><c k = "v" />
  <d><![CDATA[<note> & such]]></d>
</a>`);
  const a = doc.documentElement;
  assert.equal(a.nodeName, 'a');
  assert.deepEqual([a.getAttribute('x'), a.getAttribute('y'), a.getAttribute('z'), a.hasAttribute('x'), a.hasAttribute('z')], ['1', 'two & 34', null, true, false]);
  assert.deepEqual(kids(a).map((c) => c.nodeName), ['b', 'c', 'c', 'd']);
  assert.equal(kids(a)[0].textContent, 'Fa <> "\' 𝄞');
  assert.equal(kids(a)[2].getAttribute('k'), 'v');
  assert.equal(kids(a)[3].textContent, '<note> & such');
  assert.equal(a.getElementsByTagName('c').length, 2);
  assert.equal(doc.getElementsByTagName('a')[0], a);
  assert.equal(kids(a)[0].firstChild.nodeType, 3);
});

test('what is not well-formed is refused', () => {
  const bad = [
    '', 'text', '<a>', '<a></b>', '<a><b></a></b>', '</a>', '<a/><b/>', 'x<a/>', '<a/>x', '<a x=1/>', '<a x="1" x="2"/>',
    '<a x="<"/>', '<a>&nbsp;</a>', '<a>&#0;</a>', '<a>&#xD800;</a>', '<a>& b</a>', '<1a/>', '<a><!-- </a>', '<a><![CDATA[ </a>',
    '<!DOCTYPE a [<!ENTITY e "x">]><a>&e;</a>', '<a><!ELEMENT b></a>', '<a', '<a b="c"', '<a b="1"c="2"/>', '<a b"c="1"/>',
    '<?xml version="1.0" x?><a/>', '<?xml version="2"?><a/>', ' <?xml version="1.0"?><a/>', '<a/><?xml version="1.0"?>', '<a\u0000/>',
  ];
  for (const text of bad) assert.throws(() => parse(text), undefined, JSON.stringify(text));
});

test('a deeply nested file is walked without running out of stack', () => {
  const depth = 200000;
  const doc = parse('<a>' + '<b>'.repeat(depth) + 'x' + '</b>'.repeat(depth) + '<c/></a>');
  assert.equal(doc.getElementsByTagName('b').length, depth);
  assert.equal(doc.getElementsByTagName('c').length, 1);
  assert.equal(doc.documentElement.textContent, 'x');
});

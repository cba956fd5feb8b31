import test from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage } from './fake-dom.js';

installDom([]);
installStorage();
const { droppedFileFrom } = await import('../../src/app/pieceFiles.js');

test('a file dropped on the plug-in\'s window reads as the file it was, or as no file', async () => {
  const bytes = [0x4d, 0x54, 0x68, 0x64, 0, 255];
  const file = droppedFileFrom({ name: 'Wiegenlied.mid', size: 6, bytes: btoa(String.fromCharCode(...bytes)) });
  assert.deepEqual([file.name, file.size], ['Wiegenlied.mid', 6]);
  assert.deepEqual([...new Uint8Array(await file.arrayBuffer())], bytes);

  // too big to be handed over: the size alone, which the opener refuses before reading
  const big = droppedFileFrom({ name: 'Opera.musicxml', size: 9e6 });
  assert.equal(big.size, 9e6);
  for (const [message, why] of [[{ name: 'a.mid', size: 4, bytes: '%%%%' }, 'damaged base64'], [{ name: 'a.mid', size: 4 }, 'no bytes']]) {
    await assert.rejects(droppedFileFrom(message).arrayBuffer(), /^Error: the file could not be read$/, why);
  }
  for (const message of [null, 'a.mid', [], { size: 3 }, { name: 7 }]) assert.equal(droppedFileFrom(message), null, JSON.stringify(message));
  assert.deepEqual([droppedFileFrom({ name: '', size: -1 }).name, droppedFileFrom({ name: '', size: -1 }).size], ['the file', 0]);
});

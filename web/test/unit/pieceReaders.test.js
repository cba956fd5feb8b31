// The readers' head start: the file they are warmed on takes the played-in path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { warmingFile } from '../../src/app/pieceReaders.js';
import { readMidiFile, readMidiRecording } from '../../src/pieces/midiFile.js';
import { quantise } from '../../src/pieces/quantise.js';

// The head start is only worth its time if the file takes the path a played-in piece takes.
test('the file the readers are warmed on is read as a played-in piece: quantised, split between two staves, its key found', () => {
  const bytes = warmingFile();
  const { recording } = readMidiRecording(bytes);
  assert.equal(recording.notes.length, 112);
  assert.equal(recording.keys.length, 0, 'no key in the file: it is found from the pitches');
  assert.equal(quantise(recording).exact, false, 'played in, not written on a grid');
  const { piece, error } = readMidiFile('warming.mid', bytes);
  assert.equal(error, undefined);
  const [part] = piece.parts;
  assert.equal(part.staves, 2);
  assert.equal(part.measures.length, 8);
  const staves = new Set(part.measures.flatMap((m) => m.notes).filter((n) => !n.rest).map((n) => n.staff));
  assert.deepEqual([...staves].sort(), [1, 2]);
});

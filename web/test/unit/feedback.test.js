import test, { mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom } from './fake-dom.js';
import { fakeClock } from './fake-clock.js';

const els = installDom(['prompt', 'stats', 'feedback']);
const { setFeedback, setPrompt, setStatsHtml, paceCards, feedbackText, CARD_PACE_MS } = await import('../../src/views/feedback.js');

test('while paced, the cards are written together at most every pace, each with its latest text', () => {
  const timers = fakeClock();
  let t = 1000;
  Object.defineProperty(globalThis, 'performance', { value: { now: () => t }, configurable: true, writable: true });
  try {
    paceCards(true);
    setFeedback('Missed C4 (bar 1).', 'bad');
    assert.equal(els.feedback.textContent, 'Missed C4 (bar 1).', 'a change after a quiet spell shows at once');
    assert.equal(els.feedback.className, 'feedback bad');

    t += 60;
    setFeedback('D4 · on the beat', 'ok');
    setPrompt('<div class="huge">E4</div>');
    setStatsHtml('<div><b>50%</b></div>');
    t += 60;
    setFeedback('E4 · 12 ms late', 'ok');
    assert.equal(els.feedback.textContent, 'Missed C4 (bar 1).', 'the next changes wait');
    assert.equal(els.prompt.innerHTML, '');
    assert.equal(feedbackText(), 'E4 · 12 ms late', 'what was set is known at once');

    // the wait was set by the first change held back, 60 ms after the last write
    timers.tick(CARD_PACE_MS - 60 - 1);
    assert.equal(els.stats.innerHTML, '');
    t = 1000 + CARD_PACE_MS;
    timers.tick(1);
    assert.deepEqual([els.feedback.textContent, els.feedback.className, els.prompt.innerHTML, els.stats.innerHTML],
      ['E4 · 12 ms late', 'feedback ok', '<div class="huge">E4</div>', '<div><b>50%</b></div>'], 'written in one go, the latest of each');

    t += 10;
    setPrompt('<div class="huge">F4</div>');
    assert.equal(els.prompt.innerHTML, '<div class="huge">E4</div>');
    paceCards(false);
    assert.equal(els.prompt.innerHTML, '<div class="huge">F4</div>', 'the end of the pacing writes what is due');
    setFeedback('Run finished.', 'hint');
    assert.equal(els.feedback.textContent, 'Run finished.', 'unpaced, every write is at once');
  } finally {
    paceCards(false);
    mock.restoreAll();
  }
});

// The page-wide prompt card, answer line, feedback line and statistics card:
// what the drills and the play-along both write to, and nothing else.

const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const now = () => (typeof performance === 'undefined' ? Date.now() : performance.now());

// While music plays, a card's new text costs the plug-in's web view far more
// than the text: without a GPU its compositor takes some 20 to 30 ms over each,
// where the moving cursor costs next to nothing. At eight notes a second that is
// most of a core. So while paced, the cards are written together at most every
// `paceMs`, each with its latest text; a change after a quiet spell shows at once.
export const CARD_PACE_MS = 250;
let paceMs = CARD_PACE_MS;
let pacing = false;
let lastWrite = -Infinity;
let timer = 0;
const due = new Map(); // card id -> its latest write

function write(id, apply) {
  if (!pacing || !paceMs) {
    apply();
    return;
  }
  due.set(id, apply);
  if (timer) return;
  const wait = lastWrite + paceMs - now();
  if (wait <= 0) flushCards();
  else timer = setTimeout(flushCards, wait);
}

/** Writes every card change still due, now. */
export function flushCards() {
  if (timer) clearTimeout(timer);
  timer = 0;
  if (!due.size) return;
  lastWrite = now();
  const writes = [...due.values()];
  due.clear();
  for (const apply of writes) apply();
}

/** The least time between two writes of the cards while paced (0: every write at once). */
export function setCardPace(ms) {
  paceMs = Math.max(0, Number(ms) || 0);
  if (!paceMs) flushCards();
}

/** Paces the cards' writes (while music plays) or ends the pacing, writing what is due. */
export function paceCards(on) {
  if (on === pacing) return;
  pacing = on;
  if (!on) flushCards();
}

export function setPrompt(html) {
  const el = byId('prompt');
  if (el) write('prompt', () => { el.innerHTML = html; });
}

export function setStatsHtml(html) {
  const el = byId('stats');
  if (el) write('stats', () => { el.innerHTML = html; });
}

/** Sets a style variable on the prompt card (markup may carry no style of its own); only a change is written. */
export function setPromptStyle(name, value) {
  const el = byId('prompt');
  if (el && el.style.getPropertyValue(name) !== String(value)) el.style.setProperty(name, String(value));
}

export function setAnswer(text) {
  const card = byId('prompt');
  if (!card) return;
  if (due.has('prompt')) flushCards(); // the answer goes under the prompt it answers
  let line = card.querySelector('.answer');
  if (!line) {
    line = document.createElement('div');
    line.className = 'answer';
    card.appendChild(line);
  }
  line.textContent = text;
}

// Each note may set the same feedback and ring again. Writing a value that is
// already there still makes the engine lay out and repaint: write only changes.
export function setFeedback(text, cls) {
  const el = byId('feedback');
  if (!el) return;
  shownFeedback = text;
  write('feedback', () => {
    if (el.textContent !== text) {
      el.textContent = text;
      el.title = text; // a short window shows a long hint's first lines
    }
    const className = cls ? 'feedback ' + cls : 'feedback';
    if (el.className !== className) el.className = className;
  });
}

let shownFeedback = '';

/** The feedback line's text as last set (still to be written, while paced). */
export function feedbackText() {
  return shownFeedback;
}

/**
 * The feedback line lies out of its card's flow (see the style sheet); the card
 * keeps room for the line's height, whatever changes it: a longer text, a
 * narrower window, a font that arrives late.
 */
export function watchFeedbackRoom() {
  const line = byId('feedback');
  const card = line?.parentElement;
  if (!card || typeof ResizeObserver === 'undefined') return null;
  const observer = new ResizeObserver((entries) => {
    const height = entries[0]?.borderBoxSize?.[0]?.blockSize ?? line.offsetHeight;
    if (height > 0) card.style.setProperty('--feedback-h', height + 'px');
  });
  observer.observe(line);
  return observer;
}

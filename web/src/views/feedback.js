// The page-wide prompt card, answer line and feedback line: what the drills and
// the play-along both write to, and nothing else.

const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

export function setPrompt(html) {
  const el = byId('prompt');
  if (el) el.innerHTML = html;
}

/** Sets a style variable on the prompt card (markup may carry no style of its own); only a change is written. */
export function setPromptStyle(name, value) {
  const el = byId('prompt');
  if (el && el.style.getPropertyValue(name) !== String(value)) el.style.setProperty(name, String(value));
}

export function setAnswer(text) {
  const card = byId('prompt');
  if (!card) return;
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
  if (el.textContent !== text) el.textContent = text;
  const className = cls ? 'feedback ' + cls : 'feedback';
  if (el.className !== className) el.className = className;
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

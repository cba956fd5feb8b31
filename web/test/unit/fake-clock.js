// A fake clock for setTimeout and clearTimeout that behaves the same on every Node
// the project supports. Node's own mock timers change their options between
// releases, and Node 18's clearTimeout cancels the wrong timer.
import { mock } from 'node:test';

/**
 * Replaces the global setTimeout and clearTimeout until mock.restoreAll();
 * returns { tick(ms) }, which moves the clock on and runs every timeout that falls
 * due, in order of time and then of setting, including timeouts set meanwhile.
 */
export function fakeClock() {
  let now = 0;
  let lastId = 0;
  const pending = new Map(); // id -> { at, callback, args }
  mock.method(globalThis, 'setTimeout', (callback, ms = 0, ...args) => {
    pending.set(++lastId, { at: now + Math.max(0, Number(ms) || 0), callback, args });
    return lastId;
  });
  mock.method(globalThis, 'clearTimeout', (id) => { pending.delete(id); });

  function nextDue(until) {
    let next = null;
    for (const [id, t] of pending) if (t.at <= until && (!next || t.at < next[1].at)) next = [id, t];
    return next;
  }
  return {
    tick(ms) {
      const until = now + ms;
      for (let due = nextDue(until); due; due = nextDue(until)) {
        const [id, t] = due;
        pending.delete(id);
        now = t.at;
        t.callback(...t.args);
      }
      now = until;
    },
  };
}

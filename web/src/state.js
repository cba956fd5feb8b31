// Practice state, settings and storage.
// (placeholder exports: each is replaced by its real definition)
export const HOST = 'browser';
export const DEFAULT_SETTINGS = {};
export const S = { settings: {}, held: new Map() };
export function load(name, fallback) { return fallback; }
export function save() {}
export function log(msg) { console.log(msg); }
export function newSession() {}

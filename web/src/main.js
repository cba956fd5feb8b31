// Start-up: the entry point of the page's script.
import { S } from './state.js';

export function boot() {}

window.S = S;
boot();

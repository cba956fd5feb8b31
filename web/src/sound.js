// The practice synth for browser use.
// (placeholder exports: each is replaced by its real definition)
export const synth = { ensure() {}, on() {}, off() {} };

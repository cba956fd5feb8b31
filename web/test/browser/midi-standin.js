// A stand-in for the browser's Web MIDI access, installed before the page loads.

/**
 * Init-script source that replaces navigator.requestMIDIAccess before the page loads.
 *   mode 'none': no Web MIDI at all; 'refuse': the request fails (once when refuseOnce);
 *   'grant': access with input ports named `ports`.
 * window.__midi.send(i, bytes, ts) delivers a message on port i; addPort(name) plugs one in.
 */
export function webMidi({ mode = 'grant', ports = ['Keys'], refuseOnce = false } = {}) {
  return `(${(cfg) => {
    if (cfg.mode === 'none') {
      delete Navigator.prototype.requestMIDIAccess;
      delete navigator.requestMIDIAccess;
      return;
    }
    const inputs = new Map();
    const access = { inputs, onstatechange: null, sysexEnabled: false };
    const addPort = (name) => {
      const port = { id: 'p' + inputs.size, name, type: 'input', state: 'connected', onmidimessage: null };
      inputs.set(port.id, port);
      return port;
    };
    cfg.ports.forEach(addPort);
    let refusals = 0;
    window.__midi = {
      requests: [],
      access,
      send(i, bytes, timeStamp = performance.now()) {
        const port = [...inputs.values()][i];
        if (port.onmidimessage) port.onmidimessage({ data: Uint8Array.from(bytes), timeStamp, target: port });
      },
      addPort(name) {
        const port = addPort(name);
        if (access.onstatechange) access.onstatechange({ port });
      },
    };
    navigator.requestMIDIAccess = (opts) => {
      window.__midi.requests.push(opts);
      if (cfg.mode === 'refuse' && (!cfg.refuseOnce || refusals++ === 0)) {
        return Promise.reject(new DOMException('Permission denied by the stand-in', 'SecurityError'));
      }
      return Promise.resolve(access);
    };
  }})(${JSON.stringify({ mode, ports, refuseOnce })});`;
}

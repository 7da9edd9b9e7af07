// The desktop shell, faked for pages that run outside it. Injected before any page script,
// after `window.__TAMSEL_FAKE_CONFIG__` = {label, port, apiKey, firstRun}:
//   - the globals the shell's initialization scripts set (port, key, and in the main window the
//     first-run flag);
//   - `window.__TAMSEL_HOST__` as the page's host.ts expects it. Commands go to the test
//     process (binding `__tamselFakeInvoke`), which records and answers them; events reach
//     every window of the test's browser context (this one included) over a BroadcastChannel.
(() => {
  const config = window.__TAMSEL_FAKE_CONFIG__;
  if (config.port !== null) window.__ORVELL_API_PORT__ = config.port;
  window.__ORVELL_API_KEY__ = config.apiKey;
  if (config.label === 'main') window.__ORVELL_FIRST_RUN__ = config.firstRun;

  const listeners = new Map();
  const deliver = (event, payload) => {
    for (const handler of [...(listeners.get(event) || [])]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`fake host: listener of ${event} failed`, err);
      }
    }
  };
  const channel = new BroadcastChannel('tamsel-fake-host');
  channel.onmessage = (message) => deliver(message.data.event, message.data.payload);
  // Like the real bus, delivery is asynchronous, also within the sending window.
  const broadcast = (event, payload) => {
    const value = payload === undefined ? null : payload;
    channel.postMessage({ event, payload: value });
    setTimeout(() => deliver(event, value), 0);
  };

  window.__TAMSEL_HOST__ = {
    label: config.label,
    async invoke(command, args) {
      const answer = await window.__tamselFakeInvoke(command, args === undefined ? {} : args);
      if (answer && 'error' in answer) throw answer.error;
      return answer ? answer.value : null;
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const set = listeners.get(event);
      // A fresh function per listen, so that one handler listened twice unlistens once each.
      const entry = (payload) => handler(payload);
      set.add(entry);
      return Promise.resolve(() => set.delete(entry));
    },
    emit(event, payload) {
      window.__tamselFakeInvoke('__emit', { event, payload: payload === undefined ? null : payload });
      broadcast(event, payload);
      return Promise.resolve();
    },
  };
  // For the test: an event sent by the shell (menus, popouts-changed) to every window.
  window.__tamselFakeShellEmit = broadcast;
})();

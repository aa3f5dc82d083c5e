// The page side of the command bridge, injected at document start into every
// page before any of its own scripts. Calls travel as one JSON text to the
// "ipc" script message handler, whose reply is {"ok": true, "value": ...} or
// {"ok": false, "error": ...}; events arrive through _deliver.
(() => {
  "use strict";
  if (window.__PARLAVO_IPC__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
  const handlers = new Map();
  let nextHandler = 1;

  const asError = (e) => (e instanceof Error ? e : new Error(String(e)));

  function invoke(cmd, args) {
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(asError(e));
    }
    if (!channel) return Promise.reject(new Error("the command bridge is not available"));
    // A rejected postMessage is a transport fault and stays an Error; a core
    // error or a refusal is the raw error value.
    return channel.postMessage(text).then((reply) => {
      const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
      if (envelope && envelope.ok === true) return envelope.value;
      throw envelope ? envelope.error : new Error("the command bridge sent no answer");
    });
  }

  function handler(fn, options) {
    const id = nextHandler++;
    handlers.set(id, { fn, once: Boolean(options && options.once) });
    return id;
  }

  function dropHandler(id) {
    handlers.delete(id);
  }

  function deliver(idsJson, name, payloadJson) {
    const ids = JSON.parse(idsJson);
    const payload = JSON.parse(payloadJson);
    for (const id of ids) {
      const entry = handlers.get(id);
      if (!entry) continue;
      if (entry.once) handlers.delete(id);
      try {
        entry.fn({ event: name, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const assetUrl = (absolutePath) => "asset://localhost/" + encodeURIComponent(absolutePath);

  Object.defineProperty(window, "__PARLAVO_IPC__", {
    value: Object.freeze({
      invoke,
      handler,
      dropHandler,
      assetUrl,
      os: window.__PARLAVO_OS__,
      windowLabel: window.__PARLAVO_WINDOW_LABEL__,
      _deliver: deliver,
    }),
    writable: false,
    configurable: false,
  });
})();

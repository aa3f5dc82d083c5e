// The page side of the loopback test bridge: the same window.__PARLAVO_IPC__
// the desktop host injects, carried over a WebSocket. The test installs it
// before any page script runs, after setting window.__PARLAVO_BRIDGE__ to
// {label, token, wsUrl, os, replyDelayMs?}. Calls made before the socket is
// open wait for it; __PARLAVO_BRIDGE_CALLS__ and __PARLAVO_BRIDGE_REPLIES__
// count the calls made and the answers handed in, __PARLAVO_BRIDGE_EVENTS__
// the events handed in by name; __PARLAVO_BRIDGE_ANSWER__ scripts one
// answer, an error or a value.
(() => {
  "use strict";
  if (window.__PARLAVO_IPC__) return;
  const config = window.__PARLAVO_BRIDGE__;
  // Init scripts run in every document, the browser's blank first one too;
  // only the bridge's own pages get the bridge.
  if (!config || location.origin !== new URL(config.wsUrl).origin.replace(/^ws:/, "http:")) return;
  const handlers = new Map();
  const pending = new Map();
  const waiting = [];
  let nextHandler = 1;
  let nextCall = 1;

  const url = `${config.wsUrl}?token=${encodeURIComponent(config.token)}&label=${encodeURIComponent(config.label)}`;
  const socket = new WebSocket(url);
  socket.addEventListener("open", () => {
    for (const frame of waiting.splice(0)) socket.send(frame);
  });
  socket.addEventListener("message", (message) => {
    const frame = JSON.parse(message.data);
    if (frame.t === "reply") {
      // A test may hold the core's answers back to see the page before them:
      // all of them (replyDelayMs), or the next answer to one command
      // (window.__PARLAVO_BRIDGE_HOLD__ = {cmd, ms}).
      const hold = window.__PARLAVO_BRIDGE_HOLD__;
      if (hold && pending.get(frame.id)?.cmd === hold.cmd) {
        window.__PARLAVO_BRIDGE_HOLD__ = null;
        setTimeout(() => reply(frame), hold.ms);
      } else if (config.replyDelayMs) setTimeout(() => reply(frame), config.replyDelayMs);
      else reply(frame);
    } else if (frame.t === "deliver") {
      deliver(frame.ids, frame.name, frame.payload);
    }
  });
  function reply(frame) {
    const call = pending.get(frame.id);
    if (!call) return;
    pending.delete(frame.id);
    const envelope = JSON.parse(frame.body);
    if (envelope.ok === true) call.resolve(envelope.value);
    else if ("fault" in envelope) call.reject(new Error(envelope.fault));
    else call.reject(envelope.error);
    window.__PARLAVO_BRIDGE_REPLIES__ = (window.__PARLAVO_BRIDGE_REPLIES__ || 0) + 1;
  }
  socket.addEventListener("close", () => {
    for (const call of pending.values()) call.reject(new Error("the command bridge closed"));
    pending.clear();
  });

  const asError = (e) => (e instanceof Error ? e : new Error(String(e)));

  function invoke(cmd, args) {
    // A test may answer the next call of one command itself, in place of
    // the core (window.__PARLAVO_BRIDGE_ANSWER__ = {cmd, error} or
    // {cmd, value}): the call rejects with that error value, as a core error
    // does, or resolves with that value, and never reaches the core.
    const scripted = window.__PARLAVO_BRIDGE_ANSWER__;
    if (scripted && scripted.cmd === String(cmd)) {
      window.__PARLAVO_BRIDGE_ANSWER__ = null;
      return "value" in scripted ? Promise.resolve(scripted.value) : Promise.reject(scripted.error);
    }
    let text;
    try {
      text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(asError(e));
    }
    const id = nextCall++;
    window.__PARLAVO_BRIDGE_CALLS__ = id;
    return new Promise((resolve, reject) => {
      pending.set(id, { cmd: String(cmd), resolve, reject });
      const frame = JSON.stringify({ t: "call", id, body: text });
      if (socket.readyState === WebSocket.OPEN) socket.send(frame);
      else waiting.push(frame);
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
    const counts = (window.__PARLAVO_BRIDGE_EVENTS__ = window.__PARLAVO_BRIDGE_EVENTS__ || {});
    counts[name] = (counts[name] || 0) + 1;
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

  const assetUrl = (absolutePath) => `${location.origin}/__asset/${encodeURIComponent(absolutePath)}`;

  window.__PARLAVO_OS__ = Object.freeze(config.os || { platform: "linux", kind: "linux", version: "" });
  window.__PARLAVO_WINDOW_LABEL__ = config.label;
  Object.defineProperty(window, "__PARLAVO_IPC__", {
    value: Object.freeze({
      invoke,
      handler,
      dropHandler,
      assetUrl,
      os: window.__PARLAVO_OS__,
      windowLabel: config.label,
      _deliver: deliver,
    }),
    writable: false,
    configurable: false,
  });
})();

// Key names of a combination string, from the browser's keyboard events.

const NAMED_CODES: Record<string, string> = {
  ShiftLeft: "shift", ShiftRight: "shift",
  ControlLeft: "ctrl", ControlRight: "ctrl",
  AltLeft: "alt", AltRight: "alt",
  MetaLeft: "super", MetaRight: "super", OSLeft: "super", OSRight: "super",
  CapsLock: "caps lock", Tab: "tab", Enter: "enter", Space: "space", Backspace: "backspace", Delete: "delete", Escape: "esc",
  ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right",
  Home: "home", End: "end", PageUp: "page up", PageDown: "page down", Insert: "insert",
  PrintScreen: "print screen", ScrollLock: "scroll lock", Pause: "pause", ContextMenu: "menu", NumLock: "num lock",
  NumpadMultiply: "numpad *", NumpadAdd: "numpad +", NumpadSubtract: "numpad -", NumpadDecimal: "numpad .", NumpadDivide: "numpad /",
  Semicolon: ";", Equal: "=", Comma: ",", Minus: "-", Period: ".", Slash: "/",
  Backquote: "`", BracketLeft: "[", Backslash: "\\", BracketRight: "]", Quote: "'",
};

const NAMED_KEYS: Record<string, string> = {
  Control: "ctrl", Alt: "alt", Shift: "shift", Meta: "win", OS: "win", CapsLock: "caps lock",
  ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right", Escape: "esc", " ": "space",
};

const MODIFIERS = new Set(["ctrl", "control", "shift", "alt", "option", "meta", "command", "cmd", "super", "win", "windows"]);

export type KeyLike = { code?: string; key?: string; keyCode?: number };

function nameFromCode(code: string): string {
  if (NAMED_CODES[code]) return NAMED_CODES[code];
  if (/^F([1-9]|1\d|2[0-4])$/.test(code)) return code.toLowerCase();
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1].toLowerCase();
  m = /^Digit(\d)$/.exec(code);
  if (m) return m[1];
  m = /^Numpad(\d)$/.exec(code);
  if (m) return `numpad ${m[1]}`;
  return code.replace(/([a-z])([A-Z])/g, "$1 $2").toLowerCase();
}

// A name of two words whose first is a side loses the side.
function withoutSide(name: string): string {
  const words = name.split(" ");
  return words.length === 2 && (words[0] === "left" || words[0] === "right") ? words[1] : name;
}

export function keyName(event: KeyLike): string {
  let name: string;
  if (event.code) name = nameFromCode(event.code);
  else if (event.key) name = NAMED_KEYS[event.key] ?? event.key.toLowerCase();
  else name = `unknown-${event.keyCode ?? 0}`;
  return withoutSide(name);
}

export const isModifier = (name: string) => MODIFIERS.has(name.toLowerCase());

// Modifiers first; press order kept within each group.
export function finishCombination(keys: string[]): string {
  return [...keys.filter(isModifier), ...keys.filter((k) => !isModifier(k))].join("+");
}

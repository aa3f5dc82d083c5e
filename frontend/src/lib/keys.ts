// Display names of key combinations.
import { osKind, type OsKind } from "./bridge";

type Translate = (key: string, options?: Record<string, unknown>) => string;

function defaultName(name: string): string {
  if (name.length === 1 || /^f\d+$/.test(name)) return name.toUpperCase();
  return name.replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
}

// The system's own names come first (the system key is "Super" on Linux,
// "Cmd" on macOS); the shared section names the rest.
const SYSTEM_SECTION: Partial<Record<OsKind, string>> = { linux: "keysLinux", macos: "keysMac" };

// Stands for "no such text": a name no key has.
const MISSING = "\u0000";

export function formatKeyLabels(binding: string | null | undefined, t: Translate, os: OsKind = osKind()): string[] {
  if (!binding) return [];
  const section = SYSTEM_SECTION[os];
  return binding
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part.length > 0)
    .map((part) => {
      let name = part.replace(/_(left|right)$/, "");
      if (name === "escape") name = "esc";
      const own = section ? t(`${section}.${name}`, { defaultValue: MISSING }) : MISSING;
      return own !== MISSING ? own : t(`keys.${name}`, { defaultValue: defaultName(name) });
    });
}

export function pasteKeysLabel(t: Translate, os: OsKind = osKind()): string {
  return formatKeyLabels("ctrl+v", t, os).join(" + ");
}

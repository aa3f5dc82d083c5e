// Display names of key combinations.
type Translate = (key: string, options?: Record<string, unknown>) => string;

function defaultName(name: string): string {
  if (name.length === 1 || /^f\d+$/.test(name)) return name.toUpperCase();
  return name.replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
}

export function formatKeyLabels(binding: string | null | undefined, t: Translate): string[] {
  if (!binding) return [];
  return binding
    .split("+")
    .map((part) => part.trim())
    .filter((part) => part.length > 0)
    .map((part) => {
      let name = part.replace(/_(left|right)$/, "");
      if (name === "escape") name = "esc";
      return t(`keys.${name}`, { defaultValue: defaultName(name) });
    });
}

export function pasteKeysLabel(t: Translate): string {
  return formatKeyLabels("ctrl+v", t).join(" + ");
}

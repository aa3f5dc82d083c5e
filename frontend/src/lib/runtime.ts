// The shared module every page loads first: bridge, texts and theme.
import { commands, invoke } from "./bridge";
import { syncLanguage as syncLanguageWith } from "./language";
import { syncThemeFromSettings as syncThemeWith } from "./theme";

export * from "./bridge";
export * from "./language";
export * from "./keys";
export * from "./overlay-stage";
export {
  applyTheme,
  isThemeChoice,
  resolveTheme,
  showStoredTheme,
  storedTheme,
  watchSystemTheme,
  type ThemeChoice,
} from "./theme";

export function syncLanguage(): Promise<void> {
  return syncLanguageWith(() => commands.getAppSettings(), () => invoke("plugin:os|locale"));
}

// The language of a settings answer the page has read already: a page that
// needs more of the record reads it once (the record carries the whole
// dictionary, tens of thousands of words for some teams).
export function syncLanguageFrom(answer: Awaited<ReturnType<typeof commands.getAppSettings>>): Promise<void> {
  return syncLanguageWith(() => Promise.resolve(answer), () => invoke("plugin:os|locale"));
}

export function syncThemeFromSettings(): Promise<void> {
  return syncThemeWith(() => commands.getAppSettings());
}

void syncLanguage();

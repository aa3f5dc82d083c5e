// Light/dark theme: the choice is kept in local storage (shared by the three
// pages), resolved at once into `data-theme`, and passed on to the window.
import { invoke } from "./bridge";

export type ThemeChoice = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

const storageKey = "parlavo.theme";
const olderStorageKey = "zindle.theme";
const darkQuery = "(prefers-color-scheme: dark)";

function isChoice(value: unknown): value is ThemeChoice {
  return value === "system" || value === "light" || value === "dark";
}

function systemIsDark(): boolean {
  try {
    return window.matchMedia(darkQuery).matches;
  } catch {
    return false;
  }
}

export function resolveTheme(choice: ThemeChoice): ResolvedTheme {
  if (choice === "system") return systemIsDark() ? "dark" : "light";
  return choice;
}

export function storedTheme(): ThemeChoice {
  try {
    const value = localStorage.getItem(storageKey) ?? localStorage.getItem(olderStorageKey);
    return isChoice(value) ? value : "system";
  } catch {
    return "system";
  }
}

function writeTheme(theme: ResolvedTheme) {
  document.documentElement.dataset.theme = theme;
}

export function applyTheme(choice: ThemeChoice): void {
  writeTheme(resolveTheme(choice));
  try {
    localStorage.setItem(storageKey, choice);
  } catch {
    // A page without storage keeps the theme for this load only.
  }
  void syncWindowTheme(choice);
}

// The stored choice on this page alone, as a page that follows the main
// window's theme shows it while it loads: the windows' theme is the
// settings' (set by the program at its start and by the main page), and a
// choice not stored yet must not clear it.
export function showStoredTheme(): void {
  writeTheme(resolveTheme(storedTheme()));
}

async function syncWindowTheme(choice: ThemeChoice) {
  try {
    if (choice === "system") {
      await invoke("plugin:window|set_theme", { value: null });
      const windowTheme = await invoke("plugin:window|theme");
      writeTheme(windowTheme === "dark" ? "dark" : "light");
    } else {
      await invoke("plugin:window|set_theme", { value: choice });
      writeTheme(choice);
    }
  } catch {
    // The value written at once stays.
  }
}

export type ThemeSettingsReader = () => Promise<{ status: "ok"; data: { theme?: string } } | { status: "error"; error: unknown }>;

export async function syncThemeFromSettings(read: ThemeSettingsReader): Promise<void> {
  try {
    const answer = await read();
    if (answer.status === "ok") applyTheme(isChoice(answer.data.theme) ? answer.data.theme : "system");
  } catch (e) {
    console.warn("Failed to sync theme from settings:", e);
  }
}

export function watchSystemTheme(): void {
  try {
    window.matchMedia(darkQuery).addEventListener("change", () => {
      if (storedTheme() === "system") applyTheme("system");
    });
  } catch {
    // No media query support: the theme follows the stored choice only.
  }
}

export { isChoice as isThemeChoice };

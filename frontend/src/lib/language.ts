// Interface language: the translation library, the language table and the
// choice from the stored `app_language`.
import i18next from "i18next";
import en from "../../locales/en/translation.json";
import de from "../../locales/de/translation.json";

export type Language = { code: string; name: string; nativeName: string; priority?: number; dir?: "ltr" | "rtl" };

export const languageTable: Language[] = [
  { code: "en", name: "English", nativeName: "English", priority: 1 },
  { code: "de", name: "German", nativeName: "Deutsch", priority: 2 },
];

export const resources = { en: { translation: en }, de: { translation: de } } as const;

// Rows with a priority first, by priority; the rest by English name.
export function sortedLanguages(table: Language[] = languageTable): Language[] {
  return [...table].sort((a, b) => {
    if (a.priority !== undefined && b.priority !== undefined) return a.priority - b.priority;
    if (a.priority !== undefined) return -1;
    if (b.priority !== undefined) return 1;
    return a.name.localeCompare(b.name);
  });
}

// One rule for every window and the tray: lower-case, the exact code, else
// the part before the first "-" or "_".
export function normaliseLanguage(value: string | null | undefined, table: Language[] = languageTable): string | null {
  if (!value) return null;
  const lowered = value.toLowerCase();
  const exact = table.find((l) => l.code === lowered);
  if (exact) return exact.code;
  const primary = lowered.split(/[-_]/, 1)[0];
  return table.find((l) => l.code === primary)?.code ?? null;
}

export const i18n = i18next.createInstance();

function applyDocumentLanguage(code: string) {
  const row = languageTable.find((l) => l.code === code);
  document.documentElement.lang = code;
  document.documentElement.dir = row?.dir === "rtl" ? "rtl" : "ltr";
}

i18n.on("languageChanged", applyDocumentLanguage);

void i18n.init({
  lng: "en",
  fallbackLng: "en",
  resources,
  initImmediate: false,
  nsSeparator: false,
  interpolation: { escapeValue: false },
  returnNull: false,
} as Parameters<typeof i18n.init>[0]);

export function t(key: string, values?: Record<string, unknown>): string {
  return i18n.t(key, values as never) as unknown as string;
}

export function currentLanguage(): string {
  return i18n.language;
}

export type SettingsReader = () => Promise<{ status: "ok"; data: { app_language?: string } } | { status: "error"; error: unknown }>;
export type LocaleReader = () => Promise<unknown>;

// Chooses the language from the settings, else from the system locale (a
// request the grants refuse, so in practice the language stays).
export async function syncLanguage(readSettings: SettingsReader, readLocale: LocaleReader): Promise<void> {
  try {
    const answer = await readSettings();
    let code = normaliseLanguage(answer.status === "ok" ? answer.data.app_language : null);
    if (!code) code = normaliseLanguage(String(await readLocale()));
    if (code && code !== i18n.language) await i18n.changeLanguage(code);
  } catch (e) {
    console.warn("Failed to sync language from settings:", e);
  }
}

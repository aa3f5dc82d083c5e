// The dictation languages: the table of choices, what the current model
// offers, the list remembered in local storage, and the row's summary.
import type { ModelInfo } from "../../../bindings";

const names =
  "en English|zh Chinese|zh-Hans Chinese (Simplified)|zh-Hant Chinese (Traditional)|yue Cantonese|de German|es Spanish|ru Russian|ko Korean|fr French|" +
  "ja Japanese|pt Portuguese|tr Turkish|pl Polish|ca Catalan|nl Dutch|ar Arabic|sv Swedish|it Italian|id Indonesian|hi Hindi|fi Finnish|vi Vietnamese|" +
  "he Hebrew|uk Ukrainian|el Greek|ms Malay|cs Czech|ro Romanian|da Danish|hu Hungarian|ta Tamil|no Norwegian|th Thai|ur Urdu|hr Croatian|bg Bulgarian|" +
  "lt Lithuanian|la Latin|mi Maori|ml Malayalam|cy Welsh|sk Slovak|te Telugu|fa Persian|lv Latvian|bn Bengali|sr Serbian|az Azerbaijani|sl Slovenian|" +
  "kn Kannada|et Estonian|mk Macedonian|br Breton|eu Basque|is Icelandic|hy Armenian|ne Nepali|mn Mongolian|bs Bosnian|kk Kazakh|sq Albanian|sw Swahili|" +
  "gl Galician|mr Marathi|pa Punjabi|si Sinhala|km Khmer|sn Shona|yo Yoruba|so Somali|af Afrikaans|oc Occitan|ka Georgian|be Belarusian|tg Tajik|sd Sindhi|" +
  "gu Gujarati|am Amharic|yi Yiddish|lo Lao|uz Uzbek|fo Faroese|ht Haitian Creole|ps Pashto|tk Turkmen|nn Nynorsk|mt Maltese|sa Sanskrit|" +
  "lb Luxembourgish|my Myanmar|bo Tibetan|tl Tagalog|mg Malagasy|as Assamese|tt Tatar|haw Hawaiian|ln Lingala|ha Hausa|ba Bashkir|jw Javanese|su Sundanese";

export type LanguageEntry = { value: string; label: string };

export const LANGUAGE_TABLE: LanguageEntry[] = [
  { value: "auto", label: "Auto Detect" },
  ...names.split("|").map((entry) => {
    const at = entry.indexOf(" ");
    return { value: entry.slice(0, at), label: entry.slice(at + 1) };
  }),
];

export const STORAGE_KEY = "parlavo.dictation-languages";

const primary = (code: string) => code.split("-", 1)[0];

export function currentModelOf(models: ModelInfo[], currentModel: string): ModelInfo | null {
  return models.find((m) => m.id === currentModel) ?? null;
}

// `zh` alone is never offered; its two scripts and Cantonese are.
export function offeredValues(model: Pick<ModelInfo, "supported_languages" | "supports_language_detection"> | null): string[] {
  const languages = model?.supported_languages ?? [];
  const detects = model?.supports_language_detection ?? true;
  return LANGUAGE_TABLE.filter(({ value }) => {
    if (value === "zh") return false;
    if (value === "auto") return detects;
    return languages.length === 0 || languages.some((l) => primary(l) === primary(value));
  }).map((e) => e.value);
}

// The chosen languages the current model cannot recognise ("auto" for an
// automatic choice on a model that cannot detect the language). They stay
// stored, for the hosted service and later models, and are shown as not
// available with this model.
export function unavailableChoices(chosen: string[], offered: string[]): string[] {
  if (chosen.length === 0) return offered.length > 0 && !offered.includes("auto") ? ["auto"] : [];
  return chosen.filter((v) => !offered.includes(v));
}

export function readStoredLanguages(storage: Pick<Storage, "getItem"> = localStorage): string[] {
  try {
    const raw = storage.getItem(STORAGE_KEY);
    if (raw === null) return [];
    const parsed: unknown = JSON.parse(raw);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((v): v is string => typeof v === "string" && v !== "auto");
  } catch (e) {
    console.error("Failed to read the dictation languages:", e);
    return [];
  }
}

export function storeLanguages(list: string[], storage: Pick<Storage, "setItem"> = localStorage) {
  try {
    storage.setItem(STORAGE_KEY, JSON.stringify(list));
  } catch (e) {
    console.error("Failed to store the dictation languages:", e);
  }
}

export function chosenLanguages(selected: string | undefined, stored: string[]): string[] {
  const setting = selected || "auto";
  if (setting !== "auto") return [setting];
  return stored.length === 1 ? [] : stored;
}

// The language's name in the interface language, else the table's label.
export function languageLabel(value: string, uiLanguage: string): string {
  const fallback = LANGUAGE_TABLE.find((e) => e.value === value)?.label ?? value;
  let name: string | undefined;
  try {
    name = new Intl.DisplayNames([uiLanguage], { type: "language", fallback: "none" }).of(value);
  } catch {
    name = undefined;
  }
  if (!name || name === value) return fallback;
  return name.charAt(0).toLocaleUpperCase(uiLanguage) + name.slice(1);
}

// Automatic first, then the interface language, then table order.
export function orderedChoices(offered: string[], uiLanguage: string): string[] {
  const own = primary(uiLanguage);
  const rest = offered.filter((v) => v !== "auto" && v !== own);
  return [...(offered.includes("auto") ? ["auto"] : []), ...(offered.includes(own) ? [own] : []), ...rest];
}

// The selection applied: the list stored, the setting the core receives.
export const settingForSelection = (selection: string[]) => (selection.length === 1 ? selection[0] : "auto");

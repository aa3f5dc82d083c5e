// App: appearance, interface language and the start with the computer.
import { useEffect, useState } from "preact/hooks";
import { Auswahl, Schalter, Segmentwahl } from "../../../components";
import { applyTheme, commands, currentLanguage, i18n, isThemeChoice, normaliseLanguage, sortedLanguages, t, type ThemeChoice } from "../../../lib/runtime";
import { useSettings } from "../../stores/settings";
import type { RowProps, SettingsTab } from "./registry";
import { PlainRow, writeSetting } from "./rows";

const themes: ThemeChoice[] = ["light", "dark", "system"];

// The window takes the theme at once; the setting follows.
function chooseTheme(choice: ThemeChoice) {
  applyTheme(choice);
  void writeSetting("theme", choice);
}

function DesignRow(props: RowProps) {
  const { settings } = useSettings();
  const current: ThemeChoice = isThemeChoice(settings?.theme) ? settings.theme : "system";
  return (
    <PlainRow {...props} titleKey="tabApp.design" control={
      <Segmentwahl label={t("tabApp.design")} value={current} onChange={chooseTheme}
        options={themes.map((value) => ({ value, label: t(`tabApp.themes.${value}`) }))} />
    } />
  );
}

// The window's texts change first; the setting follows.
export async function chooseInterfaceLanguage(code: string) {
  await i18n.changeLanguage(code);
  await writeSetting("app_language", code);
}

function LanguageRow(props: RowProps) {
  useSettings();
  const items = sortedLanguages().map((l) => ({ value: l.code, label: l.nativeName }));
  const current = normaliseLanguage(currentLanguage()) ?? "en";
  return (
    <PlainRow {...props} titleKey="tabApp.language" control={
      <Auswahl items={items} value={current} label={t("tabApp.language")} menuWidth={192} onChange={(code) => void chooseInterfaceLanguage(code)} />
    } />
  );
}

// The switch shows whether the system's start entry exists, read when the
// row appears and again after every change; the setting only until then.
function AutostartRow(props: RowProps) {
  const { settings } = useSettings();
  const [system, setSystem] = useState<boolean | null>(null);
  const read = async (failure: string) => {
    try {
      const answer = await commands.getAutostartEnabled();
      if (answer.status === "ok") setSystem(answer.data);
      else console.error(failure, answer.error);
    } catch (e) {
      console.error(failure, e);
    }
  };
  useEffect(() => void read("Failed to read the autostart registry entry:"), []);
  const shown = system ?? settings?.autostart_enabled ?? false;
  const title = t("tabApp.autostart");
  const change = async (next: boolean) => {
    setSystem(next);
    await writeSetting("autostart_enabled", next);
    await read("Failed to re-read the autostart registry entry:");
  };
  return <PlainRow {...props} titleKey="tabApp.autostart" hintKey="tabApp.autostartHint" control={<Schalter checked={shown} label={title} onChange={(n) => void change(n)} />} />;
}

export const appTab: SettingsTab = {
  id: "app",
  labelKey: "tabApp.label",
  groups: [
    {
      id: "app.allgemein",
      titleKey: "tabApp.groups.general",
      rows: [
        { id: "app.allgemein.design", titleKey: "tabApp.design", keywords: ["tabApp.themes.light", "tabApp.themes.dark", "tabApp.themes.system"], Row: DesignRow },
        { id: "app.allgemein.sprache", titleKey: "tabApp.language", Row: LanguageRow },
        { id: "app.allgemein.autostart", titleKey: "tabApp.autostart", hintKey: "tabApp.autostartHint", Row: AutostartRow },
      ],
    },
  ],
};

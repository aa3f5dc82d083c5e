// The application: the sidebar of pages, the header with the theme menu and
// the account button, the active page, and the frame's dialogs.
import type { ComponentType } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { Icon, Symbolknopf, type IconName } from "../components";
import { applyTheme, commands, isThemeChoice, resolveTheme, t, type ThemeChoice } from "../lib/runtime";
import { PRODUCT_NAME } from "./brand";
import { AppDialogs } from "./dialogs/AppDialogs";
import { VersionFoot } from "./dialogs/VersionFoot";
import { DictionaryPage } from "./pages/dictionary/DictionaryPage";
import { HistoryPage } from "./pages/history/HistoryPage";
import { HomePage } from "./pages/home/HomePage";
import { SettingsPage } from "./pages/settings/SettingsPage";
import { SnippetsPage } from "./pages/snippets/SnippetsPage";
import { StatisticsPage } from "./pages/statistics/StatisticsPage";
import { VoiceStylesPage } from "./pages/styles/VoiceStylesPage";
import { SupportPage } from "./pages/support/SupportPage";
import { navigationStore, useNavigation, type View } from "./stores/navigation";
import { settingsStore, useSettings } from "./stores/settings";

const pages: Record<View, ComponentType> = {
  home: HomePage, history: HistoryPage, voiceStyles: VoiceStylesPage, stats: StatisticsPage,
  dictionary: DictionaryPage, snippets: SnippetsPage, support: SupportPage, settings: SettingsPage,
};

const mainEntries: [View, IconName][] = [
  ["home", "home"], ["history", "clock"], ["voiceStyles", "microphone"], ["stats", "chart"], ["dictionary", "book"], ["snippets", "document"],
];

const activeViewOf = (s: { activeView: View }) => s.activeView;

function Entry({ view, icon, active }: { view: View; icon: IconName; active: boolean }) {
  return (
    <button type="button" class={active ? "leiste-eintrag aktiv" : "leiste-eintrag"} aria-current={active ? "page" : undefined}
      onClick={() => navigationStore.getState().setActiveView(view)}>
      <Icon name={icon} />
      <span>{t(`shell.nav.${view}`)}</span>
    </button>
  );
}

function Sidebar({ active }: { active: View }) {
  return (
    <nav class="leiste" aria-label={t("shell.nav.label")}>
      <div class="produktname leiste-name">{PRODUCT_NAME}</div>
      {mainEntries.map(([view, icon]) => <Entry key={view} view={view} icon={icon} active={active === view} />)}
      <div class="leiste-raum" />
      <div class="leiste-unten">
        <button type="button" class="leiste-eintrag" onClick={() => commands.openHelp().catch(() => {})}>
          <Icon name="help" />
          <span>{t("shell.nav.help")}</span>
        </button>
        <Entry view="support" icon="speech" active={active === "support"} />
        <Entry view="settings" icon="sliders" active={active === "settings"} />
        <VersionFoot />
      </div>
    </nav>
  );
}

const themeChoices: ThemeChoice[] = ["light", "dark", "system"];

// A failed write is rolled back and logged by the store; the menu stays quiet.
export function chooseTheme(choice: ThemeChoice) {
  applyTheme(choice);
  settingsStore.getState().updateSetting("theme", choice).catch(() => {});
}

function ThemeMenu() {
  const { settings } = useSettings();
  const current: ThemeChoice = isThemeChoice(settings?.theme) ? settings.theme : "system";
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (!area.current?.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
    };
  }, [open]);
  return (
    <div class="thema" ref={area}>
      <Symbolknopf label={t("shell.header.theme")} size={36} rahmen={false} icon={resolveTheme(current) === "dark" ? "moon" : "sun"}
        aria-expanded={open} onClick={() => setOpen(!open)} />
      {open && (
        <div class="thema-menue" role="group" aria-label={t("settings.parlavo.general.appearance")}>
          {themeChoices.map((choice) => (
            <button key={choice} type="button" aria-pressed={choice === current} class={choice === current ? "thema-wahl gewaehlt" : "thema-wahl"}
              onClick={() => {
                chooseTheme(choice);
                setOpen(false);
              }}>
              {t(`theme.options.${choice}`)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function Header() {
  return (
    <header class="kopfzeile">
      <ThemeMenu />
      <Symbolknopf label={t("shell.header.account")} size={36} rahmen={false} icon="person"
        onClick={() => navigationStore.getState().showSettingsCategory("konto")} />
    </header>
  );
}

export function AppFrame() {
  const active = useNavigation(activeViewOf);
  const Page = pages[active];
  // The pages share one scrolling column: another page starts at its top,
  // not where the last one was left (before it is painted).
  const column = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (column.current) column.current.scrollTop = 0;
  }, [active]);
  return (
    <div class="rahmen">
      <Sidebar active={active} />
      <div class="spalte" ref={column}>
        <Header />
        <main class="inhalt">
          <Page />
        </main>
      </div>
      <AppDialogs />
    </div>
  );
}

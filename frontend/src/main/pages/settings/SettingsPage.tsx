// The settings page: the categories under a tab bar, and one search over the
// rows of every category.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { Abschnittskopf, Karte, Leerkarte, Reiter, Seitenkopf, Suchfeld } from "../../../components";
import { pasteKeysLabel, t } from "../../../lib/runtime";
import { navigationStore, useNavigation, type NavigationState } from "../../stores/navigation";
import { useSettings } from "../../stores/settings";
import { useRank } from "../../stores/rank";
import { tierDialogState } from "./privacy-state";
import { diktatShared } from "./diktat-state";
import { useShortcutStatus } from "../../shortcut-capture";
import { useModels, type ModelState } from "../../stores/model";
import { useStore } from "../../stores/use-store";
import { collectTabs, searchSettings, visibleRows, type SettingsRow, type SettingsTab } from "./registry";
import "./settings.css";

const modules = import.meta.glob<Record<string, unknown>>("./*Tab.tsx", { eager: true });
export const settingsTabs: SettingsTab[] = collectTabs(modules);

const categoryOf = (s: NavigationState) => s.settingsCategory;
const unsupportedOf = (s: { unsupported: boolean }) => s.unsupported;
const wunschLokalOf = (s: { wunschLokal: boolean }) => s.wunschLokal;
const levelReadableOf = (s: { levelReadable: boolean | null }) => s.levelReadable;
const modelsOf = (s: ModelState) => s.models;
const currentModelOf = (s: ModelState) => s.currentModel;

function RowList({ rows, query }: { rows: SettingsRow[]; query: string }) {
  return (
    <Karte>
      {rows.map((row, index) => (
        <div key={row.id} data-row={row.id}>
          <row.Row first={index === 0} query={query} />
        </div>
      ))}
    </Karte>
  );
}

// The search empties when the navigation sends the user somewhere in the
// settings: another category, a request of another page, or the settings
// entry picked again (an update that changes nothing).
function useSearchReset(clear: () => void) {
  useEffect(() => navigationStore.subscribe((next, previous) => {
    const watched: (keyof NavigationState)[] = ["activeView", "settingsCategory", "micDoctorRequest", "accountRequest", "supportDraft", "supportScreen"];
    const unchanged = watched.every((key) => Object.is(next[key], previous[key]));
    if (unchanged || next.settingsCategory !== previous.settingsCategory || next.micDoctorRequest !== previous.micDoctorRequest
      || next.accountRequest !== previous.accountRequest) clear();
  }), []);
}

// On a category change while the tab bar is stuck at the top, the new
// category starts at its top; otherwise the page stays where it is.
function useScrollOnCategory(category: string, anchor: { current: HTMLElement | null }, bar: { current: HTMLElement | null }) {
  const seen = useRef<string | null>(null);
  useLayoutEffect(() => {
    const before = seen.current;
    seen.current = category;
    if (before === null || before === category || !anchor.current || !bar.current) return;
    const stuck = bar.current.getBoundingClientRect().top - anchor.current.getBoundingClientRect().top > 1;
    if (stuck) anchor.current.scrollIntoView({ block: "start" });
  }, [category]);
}

export function SettingsPage() {
  const { settings } = useSettings();
  // Row visibility also follows the rank and the wish for local recognition.
  useRank(unsupportedOf);
  useStore(tierDialogState, wunschLokalOf);
  useStore(diktatShared, levelReadableOf);
  // The desktop's hotkey row follows what the core reports.
  useShortcutStatus();
  useModels(modelsOf);
  useModels(currentModelOf);
  const category = useNavigation(categoryOf);
  const [search, setSearch] = useState("");
  const anchor = useRef<HTMLDivElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  useSearchReset(() => setSearch(""));
  const active = settingsTabs.find((tab) => tab.id === category) ?? settingsTabs[0];
  useScrollOnCategory(active?.id ?? "", anchor, bar);

  const query = search.trim();
  const results = useMemo(() => searchSettings(settingsTabs, settings, query, t, pasteKeysLabel(t)), [settings, query]);
  const matches = results.reduce((sum, section) => sum + section.rows.length, 0);

  return (
    <div class="einstellungen">
      <Seitenkopf title={t("settingsFrame.title")} controls={
        <Suchfeld value={search} onChange={setSearch} width={360} placeholder={t("settingsFrame.search")}
          right={matches > 0 ? t("settingsFrame.matches", { count: matches }) : undefined} />
      } />
      {query ? (
        results.length ? (
          results.map(({ tab, rows }) => (
            <section key={tab.id} class="einstellungen-gruppe" data-category={tab.id}>
              <Abschnittskopf title={t(tab.labelKey)} />
              <RowList rows={rows} query={query} />
            </section>
          ))
        ) : (
          <Leerkarte title={t("settingsFrame.noMatch", { query })} />
        )
      ) : (
        <>
          <div class="einstellungen-raum" />
          <div ref={anchor} class="einstellungen-anker" />
          <div ref={bar} class="einstellungen-reiter">
            <Reiter sticky label={t("settingsFrame.tabsLabel")} idPrefix="einstellungen-reiter" active={active?.id ?? ""}
              items={settingsTabs.map((tab) => ({ id: tab.id, label: t(tab.labelKey) }))}
              onChange={(id) => navigationStore.getState().setSettingsCategory(id as SettingsTab["id"])} />
          </div>
          {active && (
            <div role="tabpanel" aria-labelledby={`einstellungen-reiter-${active.id}`} class="einstellungen-panel" data-category={active.id}>
              {active.groups.map((group) => {
                const rows = visibleRows(group, settings);
                if (!rows.length) return null;
                return (
                  <section key={group.id} class="einstellungen-gruppe" data-group={group.id}>
                    <Abschnittskopf title={t(group.titleKey)} />
                    <RowList rows={rows} query="" />
                  </section>
                );
              })}
              {active.id === "ueber" && <p class="einstellungen-lokal">{t("settingsFrame.localOnly")}</p>}
            </div>
          )}
        </>
      )}
    </div>
  );
}

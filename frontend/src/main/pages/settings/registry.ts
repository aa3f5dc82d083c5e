// The settings categories as data: each category module exports one tab
// description; the frame collects them, decides which rows are visible and
// searches their texts.
import type { ComponentType } from "preact";
import type { AppSettings } from "../../../bindings";
import type { SettingsCategory } from "../../stores/navigation";

export type RowProps = { first: boolean; query: string };

export type SettingsRow = {
  id: string;
  titleKey: string;
  hintKey?: string;
  keywords?: string[];
  when?: (settings: AppSettings) => boolean;
  Row: ComponentType<RowProps>;
};

export type SettingsGroup = { id: string; titleKey: string; rows: SettingsRow[] };
export type SettingsTab = { id: SettingsCategory; labelKey: string; groups: SettingsGroup[] };

export const CATEGORY_ORDER: SettingsCategory[] = ["diktat", "ausgabe", "app", "datenschutz", "konto", "erweitert", "ueber"];

const isTab = (value: unknown): value is SettingsTab => {
  if (typeof value !== "object" || value === null) return false;
  const tab = value as Partial<SettingsTab>;
  return CATEGORY_ORDER.includes(tab.id as SettingsCategory) && typeof tab.labelKey === "string" && Array.isArray(tab.groups);
};

// Every exported tab of the modules, taken in the order of the module paths
// (the first one for an id wins), then put into the display order.
export function collectTabs(modules: Record<string, Record<string, unknown>>): SettingsTab[] {
  const found = new Map<string, SettingsTab>();
  for (const path of Object.keys(modules).sort()) {
    for (const value of Object.values(modules[path])) {
      if (isTab(value) && !found.has(value.id)) found.set(value.id, value);
    }
  }
  return CATEGORY_ORDER.flatMap((id) => (found.has(id) ? [found.get(id)!] : []));
}

export function isRowVisible(row: SettingsRow, settings: AppSettings | null): boolean {
  if (!row.when) return true;
  return settings !== null && row.when(settings);
}

export const visibleRows = (group: SettingsGroup, settings: AppSettings | null) => group.rows.filter((row) => isRowVisible(row, settings));

export type Translate = (key: string, values?: Record<string, unknown>) => string;

// The texts a search looks at: title, hint and keywords in the interface
// language, the paste keystroke filled in and any other placeholder removed.
export function searchTexts(row: SettingsRow, translate: Translate, paste: string): string[] {
  const keys = [row.titleKey, ...(row.hintKey ? [row.hintKey] : []), ...(row.keywords ?? [])];
  return keys.map((key) => translate(key, { paste }).replace(/\{\{[^}]*\}\}/g, ""));
}

export function rowMatches(row: SettingsRow, query: string, translate: Translate, paste: string): boolean {
  const needle = query.trim().toLowerCase();
  if (!needle) return false;
  return searchTexts(row, translate, paste).some((text) => text.toLowerCase().includes(needle));
}

export type SearchSection = { tab: SettingsTab; rows: SettingsRow[] };

export function searchSettings(tabs: SettingsTab[], settings: AppSettings | null, query: string, translate: Translate, paste: string): SearchSection[] {
  if (!query.trim()) return [];
  return tabs.flatMap((tab) => {
    const rows = tab.groups.flatMap((group) => visibleRows(group, settings)).filter((row) => rowMatches(row, query, translate, paste));
    return rows.length ? [{ tab, rows }] : [];
  });
}

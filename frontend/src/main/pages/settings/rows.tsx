// The row shapes the settings categories share: a switch or a select bound
// to one settings key, written through the settings store.
import type { ComponentChildren } from "preact";
import type { AppSettings } from "../../../bindings";
import { Auswahl, Schalter, Zeile, type AuswahlItem } from "../../../components";
import { pasteKeysLabel, t } from "../../../lib/runtime";
import { settingsStore, useSettings, type SettingKey } from "../../stores/settings";
import type { RowProps } from "./registry";

// The store rolls a failed write back and logs it; the row stays quiet.
export function writeSetting<K extends SettingKey>(key: K, value: AppSettings[K]): Promise<void> {
  return settingsStore.getState().updateSetting(key, value).catch(() => {});
}

// Hints may name the paste keystroke.
export const hintOf = (key: string | undefined) => key && t(key, { paste: pasteKeysLabel(t) });

type Keyed = { titleKey: string; hintKey?: string; extra?: ComponentChildren };

export function SwitchRow({ first, query, titleKey, hintKey, extra, setting, fallback }: RowProps & Keyed & { setting: SettingKey; fallback: boolean }) {
  const { settings, isUpdatingKey } = useSettings();
  const value = (settings?.[setting] as boolean | undefined) ?? fallback;
  const title = t(titleKey);
  return (
    <Zeile first={first} highlight={query} title={title} hint={hintOf(hintKey)} extra={extra}
      control={<Schalter checked={value} label={title} disabled={isUpdatingKey(setting)} onChange={(next) => void writeSetting(setting, next as never)} />} />
  );
}

export function SelectRow<V extends string>({ first, query, titleKey, hintKey, extra, setting, fallback, items, menuWidth }: RowProps & Keyed & {
  setting: SettingKey; fallback: V; items: AuswahlItem<V>[]; menuWidth: number;
}) {
  const { settings, isUpdatingKey } = useSettings();
  const value = ((settings?.[setting] as V | undefined) ?? fallback) as V;
  const title = t(titleKey);
  return (
    <Zeile first={first} highlight={query} title={title} hint={hintOf(hintKey)} extra={extra}
      control={<Auswahl items={items} value={value} label={title} menuWidth={menuWidth} disabled={isUpdatingKey(setting)}
        onChange={(next) => void writeSetting(setting, next as never)} />} />
  );
}

// A plain row described by its keys: title, hint and control.
export function PlainRow({ first, query, titleKey, hintKey, extra, control, title, hint }: RowProps & Keyed & {
  control?: ComponentChildren; title?: string; hint?: string;
}) {
  return <Zeile first={first} highlight={query} title={title ?? t(titleKey)} hint={hint ?? hintOf(hintKey)} extra={extra} control={control} />;
}

// Output: how the text lands in the target application, and the start and
// stop sounds.
import type { PasteMethod } from "../../../bindings";
import { Auswahl } from "../../../components";
import { pasteKeysLabel, t } from "../../../lib/runtime";
import { useSettings } from "../../stores/settings";
import type { RowProps, SettingsTab } from "./registry";
import { PlainRow, SelectRow, SwitchRow, writeSetting } from "./rows";
import { Schieberegler } from "./Slider";

const pasteMethods: [PasteMethod, string][] = [["automatic", "automatic"], ["ctrl_v", "ctrlV"], ["shift_insert", "shiftInsert"]];

function PasteAsRow(props: RowProps) {
  // A stored method that is not offered shows as its raw value.
  const items = pasteMethods.map(([value, key]) => ({ value: value as string, label: t(`tabAusgabe.pasteAsOptions.${key}`, { paste: pasteKeysLabel(t) }) }));
  return <SelectRow {...props} titleKey="tabAusgabe.pasteAs" hintKey="tabAusgabe.pasteAsHint" setting="paste_method" fallback="automatic" items={items} menuWidth={176} />;
}

function VolumeRow(props: RowProps) {
  const { settings } = useSettings();
  const title = t("tabAusgabe.volume");
  return (
    <PlainRow {...props} titleKey="tabAusgabe.volume" control={
      <Schieberegler value={settings?.audio_feedback_volume ?? 0.5} min={0} max={1} step={0.01} label={title}
        format={(v) => t("tabAusgabe.volumeValue", { percent: Math.round(v * 100) })}
        onWrite={(v) => void writeSetting("audio_feedback_volume", v)} />
    } />
  );
}

export const shownOutputDevice = (stored: string | null | undefined) => (!stored || stored === "default" ? "Default" : stored);

function OutputDeviceRow(props: RowProps) {
  const { settings, outputDevices, isUpdatingKey } = useSettings();
  const title = t("tabAusgabe.outputDevice");
  const items = outputDevices.map((d) => ({ value: d.name, label: d.name === "Default" ? t("tabAusgabe.outputDeviceDefault") : d.name }));
  const value = shownOutputDevice(settings?.selected_output_device);
  return (
    <PlainRow {...props} titleKey="tabAusgabe.outputDevice" hintKey="tabAusgabe.outputDeviceHint" control={
      <Auswahl items={items} label={title} menuWidth={224} placeholder={t("tabAusgabe.outputDevicePlaceholder")}
        // A device that is gone shows the placeholder, not its stored name.
        renderValue={(v) => (items.some((i) => i.value === v) ? undefined : t("tabAusgabe.outputDevicePlaceholder"))}
        value={value} disabled={!items.length || isUpdatingKey("selected_output_device")}
        onChange={(next) => void writeSetting("selected_output_device", next)} />
    } />
  );
}

const feedbackOn = (s: { audio_feedback?: boolean }) => s.audio_feedback === true;

export const ausgabeTab: SettingsTab = {
  id: "ausgabe",
  labelKey: "tabAusgabe.label",
  groups: [
    {
      id: "ausgabe.einfuegen",
      titleKey: "tabAusgabe.groups.paste",
      rows: [
        {
          id: "ausgabe.einfuegen.enter", titleKey: "tabAusgabe.enterAfter", hintKey: "tabAusgabe.enterAfterHint",
          Row: (p) => <SwitchRow {...p} titleKey="tabAusgabe.enterAfter" hintKey="tabAusgabe.enterAfterHint" setting="enter_after_dictation_enabled" fallback={false} />,
        },
        { id: "ausgabe.einfuegen.als", titleKey: "tabAusgabe.pasteAs", hintKey: "tabAusgabe.pasteAsHint", Row: PasteAsRow },
      ],
    },
    {
      id: "ausgabe.ton",
      titleKey: "tabAusgabe.groups.sound",
      rows: [
        { id: "ausgabe.ton.signal", titleKey: "tabAusgabe.chime", Row: (p) => <SwitchRow {...p} titleKey="tabAusgabe.chime" setting="audio_feedback" fallback={false} /> },
        { id: "ausgabe.ton.lautstaerke", titleKey: "tabAusgabe.volume", keywords: ["tabAusgabe.chime"], when: feedbackOn, Row: VolumeRow },
        { id: "ausgabe.ton.geraet", titleKey: "tabAusgabe.outputDevice", hintKey: "tabAusgabe.outputDeviceHint", when: feedbackOn, Row: OutputDeviceRow },
      ],
    },
  ],
};

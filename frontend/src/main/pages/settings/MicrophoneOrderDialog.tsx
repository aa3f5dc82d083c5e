// The microphone order dialog: the priority list with its connected and
// active marks, "Record" to move one to the top, drag and drop, adding and
// removing; the system default stays the fixed last row.
import { useEffect, useState } from "preact/hooks";
import type { ActiveMicrophone } from "../../../bindings";
import { Auswahl, Dialog, Icon, Karte, Knopf, Marke, Symbolknopf } from "../../../components";
import { t } from "../../../lib/runtime";
import { pollWhileVisible } from "../../../lib/visible-poll";
import { settingsStore, useSettings } from "../../stores/settings";
import { ACTIVE_MICROPHONE_POLL_MS } from "./diktat-state";
import { activeRow, addableNames, connectedNames, isConnected, moveTo, shownList, writeBack } from "./microphone-order";

export function MicrophoneOrderDialog({ reading, reread, onClose }: { reading: ActiveMicrophone | null; reread: () => Promise<void>; onClose: () => void }) {
  const { settings, audioDevices, isUpdatingKey } = useSettings();
  const stored = settings?.microphone_priority ?? [];
  const shown = shownList(stored);
  const writing = isUpdatingKey("microphone_priority");
  const connected = connectedNames(audioDevices);
  const addable = addableNames(connected, shown);
  const [dragged, setDragged] = useState<number | null>(null);
  const [working, setWorking] = useState(shown);
  const storedKey = JSON.stringify(shown);
  useEffect(() => {
    if (dragged === null) setWorking(shown);
  }, [storedKey, dragged === null]);

  useEffect(() => {
    const refresh = () => {
      void settingsStore.getState().refreshAudioDevices();
      void reread();
    };
    return pollWhileVisible(refresh, ACTIVE_MICROPHONE_POLL_MS);
  }, []);

  const write = async (list: string[]) => {
    try {
      await settingsStore.getState().updateSetting("microphone_priority", writeBack(list, stored));
      await settingsStore.getState().refreshSettings();
      await reread();
    } catch (e) {
      console.error("Failed to change the microphone list:", e);
    }
  };

  const active = activeRow(reading, stored);
  const rows = dragged === null ? shown : working;
  return (
    <Dialog open width={560} onClose={onClose} title={t("tabDiktat.micDialog.title")} subtitle={t("tabDiktat.micDialog.subtitle")}
      footerLeft={
        <Auswahl items={addable.map((n) => ({ value: n, label: n }))} value="" label={t("tabDiktat.micDialog.add")} placeholder={t("tabDiktat.micDialog.add")}
          heading={t("tabDiktat.micDialog.addHeading")} menuWidth={300} align="start" disabled={writing || !addable.length}
          onChange={(name) => void write([...working, name])} />
      }
      footerRight={<Knopf variant="voll" onClick={onClose}>{t("tabDiktat.micDialog.done")}</Knopf>}>
      <Karte overflowVisible={dragged !== null}>
        {rows.map((name, index) => {
          const isActive = active?.kind === "entry" && active.index === index && dragged === null;
          const plugged = isConnected(name, connected);
          return (
            <div key={name} data-mikrofon={name} draggable class={`zeile mikrofon-zeile${index === 0 ? " zeile-erste" : ""}${dragged === index ? " gezogen" : ""}`}
              onDragStart={(e) => { e.dataTransfer?.setData("text/plain", name); setDragged(index); setWorking(shown); }}
              onDragOver={(e) => {
                e.preventDefault();
                if (dragged === null || dragged === index) return;
                setWorking((list) => moveTo(list, dragged, index));
                setDragged(index);
              }}
              onDrop={(e) => { e.preventDefault(); const list = working; setDragged(null); void write(list); }}
              onDragEnd={() => setDragged(null)}>
              <span class="mikrofon-griff" title={t("tabDiktat.micDialog.drag")}><Icon name="grip" size={16} /></span>
              <span class="mikrofon-nummer">{index + 1}</span>
              <span class="mikrofon-name" title={name}>{name}</span>
              {isActive ? <Marke tone="ok">{t("tabDiktat.micDialog.active")}</Marke>
                : <span class="einstellungen-lokal">{t(plugged ? "tabDiktat.micDialog.connected" : "tabDiktat.micDialog.notConnected")}</span>}
              {plugged && !isActive && (
                <Knopf size={28} disabled={writing} aria-label={t("tabDiktat.micDialog.recordLabel", { device: name })}
                  onClick={() => void write([name, ...working.filter((n) => n !== name)])}>{t("tabDiktat.micDialog.record")}</Knopf>
              )}
              <Symbolknopf icon="cross" size={28} rahmen={false} label={t("tabDiktat.micDialog.remove")} disabled={writing}
                onClick={() => void write(working.filter((n) => n !== name))} />
            </div>
          );
        })}
        <div class={`zeile mikrofon-zeile${rows.length === 0 ? " zeile-erste" : ""}`} data-mikrofon="">
          <span class="mikrofon-griff" />
          <span class="mikrofon-nummer">{rows.length + 1}</span>
          <span class="mikrofon-name">{t("tabDiktat.micDialog.systemDefault")}</span>
          {active?.kind === "system" && <Marke tone="ok">{t("tabDiktat.micDialog.active")}</Marke>}
        </div>
      </Karte>
      <p class="einstellungen-lokal">{t("tabDiktat.micDialog.note")}</p>
    </Dialog>
  );
}

// What the settings categories use of parts built elsewhere in the window:
// the microphone check dialog, the recognition tier picker and the rank
// store. The tier picker is a stand-in with the same operations until it
// joins.
import { createStore } from "zustand/vanilla";
import type { RankStatus } from "../../../bindings";
import { Taste } from "../../../components";
import { commands, currentLanguage, formatKeyLabels, listen, t } from "../../../lib/runtime";
import { MicrophoneCheckDialog as CheckDialog } from "../../microphone-check";
import { useStore } from "../../stores/use-store";

// The microphone check dialog, mounted while open: closing it mid-run ends
// its level preview.
export function MicrophoneCheckDialog({ open, device, onClose, onLevelRaised }: { open: boolean; device: string | null; onClose: () => void; onLevelRaised: () => void }) {
  return open ? <CheckDialog device={device} onClose={onClose} onRaised={onLevelRaised} /> : null;
}

// The tier picker reports every change it makes and whether a tier is in
// use with none downloading.
export function TierPicker(_props: { onChanged: () => void; onState: (state: { active: boolean; downloading: boolean }) => void }) {
  return null;
}

type RankState = {
  status: RankStatus | null;
  unsupported: boolean;
  loaded: boolean;
  load(): Promise<void>;
  setCounted(counted: boolean): Promise<string | undefined>;
};

const quietClasses = ["not_signed_in", "unauthorized", "unsupported"];

export const rankStore = createStore<RankState>()((set, get) => {
  let subscribed = false;
  const apply = (answer: Awaited<ReturnType<typeof commands.rankStatus>>): string | undefined => {
    if (answer.status === "ok") {
      set({ status: answer.data, unsupported: false, loaded: true });
      return undefined;
    }
    const label = quietClasses.includes(answer.error) ? answer.error : "unreachable";
    if (label === "unsupported") set({ status: null, unsupported: true, loaded: true });
    else if (label === "unreachable") set({ loaded: true });
    else set({ status: null, loaded: true });
    return label;
  };
  return {
    status: null,
    unsupported: false,
    loaded: false,
    async load() {
      if (!subscribed) {
        subscribed = true;
        void listen("account-gate-changed", () => void get().load()).catch(() => {});
      }
      try {
        apply(await commands.rankStatus());
      } catch {
        set({ loaded: true });
      }
    },
    async setCounted(counted) {
      try {
        return apply(await commands.rankSetCounted(counted));
      } catch {
        return "unreachable";
      }
    },
  };
});

export function useRank<T>(select: (state: RankState) => T): T {
  return useStore(rankStore, select);
}

// The size text of a tier's download: megabytes of 1,048,576 bytes, from
// 1,024 of them on in gigabytes with one decimal.
export function tierSizeText(bytes: number): string {
  const megabytes = bytes / 1048576;
  if (megabytes >= 1024) {
    const number = new Intl.NumberFormat(currentLanguage(), { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(megabytes / 1024);
    return t("settings.parlavo.privacy.tierSizeGb", { number });
  }
  return t("settings.parlavo.privacy.tierSizeMb", { number: new Intl.NumberFormat(currentLanguage(), { maximumFractionDigits: 0 }).format(megabytes) });
}

// The shortcut row's control: the binding's keys as key caps in a button
// that opens the key-capture dialog (here the caps only).
export function ShortcutKeys({ binding, title, changeable }: { binding: string; title: string; changeable: boolean }) {
  const caps = formatKeyLabels(binding, t).map((label, i) => <Taste key={i} text={label} size="klein" />);
  if (!changeable) return <span class="kuerzel-tasten">{caps}</span>;
  return <button type="button" class="kuerzel-tasten kuerzel-knopf" aria-label={t("tabDiktat.changeShortcut", { title })}>{caps}</button>;
}

// The tier dialog's state, shared by the recognition row and the tier row
// for the window's life.
import { createStore } from "zustand/vanilla";
import type { TierOption } from "../../../bindings";
import { commands } from "../../../lib/runtime";

export type DialogOwner = "erkennung" | "stufe";

export type TierDialogState = {
  tiers: TierOption[];
  wunschLokal: boolean;
  dialogOwner: DialogOwner | null;
  readTiers(): Promise<void>;
  openDialog(owner: DialogOwner): void;
  closeDialog(): void;
  setWunschLokal(flag: boolean): void;
};

export function createTierDialogState() {
  return createStore<TierDialogState>()((set) => ({
    tiers: [],
    wunschLokal: false,
    dialogOwner: null,
    async readTiers() {
      try {
        const answer = await commands.tierOptions();
        if (answer.status === "ok") set({ tiers: answer.data });
      } catch (e) {
        console.error("Failed to read the recognition tiers:", e);
      }
    },
    openDialog: (owner) => set({ dialogOwner: owner }),
    closeDialog: () => set({ dialogOwner: null }),
    setWunschLokal: (flag) => set({ wunschLokal: flag }),
  }));
}

export const tierDialogState = createTierDialogState();

// An error answer counts as possible.
export async function localRecognitionPossible(): Promise<boolean> {
  const answer = await commands.localRecognitionIsPossible();
  return answer.status === "ok" ? answer.data : true;
}

export const EXCLUDED_APP_MAX = 60;

export type AddOutcome = { kind: "none" } | { kind: "duplicate"; app: string } | { kind: "add"; list: string[] };

// Names are stored lower-cased; one already on the list is refused.
export function addExcludedApp(list: string[], input: string): AddOutcome {
  const name = input.trim().toLowerCase();
  if (!name || name.length > EXCLUDED_APP_MAX) return { kind: "none" };
  if (list.some((entry) => entry.trim().toLowerCase() === name)) return { kind: "duplicate", app: name };
  return { kind: "add", list: [...list, name] };
}

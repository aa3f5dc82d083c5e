// The user's monthly rank on the service, shared by the home page, the
// statistics page and the account settings for the life of the window.
import { createStore } from "zustand/vanilla";
import type { RankStatus } from "../../bindings";
import { commands, listenTo } from "../../lib/runtime";
import { useStore } from "./use-store";

export const RANK_TIERS = ["top_50", "top_25", "top_10", "top_1", "top_0_1"] as const;
export type RankTier = (typeof RANK_TIERS)[number];

export const isRankTier = (tier: string | null | undefined): tier is RankTier =>
  !!tier && (RANK_TIERS as readonly string[]).includes(tier);

type RankAnswer = { status: "ok"; data: RankStatus } | { status: "error"; error: string };

export type RankState = {
  status: RankStatus | null;
  unsupported: boolean;
  loaded: boolean;
  load(): Promise<void>;
  // Nothing on success, else the error's class word.
  setCounted(counted: boolean): Promise<string | undefined>;
};

export function createRankStore() {
  let subscribed = false;
  return createStore<RankState>()((set, get) => {
    // Returns the class the answer counts as, or nothing when it succeeded.
    const apply = (answer: RankAnswer): string | undefined => {
      if (answer.status === "ok") {
        set({ status: answer.data, unsupported: false, loaded: true });
        return undefined;
      }
      const known = ["not_signed_in", "unauthorized", "unsupported"].includes(answer.error);
      const kind = known ? answer.error : "unreachable";
      if (kind === "unsupported") set({ status: null, unsupported: true, loaded: true });
      else if (kind === "unreachable") set({ loaded: true });
      else set({ status: null, loaded: true });
      return kind;
    };
    return {
      status: null,
      unsupported: false,
      loaded: false,
      async load() {
        if (!subscribed) {
          subscribed = true;
          void listenTo("account-gate-changed", () => void get().load());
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
}

export const rankStore = createRankStore();

export function useRank<T>(select: (state: RankState) => T): T {
  return useStore(rankStore, select);
}

// Which page the application frame shows, and the requests that other
// screens and the core's events make of the pages.
import { createStore } from "zustand/vanilla";
import type { HistoryEntry } from "../../bindings";
import { useStore } from "./use-store";

export type View = "home" | "history" | "voiceStyles" | "stats" | "dictionary" | "snippets" | "support" | "settings";
export type SettingsCategory = "diktat" | "ausgabe" | "app" | "datenschutz" | "konto" | "erweitert" | "ueber";
export type SupportKind = "support" | "feedback";
export type SupportScreen = "choice" | "problem" | "feedback" | "sentProblem" | "sentFeedback";
export type SupportDraft = { kind: SupportKind; dictation: HistoryEntry | null };

export type NavigationState = {
  activeView: View;
  settingsCategory: SettingsCategory;
  micDoctorRequest: number;
  accountRequest: number;
  supportDraft: SupportDraft | null;
  supportScreen: SupportScreen;
  setActiveView(view: View): void;
  showSettingsCategory(category: SettingsCategory): void;
  setSettingsCategory(category: SettingsCategory): void;
  requestMicDoctor(): void;
  requestAccount(): void;
  openSupportWith(kind: SupportKind, dictation?: HistoryEntry | null): void;
  takeSupportDraft(): SupportDraft | null;
  setSupportScreen(screen: SupportScreen): void;
};

export function createNavigationStore() {
  return createStore<NavigationState>()((set, get) => ({
    activeView: "home",
    settingsCategory: "diktat",
    micDoctorRequest: 0,
    accountRequest: 0,
    supportDraft: null,
    supportScreen: "choice",
    setActiveView: (view) => set(view === "support" ? { activeView: view, supportScreen: "choice" } : { activeView: view }),
    showSettingsCategory: (category) => set({ activeView: "settings", settingsCategory: category }),
    setSettingsCategory: (category) => set({ settingsCategory: category }),
    requestMicDoctor: () =>
      set((s) => ({ activeView: "settings", settingsCategory: "diktat", micDoctorRequest: s.micDoctorRequest + 1 })),
    requestAccount: () =>
      set((s) => ({ activeView: "settings", settingsCategory: "konto", accountRequest: s.accountRequest + 1 })),
    openSupportWith: (kind, dictation = null) =>
      set({ activeView: "support", supportScreen: kind === "support" ? "problem" : "feedback", supportDraft: { kind, dictation } }),
    takeSupportDraft: () => {
      const draft = get().supportDraft;
      if (draft) set({ supportDraft: null });
      return draft;
    },
    setSupportScreen: (screen) => set({ supportScreen: screen }),
  }));
}

export const navigationStore = createNavigationStore();

export function useNavigation<T>(select: (state: NavigationState) => T): T {
  return useStore(navigationStore, select);
}

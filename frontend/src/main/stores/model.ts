// The recognition models the core offers and the one it uses, kept current
// by the core's model events for the life of the page.
import { createStore } from "zustand/vanilla";
import type { ModelInfo } from "../../bindings";
import { commands, listen } from "../../lib/runtime";
import { useStore } from "./use-store";

export type ModelState = {
  models: ModelInfo[];
  currentModel: string;
  loading: boolean;
  initialized: boolean;
  loadModels(): Promise<void>;
  loadCurrentModel(): Promise<void>;
  initialize(): Promise<void>;
};

export function createModelStore() {
  return createStore<ModelState>()((set, get) => ({
    models: [],
    currentModel: "",
    loading: true,
    initialized: false,

    async loadModels() {
      try {
        const answer = await commands.getAvailableModels();
        if (answer.status === "ok") set({ models: answer.data });
        else console.error("Failed to load models:", answer.error);
      } catch (e) {
        console.error("Failed to load models:", e);
      }
      set({ loading: false });
    },

    async loadCurrentModel() {
      try {
        const answer = await commands.getCurrentModel();
        if (answer.status === "ok") set({ currentModel: answer.data });
      } catch (e) {
        console.error("Failed to load current model:", e);
      }
    },

    async initialize() {
      if (get().initialized) return;
      set({ initialized: true });
      await Promise.all([get().loadModels(), get().loadCurrentModel()]);
      const models = () => void get().loadModels();
      const both = () => void Promise.all([get().loadModels(), get().loadCurrentModel()]);
      await Promise.allSettled([
        listen("model-download-complete", models),
        listen("model-deleted", both),
        listen("model-state-changed", both),
        listen("models-updated", models),
      ]);
    },
  }));
}

export const modelStore = createModelStore();

export function useModels<T>(select: (state: ModelState) => T): T {
  return useStore(modelStore, select);
}

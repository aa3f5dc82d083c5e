// The settings every page of the main window shares: the record as last
// read with the page's own changes applied at once, the writes of single
// keys and bindings, the device lists and the Voice Styles baseline.
import { useEffect } from "preact/hooks";
import { createStore } from "zustand/vanilla";
import type { AppSettings, AudioDevice, CustomSounds, PostProcessBaseline, VoiceStyle } from "../../bindings";
import { applyTheme, commands, isThemeChoice, listen } from "../../lib/runtime";
import { settingSetters } from "./setters";
import { useStore } from "./use-store";

export const SYSTEM_DEFAULT_DEVICE: AudioDevice = { index: "default", name: "Default", is_default: true };

export type SettingKey = keyof AppSettings;
export type VoiceStylesBaseline = PostProcessBaseline | "roh";

export type SettingsState = {
  settings: AppSettings | null;
  defaultSettings: AppSettings | null;
  isLoading: boolean;
  initializeStarted: boolean;
  isUpdating: Record<string, boolean>;
  audioDevices: AudioDevice[];
  outputDevices: AudioDevice[];
  customSounds: CustomSounds;
  voiceStylesBaseline: VoiceStylesBaseline | null | undefined;
};

export type SettingsActions = {
  initialize(): Promise<void>;
  refreshSettings(): Promise<void>;
  getSetting<K extends SettingKey>(key: K): AppSettings[K] | undefined;
  isUpdatingKey(key: string): boolean;
  updateSetting<K extends SettingKey>(key: K, value: AppSettings[K]): Promise<void>;
  resetSetting(key: SettingKey): Promise<void>;
  updateBinding(id: string, binding: string): Promise<void>;
  resetBinding(id: string): Promise<void>;
  refreshAudioDevices(): Promise<void>;
  refreshOutputDevices(): Promise<void>;
  checkCustomSounds(): Promise<void>;
  playTestSound(kind: "start" | "stop"): Promise<void>;
  loadDefaultSettings(): Promise<void>;
  refreshVoiceStylesBaseline(): Promise<void>;
  setVoiceStylesBaseline(baseline: VoiceStylesBaseline): Promise<void>;
  setVoiceStyleEnabled(styleId: string, enabled: boolean): Promise<void>;
  setVoiceStyleVariant(styleId: string, variantId: string): Promise<void>;
};

export type SettingsStore = SettingsState & SettingsActions;

type Outcome = { status: "ok"; data?: unknown } | { status: "error"; error: unknown };

const isErrorAnswer = (answer: unknown): answer is { status: "error"; error: unknown } =>
  typeof answer === "object" && answer !== null && (answer as Outcome).status === "error";

// The five device fields the pages read as "Default" or empty when the core
// has none.
function withDefaults(record: AppSettings): AppSettings {
  return {
    ...record,
    always_on_microphone: record.always_on_microphone ?? false,
    selected_microphone: record.selected_microphone ?? "Default",
    microphone_priority: record.microphone_priority ?? [],
    clamshell_microphone: record.clamshell_microphone ?? "Default",
    selected_output_device: record.selected_output_device ?? "Default",
  };
}

const withoutPlaceholder = (devices: AudioDevice[]) => [
  SYSTEM_DEFAULT_DEVICE,
  ...devices.filter((d) => d.name !== "Default" && d.name !== "default"),
];

export function createSettingsStore() {
  // Writes per key: how many are running, and the sequence number of the
  // newest. A read keeps the page's value for a key written since the read
  // began, so an answer that left before a write landed cannot undo it.
  const running = new Map<string, number>();
  const newestWrite = new Map<string, number>();
  let writes = 0;

  return createStore<SettingsStore>()((set, get) => {
    const patch = (changes: Partial<AppSettings>) => {
      const current = get().settings;
      if (current) set({ settings: { ...current, ...changes } });
    };
    const beginWrite = (mark: string) => {
      running.set(mark, (running.get(mark) ?? 0) + 1);
      newestWrite.set(mark, ++writes);
      set({ isUpdating: { ...get().isUpdating, [mark]: true } });
      return writes;
    };
    const endWrite = (mark: string) => {
      const left = (running.get(mark) ?? 1) - 1;
      if (left > 0) {
        running.set(mark, left);
        return;
      }
      running.delete(mark);
      const { [mark]: _, ...rest } = get().isUpdating;
      set({ isUpdating: rest });
    };
    const writtenSince = (mark: string, since: number) => (running.get(mark) ?? 0) > 0 || (newestWrite.get(mark) ?? 0) > since;
    const keepWrittenBindings = (read: AppSettings["bindings"], current: AppSettings["bindings"], since: number) => {
      if (!read || !current) return read;
      const kept = { ...read };
      for (const id of Object.keys(kept)) {
        if (kept[id] && current[id] && writtenSince(`binding_${id}`, since)) kept[id] = { ...kept[id]!, current_binding: current[id]!.current_binding };
      }
      return kept;
    };

    const store: SettingsStore = {
      settings: null,
      defaultSettings: null,
      isLoading: true,
      initializeStarted: false,
      isUpdating: {},
      audioDevices: [],
      outputDevices: [],
      customSounds: { start: false, stop: false },
      voiceStylesBaseline: undefined,

      async initialize() {
        if (get().initializeStarted) return;
        set({ initializeStarted: true });
        const s = get();
        await Promise.allSettled([s.loadDefaultSettings(), s.refreshSettings(), s.checkCustomSounds(), s.refreshVoiceStylesBaseline()]);
        const refresh = () => void get().refreshSettings();
        await Promise.allSettled([listen("model-state-changed", refresh), listen("settings-changed", refresh)]);
      },

      async refreshSettings() {
        const since = writes;
        try {
          const answer = await commands.getAppSettings();
          if (answer.status === "ok") {
            const read = withDefaults(answer.data) as Record<string, unknown>;
            const current = (get().settings ?? {}) as Record<string, unknown>;
            for (const key of Object.keys(current)) if (writtenSince(key, since)) read[key] = current[key];
            read.bindings = keepWrittenBindings(read.bindings as AppSettings["bindings"], current.bindings as AppSettings["bindings"], since);
            set({ settings: read as AppSettings });
          } else {
            console.error("Failed to load settings:", answer.error);
          }
        } catch (e) {
          console.error("Failed to load settings:", e);
        }
        set({ isLoading: false });
      },

      getSetting: (key) => get().settings?.[key],
      isUpdatingKey: (key) => get().isUpdating[key] === true,

      async updateSetting(key, value) {
        const previous = get().settings?.[key];
        const mine = beginWrite(key);
        patch({ [key]: value });
        try {
          const setter = settingSetters[key];
          if (!setter) {
            if (key !== "bindings" && key !== "selected_model") console.warn(`No handler for setting: ${key}`);
            return;
          }
          // A setter answering an error has not written the value either.
          const answer = await setter(value as never);
          if (isErrorAnswer(answer)) throw answer.error;
        } catch (e) {
          console.error(`Failed to update setting ${key}:`, e);
          // A newer write of the key stands; only the newest one rolls back.
          if (newestWrite.get(key) === mine) {
            patch({ [key]: previous });
            if (key === "theme") applyTheme(isThemeChoice(previous) ? previous : "system");
          }
          throw e;
        } finally {
          endWrite(key);
        }
      },

      async resetSetting(key) {
        const defaults = get().defaultSettings;
        if (defaults && defaults[key] !== undefined) await get().updateSetting(key, defaults[key]);
      },

      async updateBinding(id, binding) {
        const mark = `binding_${id}`;
        const bindings = get().settings?.bindings ?? {};
        const previous = bindings[id]?.current_binding;
        beginWrite(mark);
        if (bindings[id]) patch({ bindings: { ...bindings, [id]: { ...bindings[id]!, current_binding: binding } } });
        try {
          const answer = await commands.changeBinding(id, binding);
          if (answer.status === "error") throw answer.error;
          if (!answer.data.success) throw answer.data.error ?? "Failed to update binding";
        } catch (e) {
          console.error(`Failed to update binding ${id}:`, e);
          const now = get().settings?.bindings ?? {};
          if (previous !== undefined && now[id]) patch({ bindings: { ...now, [id]: { ...now[id]!, current_binding: previous } } });
          throw e;
        } finally {
          endWrite(mark);
        }
      },

      async resetBinding(id) {
        const mark = `binding_${id}`;
        beginWrite(mark);
        try {
          await commands.resetBinding(id);
          await get().refreshSettings();
        } catch (e) {
          console.error(`Failed to reset binding ${id}:`, e);
        } finally {
          endWrite(mark);
        }
      },

      async refreshAudioDevices() {
        set({ audioDevices: await readDevices(() => commands.getAvailableMicrophones(), "Failed to load audio devices:") });
      },

      async refreshOutputDevices() {
        set({ outputDevices: await readDevices(() => commands.getAvailableOutputDevices(), "Failed to load output devices:") });
      },

      async checkCustomSounds() {
        try {
          set({ customSounds: await commands.checkCustomSounds() });
        } catch (e) {
          console.error("Failed to check custom sounds:", e);
        }
      },

      async playTestSound(kind) {
        try {
          await commands.playTestSound(kind);
        } catch (e) {
          console.error(`Failed to play test sound (${kind}):`, e);
        }
      },

      async loadDefaultSettings() {
        try {
          const answer = await commands.getDefaultSettings();
          if (answer.status === "ok") set({ defaultSettings: answer.data });
          else console.error("Failed to load default settings:", answer.error);
        } catch (e) {
          console.error("Failed to load default settings:", e);
        }
      },

      async refreshVoiceStylesBaseline() {
        try {
          set({ voiceStylesBaseline: ((await commands.getPostProcessBaseline()) as VoiceStylesBaseline | null) ?? null });
        } catch (e) {
          console.error("Failed to read the Voice Styles baseline:", e);
          set({ voiceStylesBaseline: null });
        }
      },

      async setVoiceStylesBaseline(baseline) {
        const previous = get().voiceStylesBaseline;
        set({ voiceStylesBaseline: baseline });
        try {
          const answer = await commands.setPostProcessBaseline(baseline as never);
          if (isErrorAnswer(answer)) throw answer.error;
          await Promise.all([get().refreshSettings(), get().refreshVoiceStylesBaseline()]);
        } catch (e) {
          console.error("Failed to set the Voice Styles baseline:", e);
          set({ voiceStylesBaseline: previous });
        }
      },

      setVoiceStyleEnabled: (styleId, enabled) =>
        changeVoiceStyle(styleId, { enabled }, () => commands.setVoiceStyleEnabled(styleId, enabled), `Failed to toggle Voice Style '${styleId}':`),

      setVoiceStyleVariant: (styleId, variantId) =>
        changeVoiceStyle(styleId, { variant: variantId }, () => commands.setVoiceStyleVariant(styleId, variantId),
          `Failed to set the variant of Voice Style '${styleId}':`),
    };

    async function changeVoiceStyle(styleId: string, change: Partial<VoiceStyle>, call: () => Promise<unknown>, failure: string) {
      const previous = get().settings?.voice_styles;
      if (previous) patch({ voice_styles: previous.map((s) => (s.id === styleId ? { ...s, ...change } : s)) });
      try {
        const answer = await call();
        if (isErrorAnswer(answer)) throw answer.error;
      } catch (e) {
        console.error(failure, e);
        patch({ voice_styles: previous });
      }
    }

    return store;
  });
}

async function readDevices(read: () => Promise<Outcome>, failure: string): Promise<AudioDevice[]> {
  try {
    const answer = await read();
    return answer.status === "ok" ? withoutPlaceholder(answer.data as AudioDevice[]) : [SYSTEM_DEFAULT_DEVICE];
  } catch (e) {
    console.error(failure, e);
    return [SYSTEM_DEFAULT_DEVICE];
  }
}

export const settingsStore = createSettingsStore();

const everything = (s: SettingsStore) => s;

// The pages' way to the settings: the whole store, drawn again on every
// change; the first use while the settings are still loading starts them.
export function useSettings(): SettingsStore {
  useEffect(() => {
    const state = settingsStore.getState();
    if (state.isLoading && !state.initializeStarted) void state.initialize();
  }, []);
  return useStore(settingsStore, everything);
}

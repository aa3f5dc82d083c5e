// What the Dictation rows share for the window's life: whether the
// microphone level can be read, and the last microphone-check request the
// page has answered.
import { createStore } from "zustand/vanilla";
import type { MicrophoneInputLevel, Result } from "../../../bindings";
import { commands } from "../../../lib/runtime";

export const RECOMMENDED_LEVEL = 90;
export const ACTIVE_MICROPHONE_POLL_MS = 10_000;

type DiktatShared = {
  levelReadable: boolean | null;
  lastCheckRequest: number;
  levelReads: number;
};

export const diktatShared = createStore<DiktatShared>()(() => ({ levelReadable: null, lastCheckRequest: 0, levelReads: 0 }));

// Readable when the answer is ok and carries a percent.
export function noteLevelAnswer(answer: Result<MicrophoneInputLevel, string> | null) {
  diktatShared.setState({ levelReadable: answer?.status === "ok" && typeof answer.data.percent === "number" });
}

let firstCheck: Promise<void> | null = null;

export function checkMicrophoneLevelOnce(): Promise<void> {
  firstCheck ??= commands.getMicrophoneInputLevel().then(noteLevelAnswer, () => noteLevelAnswer(null));
  return firstCheck;
}

// Every shown level row reads again (the check dialog raised the level).
export const levelRaised = () => diktatShared.setState((s) => ({ levelReads: s.levelReads + 1 }));

// Present when the map holds the id with a non-empty binding.
export const bindingPresent = (bindings: Record<string, { current_binding: string } | undefined> | undefined, id: string) =>
  !!bindings?.[id]?.current_binding;

export const dictateBinding = (postProcess: boolean) => (postProcess ? "transcribe_with_post_process" : "transcribe");

export const resetIds = (postProcess: boolean) =>
  postProcess ? ["transcribe", "cancel", "replay_last", "transcribe_with_post_process", "command_mode", "undo_command"] : ["transcribe", "cancel", "replay_last"];

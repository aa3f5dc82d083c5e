// The choices of the recognition accelerator and the two writes a choice
// makes.
import type { AppSettings, AvailableAccelerators, TranscribeAcceleratorSetting } from "../../../bindings";
import { t } from "../../../lib/runtime";

export type AcceleratorChoice = { value: string; label: string };

// From 1,024 MB on in GB with one decimal and a point in every language.
export function memoryLabel(megabytes: number): string {
  return megabytes >= 1024 ? `${(megabytes / 1024).toFixed(1)} GB` : `${megabytes} MB`;
}

export function acceleratorChoices(available: AvailableAccelerators | null): AcceleratorChoice[] {
  if (!available) return [];
  const choices: AcceleratorChoice[] = [];
  if (available.transcribe.includes("auto")) choices.push({ value: "auto", label: t("settings.advanced.acceleration.gpuDevice.auto") });
  if (available.transcribe.includes("gpu")) {
    for (const device of available.gpu_devices) choices.push({ value: `gpu:${device.id}`, label: `${device.name} (${memoryLabel(device.total_vram_mb)})` });
  }
  if (available.transcribe.includes("cpu")) choices.push({ value: "cpu", label: "CPU" });
  return choices;
}

export function currentAccelerator(settings: Pick<AppSettings, "transcribe_accelerator" | "transcribe_gpu_device"> | null): string {
  const accelerator = settings?.transcribe_accelerator ?? "auto";
  const device = settings?.transcribe_gpu_device ?? -1;
  if (accelerator === "cpu") return "cpu";
  if (accelerator === "gpu" && device >= 0) return `gpu:${device}`;
  return "auto";
}

// The value the select shows: the current one when offered, else the first.
export function shownAccelerator(current: string, choices: AcceleratorChoice[]): string {
  return choices.some((c) => c.value === current) ? current : (choices[0]?.value ?? current);
}

export function acceleratorPair(choice: string): [TranscribeAcceleratorSetting, number] {
  if (choice === "cpu") return ["cpu", -1];
  if (choice.startsWith("gpu:")) return ["gpu", Number(choice.slice(4))];
  return ["auto", -1];
}

type Write = <K extends "transcribe_accelerator" | "transcribe_gpu_device">(key: K, value: AppSettings[K]) => Promise<void>;

// The accelerator, then the device. When the device cannot be written the
// accelerator goes back, so the stored pair never mixes two choices.
export async function chooseAccelerator(choice: string, previous: TranscribeAcceleratorSetting, write: Write): Promise<void> {
  const [accelerator, device] = acceleratorPair(choice);
  await write("transcribe_accelerator", accelerator);
  try {
    await write("transcribe_gpu_device", device);
  } catch (e) {
    if (accelerator !== previous) await write("transcribe_accelerator", previous).catch(() => {});
    throw e;
  }
}

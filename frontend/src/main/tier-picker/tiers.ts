// The tier list as the picker shows it, the size texts, and the mark of an
// explicit choice of hosted recognition.
import type { TierOption } from "../../bindings";
import { commands, currentLanguage } from "../../lib/runtime";
import { numberFormat } from "../../lib/formatters";

export const shortId = (id: string) => id.replace(/^tier-/, "");

const ORDER = ["light", "strong"];

// light, then strong, then the others as received.
export function sortTiers(options: TierOption[]): TierOption[] {
  const rank = (o: TierOption) => {
    const at = ORDER.indexOf(shortId(o.id));
    return at < 0 ? ORDER.length : at;
  };
  return options.map((o, i) => ({ o, i })).sort((a, b) => rank(a.o) - rank(b.o) || a.i - b.i).map(({ o }) => o);
}

export type SizeText = { key: string; number: string };

export function sizeText(bytes: number, language = currentLanguage()): SizeText {
  const megabytes = bytes / 1048576;
  if (megabytes >= 1024) {
    const number = numberFormat(language, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(megabytes / 1024);
    return { key: "settings.parlavo.privacy.tierSizeGb", number };
  }
  return { key: "settings.parlavo.privacy.tierSizeMb", number: numberFormat(language, { maximumFractionDigits: 0 }).format(megabytes) };
}

export const isTierDownloading = (tier: TierOption, busy: string | null, progress: Record<string, number>) =>
  tier.downloading || (tier.id === busy && progress[tier.id] !== undefined);

const ERROR_KEYS: Record<string, string> = {
  unknown_tier: "tierErrorUnknownTier",
  download_failed: "tierErrorDownloadFailed",
  cancel_failed: "tierErrorCancelFailed",
  not_installed: "tierErrorNotInstalled",
  activation_failed: "tierErrorActivationFailed",
  delete_failed: "tierErrorDeleteFailed",
  in_use: "tierErrorInUse",
};

// The text key of an error class; a class the page does not know reads as
// a failed download.
export const tierErrorKey = (error: string) => `settings.parlavo.privacy.${ERROR_KEYS[error] ?? "tierErrorDownloadFailed"}`;

// Counts the user's explicit choices of hosted recognition. A download that
// began before the latest such choice does not switch recognition to the
// device when it completes: the user has said otherwise since.
export function createHostedChoice() {
  let choices = 0;
  return {
    mark: () => choices,
    note: () => void choices++,
  };
}

export const hostedChoice = createHostedChoice();

// The user chose hosted recognition: every running download is stopped,
// then the mode is written. Answers the mode write's outcome.
export async function chooseHostedRecognition(): Promise<{ status: "ok" } | { status: "error"; error: unknown }> {
  hostedChoice.note();
  try {
    const options = await commands.tierOptions();
    if (options.status === "ok") {
      for (const tier of options.data.filter((o) => o.downloading)) {
        const cancelled = await commands.tierCancelDownload(tier.id);
        if (cancelled.status === "error") console.error("A tier action failed:", cancelled.error);
      }
    }
  } catch (e) {
    console.error("A tier action failed:", e);
  }
  try {
    const answer = await commands.changeRecognitionModeSetting("hosted");
    return answer.status === "error" ? { status: "error", error: answer.error } : { status: "ok" };
  } catch (e) {
    return { status: "error", error: e };
  }
}

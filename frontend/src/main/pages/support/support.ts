// The support page's composed texts: the system line, the when-line of an
// attached dictation, and the error text of a send.
import type { HistoryEntry } from "../../../bindings";
import { currentLanguage, t } from "../../../lib/runtime";
import { dateFormat } from "../../../lib/formatters";

export const MESSAGE_MAX_CHARS = 4000;
export const WARN_AT_CHARS_LEFT = 100;

export type OsFacts = { kind?: string; version?: string; distribution?: string; distribution_version?: string };

// "Windows 11" from build 22000 on; on Linux the distribution with its
// version when the host names it, else "Linux" with the kernel release.
export function systemName(os: OsFacts | undefined): string | null {
  if (!os?.kind) return null;
  const version = os.version ?? "";
  if (os.kind === "windows") {
    const build = Number(version.split(".")[2]);
    return Number.isFinite(build) && build >= 22000 ? "Windows 11" : "Windows 10";
  }
  if (os.kind === "macos") return `macOS ${version}`.trim();
  if (os.kind === "linux") {
    return os.distribution ? `${os.distribution} ${os.distribution_version ?? ""}`.trim() : `Linux ${version}`.trim();
  }
  return null;
}

const MONTHS = ["january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november", "december"];

// The history's titles: "March 5, 2026 - 3:07 PM".
export function parseTitle(title: string): Date | null {
  const m = /^\s*([A-Za-z]+)\s+(\d{1,2}),\s*(\d{4})\s+-\s+(\d{1,2}):(\d{2})\s*(AM|PM)\s*$/i.exec(title);
  if (!m) return null;
  const month = MONTHS.indexOf(m[1].toLowerCase());
  const hour12 = Number(m[4]);
  if (month < 0 || hour12 < 1 || hour12 > 12) return null;
  const hour = (hour12 % 12) + (m[6].toUpperCase() === "PM" ? 12 : 0);
  return new Date(Number(m[3]), month, Number(m[2]), hour, Number(m[5]));
}

export function durationText(ms: number): string {
  const total = Math.round(ms / 1000);
  const two = (n: number) => String(n).padStart(2, "0");
  const [h, m, s] = [Math.floor(total / 3600), Math.floor((total % 3600) / 60), total % 60];
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${Math.floor(total / 60)}:${two(s)}`;
}

export function whenLine(entry: HistoryEntry, now = new Date()): string {
  const parts: string[] = [];
  const at = parseTitle(entry.title);
  if (at) {
    const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    const days = Math.round((day(now) - day(at)) / 86_400_000);
    const language = currentLanguage();
    const dayText = days === 0 ? t("support.today") : days === 1 ? t("support.yesterday")
      : dateFormat(language, { day: "numeric", month: "long" }).format(at);
    const time = dateFormat(language, { hour: "2-digit", minute: "2-digit" }).format(at);
    parts.push(t("support.dictationWhen", { day: dayText, time }));
  } else if (entry.title) {
    parts.push(entry.title);
  }
  if (entry.app_context) parts.push(entry.app_context);
  if (entry.duration_ms !== null && entry.duration_ms !== undefined) parts.push(durationText(entry.duration_ms));
  return parts.join(" · ");
}

const ERRORS: Record<string, string> = {
  not_signed_in: "notSignedIn",
  unauthorized: "notSignedIn",
  rate_limited: "tooMany",
  rejected: "rejected",
  service_failed: "serviceFailed",
  unsupported: "serviceFailed",
  dictation_gone: "dictationGone",
  audio_gone: "audioGone",
  audio_too_long: "audioTooLong",
};

export const sendErrorText = (label: unknown) => t(`support.error.${(typeof label === "string" && ERRORS[label]) || "unreachable"}`);

// The dictionary page's composed texts: sync results, the error text of a
// shared-dictionary label, the people line of a roster and the last-sync line.
import type { SharedMember, SyncOutcome } from "../../../bindings";
import { currentLanguage, t } from "../../../lib/runtime";
import { dateFormat } from "../../../lib/formatters";

export function syncResultText(prefix: "dictionary.sync" | "dictionary.shared", outcome: SyncOutcome): string {
  const parts: string[] = [];
  if (outcome.added > 0) parts.push(t(`${prefix}.resultAdded`, { count: outcome.added }));
  if (outcome.removed > 0) parts.push(t(`${prefix}.resultRemoved`, { count: outcome.removed }));
  return parts.length ? parts.join(" ") : t(`${prefix}.resultNothing`);
}

const SHARED_ERRORS: Record<string, string> = {
  too_many: "errorTooMany",
  bad_name: "errorBadName",
  bad_email: "errorBadEmail",
  no_such_dictionary: "errorNoSuchDictionary",
  no_such_member: "errorNoSuchMember",
  no_such_invitation: "errorNoSuchInvitation",
  not_the_owner: "errorNotTheOwner",
  owner_stays: "errorOwnerStays",
  not_your_entry: "errorNotYourEntry",
  not_signed_in: "errorNotSignedIn",
  unauthorized: "errorNotSignedIn",
  unsupported: "errorUnsupported",
};

export function sharedErrorText(label: unknown, replace: Record<string, string> = {}): string {
  const key = typeof label === "string" ? label : "unreachable";
  if (replace[key]) return t(replace[key]);
  return t(`dictionary.shared.${SHARED_ERRORS[key] ?? "errorUnreachable"}`);
}

export function syncErrorText(label: unknown): string {
  if (label === "not_signed_in" || label === "unauthorized") return t("dictionary.sync.errorNotSignedIn");
  if (label === "unsupported") return t("dictionary.sync.errorUnsupported");
  return t("dictionary.sync.errorUnreachable");
}

export const PEOPLE_NAMED = 3;

// The other people of a roster: one address, two or three joined by "and",
// more as the first three "and N more"; null when there is nobody else.
export function peopleText(members: SharedMember[]): string | null {
  const others = members.filter((m) => !m.you).map((m) => m.email);
  if (!others.length) return null;
  if (others.length === 1) return others[0];
  if (others.length <= PEOPLE_NAMED) return t("dictionary.book.peopleTwo", { first: others.slice(0, -1).join(", "), last: others[others.length - 1] });
  return t("dictionary.book.peopleMore", { names: others.slice(0, PEOPLE_NAMED).join(", "), count: others.length - PEOPLE_NAMED });
}

const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function lastSyncText(since: string | null | undefined, now = new Date()): string {
  const when = since ? new Date(since) : null;
  if (!when || Number.isNaN(when.getTime())) return t("dictionary.sync.never");
  const language = currentLanguage();
  const time = dateFormat(language, { hour: "2-digit", minute: "2-digit" }).format(when);
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  const text = sameDay(when, now)
    ? t("dictionary.sync.today", { time })
    : sameDay(when, yesterday)
      ? t("dictionary.sync.yesterday", { time })
      : dateFormat(language, { dateStyle: "medium", timeStyle: "short" }).format(when);
  return t("dictionary.sync.lastSync", { when: text });
}

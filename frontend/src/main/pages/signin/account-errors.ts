// The texts of the account commands' error classes, shared by the sign-in
// screen, the guide's account step and the account settings.
import { t } from "../../../lib/runtime";

export const ACCOUNT_ERROR_CLASSES = [
  "timed_out", "cancelled", "refused", "unreachable", "local", "revoke_unconfirmed", "delete_unconfirmed", "not_signed_in",
] as const;

export type AccountErrorClass = (typeof ACCOUNT_ERROR_CLASSES)[number];

export function isAccountErrorClass(value: unknown): value is AccountErrorClass {
  return typeof value === "string" && (ACCOUNT_ERROR_CLASSES as readonly string[]).includes(value);
}

// The text key of an error answer; any other value reads as `unknown`.
// (`cancelled` has no text: a cancelled sign-in is silent.)
export function accountErrorKey(error: unknown): string {
  const known = isAccountErrorClass(error) && error !== "cancelled" ? error : "unknown";
  return `settings.parlavo.account.errors.${known}`;
}

export function accountErrorText(error: unknown): string {
  return t(accountErrorKey(error));
}

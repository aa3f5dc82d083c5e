// Account: the address this device is signed in with, signing out and
// deleting the account.
import { useEffect, useState } from "preact/hooks";
import { createStore } from "zustand/vanilla";
import type { AccountStatus } from "../../../bindings";
import { Dialog, Knopf } from "../../../components";
import { commands, t } from "../../../lib/runtime";
import { useStore } from "../../stores/use-store";
import { toast } from "../../toasts";
import type { RowProps, SettingsTab } from "./registry";
import { PlainRow } from "./rows";

const accountLabels = ["timed_out", "refused", "unreachable", "local", "revoke_unconfirmed", "delete_unconfirmed", "not_signed_in"];

export function accountSettingsError(label: unknown): string {
  const known = typeof label === "string" && accountLabels.includes(label);
  return t(`settings.parlavo.account.errors.${known ? label : "unknown"}`);
}

type AccountState = {
  status: AccountStatus | null;
  busy: "out" | "delete" | null;
  loadStatus(): Promise<void>;
  signOut(): Promise<void>;
  deleteAccount(): Promise<boolean>;
};

export function createAccountState() {
  return createStore<AccountState>()((set, get) => ({
    status: null,
    busy: null,
    async loadStatus() {
      try {
        const answer = await commands.accountStatus();
        if (answer.status === "ok") set({ status: answer.data });
        else console.error("Failed to read the account status:", answer.error);
      } catch (e) {
        console.error("Failed to read the account status:", e);
      }
    },
    async signOut() {
      set({ busy: "out" });
      try {
        const answer = await commands.accountSignOut();
        if (answer.status === "ok") toast.success(t("tabKonto.konto.abgemeldet"));
        else toast.error(accountSettingsError(answer.error));
        await get().loadStatus();
      } catch (e) {
        console.error("The sign-out failed:", e);
        toast.error(accountSettingsError(null));
      } finally {
        set({ busy: null });
      }
    },
    // Whether the account is gone.
    async deleteAccount() {
      set({ busy: "delete" });
      try {
        const answer = await commands.accountDelete();
        if (answer.status === "error") {
          toast.error(accountSettingsError(answer.error));
          return false;
        }
        toast.success(t("tabKonto.loeschenDialog.geloescht"));
        void get().loadStatus();
        return true;
      } catch (e) {
        console.error("The account deletion failed:", e);
        toast.error(accountSettingsError(null));
        return false;
      } finally {
        set({ busy: null });
      }
    },
  }));
}

export const accountState = createAccountState();
const whole = (s: AccountState) => s;

function AddressRow(props: RowProps) {
  const { status, busy, signOut } = useStore(accountState, whole);
  useEffect(() => void accountState.getState().loadStatus(), []);
  return (
    <PlainRow {...props} titleKey="tabKonto.konto.titel" title={status?.email ?? t("tabKonto.konto.titel")} hintKey="tabKonto.konto.hint"
      control={<Knopf disabled={busy !== null} onClick={() => void signOut()}>{t(busy === "out" ? "tabKonto.konto.wirdAbgemeldet" : "tabKonto.konto.abmelden")}</Knopf>} />
  );
}

function DeleteRow(props: RowProps) {
  const { busy, deleteAccount } = useStore(accountState, whole);
  const [open, setOpen] = useState(false);
  const deleting = busy === "delete";
  const close = () => {
    if (!deleting) setOpen(false);
  };
  const confirm = async () => {
    if (await deleteAccount()) setOpen(false);
  };
  return (
    <>
      <PlainRow {...props} titleKey="tabKonto.loeschen.titel" hintKey="tabKonto.loeschen.hint"
        control={<Knopf variant="gefahr" disabled={busy !== null} onClick={() => setOpen(true)}>{t("tabKonto.loeschen.knopf")}</Knopf>} />
      <Dialog open={open} onClose={close} title={t("tabKonto.loeschenDialog.titel")} subtitle={t("tabKonto.loeschenDialog.unterzeile")}
        footerRight={<>
          <Knopf disabled={deleting} onClick={close}>{t("tabKonto.loeschenDialog.abbrechen")}</Knopf>
          <Knopf variant="vollGefahr" disabled={deleting} onClick={() => void confirm()}>
            {t(deleting ? "tabKonto.loeschenDialog.wirdGeloescht" : "tabKonto.loeschenDialog.bestaetigen")}
          </Knopf>
        </>}>
        <p>{t("tabKonto.loeschenDialog.wasGeht")}</p>
        <p>{t("tabKonto.loeschenDialog.wasBleibt")}</p>
      </Dialog>
    </>
  );
}

export const kontoTab: SettingsTab = {
  id: "konto",
  labelKey: "settings.parlavo.categories.konto",
  groups: [
    {
      id: "konto.konto",
      titleKey: "tabKonto.gruppen.konto",
      rows: [
        { id: "konto.konto.adresse", titleKey: "tabKonto.konto.titel", hintKey: "tabKonto.konto.hint", keywords: ["tabKonto.konto.abmelden"], Row: AddressRow },
        { id: "konto.konto.loeschen", titleKey: "tabKonto.loeschen.titel", hintKey: "tabKonto.loeschen.hint", Row: DeleteRow },
      ],
    },
  ],
};

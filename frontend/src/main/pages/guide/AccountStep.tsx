// The guide's account step: sign in or create an account in the browser.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { Knopf } from "../../../components";
import { commands, t } from "../../../lib/runtime";
import { toast } from "../../toasts";
import { accountErrorText } from "../signin/account-errors";
import { GuideFrame } from "./GuideFrame";

const focusLost = () => {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
};

export function AccountStep({ stepBar, onSignedIn }: { stepBar: ComponentChildren; onSignedIn: () => void }) {
  const [waiting, setWaiting] = useState(false);
  const primary = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const cancel = () => void commands.accountCancelSignIn().catch(() => {});

  useEffect(() => {
    if (!waiting) {
      if (focusLost()) primary.current?.focus();
      return;
    }
    cancelButton.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      cancel();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [waiting]);

  const signIn = async (register: boolean) => {
    setWaiting(true);
    try {
      const answer = await commands.accountSignIn(register);
      if (answer.status === "ok") {
        toast.success(t("settings.parlavo.account.signedIn"));
        onSignedIn();
        return;
      }
      if (answer.error !== "cancelled") toast.error(accountErrorText(answer.error));
    } catch (e) {
      console.error("The sign-in failed:", e);
      toast.error(accountErrorText("unknown"));
    }
    setWaiting(false);
  };

  return (
    <GuideFrame stepBar={stepBar} title={t("einrichtung.konto.titel")} text={t("einrichtung.konto.text")}>
      {waiting ? (
        <div class="anmelden-warten">
          <p role="status"><span class="kreisel" aria-hidden="true" />{t("einrichtung.konto.warten")}</p>
          <button type="button" ref={cancelButton} class="knopf knopf-rand knopf-40" onClick={cancel}>{t("einrichtung.konto.abbrechen")}</button>
        </div>
      ) : (
        <div class="knopfgruppe">
          <button type="button" ref={primary} class="knopf knopf-voll knopf-40" onClick={() => void signIn(true)}>{t("einrichtung.konto.erstellen")}</button>
          <Knopf size={40} onClick={() => void signIn(false)}>{t("einrichtung.konto.anmelden")}</Knopf>
        </div>
      )}
    </GuideFrame>
  );
}

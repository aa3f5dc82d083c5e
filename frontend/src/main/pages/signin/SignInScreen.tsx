// Fills the window while this device may not dictate: sign in or create an
// account in the browser, and wait for it to come back.
import { useEffect, useRef, useState } from "preact/hooks";
import { commands, t } from "../../../lib/runtime";
import { Knopf } from "../../../components";
import { useAppVersion } from "../../app-version";
import { toast } from "../../toasts";
import { accountErrorText } from "./account-errors";
import { PRODUCT_NAME } from "../../brand";

export type SignInScreenProps = {
  // The device may dictate now.
  onCompleted: () => void;
};

const focusLost = () => {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected;
};

export function SignInScreen({ onCompleted }: SignInScreenProps) {
  const [checking, setChecking] = useState(true);
  const [waiting, setWaiting] = useState(false);
  const version = useAppVersion();
  const signInButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const completed = useRef(onCompleted);
  completed.current = onCompleted;

  useEffect(() => {
    let live = true;
    commands.accountGate().then(
      (answer) => {
        if (!live) return;
        if (answer.status === "ok" && answer.data === "allowed") completed.current();
        else setChecking(false);
      },
      (e) => {
        console.error("Failed to read the account gate:", e);
        if (live) setChecking(false);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (waiting) {
      cancelButton.current?.focus();
      const onKey = (e: KeyboardEvent) => {
        if (e.key !== "Escape") return;
        e.preventDefault();
        commands.accountCancelSignIn().catch(() => {});
      };
      window.addEventListener("keydown", onKey);
      return () => window.removeEventListener("keydown", onKey);
    }
    if (focusLost()) signInButton.current?.focus();
  }, [waiting]);

  const signIn = async (register: boolean) => {
    setWaiting(true);
    try {
      const answer = await commands.accountSignIn(register);
      if (answer.status === "ok") {
        toast.success(t("settings.parlavo.account.signedIn"));
        completed.current();
      } else if (answer.error !== "cancelled") {
        toast.error(accountErrorText(answer.error));
      }
    } catch (e) {
      console.error("The sign-in failed:", e);
      toast.error(accountErrorText("unknown"));
    } finally {
      setWaiting(false);
    }
  };

  if (checking) return <main class="bildschirm" />;
  return (
    <main class="bildschirm anmelden">
      <div class="anmelden-spalte">
        <div class="produktname">{PRODUCT_NAME}</div>
        <h1 class="anmelden-titel">{t("anmelden.title")}</h1>
        <p class="anmelden-text">{t("anmelden.text")}</p>
        {waiting ? (
          <div class="anmelden-warten">
            <p role="status">{t("anmelden.waiting")}</p>
            <button type="button" class="knopf knopf-rand knopf-40" ref={cancelButton} onClick={() => commands.accountCancelSignIn().catch(() => {})}>
              {t("anmelden.cancel")}
            </button>
          </div>
        ) : (
          <div class="knopfgruppe">
            <button type="button" class="knopf knopf-voll knopf-40" ref={signInButton} onClick={() => void signIn(false)}>{t("anmelden.signIn")}</button>
            <Knopf size={40} onClick={() => void signIn(true)}>{t("anmelden.register")}</Knopf>
          </div>
        )}
      </div>
      {version && <div class="anmelden-version">{t("shell.version", { version })}</div>}
    </main>
  );
}

// The members of a shared dictionary with its open invitations; the owner
// invites, withdraws and removes here.
import { useEffect, useRef, useState } from "preact/hooks";
import type { Result, SharedDictionary, SharedRoster } from "../../../../bindings";
import { Dialog, Feld, Knopf, Marke } from "../../../../components";
import { commands, t } from "../../../../lib/runtime";
import { toast } from "../../../toasts";
import { sharedErrorText } from "../texts";

export const EMAIL_MAX_CHARS = 254;

export function MemberDialog({ book, roster, loading, focusInvite, onClose, reload }: {
  book: SharedDictionary; roster: SharedRoster | null | undefined; loading: boolean; focusInvite: boolean;
  onClose: () => void; reload: () => Promise<void>;
}) {
  const owner = book.role === "owner";
  const [email, setEmail] = useState("");
  const [acting, setActing] = useState(false);
  const invite = useRef<HTMLInputElement>(null);
  useEffect(() => { if (focusInvite) requestAnimationFrame(() => invite.current?.focus()); }, []);

  const act = async (call: () => Promise<Result<null, string>>, done: string, replace: Record<string, string> = {}, onOk?: () => void) => {
    setActing(true);
    try {
      const answer = await call();
      if (answer.status === "ok") {
        onOk?.();
        toast.success(t(done));
      } else {
        toast.error(sharedErrorText(answer.error, replace));
      }
    } catch (e) {
      console.error("Shared dictionary member action failed:", e);
      toast.error(sharedErrorText("unreachable"));
    } finally {
      await reload();
      setActing(false);
    }
  };
  const sendInvite = () => {
    const address = email.trim();
    if (!address || acting) return;
    void act(() => commands.inviteToSharedDictionary(book.id, address), "dictionary.members.inviteSent",
      { too_many: "dictionary.shared.errorFull" }, () => setEmail(""));
  };

  return (
    <Dialog open onClose={onClose} width={560} title={t("dictionary.members.title")} subtitle={book.name}>
      {!roster ? (
        <p class="wb-hinweis">{t(loading ? "dictionary.members.loading" : "dictionary.members.unavailable")}</p>
      ) : (
        <>
          <div class="wb-mitglieder">
            {roster.members.map((m) => (
              <div class="wb-mitglied" key={m.id}>
                <span class="wb-adresse">{m.email}</span>
                <Marke>{t(m.you ? "dictionary.members.you" : m.role === "owner" ? "dictionary.members.owner" : "dictionary.members.member")}</Marke>
                {owner && !m.you && (
                  <Knopf variant="gefahr" size={28} disabled={acting}
                    onClick={() => void act(() => commands.removeSharedMember(book.id, m.id), "dictionary.members.memberRemoved")}>
                    {t("dictionary.members.removeMember")}
                  </Knopf>
                )}
              </div>
            ))}
          </div>
          {roster.invitations && (
            <section class="wb-einladungen">
              <h3 class="wb-unterkopf">{t("dictionary.members.invitationsTitle")}</h3>
              {roster.invitations.length === 0 ? (
                <p class="wb-hinweis">{t("dictionary.members.invitationsNone")}</p>
              ) : (
                roster.invitations.map((inv) => (
                  <div class="wb-mitglied" key={inv.id}>
                    <span class="wb-adresse wb-gedaempft">{inv.email}</span>
                    <Knopf size={28} disabled={acting}
                      onClick={() => void act(() => commands.withdrawSharedInvitation(book.id, inv.id), "dictionary.members.withdrawn")}>
                      {t("dictionary.members.withdraw")}
                    </Knopf>
                  </div>
                ))
              )}
            </section>
          )}
        </>
      )}
      {owner && (
        <div class="wb-einladen">
          <div class="wb-zeile-eingabe">
            <Feld inputRef={invite} type="email" value={email} maxLength={EMAIL_MAX_CHARS} class="wb-voll"
              placeholder={t("dictionary.members.invitePlaceholder")} aria-label={t("dictionary.members.invitePlaceholder")}
              onInput={(e) => setEmail(e.currentTarget.value)}
              onKeyDown={(e) => { if (e.key === "Enter" && !e.isComposing) { e.preventDefault(); sendInvite(); } }} />
            <Knopf variant="voll" size={40} disabled={acting || !email.trim()} onClick={sendInvite}>{t("dictionary.members.invite")}</Knopf>
          </div>
          <p class="wb-hinweis">{t("dictionary.members.inviteHint")}</p>
        </div>
      )}
    </Dialog>
  );
}

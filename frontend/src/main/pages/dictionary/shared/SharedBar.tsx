// The bar above a shared dictionary's tab: the role and the people, the
// owner's invitation button and the menu with members, sync, leave or
// dissolve.
import { useRef, useState } from "preact/hooks";
import type { SharedDictionary, SharedRoster } from "../../../../bindings";
import { Aktionsmenue, Dialog, Knopf, Symbolknopf } from "../../../../components";
import { t } from "../../../../lib/runtime";
import { peopleText } from "../texts";

export function SharedBar({ book, roster, busy, onInvite, onMembers, onSync, onLeave, onDissolve }: {
  book: SharedDictionary; roster: SharedRoster | null | undefined; busy: boolean;
  onInvite: () => void; onMembers: () => void; onSync: () => void; onLeave: () => void; onDissolve: () => void;
}) {
  const owner = book.role === "owner";
  const role = t(owner ? "dictionary.book.owner" : "dictionary.book.member");
  const people = roster ? peopleText(roster.members) : null;
  const line = people ? t("dictionary.book.line", { role, people }) : role;
  const more = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState(false);
  return (
    <div class="wb-buchleiste">
      <div class="wb-buchzeile" title={line}>{line}</div>
      <div class="knopfgruppe">
        {owner && <Knopf disabled={busy} onClick={onInvite}>{t("dictionary.book.invite")}</Knopf>}
        <span ref={more as never} class="wb-menuanker">
          <Symbolknopf icon="more" label={t("dictionary.book.more")} aria-haspopup="menu" aria-expanded={menu} onClick={() => setMenu(!menu)} />
        </span>
        {menu && more.current && (
          <Aktionsmenue anchor={more.current} width={220} label={t("dictionary.book.more")} onClose={() => setMenu(false)}
            items={[
              { label: t("dictionary.book.members"), onClick: onMembers },
              { label: t("dictionary.book.sync"), onClick: onSync, disabled: busy },
              owner
                ? { label: t("dictionary.book.dissolve"), onClick: onDissolve, disabled: busy, danger: true, separatorBefore: true }
                : { label: t("dictionary.book.leave"), onClick: onLeave, disabled: busy, danger: true, separatorBefore: true },
            ]} />
        )}
      </div>
    </div>
  );
}

export type Farewell = { kind: "leave" } | { kind: "dissolve"; members: number | null };

// The confirmation of leaving or dissolving; dissolving asks again, with the
// count, while other people still use the dictionary.
export function FarewellDialog({ book, farewell, busy, onCancel, onConfirm }: {
  book: SharedDictionary; farewell: Farewell; busy: boolean; onCancel: () => void; onConfirm: () => void;
}) {
  const leave = farewell.kind === "leave";
  const attached = farewell.kind === "dissolve" && farewell.members !== null ? farewell.members : null;
  const text = leave
    ? t("dictionary.book.leaveWarning")
    : attached !== null
      ? t("dictionary.book.dissolveAttached", { count: attached })
      : t("dictionary.book.dissolveWarning");
  const confirm = leave ? "dictionary.book.leaveConfirm" : attached !== null ? "dictionary.book.dissolveAttachedConfirm" : "dictionary.book.dissolveConfirm";
  return (
    <Dialog open onClose={onCancel} title={t(leave ? "dictionary.book.leaveTitle" : "dictionary.book.dissolveTitle", { name: book.name })}
      footerRight={<>
        <Knopf onClick={onCancel}>{t("dictionary.book.cancel")}</Knopf>
        <Knopf variant="vollGefahr" disabled={busy} onClick={onConfirm}>{t(confirm)}</Knopf>
      </>}>
      <p class="wb-dialog-text">{text}</p>
    </Dialog>
  );
}

// The notice about a shared dictionary that is gone, with the choice to keep
// the account's own entries of it.
import type { VanishedSharedDictionary } from "../../../../bindings";
import { Knopf } from "../../../../components";
import { t } from "../../../../lib/runtime";

export const ownCount = (v: VanishedSharedDictionary) => (v.words?.length ?? 0) + (v.replacements?.length ?? 0);

export function VanishedCard({ record, busy, onAdopt, onDismiss }: {
  record: VanishedSharedDictionary; busy: boolean; onAdopt: () => void; onDismiss: () => void;
}) {
  const mine = ownCount(record);
  return (
    <div role="status" class="wb-verschwunden" data-vanished={record.id}>
      <p>{t("dictionary.vanished.body", { name: record.name })}</p>
      {record.entries > 0 && (
        <p>
          {t("dictionary.vanished.entries", { count: record.entries })}
          {mine > 0 && ` ${t("dictionary.vanished.mine", { count: mine })}`}
        </p>
      )}
      <div class="knopfgruppe">
        {mine > 0 ? (
          <>
            <Knopf variant="voll" disabled={busy} onClick={onAdopt}>{t("dictionary.vanished.adopt", { count: mine })}</Knopf>
            <Knopf variant="gefahr" disabled={busy} onClick={onDismiss}>{t("dictionary.vanished.discard")}</Knopf>
          </>
        ) : (
          <Knopf disabled={busy} onClick={onDismiss}>{t("dictionary.vanished.hide")}</Knopf>
        )}
      </div>
    </div>
  );
}

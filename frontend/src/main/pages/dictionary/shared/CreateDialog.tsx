// Creating a shared dictionary, and fetching one whose invitation was
// accepted in the browser.
import { useState } from "preact/hooks";
import type { SharedDictionary } from "../../../../bindings";
import { Dialog, Feld, Knopf } from "../../../../components";
import { commands, t } from "../../../../lib/runtime";
import { toast } from "../../../toasts";
import { cleanText } from "../entries";
import { sharedErrorText } from "../texts";

export const NAME_MAX_CHARS = 80;

export function CreateDialog({ open, onClose, onCreated, onFetchJoined }: {
  open: boolean; onClose: () => void; onCreated: (book: SharedDictionary) => void; onFetchJoined: () => void;
}) {
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const cleaned = cleanText(name);
  const close = () => { setName(""); setError(null); onClose(); };

  const create = async () => {
    if (!cleaned || creating) return;
    setCreating(true);
    setError(null);
    try {
      const answer = await commands.createSharedDictionary(cleaned);
      if (answer.status === "error") {
        setError(sharedErrorText(answer.error));
        return;
      }
      toast.success(t("dictionary.create.created", { name: answer.data.name }));
      setName("");
      onClose();
      onCreated(answer.data);
    } catch (e) {
      console.error("Failed to create a shared dictionary:", e);
      setError(sharedErrorText("unreachable"));
    } finally {
      setCreating(false);
    }
  };

  return (
    <Dialog open={open} onClose={close} title={t("dictionary.create.title")}
      footerRight={<>
        <Knopf onClick={close}>{t("dictionary.create.cancel")}</Knopf>
        <Knopf variant="voll" disabled={creating || !cleaned} onClick={() => void create()}>{t("dictionary.create.create")}</Knopf>
      </>}>
      <Feld autoFocus value={name} maxLength={NAME_MAX_CHARS} placeholder={t("dictionary.create.namePlaceholder")}
        aria-label={t("dictionary.create.nameLabel")} class="wb-voll"
        onInput={(e) => setName(e.currentTarget.value)}
        onKeyDown={(e) => { if (e.key === "Enter" && !e.isComposing) { e.preventDefault(); void create(); } }} />
      {error && <p role="alert" class="wb-fehler">{error}</p>}
      <p class="wb-hinweis">{t("dictionary.create.joinHint")}</p>
      <Knopf disabled={creating} onClick={() => { close(); onFetchJoined(); }}>{t("dictionary.create.fetchJoined")}</Knopf>
    </Dialog>
  );
}

// The snippets page: trigger phrases with the fixed texts they insert, added,
// edited and deleted as one list.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { TextSnippet } from "../../../bindings";
import { Feld, Karte, Knopf, Leerkarte, Seitenkopf, Symbolknopf, rem } from "../../../components";
import { t } from "../../../lib/runtime";
import { useSettings } from "../../stores/settings";
import { toast } from "../../toasts";
import { writeSnippets } from "../dictionary/list-writes";
import {
  COLLAPSED_LINES, PHRASE_MAX_CHARS, TEXT_MAX_CHARS, isAlsoReplacement, isDuplicatePhrase, snippetAcceptable, storedPhrase, storedText,
} from "./snippets";
import "./snippets.css";

// A text area as tall as its content (within the bounds), on every change
// and window resize.
function GrowingText({ value, onInput, onKeyDown, min, max, label, placeholder, areaRef }: {
  value: string; onInput: (v: string) => void; onKeyDown: (e: KeyboardEvent) => void; min: number; max?: number;
  label: string; placeholder?: string; areaRef?: { current: HTMLTextAreaElement | null };
}) {
  const own = useRef<HTMLTextAreaElement>(null);
  const area = areaRef ?? own;
  const fit = () => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    const border = el.offsetHeight - el.clientHeight;
    el.style.height = `${el.scrollHeight + border}px`;
  };
  useLayoutEffect(fit, [value]);
  useEffect(() => {
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, []);
  return (
    <textarea ref={area} class="textfeld bs-text" rows={1} value={value} maxLength={TEXT_MAX_CHARS} aria-label={label} placeholder={placeholder}
      style={{ minHeight: rem(min), maxHeight: max ? rem(max) : undefined }}
      onInput={(e) => onInput(e.currentTarget.value)} onKeyDown={onKeyDown} />
  );
}

function Hints({ word, alsoReplacement, duplicate }: { word: string; alsoReplacement: boolean; duplicate: boolean }) {
  if (!alsoReplacement && !duplicate) return null;
  return (
    <div role="status" class="bs-hinweise">
      {alsoReplacement && <p>{t("snippets.alsoReplacement", { word })}</p>}
      {duplicate && <p>{t("snippets.duplicate", { word })}</p>}
    </div>
  );
}

const lineCount = (text: string) => text.split("\n").length;

export function SnippetsPage() {
  const store = useSettings();
  const snippets = store.settings?.dictionary_snippets ?? [];
  const replacements = store.settings?.dictionary_replacements ?? [];
  const [phrase, setPhrase] = useState("");
  const [text, setText] = useState("");
  const [editing, setEditing] = useState<{ from: string; phrase: string; text: string } | null>(null);
  const [opened, setOpened] = useState<Set<string>>(new Set());
  const [writing, setWriting] = useState(false);
  const [focusEdit, setFocusEdit] = useState<string | null>(null);
  const phraseField = useRef<HTMLInputElement>(null);
  const textField = useRef<HTMLTextAreaElement>(null);
  const editText = useRef<HTMLTextAreaElement>(null);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!focusEdit) return;
    const button = [...(list.current?.querySelectorAll<HTMLButtonElement>("[data-edit]") ?? [])].find((b) => b.dataset.edit === focusEdit);
    button?.focus();
    setFocusEdit(null);
  }, [focusEdit, snippets]);
  useEffect(() => {
    const el = editText.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, [editing?.from]);

  // Writes the list with `edit` applied to it as now stored; true when done.
  const write = async (edit: (list: TextSnippet[]) => TextSnippet[] | null) => {
    setWriting(true);
    try {
      const answer = await writeSnippets(edit);
      if (answer.status === "ok") return true;
      console.error("Failed to write the snippets:", answer.error);
    } catch (e) {
      console.error("Failed to write the snippets:", e);
    } finally {
      await store.refreshSettings();
      setWriting(false);
    }
    toast.error(t("dictionary.list.saveFailed"));
    return false;
  };

  const duplicate = isDuplicatePhrase(snippets, phrase);
  const add = async () => {
    const spoken = storedPhrase(phrase);
    const written = storedText(text);
    if (!spoken) return phraseField.current?.focus();
    if (!written) return textField.current?.focus();
    if (duplicate || writing) return;
    if (!snippetAcceptable(spoken, written)) return void toast.error(t("dictionary.list.saveFailed"));
    const done = await write((list) => (isDuplicatePhrase(list, spoken) ? null : [...list, { spoken, written }]));
    if (!done) return;
    setPhrase("");
    setText("");
    phraseField.current?.focus();
  };

  const editDuplicate = editing ? isDuplicatePhrase(snippets, editing.phrase, editing.from) : false;
  const saveBlocked = !editing || !editing.phrase.trim() || !editing.text.trim() || writing || editDuplicate;
  const save = async () => {
    if (!editing || saveBlocked) return;
    const spoken = storedPhrase(editing.phrase);
    const written = storedText(editing.text);
    if (!snippetAcceptable(spoken, written)) return void toast.error(t("dictionary.list.saveFailed"));
    const from = editing.from;
    setEditing(null);
    await write((list) => {
      const at = list.findIndex((s) => s.spoken === from);
      return at < 0 ? [...list, { spoken, written }] : list.map((s, i) => (i === at ? { spoken, written } : s));
    });
    setFocusEdit(spoken);
  };
  const remove = async (spoken: string) => {
    if (editing?.from === spoken) setEditing(null);
    await write((list) => (list.some((s) => s.spoken === spoken) ? list.filter((s) => s.spoken !== spoken) : null));
    phraseField.current?.focus();
  };

  const clearOnEscape = (e: KeyboardEvent) => {
    if (e.key === "Escape" && (phrase || text)) { e.preventDefault(); setPhrase(""); setText(""); }
  };
  const onPhraseKey = (e: KeyboardEvent) => {
    clearOnEscape(e);
    if (e.key !== "Enter" || e.isComposing) return;
    e.preventDefault();
    if (text.trim()) void add();
    else textField.current?.focus();
  };
  const onTextKey = (e: KeyboardEvent) => {
    clearOnEscape(e);
    if (e.key === "Enter" && e.ctrlKey && !e.isComposing) { e.preventDefault(); void add(); }
  };
  const onEditKey = (inPhrase: boolean) => (e: KeyboardEvent) => {
    if (e.key === "Escape") { e.preventDefault(); cancel(); return; }
    if (e.key !== "Enter" || e.isComposing || !(inPhrase || e.ctrlKey)) return;
    e.preventDefault();
    void save();
  };
  const cancel = () => {
    const from = editing?.from ?? null;
    setEditing(null);
    setFocusEdit(from);
  };
  const example = (id: string) => () => {
    setPhrase(t(`snippets.examples.${id}`));
    textField.current?.focus();
  };

  return (
    <div class="seite bs-seite">
      <Seitenkopf title={t("snippets.title")} subline={t("snippets.subline")} />
      <div>
        <div class="bs-eingabe">
          <Feld inputRef={phraseField} width={220} value={phrase} maxLength={PHRASE_MAX_CHARS}
            placeholder={t("snippets.phrase")} aria-label={t("snippets.phrase")}
            onInput={(e) => setPhrase(e.currentTarget.value)} onKeyDown={onPhraseKey} />
          <GrowingText areaRef={textField} value={text} onInput={setText} onKeyDown={onTextKey} min={40} max={136}
            label={t("snippets.text")} placeholder={t("snippets.text")} />
          <Knopf variant={editing ? "rand" : "voll"} size={40} disabled={writing || duplicate} onClick={() => void add()}>{t("snippets.add")}</Knopf>
        </div>
        <Hints word={phrase.trim()} alsoReplacement={isAlsoReplacement(replacements, phrase)} duplicate={duplicate} />
      </div>
      {snippets.length === 0 ? (
        <Leerkarte title={t("snippets.emptyTitle")} text={t("snippets.emptyText")}
          examples={["greeting", "signature", "address"].map((id) => ({ key: id, label: t(`snippets.examples.${id}`), onClick: example(id) }))} />
      ) : (
        <section>
          <div class="bs-zahl">{t("snippets.count", { count: snippets.length })}</div>
          <Karte>
            <div ref={list}>
              {snippets.map((s) =>
                editing?.from === s.spoken ? (
                  <div class="bs-zeile bs-bearbeiten" key={s.spoken}>
                    <div class="bs-links">
                      <Feld value={editing.phrase} maxLength={PHRASE_MAX_CHARS} aria-label={t("snippets.phrase")} class="bs-voll"
                        onInput={(e) => setEditing({ ...editing, phrase: e.currentTarget.value })} onKeyDown={onEditKey(true)} />
                    </div>
                    <div class="bs-rechts">
                      <GrowingText areaRef={editText} value={editing.text} min={136} label={t("snippets.text")}
                        onInput={(v) => setEditing({ ...editing, text: v })} onKeyDown={onEditKey(false)} />
                      <Hints word={editing.phrase.trim()} alsoReplacement={isAlsoReplacement(replacements, editing.phrase)} duplicate={editDuplicate} />
                      <div class="knopfgruppe bs-fuss">
                        <Knopf onClick={cancel}>{t("snippets.cancel")}</Knopf>
                        <Knopf variant="voll" disabled={saveBlocked} onClick={() => void save()}>{t("snippets.save")}</Knopf>
                      </div>
                    </div>
                  </div>
                ) : (
                  <SnippetRow key={s.spoken} snippet={s} open={opened.has(s.spoken)}
                    onOpen={() => setOpened(new Set(opened).add(s.spoken))}
                    onEdit={() => setEditing({ from: s.spoken, phrase: s.spoken, text: s.written })}
                    onDelete={() => void remove(s.spoken)} />
                ),
              )}
            </div>
          </Karte>
        </section>
      )}
    </div>
  );
}

function SnippetRow({ snippet, open, onOpen, onEdit, onDelete }: {
  snippet: TextSnippet; open: boolean; onOpen: () => void; onEdit: () => void; onDelete: () => void;
}) {
  const lines = lineCount(snippet.written);
  const cut = !open && lines > COLLAPSED_LINES;
  return (
    <div class="bs-zeile" data-snippet={snippet.spoken}>
      <div class="bs-links bs-phrase">{snippet.spoken}</div>
      <div class="bs-rechts">
        <div class="bs-inhalt">{cut ? snippet.written.split("\n").slice(0, COLLAPSED_LINES).join("\n") : snippet.written}</div>
        {cut && <button type="button" class="bs-mehr" onClick={onOpen}>{t("snippets.moreLines", { count: lines - COLLAPSED_LINES })}</button>}
      </div>
      <div class="bs-aktionen">
        <Symbolknopf icon="pen" size={28} rahmen={false} label={t("snippets.edit")} data-edit={snippet.spoken} onClick={onEdit} />
        <Symbolknopf icon="bin" size={28} rahmen={false} label={t("snippets.remove")} onClick={onDelete} />
      </div>
    </div>
  );
}

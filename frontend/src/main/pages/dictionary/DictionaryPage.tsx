// The dictionary page: the personal words and replacements with the shared
// dictionaries' entries on one list, the import from a file, the sync and
// learning switches, and the shared dictionaries' bar, dialogs and notices.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { currentLanguage } from "../../../lib/runtime";
import type { DictionaryImportPreview, SharedDictionary, SharedRoster } from "../../../bindings";
import { Feld, Karte, Knopf, Leerkarte, Reiter, Seitenkopf, formatNumber } from "../../../components";
import { commands, t } from "../../../lib/runtime";
import { useSettings } from "../../stores/settings";
import { toast } from "../../toasts";
import {
  COLLAPSED_ROWS, FIELD_MAX_CHARS, WORD_MAX_CHARS, bookOfTab, buildEntries, cleanText, fieldProblem, isDuplicate, isWordTooLong,
  overrideMap, personalLists, sharedLists, shownEntries, usageMap, visibleRows, type Entry, type Lists, type Tab, type UsageMap,
} from "./entries";
import { EditRow, EntryRow, rowLabels } from "./EntryRow";
import { ImportPreviewCard } from "./ImportPreview";
import {
  appendReplacement, appendWord, changeReplacement, dropReplacement, dropWord, renameWord, writeReplacements, writeShared, writeWords,
} from "./list-writes";
import { CreateDialog } from "./shared/CreateDialog";
import { MemberDialog } from "./shared/MemberDialog";
import { quietFetch } from "./shared/quiet-fetch";
import { FarewellDialog, SharedBar, type Farewell } from "./shared/SharedBar";
import { VanishedCard } from "./shared/VanishedCard";
import { sharedErrorText, syncResultText } from "./texts";
import { SyncSection } from "./SyncSection";
import "./dictionary.css";

type Answer = { status: "ok" } | { status: "error"; error: string };

// The refusal a typed entry meets before anything is written, if any.
function refusal(spoken: string, written: string): string | null {
  if (isWordTooLong(spoken, written)) return t("dictionary.list.tooLong", { max: WORD_MAX_CHARS });
  const problems = [fieldProblem(spoken), written ? fieldProblem(written) : null];
  if (problems.includes("tooLong")) return t("dictionary.list.tooLong", { max: FIELD_MAX_CHARS });
  if (problems.includes("invalid")) return t("dictionary.list.saveFailed");
  return null;
}

function duplicateText(shared: boolean, spoken: string, written: string): string {
  if (shared) return t("dictionary.list.duplicateShared", { word: spoken });
  return t(written ? "dictionary.list.duplicateReplacement" : "dictionary.list.duplicateWord", { word: spoken });
}

// A shared dictionary's lists with `entry` changed to spoken/written (none:
// added; an empty spoken side: removed), the entry found by value.
function editedLists(lists: Lists, entry: Entry | null, spoken: string, written: string): Lists {
  let { words, replacements } = lists;
  if (entry && spoken) {
    if (entry.art === "wort" && !written) return { words: renameWord(entry.gesprochen, spoken)(words) ?? words, replacements };
    if (entry.art === "ersetzung" && written) {
      return { words, replacements: changeReplacement({ spoken: entry.gesprochen, written: entry.geschrieben! }, spoken, written)(replacements) ?? replacements };
    }
  }
  if (entry?.art === "wort") words = dropWord(entry.gesprochen)(words) ?? words;
  if (entry?.art === "ersetzung") replacements = dropReplacement(entry.gesprochen, entry.geschrieben!)(replacements) ?? replacements;
  if (spoken && written) replacements = appendReplacement(spoken, written)(replacements) ?? replacements;
  else if (spoken) words = appendWord(spoken)(words) ?? words;
  return { words, replacements };
}

export function DictionaryPage() {
  const store = useSettings();
  const settings = store.settings;
  const [usage, setUsage] = useState<UsageMap>(new Map());
  const [overrides, setOverrides] = useState<Map<string, Set<string>>>(new Map());
  const [tab, setTab] = useState<Tab>("alle");
  const [spokenInput, setSpokenInput] = useState("");
  const [writtenInput, setWrittenInput] = useState("");
  const [expanded, setExpanded] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [preview, setPreview] = useState<DictionaryImportPreview | null>(null);
  const [creating, setCreating] = useState(false);
  const [memberTarget, setMemberTarget] = useState<{ id: string; focusInvite: boolean } | null>(null);
  const [rosters, setRosters] = useState<Record<string, SharedRoster | null>>({});
  const [rosterLoading, setRosterLoading] = useState(false);
  const [farewell, setFarewell] = useState<(Farewell & { id: string }) | null>(null);
  const spokenField = useRef<HTMLInputElement>(null);

  const books = settings?.shared_dictionaries ?? [];
  const vanished = settings?.vanished_shared_dictionaries ?? [];
  const activeId = bookOfTab(tab);
  const activeBook = activeId ? books.find((b) => b.id === activeId) ?? null : null;
  const effectiveTab: Tab = activeId && !activeBook ? "alle" : tab;
  const entries = useMemo(() => buildEntries(settings, usage, overrides), [settings, usage, overrides]);
  const shown = useMemo(() => shownEntries(entries, effectiveTab), [entries, effectiveTab]);
  const maximum = shown.reduce((m, e) => Math.max(m, e.angewendet), 0);

  const loadUsage = async () => {
    try {
      const answer = await commands.getCustomWordUsage();
      if (answer.status === "ok") setUsage(usageMap(answer.data));
      else console.error("Failed to load dictionary usage:", answer.error);
    } catch (e) {
      console.error("Failed to load dictionary usage:", e);
    }
  };
  const loadOverrides = async () => {
    try {
      const answer = await commands.getSharedDictionaryOverrides();
      if (answer.status === "ok") setOverrides(overrideMap(answer.data));
      else console.error("Failed to load shared dictionary overrides:", answer.error);
    } catch (e) {
      console.error("Failed to load shared dictionary overrides:", e);
    }
  };
  const refresh = async () => {
    await Promise.allSettled([store.refreshSettings(), loadUsage()]);
    if (store.getSetting("shared_dictionaries")?.length) await loadOverrides();
  };
  const whileBusy = async (action: () => Promise<void>) => {
    setBusy(true);
    try {
      await action();
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => void loadUsage(), []);
  const replacementKey = (settings?.dictionary_replacements ?? []).map((r) => r.spoken).join("\n");
  useEffect(() => {
    if (books.length) void loadOverrides();
  }, [books.length, replacementKey]);

  // Invitations accepted in the browser show up by themselves while the
  // account has no shared dictionary.
  const noBooks = settings !== null && books.length === 0;
  const latestNoBooks = useRef(noBooks);
  latestNoBooks.current = noBooks;
  useEffect(() => {
    const check = async () => {
      if (latestNoBooks.current && (await quietFetch())) await store.refreshSettings();
    };
    if (noBooks) void check();
    const onFocus = () => void check();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [settings !== null]);

  // A newly opened shared tab reads its roster quietly.
  useEffect(() => {
    if (activeBook && !(activeBook.id in rosters)) void loadRoster(activeBook.id, false);
  }, [activeBook?.id]);

  const loadRoster = async (id: string, asked: boolean) => {
    setRosterLoading(true);
    let roster: SharedRoster | null = null;
    try {
      const answer = await commands.sharedDictionaryMembers(id);
      if (answer.status === "ok") roster = answer.data;
      else if (asked) toast.error(sharedErrorText(answer.error));
      else console.error("Failed to load the members:", answer.error);
    } catch (e) {
      console.error("Failed to load the members:", e);
      if (asked) toast.error(sharedErrorText("unreachable"));
    }
    setRosters((all) => ({ ...all, [id]: roster }));
    setRosterLoading(false);
  };

  const changeTab = (next: string) => {
    setTab(next as Tab);
    setExpanded(false);
    setEditing(null);
  };

  const writeSharedEntries = async (id: string, edit: (lists: Lists) => Lists | null): Promise<boolean> => {
    setBusy(true);
    try {
      const answer = await writeShared(id, edit);
      if (answer.status === "ok") return true;
      toast.error(sharedErrorText(answer.error));
    } catch (e) {
      console.error("Failed to write the shared dictionary:", e);
      toast.error(sharedErrorText("unreachable"));
    } finally {
      await refresh();
      setBusy(false);
    }
    return false;
  };

  const personalWrite = async (write: () => Promise<Answer>): Promise<boolean> => {
    try {
      const answer = await write();
      if (answer.status === "ok") return true;
      console.error("Failed to write the dictionary:", answer.error);
    } catch (e) {
      console.error("Failed to write the dictionary:", e);
    }
    toast.error(t("dictionary.list.saveFailed"));
    return false;
  };

  const add = async () => {
    const spoken = cleanText(spokenInput);
    const written = cleanText(writtenInput);
    if (!spoken) return;
    const refused = refusal(spoken, written);
    if (refused) return void toast.error(refused);
    const lists = activeBook ? sharedLists(activeBook) : personalLists(settings);
    if (isDuplicate(lists, spoken, written)) return void toast.error(duplicateText(activeBook !== null, spoken, written));
    const before = shown.length;
    let done: boolean;
    if (activeBook) {
      done = await writeSharedEntries(activeBook.id, (current) => editedLists(current, null, spoken, written));
    } else {
      setBusy(true);
      done = await personalWrite(() => (written ? writeReplacements(appendReplacement(spoken, written)) : writeWords(appendWord(spoken))));
      await refresh();
      setBusy(false);
    }
    if (!done) return;
    setSpokenInput("");
    setWrittenInput("");
    if (before >= COLLAPSED_ROWS) setExpanded(true);
  };

  // A personal entry changing kind lands in its new list before it leaves
  // the old one, so a failed write never loses it.
  const savePersonal = async (entry: Entry, spoken: string, written: string): Promise<boolean> => {
    const old = { spoken: entry.gesprochen, written: entry.geschrieben ?? "" };
    if (entry.gelernt) {
      if (written) return personalWrite(() => commands.renameLearnedReplacement(old.spoken, old.written, spoken, written));
      return (await personalWrite(() => writeWords(appendWord(spoken)))) &&
        personalWrite(() => commands.revertLearnedReplacement(old.spoken, old.written));
    }
    if (entry.art === "wort" && !written) return personalWrite(() => writeWords(renameWord(old.spoken, spoken)));
    if (entry.art === "ersetzung" && written) return personalWrite(() => writeReplacements(changeReplacement(old, spoken, written)));
    if (entry.art === "wort") {
      return (await personalWrite(() => writeReplacements(appendReplacement(spoken, written)))) &&
        personalWrite(() => writeWords(dropWord(old.spoken)));
    }
    return (await personalWrite(() => writeWords(appendWord(spoken)))) &&
      personalWrite(() => writeReplacements(dropReplacement(old.spoken, old.written)));
  };

  const save = async (entry: Entry, spokenRaw: string, writtenRaw: string) => {
    const spoken = cleanText(spokenRaw);
    const written = cleanText(writtenRaw);
    if (!spoken) return;
    if (spoken === entry.gesprochen && written === (entry.geschrieben ?? "")) return setEditing(null);
    const refused = refusal(spoken, written);
    if (refused) return void toast.error(refused);
    const keepsKind = entry.art === "ersetzung" ? written !== "" : written === "";
    const book = entry.buch !== undefined ? books.find((b) => b.id === entry.buch) : undefined;
    const lists = book ? sharedLists(book) : personalLists(settings);
    if (isDuplicate(lists, spoken, written, keepsKind ? entry : undefined)) return void toast.error(duplicateText(book !== undefined, spoken, written));
    setEditing(null);
    let done: boolean;
    if (book) {
      done = await writeSharedEntries(book.id, (current) => editedLists(current, entry, spoken, written));
    } else {
      setBusy(true);
      done = await savePersonal(entry, spoken, written);
    }
    const oldKey = entry.geschrieben || entry.gesprochen;
    const newKey = written || spoken;
    if (done && oldKey !== newKey) {
      try {
        const answer = await commands.renameCustomWordUsage(oldKey, newKey);
        if (answer.status === "error") console.error("Failed to move the usage count:", answer.error);
      } catch (e) {
        console.error("Failed to move the usage count:", e);
      }
    }
    await refresh();
    setBusy(false);
  };

  const remove = async (entry: Entry) => {
    if (entry.buch !== undefined) {
      await writeSharedEntries(entry.buch, (lists) => editedLists(lists, entry, "", ""));
      return;
    }
    const failed = (text: string) => (e: unknown) => { console.error("Failed to remove a dictionary entry:", e); toast.error(t(text)); };
    await whileBusy(async () => {
      if (entry.art === "wort") {
        const answer = await commands.revertLearnedWord(entry.gesprochen).catch((e) => ({ status: "error" as const, error: e }));
        if (answer.status === "error") failed("dictionary.list.removeFailed")(answer.error);
      } else if (entry.gelernt) {
        const answer = await commands.revertLearnedReplacement(entry.gesprochen, entry.geschrieben!).catch((e) => ({ status: "error" as const, error: e }));
        if (answer.status === "error") failed("dictionary.list.undoFailed")(answer.error);
      } else {
        await personalWrite(() => writeReplacements(dropReplacement(entry.gesprochen, entry.geschrieben!)));
      }
      await refresh();
    });
  };

  const startImport = () => whileBusy(async () => {
    try {
      const chosen = await commands.chooseDictionaryImportFile();
      if (chosen.status === "error") return void toast.error(t("dictionary.import.failed"));
      if (!chosen.data) return;
      const read = await commands.previewDictionaryImport();
      if (read.status === "error") return void toast.error(t("dictionary.import.failed"));
      setPreview(read.data);
    } catch (e) {
      console.error("Failed to read the import file:", e);
      toast.error(t("dictionary.import.failed"));
    }
  });
  const applyImport = async () => {
    await whileBusy(async () => {
      try {
        const answer = await commands.applyDictionaryImport();
        if (answer.status === "error") return void toast.error(t("dictionary.import.failed"));
        toast.success(t("dictionary.import.done", { added: answer.data.replacements.length + answer.data.words.length, file: answer.data.file }));
        setPreview(null);
      } catch (e) {
        console.error("Failed to import the file:", e);
        toast.error(t("dictionary.import.failed"));
      }
    });
    await refresh();
  };

  const sharedCall = async <T,>(call: () => Promise<{ status: "ok"; data: T } | { status: "error"; error: string }>, onOk: (data: T) => void | Promise<void>) => {
    try {
      const answer = await call();
      if (answer.status === "ok") await onOk(answer.data);
      else toast.error(sharedErrorText(answer.error));
    } catch (e) {
      console.error("Shared dictionary call failed:", e);
      toast.error(sharedErrorText("unreachable"));
    }
  };
  const syncShared = async () => {
    await whileBusy(() => sharedCall(() => commands.syncSharedDictionaries(), (outcome) => void toast.success(syncResultText("dictionary.shared", outcome))));
    await refresh();
  };
  const fetchJoined = async () => {
    await whileBusy(() => sharedCall(() => commands.syncSharedDictionaries(), async (outcome) => {
      const read = await commands.getAppSettings();
      const joined = read.status === "ok" && (read.data.shared_dictionaries?.length ?? 0) > 0;
      if (joined) toast.success(syncResultText("dictionary.shared", outcome));
      else toast.success(t("dictionary.create.joinNone"));
    }));
    await refresh();
  };
  const confirmFarewell = async () => {
    if (!farewell) return;
    const id = farewell.id;
    await whileBusy(async () => {
      if (farewell.kind === "leave") {
        await sharedCall(() => commands.leaveSharedDictionary(id), () => void toast.success(t("dictionary.book.left")));
        setFarewell(null);
        return;
      }
      let attached: number | null = null;
      await sharedCall(() => commands.dissolveSharedDictionary(id, farewell.members), (answer) => {
        if (answer.outcome === "members_attached") attached = answer.members;
        else toast.success(t("dictionary.book.dissolved"));
      });
      setFarewell(attached === null ? null : { kind: "dissolve", members: attached, id });
    });
    await refresh();
  };
  const adopt = async (id: string) => {
    await whileBusy(() => sharedCall(() => commands.adoptVanishedSharedEntries(id), ({ adopted, skipped }) => {
      if (adopted === 0) return void toast.success(t("dictionary.vanished.nothingAdopted"));
      const extra = skipped > 0 ? ` ${t("dictionary.vanished.skipped", { count: skipped })}` : "";
      toast.success(t("dictionary.vanished.adopted", { count: adopted }) + extra);
    }));
    await refresh();
  };
  const dismiss = async (id: string) => {
    await whileBusy(() => sharedCall(() => commands.dismissVanishedSharedDictionary(id), () => {}));
    await store.refreshSettings();
  };

  const fill = (spoken: string, written = "") => {
    setSpokenInput(spoken);
    setWrittenInput(written);
    spokenField.current?.focus();
  };
  const onInputKey = (e: KeyboardEvent) => {
    if (e.isComposing) return;
    if (e.key === "Enter") { e.preventDefault(); void add(); }
    else if (e.key === "Escape" && (spokenInput || writtenInput)) { e.preventDefault(); setSpokenInput(""); setWrittenInput(""); }
  };

  const header = (
    <Seitenkopf title={t("dictionary.title")} subline={t("dictionary.subline")}
      controls={<>
        <Knopf disabled={busy} onClick={() => void startImport()}>{t("dictionary.importFile")}</Knopf>
        <Knopf onClick={() => setCreating(true)}>{t("dictionary.createShared")}</Knopf>
      </>} />
  );
  const memberBook = memberTarget ? books.find((b) => b.id === memberTarget.id) : undefined;
  const farewellBook = farewell ? books.find((b) => b.id === farewell.id) : undefined;
  const dialogs = (
    <>
      <CreateDialog open={creating} onClose={() => setCreating(false)} onFetchJoined={() => void fetchJoined()}
        onCreated={async (book: SharedDictionary) => { await store.refreshSettings(); changeTab(`buch:${book.id}`); }} />
      {memberTarget && memberBook && (
        <MemberDialog key={memberBook.id} book={memberBook} roster={rosters[memberBook.id]} loading={rosterLoading} focusInvite={memberTarget.focusInvite}
          onClose={() => setMemberTarget(null)} reload={() => loadRoster(memberBook.id, true)} />
      )}
      {farewell && farewellBook && (
        <FarewellDialog book={farewellBook} farewell={farewell} busy={busy} onCancel={() => setFarewell(null)} onConfirm={() => void confirmFarewell()} />
      )}
    </>
  );

  const rows = visibleRows(shown, expanded, editing);
  // The rows are drawn again only when they or their state change, not for
  // each keystroke in the add row.
  const rowList = useMemo(() => {
    const labels = rowLabels();
    return rows.map((entry) =>
      entry.id === editing ? (
        <EditRow key={entry.id} entry={entry} busy={busy} onCancel={() => setEditing(null)} onSave={(s, w) => void save(entry, s, w)} />
      ) : (
        <EntryRow key={entry.id} entry={entry} maximum={maximum} busy={busy} labels={labels} showBook={effectiveTab === "alle"} showByYou={activeBook !== null}
          onEdit={(e) => setEditing(e.id)} onDelete={(e) => void remove(e)} />
      ),
    );
  }, [shown, expanded, editing, busy, maximum, effectiveTab, activeBook, currentLanguage()]);

  if (preview) {
    return (
      <div class="seite wb-seite">
        {header}
        <ImportPreviewCard preview={preview} busy={busy} onDiscard={() => setPreview(null)} onApply={() => void applyImport()} />
        {dialogs}
      </div>
    );
  }

  const openMembers = (id: string, focusInvite: boolean) => {
    setMemberTarget({ id, focusInvite });
    void loadRoster(id, true);
  };
  const ownCount = entries.filter((e) => e.buch === undefined).length;
  const tabs = [
    { id: "alle", label: t("dictionary.tabs.all"), count: entries.length },
    { id: "eigene", label: t("dictionary.tabs.own"), count: ownCount },
    ...books.map((b) => ({ id: `buch:${b.id}`, label: b.name, count: entries.filter((e) => e.buch === b.id).length })),
  ];
  const empty = (
    <Leerkarte title={t("dictionary.empty.title")} text={t("dictionary.empty.text")}
      examples={[
        { key: "1", label: t("dictionary.empty.example1"), onClick: () => fill(t("dictionary.empty.example1")) },
        { key: "2", label: t("dictionary.empty.example2"), onClick: () => fill(t("dictionary.empty.example2")) },
        { key: "3", label: `${t("dictionary.empty.example3Spoken")} → ${t("dictionary.empty.example3Written")}`,
          onClick: () => fill(t("dictionary.empty.example3Spoken"), t("dictionary.empty.example3Written")) },
      ]} />
  );

  return (
    <div class="seite wb-seite">
      {header}
      <div class="wb-eingabe">
        <Feld inputRef={spokenField} value={spokenInput} disabled={busy} class="wb-feld-wachsend"
          placeholder={t("dictionary.input.spoken")} aria-label={t("dictionary.input.spoken")}
          onInput={(e) => setSpokenInput(e.currentTarget.value)} onKeyDown={onInputKey} />
        <span class="wb-pfeil" aria-hidden="true">→</span>
        <Feld value={writtenInput} disabled={busy} width={260}
          placeholder={t("dictionary.input.written")} aria-label={t("dictionary.input.written")}
          onInput={(e) => setWrittenInput(e.currentTarget.value)} onKeyDown={onInputKey} />
        <Knopf variant="voll" size={40} disabled={busy} onClick={() => void add()}>{t("dictionary.input.add")}</Knopf>
      </div>
      {vanished.map((v) => (
        <VanishedCard key={v.id} record={v} busy={busy} onAdopt={() => void adopt(v.id)} onDismiss={() => void dismiss(v.id)} />
      ))}
      {shown.length === 0 && !activeBook && books.length === 0 ? empty : (
        <section class="wb-liste">
          {books.length > 0 && <Reiter idPrefix="woerterbuch" label={t("dictionary.tabs.label")} items={tabs} active={effectiveTab} onChange={changeTab} />}
          {activeBook && (
            <SharedBar book={activeBook} roster={rosters[activeBook.id]} busy={busy}
              onInvite={() => openMembers(activeBook.id, true)} onMembers={() => openMembers(activeBook.id, false)}
              onSync={() => void syncShared()} onLeave={() => setFarewell({ kind: "leave", id: activeBook.id })}
              onDissolve={() => setFarewell({ kind: "dissolve", members: null, id: activeBook.id })} />
          )}
          {shown.length === 0 ? (activeBook ? <Karte><p class="wb-leer-satz">{t("dictionary.list.sharedEmpty")}</p></Karte> : empty) : (
            <Karte>
              {rowList}
              {shown.length > COLLAPSED_ROWS && (
                <button type="button" class="wb-alle" onClick={() => setExpanded(!expanded)}>
                  {expanded ? t("dictionary.list.showFewer") : t("dictionary.list.showAll", { value: formatNumber(shown.length) })}
                </button>
              )}
            </Karte>
          )}
        </section>
      )}
      {!activeBook && <SyncSection store={store} />}
      {dialogs}
    </div>
  );
}


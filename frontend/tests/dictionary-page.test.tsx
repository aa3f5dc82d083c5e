// The dictionary page against a scripted core that keeps the lists, refuses
// writes from a stale copy as the real one does, and records every call.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, SpokenReplacement } from "../src/bindings";
import { DictionaryPage } from "../src/main/pages/dictionary/DictionaryPage";
import { forgetQuietFetch } from "../src/main/pages/dictionary/shared/quiet-fetch";
import { settingsStore } from "../src/main/stores/settings";
import { toastStore } from "../src/main/toasts";
import { FakeBridge } from "./fake-bridge";

// SHA-256 in lower-case hex, as the core names a list's revision.
async function sha(text: string) {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}
const compact = (list: SpokenReplacement[]) =>
  JSON.stringify(list.map((r) => ({ spoken: r.spoken, written: r.written, learned: r.learned ?? false, source: r.source ?? { kind: "manual" } })));

let bridge: FakeBridge;
let core: AppSettings;
// One-off answers: the next call of the command gets this error label.
let failNext: Record<string, string>;

const calls = (cmd: string) => bridge.calls.filter((c) => c.cmd === cmd);
const toastTexts = () => toastStore.getState().toasts.map((t) => `${t.kind}: ${t.title}`);
const forced = (cmd: string) => {
  const label = failNext[cmd];
  if (!label) return false;
  delete failNext[cmd];
  throw label;
};

beforeEach(() => {
  core = { custom_words: [], dictionary_replacements: [], shared_dictionaries: [], vanished_shared_dictionaries: [] };
  failNext = {};
  forgetQuietFetch();
  bridge = new FakeBridge().install();
  const list = async <K extends keyof AppSettings>(key: K, revisionOf: (v: NonNullable<AppSettings[K]>) => Promise<string>, value: AppSettings[K], revision: unknown) => {
    if (revision !== null && revision !== (await revisionOf(core[key] as never))) throw "stale_list";
    core = { ...core, [key]: value };
    return null;
  };
  bridge.answers = {
    get_app_settings: () => structuredClone(core),
    get_custom_word_usage: () => [],
    get_shared_dictionary_overrides: () => [],
    rename_custom_word_usage: () => null,
    sync_shared_dictionaries: () => ({ added: 0, removed: 0, total: 0 }),
    shared_dictionary_members: () => ({ members: [], invitations: null }),
    update_custom_words: (a) => forced("update_custom_words") || list("custom_words", (w) => sha(JSON.stringify(w)), a.words as string[], a.revision),
    update_dictionary_replacements: (a) =>
      forced("update_dictionary_replacements") || list("dictionary_replacements", (r) => sha(compact(r)), a.replacements as SpokenReplacement[], a.revision),
    set_shared_dictionary_entries: (a) => {
      forced("set_shared_dictionary_entries");
      core.shared_dictionaries = core.shared_dictionaries!.map((b) => (b.id === a.id ? { ...b, words: a.words as string[], replacements: a.replacements as SpokenReplacement[] } : b));
      return null;
    },
  };
  toastStore.setState({ toasts: [] });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

// The page as the settings store would show it, read from the core now.
async function shown() {
  settingsStore.setState({ settings: structuredClone(core), isLoading: false, initializeStarted: true, isUpdating: {} });
  render(<DictionaryPage />);
  await screen.findByRole("heading", { name: "Dictionary" });
}

async function addEntry(spoken: string, written = "") {
  fireEvent.input(screen.getByRole("textbox", { name: "Word or spoken form" }), { target: { value: spoken } });
  fireEvent.input(screen.getByRole("textbox", { name: "written as, optional" }), { target: { value: written } });
  await click(screen.getByRole("button", { name: "Add" }));
}

const click = (element: Element) => act(async () => { fireEvent.click(element); });
const row = (text: string) => screen.getByTitle(text).closest("[data-entry]") as HTMLElement;

describe("personal entries", () => {
  it("a word learned in the background between the page's read and its write survives the write", async () => {
    core.custom_words = ["Zug"];
    await shown();
    core.custom_words = ["Zug", "Bahn"];
    await addEntry("Gleis");
    await vi.waitFor(() => expect(core.custom_words).toEqual(["Zug", "Bahn", "Gleis"]));
    expect(calls("update_custom_words").map((c) => c.args.revision)).toEqual([await sha('["Zug"]'), await sha('["Zug","Bahn"]')]);
    expect(screen.getByRole("textbox", { name: "Word or spoken form" })).toHaveProperty("value", "");
  });

  it.each([
    ["O'Neill", "", { custom_words: ["O'Neill"] }],
    ["  don't   stop ", "<b>", { dictionary_replacements: [{ spoken: "don't stop", written: "<b>", learned: false }] }],
  ])("%j → %j is stored with its quotes and brackets", async (spoken, written, stored) => {
    await shown();
    await addEntry(spoken, written);
    await vi.waitFor(() => expect(core).toMatchObject(stored));
  });

  it.each([
    ["x".repeat(51), "", "A word can be at most 50 characters long."],
    ["x".repeat(81), "long", "A word can be at most 80 characters long."],
    ["cost ${x}", "", "The change could not be saved."],
  ])("an entry the core would drop is refused and kept in the inputs: %s", async (spoken, written, text) => {
    await shown();
    await addEntry(spoken, written);
    expect(toastTexts()).toEqual([`error: ${text}`]);
    expect(calls("update_custom_words").length + calls("update_dictionary_replacements").length).toBe(0);
    expect(screen.getByRole("textbox", { name: "Word or spoken form" })).toHaveProperty("value", spoken);
  });

  it("a 51-character spoken form with a written text is accepted", async () => {
    await shown();
    await addEntry("y".repeat(51), "short");
    await vi.waitFor(() => expect(core.dictionary_replacements).toHaveLength(1));
  });

  it("refuses duplicates: words by exact text, replacements ignoring case", async () => {
    core.custom_words = ["Zug"];
    core.dictionary_replacements = [{ spoken: "aka", written: "also known as" }];
    await shown();
    await addEntry("AKA", "as known as");
    await addEntry("Zug");
    expect(toastTexts()).toEqual(["error: “AKA” already has a replacement.", "error: “Zug” is already in the dictionary."]);
    await addEntry("zug");
    await vi.waitFor(() => expect(core.custom_words).toEqual(["Zug", "zug"]));
  });

  it("a word given a written text lands in the replacements first and stays a word when that fails", async () => {
    core.custom_words = ["Zug", "Bahn"];
    core.dictionary_replacements = [{ spoken: "aka", written: "also known as" }];
    await shown();
    const edit = async (written: string) => {
      await click(within(row("Zug")).getByRole("button", { name: "Edit" }));
      const inputs = within(document.querySelector<HTMLElement>(".wb-bearbeiten")!).getAllByRole("textbox");
      fireEvent.input(inputs[1], { target: { value: written } });
      await click(screen.getByRole("button", { name: "Save" }));
    };
    failNext.update_dictionary_replacements = "store_failed";
    await edit("train");
    await vi.waitFor(() => expect(toastTexts()).toContain("error: The change could not be saved."));
    expect(core.custom_words).toEqual(["Zug", "Bahn"]);
    expect(calls("update_custom_words")).toHaveLength(0);

    await screen.findByTitle("Zug");
    await edit("train");
    await vi.waitFor(() => expect(core.custom_words).toEqual(["Bahn"]));
    expect(core.dictionary_replacements!.map((r) => r.spoken)).toEqual(["aka", "Zug"]);
    expect(calls("rename_custom_word_usage").map((c) => c.args)).toEqual([{ from: "Zug", to: "train" }]);
  });

  it("deleting a word goes through revert_learned_word, the learned badge's Undo through revert_learned_replacement", async () => {
    core.custom_words = ["Zug"];
    core.dictionary_replacements = [{ spoken: "aka", written: "also known as", learned: false, source: { kind: "learned" } }];
    bridge.answers.revert_learned_word = () => ((core.custom_words = []), null);
    bridge.answers.revert_learned_replacement = () => ((core.dictionary_replacements = []), null);
    await shown();
    expect(within(row("aka → also known as")).getByText("learned")).toBeTruthy();
    await click(within(row("aka → also known as")).getByRole("button", { name: "Undo" }));
    await click(within(row("Zug")).getByRole("button", { name: "Delete" }));
    await vi.waitFor(() => expect(screen.queryByTitle("Zug")).toBeNull());
    expect(calls("revert_learned_replacement").map((c) => c.args)).toEqual([{ spoken: "aka", written: "also known as" }]);
    expect(calls("revert_learned_word").map((c) => c.args)).toEqual([{ word: "Zug" }]);
    expect(calls("update_custom_words")).toHaveLength(0);
  });

  it("shows nine of twelve entries, and adding a thirteenth expands the list", async () => {
    core.custom_words = Array.from({ length: 12 }, (_, i) => `w${i}`);
    await shown();
    expect(document.querySelectorAll("[data-entry]")).toHaveLength(9);
    expect(screen.getByRole("button", { name: "Show all 12 entries" })).toBeTruthy();
    await addEntry("w12");
    await vi.waitFor(() => expect(document.querySelectorAll("[data-entry]")).toHaveLength(13));
    expect(screen.getByRole("button", { name: "Show fewer" })).toBeTruthy();
  });
});

describe("shared dictionaries", () => {
  const team = (role: string) => ({
    id: "7", name: "Team", role,
    words: ["Gleis", "Weiche"], replacements: [], mine: [{ kind: "word", spoken: "Gleis" }],
  });

  it("a member may change only their own entries; a refused write leaves the list as it was", async () => {
    core.shared_dictionaries = [team("member")];
    await shown();
    await click(screen.getByRole("tab", { name: /Team/ }));
    expect(within(row("Weiche")).queryByRole("button")).toBeNull();
    expect(within(row("Gleis")).getByText("by you")).toBeTruthy();
    failNext.set_shared_dictionary_entries = "not_your_entry";
    await click(within(row("Gleis")).getByRole("button", { name: "Delete" }));
    await vi.waitFor(() =>
      expect(toastTexts()).toEqual(["error: Only the person who owns the dictionary can delete other people's entries. Parlavo changed nothing."]),
    );
    expect(screen.getByTitle("Gleis")).toBeTruthy();
    expect(core.shared_dictionaries![0].words).toEqual(["Gleis", "Weiche"]);
  });

  it("dissolving asks again with each new member count the core reports", async () => {
    core.shared_dictionaries = [team("owner")];
    const answers = [{ outcome: "members_attached", members: 3 }, { outcome: "members_attached", members: 4 }, { outcome: "done" }];
    bridge.answers.dissolve_shared_dictionary = () => answers.shift();
    await shown();
    await click(screen.getByRole("tab", { name: /Team/ }));
    await click(screen.getByRole("button", { name: "More options" }));
    await click(screen.getByRole("menuitem", { name: "Dissolve" }));
    const dialog = () => screen.getByRole("dialog");
    await click(within(dialog()).getByRole("button", { name: "Dissolve" }));
    await within(dialog()).findByText("3 other people use this dictionary. If you dissolve it, it is gone for them too.");
    await click(within(dialog()).getByRole("button", { name: "Dissolve anyway" }));
    await within(dialog()).findByText("4 other people use this dictionary. If you dissolve it, it is gone for them too.");
    await click(within(dialog()).getByRole("button", { name: "Dissolve anyway" }));
    await vi.waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(calls("dissolve_shared_dictionary").map((c) => c.args.members)).toEqual([null, 3, 4]);
    expect(toastTexts()).toEqual(["success: The shared dictionary has been dissolved."]);
  });

  it("creating with a taken name shows the error in the dialog and keeps the name", async () => {
    bridge.answers.create_shared_dictionary = () => Promise.reject("too_many");
    await shown();
    await click(screen.getByRole("button", { name: "Create shared dictionary" }));
    const name = screen.getByRole("textbox", { name: "Name" });
    fireEvent.input(name, { target: { value: "Meyer case" } });
    await click(screen.getByRole("button", { name: "Create" }));
    expect((await screen.findByRole("alert")).textContent).toBe("You already have the maximum number of shared dictionaries. Dissolve one to create a new one.");
    expect(screen.getByRole("textbox", { name: "Name" })).toHaveProperty("value", "Meyer case");
    expect(toastTexts()).toEqual([]);
  });

  it("without shared dictionaries, two focus events 30 s apart fetch once, a third after a minute again", async () => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(1_000_000);
    await shown();
    await vi.waitFor(() => expect(calls("sync_shared_dictionaries")).toHaveLength(1));
    vi.setSystemTime(1_030_000);
    await act(async () => { window.dispatchEvent(new Event("focus")); });
    vi.setSystemTime(1_061_000);
    await act(async () => { window.dispatchEvent(new Event("focus")); });
    await vi.waitFor(() => expect(calls("sync_shared_dictionaries")).toHaveLength(2));
    expect(toastTexts()).toEqual([]);
  });

  it("vanished dictionaries: only the hide button without own entries; adopt and discard with them", async () => {
    core.vanished_shared_dictionaries = [
      { id: "8", name: "Gone", entries: 0 },
      { id: "9", name: "Old team", entries: 5, words: ["Gleis"], replacements: [{ spoken: "hbf", written: "Hauptbahnhof" }] },
    ];
    const adopted = [{ adopted: 2, skipped: 0 }, { adopted: 0, skipped: 2 }];
    bridge.answers.adopt_vanished_shared_entries = () => adopted.shift();
    bridge.answers.dismiss_vanished_shared_dictionary = (a) => {
      core.vanished_shared_dictionaries = core.vanished_shared_dictionaries!.filter((v) => v.id !== a.id);
      return null;
    };
    await shown();
    const gone = document.querySelector<HTMLElement>("[data-vanished='8']")!;
    expect(within(gone).getAllByRole("button").map((b) => b.textContent)).toEqual(["Hide this notice"]);
    expect(gone.querySelectorAll("p")).toHaveLength(1);
    const old = document.querySelector<HTMLElement>("[data-vanished='9']")!;
    expect(old.textContent).toContain("Parlavo therefore removed 5 entries from this computer. You wrote 2 of them yourself.");
    await click(within(old).getByRole("button", { name: "Add these 2 entries to your own dictionary" }));
    await click(within(old).getByRole("button", { name: "Add these 2 entries to your own dictionary" }));
    await vi.waitFor(() => expect(toastTexts()).toEqual(["success: 2 entries are now in your own dictionary.", "success: Everything was already in your dictionary."]));
    await click(within(old).getByRole("button", { name: "Discard your entries for good" }));
    await vi.waitFor(() => expect(document.querySelector("[data-vanished='9']")).toBeNull());
    expect(calls("dismiss_vanished_shared_dictionary").map((c) => c.args)).toEqual([{ id: "9" }]);
  });
});

// The snippets page: its phrase comparisons, and the page against a scripted
// core that keeps the list and can refuse a write.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings, TextSnippet } from "../src/bindings";
import { SnippetsPage } from "../src/main/pages/snippets/SnippetsPage";
import { isDuplicatePhrase, normalisedPhrase, storedText } from "../src/main/pages/snippets/snippets";
import { settingsStore } from "../src/main/stores/settings";
import { toastStore } from "../src/main/toasts";
import { FakeBridge } from "./fake-bridge";

describe("phrases and texts", () => {
  it.each([
    ["  Best regards! ", "best regards"],
    ["«Hello», world…", "hello world"],
    ["C3PO  -- 2", "c3po 2"],
    ["!!!", ""],
  ])("%j normalises to %j", (phrase, key) => expect(normalisedPhrase(phrase)).toBe(key));

  it("duplicates ignore case and outer punctuation, never the edited snippet, and an empty key matches nothing", () => {
    const list = [{ spoken: "Best regards", written: "x" }, { spoken: "?", written: "y" }];
    expect(isDuplicatePhrase(list, "best REGARDS!")).toBe(true);
    expect(isDuplicatePhrase(list, "Best regards", "Best regards")).toBe(false);
    expect(isDuplicatePhrase(list, "!")).toBe(false);
  });

  it.each([
    ["\n\nDear Sir,\n\n\nYours\n\n", "Dear Sir,\n\n\nYours"],
    ["a\tb\r\nc\rd", "a b\nc d"],
  ])("%j is stored as %j", (typed, stored) => expect(storedText(typed)).toBe(stored));
});

let bridge: FakeBridge;
let core: AppSettings;
let refuseNext = false;

beforeEach(() => {
  core = { dictionary_snippets: [], dictionary_replacements: [{ spoken: "BTW", written: "by the way" }] };
  refuseNext = false;
  bridge = new FakeBridge().install();
  bridge.answers = {
    get_app_settings: () => structuredClone(core),
    update_dictionary_snippets: (a) => {
      if (refuseNext) throw ((refuseNext = false), "store_failed");
      core.dictionary_snippets = a.snippets as TextSnippet[];
      return null;
    },
  };
  toastStore.setState({ toasts: [] });
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function shown() {
  settingsStore.setState({ settings: structuredClone(core), isLoading: false, initializeStarted: true, isUpdating: {} });
  render(<SnippetsPage />);
  await screen.findByRole("heading", { name: "Snippets" });
}
const phrase = () => screen.getByRole("textbox", { name: "Trigger phrase" }) as HTMLInputElement;
const text = () => screen.getByRole("textbox", { name: "Text, line breaks are kept" }) as HTMLTextAreaElement;
const addButton = () => screen.getByRole("button", { name: "Add" }) as HTMLButtonElement;
const type = (field: HTMLElement, value: string) => fireEvent.input(field, { target: { value } });
const press = (field: HTMLElement, init: KeyboardEventInit) => act(async () => { fireEvent.keyDown(field, init); });

describe("snippets page", () => {
  it("a duplicate phrase disables Add and says so; a replacement's phrase only warns", async () => {
    core.dictionary_snippets = [{ spoken: "Sign-off", written: "Best regards" }];
    await shown();
    type(phrase(), "sign-off!");
    expect(addButton().disabled).toBe(true);
    expect(screen.getByRole("status").textContent).toBe("“sign-off!” already has a snippet.");
    type(phrase(), "btw");
    expect(addButton().disabled).toBe(false);
    expect(screen.getByRole("status").textContent).toContain("“btw” is also a replacement.");
  });

  it("Ctrl+Enter adds with the outer blank lines trimmed and the inner ones kept; fields clear once written", async () => {
    await shown();
    type(phrase(), "address");
    type(text(), "\nStreet 1\n\nTown\n\n");
    await press(text(), { key: "Enter" });
    expect(bridge.calls.some((c) => c.cmd === "update_dictionary_snippets")).toBe(false);
    await press(text(), { key: "Enter", ctrlKey: true });
    await vi.waitFor(() => expect(core.dictionary_snippets).toEqual([{ spoken: "address", written: "Street 1\n\nTown" }]));
    expect(phrase().value).toBe("");
    expect(text().value).toBe("");
  });

  it("Enter in the phrase moves to an empty text, and does nothing while an input method composes", async () => {
    await shown();
    type(phrase(), "sig");
    await press(phrase(), { key: "Enter", isComposing: true });
    expect(document.activeElement).not.toBe(text());
    await press(phrase(), { key: "Enter" });
    expect(document.activeElement).toBe(text());
  });

  it("a refused write keeps the typed fields, and a pasted tab becomes a blank instead of losing the text", async () => {
    await shown();
    type(phrase(), "table");
    type(text(), "a\tb");
    refuseNext = true;
    await act(async () => { fireEvent.click(addButton()); });
    await vi.waitFor(() => expect(toastStore.getState().toasts.map((t) => t.title)).toEqual(["The change could not be saved."]));
    expect([phrase().value, text().value]).toEqual(["table", "a\tb"]);
    await act(async () => { fireEvent.click(addButton()); });
    await vi.waitFor(() => expect(core.dictionary_snippets).toEqual([{ spoken: "table", written: "a b" }]));
  });

  it("seven lines show five and “2 more lines”; once opened all seven stay", async () => {
    core.dictionary_snippets = [{ spoken: "long", written: "1\n2\n3\n4\n5\n6\n7" }];
    await shown();
    const row = document.querySelector<HTMLElement>("[data-snippet]")!;
    expect(row.querySelector(".bs-inhalt")!.textContent).toBe("1\n2\n3\n4\n5");
    await act(async () => { fireEvent.click(screen.getByRole("button", { name: "2 more lines" })); });
    expect(row.querySelector(".bs-inhalt")!.textContent).toBe("1\n2\n3\n4\n5\n6\n7");
  });

  it("editing keeps its own phrase without a duplicate and replaces the snippet in place", async () => {
    core.dictionary_snippets = [{ spoken: "a", written: "one" }, { spoken: "b", written: "two" }];
    await shown();
    await act(async () => { fireEvent.click(screen.getAllByRole("button", { name: "Edit" })[0]); });
    const save = screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(false);
    const editText = document.querySelector<HTMLTextAreaElement>(".bs-bearbeiten textarea")!;
    expect(document.activeElement).toBe(editText);
    type(editText, "uno");
    await press(editText, { key: "Enter", ctrlKey: true });
    await vi.waitFor(() => expect(core.dictionary_snippets).toEqual([{ spoken: "a", written: "uno" }, { spoken: "b", written: "two" }]));
  });
});

import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Notice } from "../src/bindings";
import { NoticeController } from "../src/notice/controller";
import { NoticePage, type NoticeActions } from "../src/notice/Notice";
import { cardTexts } from "../src/notice/texts";
import { i18n, t } from "../src/lib/language";

afterEach(async () => {
  cleanup();
  await i18n.changeLanguage("en");
});

const card = (overrides: Partial<Notice> = {}): Notice => ({
  id: 1,
  level: "info",
  title_key: "notice.learnedWordTitle",
  body_key: "notice.learnedWord",
  values: { word: "Parlavo" },
  undo: null,
  action: null,
  ...overrides,
});

describe("card texts", () => {
  it.each<[string, Partial<Notice>, { title: string; body: string | null; button: string | null }]>([
    ["the page fills in paste", { title_key: "notice.commandCopiedTitle", body_key: "notice.commandDidNotStickCopied", values: {} },
      { title: "Change is on the clipboard", body: "The program undid the change. It is on the clipboard, press Ctrl + V to paste it.", button: null }],
    ["a card value named paste wins", { title_key: "notice.commandCopiedTitle", body_key: "notice.commandDidNotStickCopied", values: { paste: "Shift + Insert" } },
      { title: "Change is on the clipboard", body: "The program undid the change. It is on the clipboard, press Shift + Insert to paste it.", button: null }],
    ["an empty body key shows the title only", { title_key: "notice.updateAvailableTitle", body_key: "", values: { version: "1.0.6" }, action: { id: "show_update", label_key: "notice.showUpdate" } },
      { title: "Version 1.0.6 available", body: null, button: "View" }],
    ["a word undo says Don't add", { undo: { kind: "word", word: "Parlavo" } },
      { title: "New word learned", body: "You corrected “Parlavo” by hand more than once. Parlavo added it to your dictionary.", button: "Don't add" }],
    ["another undo says Undo", { title_key: "notice.micLevelHealedTitle", body_key: "notice.micLevelHealed", values: { device: "USB", current: "20", restored: "80" }, undo: { kind: "input_level", device: "USB", percent: 80 } },
      { title: "Microphone level restored", body: "The level of “USB” had dropped to 20 %. Parlavo set it back to 80 %.", button: "Undo" }],
    ["a body key the catalogue lacks shows its path", { body_key: "notice.noSuchBody" },
      { title: "New word learned", body: "notice.noSuchBody", button: null }],
  ])("%s", (_, overrides, expected) => {
    expect(cardTexts(card(overrides), t, "Ctrl + V")).toEqual(expected);
  });
});

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("NoticeController ordering", () => {
  it("the mount-time answer is ignored once an event has come", async () => {
    const controller = new NoticeController(() => Promise.resolve());
    await controller.show(card({ id: 7 }));
    await controller.showCurrent(card({ id: 3 }));
    expect(controller.state.card?.id).toBe(7);
    controller.hide();
    await controller.showCurrent(card({ id: 3 }));
    expect(controller.state).toMatchObject({ visible: false });
  });

  it("a show whose reads finish after a newer show or hide is dropped", async () => {
    const slow = deferred();
    let first = true;
    const controller = new NoticeController(() => (first ? ((first = false), slow.promise) : Promise.resolve()));
    const older = controller.show(card({ id: 1 }));
    await controller.show(card({ id: 2 }));
    slow.resolve();
    await older;
    expect(controller.state.card?.id).toBe(2);

    const slower = deferred();
    const hidden = new NoticeController(() => slower.promise);
    const shown = hidden.show(card({ id: 5 }));
    hidden.hide();
    slower.resolve();
    await shown;
    expect(hidden.state.visible).toBe(false);
  });
});

function mount(first: Notice) {
  const controller = new NoticeController(() => Promise.resolve());
  const log: string[] = [];
  const takeBack = deferred<unknown>();
  const actions: NoticeActions = {
    dismiss: (id) => log.push(`dismiss ${id}`),
    takeBack: (c) => (log.push(`takeBack ${c.id}`), takeBack.promise),
    act: (c) => (log.push(`act ${c.action?.id}`), Promise.resolve()),
    fit: (height) => log.push(`fit ${height}`),
  };
  render(<NoticePage controller={controller} actions={actions} />);
  return { controller, log, takeBack, ready: act(() => controller.show(first)) };
}

describe("Notice page", () => {
  it("a click on the card dismisses it by id", async () => {
    const { log, ready } = mount(card({ id: 9 }));
    await ready;
    fireEvent.click(screen.getByText("New word learned"));
    expect(log.filter((l) => !l.startsWith("fit"))).toEqual(["dismiss 9"]);
  });

  it("undo takes the word back once, then dismisses", async () => {
    const { log, takeBack, ready } = mount(card({ id: 4, undo: { kind: "word", word: "Parlavo" } }));
    await ready;
    const button = screen.getByRole("button", { name: "Don't add" });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(log.filter((l) => !l.startsWith("fit"))).toEqual(["takeBack 4"]);
    await act(async () => takeBack.resolve(undefined));
    await vi.waitUntil(() => log.includes("dismiss 4"));
    expect(log.filter((l) => !l.startsWith("fit"))).toEqual(["takeBack 4", "dismiss 4"]);
  });

  it("an action acts, then dismisses", async () => {
    const { log, ready } = mount(card({ id: 6, level: "warning", action: { id: "check_microphone", label_key: "notice.checkMicrophone" } }));
    await ready;
    fireEvent.click(screen.getByRole("button", { name: "Check the microphone" }));
    await vi.waitUntil(() => log.includes("dismiss 6"));
    expect(log.filter((l) => !l.startsWith("fit"))).toEqual(["act check_microphone", "dismiss 6"]);
  });

  it("outside text stays text", async () => {
    const { ready } = mount(card({ values: { word: "<img src=x onerror=alert(1)>" } }));
    await ready;
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText(/<img src=x onerror=alert\(1\)>/)).toBeTruthy();
  });

  it("draws the next card in the language chosen meanwhile", async () => {
    const { controller, ready } = mount(card());
    await ready;
    await i18n.changeLanguage("de");
    await act(() => controller.show(card({ id: 2 })));
    expect(screen.getByText("Neues Wort gelernt")).toBeTruthy();
  });
});

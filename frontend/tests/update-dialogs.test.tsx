// The update flow and its dialog, What's New with the release notes, the
// release-note Markdown, the version foot, and About with its licences.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { closeLicences, LicenceDialog, licenceState, openLicences } from "../src/main/dialogs/LicenceDialog";
import { noteBlocks, notesFromFiles, pickReleaseNote, releaseNotes } from "../src/main/dialogs/release-notes";
import { renderReleaseMarkdown, ReleaseNoteMarkdown } from "../src/main/dialogs/ReleaseNoteMarkdown";
import { UpdateDialog } from "../src/main/dialogs/UpdateDialog";
import { createUpdaterStore, progressPercent, updaterStore } from "../src/main/dialogs/updater";
import { checkFromMenu } from "../src/main/dialogs/VersionFoot";
import { WhatsNewDialog } from "../src/main/dialogs/WhatsNewDialog";
import { updateHint } from "../src/main/pages/settings/UeberTab";
import { toastStore } from "../src/main/toasts";
import { MODEL_NOTICES } from "../src/main/dialogs/model-notices";

// The set-up's steps, as text.
const setupSteps = import.meta.glob<string>("../../scripts/setup.d/*.sh", { query: "?raw", import: "default", eager: true });
import { callsOf, until, settingsBridge } from "./settings-fixture";

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
  updaterStore.setState({ found: null, known: null, flow: { step: "idle" } });
  licenceState.setState({ open: false, notices: null, failed: false, opening: 0 });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const update = { version: "1.1.0", notes: "Faster start.\n\n  * one\n- two\n-three" };

describe("release notes", () => {
  it("the notes split into paragraphs and lists", () => {
    expect(noteBlocks(update.notes)).toEqual([
      { kind: "paragraph", text: "Faster start." },
      { kind: "list", items: ["one", "two"] },
      { kind: "paragraph", text: "-three" },
    ]);
  });

  const notes = notesFromFiles({ "a/0.9.0.md": "nine", "a/v0.8.1.md": "eight", "a/readme.md": "no", "a/1.2.md": "no" });

  it("only files named by a version are notes", () => expect(notes.map((n) => n.version).sort()).toEqual(["0.9.0", "v0.8.1"]));

  it.each<[string, string | undefined, string | null]>([
    ["1.0.5", "0.8.4", "0.9.0"],
    ["1.0.5", "0.9.0", null],
    ["1.0.5", "1.0.5", null],
    ["1.0.5", "", "0.9.0"],
    ["1.0.5", "later", "0.9.0"],
    ["1.0.5", undefined, "0.9.0"],
    ["0.8.9", undefined, "v0.8.1"],
    ["dev", "0.1.0", null],
  ])("app %s, last seen %j → %j", (app, seen, picked) => expect(pickReleaseNote(notes, app, seen)?.version ?? null).toBe(picked));

  it("this build ships the 0.9.0 note with its image", () => {
    expect(releaseNotes.map((n) => n.version)).toEqual(["0.9.0"]);
    expect(releaseNotes[0].markdown).toContain("/release-notes/0.9.0/overlay.png");
  });
});

describe("release-note Markdown", () => {
  it.each<[string, string, (box: HTMLElement) => void]>([
    ["raw HTML is dropped", "a <b>bold</b><script>x()</script> text", (b) => expect(b.querySelector("b, script")).toBeNull()],
    ["a file link is plain text", "[see](file:///etc/passwd)", (b) => { expect(b.querySelector("a")).toBeNull(); expect(b.textContent).toContain("see"); }],
    ["a web link stays", "[site](https://example.org)", (b) => expect(b.querySelector("a")?.getAttribute("href")).toBe("https://example.org")],
    ["a climbing image is dropped", "![x](/release-notes/../x.png)", (b) => expect(b.querySelector("img")).toBeNull()],
    ["an outside image is dropped", "![x](https://example.org/x.png)", (b) => expect(b.querySelector("img")).toBeNull()],
    ["an own image is lazy", "![x](/release-notes/0.9.0/overlay.png)", (b) => expect(b.querySelector("img")?.getAttribute("loading")).toBe("lazy")],
    ["headings become third-level", "# One\n## Two", (b) => expect([...b.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["One", "Two"])],
    ["task boxes are read-only", "- [x] done", (b) => expect(b.querySelector("input")?.hasAttribute("disabled")).toBe(true)],
  ])("%s", (_, markdown, check) => {
    const box = document.createElement("div");
    box.innerHTML = renderReleaseMarkdown(markdown);
    check(box);
  });

  it("a link opens through the opener", async () => {
    const { bridge } = settingsBridge();
    bridge.answers["plugin:opener|open_url"] = () => null;
    render(<ReleaseNoteMarkdown markdown="[site](https://example.org/a)" />);
    fireEvent.click(screen.getByRole("link", { name: "site" }));
    expect(callsOf(bridge, "plugin:opener|open_url")).toEqual([{ url: "https://example.org/a" }]);
  });
});

describe("updater", () => {
  it.each<[number, number | null, number | null]>([[50, 200, 25], [300, 200, 100], [10, null, null], [10, 0, null]])("progress %i of %j", (d, t, p) =>
    expect(progressPercent(d, t)).toBe(p));

  it.each<[string, () => unknown, string, string[]]>([
    ["found", () => update, "found", []],
    ["current", () => null, "current", ["plain: No update available"]],
    ["no platform", () => Promise.reject("no_platform"), "noPlatform", ["plain: No update available"]],
    ["error", () => Promise.reject("unreachable"), "error", ["error: Update check failed"]],
  ])("a menu check that gives %s", async (_, answer, step, toasts) => {
    const { bridge } = settingsBridge();
    bridge.answers.updater_check = answer;
    await checkFromMenu();
    expect(updaterStore.getState().flow.step).toBe(step === "found" ? "available" : step);
    expect(toastStore.getState().toasts.map((t) => `${t.kind}: ${t.title}`)).toEqual(toasts);
    if (step === "noPlatform") expect(toastStore.getState().toasts[0].description).toBe("Parlavo does not offer in-app updates for this system yet.");
  });

  it("downloads with progress, cannot be closed meanwhile, and installs", async () => {
    const { bridge } = settingsBridge();
    let installed!: () => void;
    bridge.answers.updater_pending = () => update;
    bridge.answers.updater_install = () => new Promise((resolve) => (installed = () => resolve(null)));
    const stop = updaterStore.getState().init();
    await until(() => expect(updaterStore.getState().found).toEqual(update));
    await act(() => updaterStore.getState().show());
    render(<UpdateDialog />);
    expect(screen.getByText("Version 1.1.0 available")).toBeTruthy();
    expect(screen.getAllByRole("listitem").map((li) => li.textContent)).toEqual(["one", "two"]);
    fireEvent.click(screen.getByRole("button", { name: "Download and install" }));
    await until(() => expect(bridge.subscriptionCount("updater-progress")).toBe(1));
    act(() => bridge.deliver("updater-progress", { downloaded: 40, total: 80 }));
    expect(screen.getByText("Downloading, 50%")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    installed();
    await screen.findByText("Installing, Parlavo will restart in a moment …");
    stop();
  });

  it("a failed install forgets the update and the About row says so", async () => {
    const { bridge } = settingsBridge();
    bridge.answers.updater_install = () => Promise.reject("bad signature");
    const store = createUpdaterStore();
    store.setState({ found: update, known: update });
    await store.getState().install(update);
    expect(store.getState()).toMatchObject({ found: null, known: null, flow: { step: "installError" } });
    expect(updateHint(store.getState())).toBe("The update could not be installed. Your current version keeps running.");
  });

  it.each<[object, string]>([
    [{ flow: { step: "idle" }, known: update }, "Version 1.1.0 available"],
    [{ flow: { step: "idle" }, known: "current" }, "Parlavo is up to date."],
    [{ flow: { step: "error" }, known: update }, "Parlavo could not check for updates just now. Try again later."],
    [{ flow: { step: "idle" }, known: null }, "\u00a0"],
  ])("the About hint of %j", (state, hint) => expect(updateHint(state as never)).toBe(hint));
});

describe("What's New", () => {
  const note = { version: "0.9.0", markdown: "## Hello\n\nText." };

  it("shows the unseen note once and stores it as seen on closing", async () => {
    const { bridge, stored } = settingsBridge({ show_whats_new_on_update: true, whats_new_last_seen_version: "0.8.4" });
    bridge.answers["plugin:app|version"] = () => "1.0.5";
    render(<WhatsNewDialog notes={[note]} />);
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("New in Parlavo v0.9.0")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await until(() => expect(stored().whats_new_last_seen_version).toBe("0.9.0"));
  });
});

describe("licences", () => {
  it("reads the notices once; a failed read shows the error and tries again next time", async () => {
    const { bridge } = settingsBridge();
    bridge.answers.get_third_party_notices = () => Promise.reject("missing");
    render(<LicenceDialog />);
    await act(() => openLicences());
    expect(screen.getByText(/The notices file could not be loaded/)).toBeTruthy();
    act(closeLicences);
    bridge.answers.get_third_party_notices = () => "# Software\n\nlibfoo: MIT";
    await act(() => openLicences());
    expect(screen.getByText("libfoo: MIT")).toBeTruthy();
    act(closeLicences);
    await act(() => openLicences());
    expect(callsOf(bridge, "get_third_party_notices")).toHaveLength(2);
    expect(screen.getByText("Moonshine Tiny (English)")).toBeTruthy();
    expect(screen.getByText("Silero VAD v4")).toBeTruthy();
  });
});

describe("model notices", () => {
  it("name every model file the set-up installs, each with its licence text", () => {
    // What lands in the resources' model folder, and the model files the builder writes.
    const installed = /resources\/models\/([\w.-]+\.onnx)|(parlavo-tier-[\w.-]+\.gguf)/g;
    const files = new Set(Object.values(setupSteps).flatMap((text) => [...text.matchAll(installed)].map((m) => m[1] ?? m[2])));
    expect(files.size).toBeGreaterThan(0);
    for (const file of files) {
      const notice = MODEL_NOTICES.find((n) => n.files.includes(file));
      expect(notice, file).toBeDefined();
      expect(notice!.licenseText).toMatch(/^MIT License/);
    }
  });
});

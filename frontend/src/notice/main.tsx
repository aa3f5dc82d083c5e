import { render } from "preact";
import "./notice.css";
import type { Notice } from "../bindings";
import { applyTheme, commands, isThemeChoice, listenTo, showStoredTheme, syncLanguage } from "../lib/runtime";
import { NoticeController } from "./controller";
import { NoticePage, type NoticeActions } from "./Notice";

showStoredTheme();

const controller = new NoticeController(async () => {
  await syncLanguage();
  const answer = await commands.getAppSettings();
  if (answer.status !== "ok") return;
  const theme = answer.data.theme;
  applyTheme(isThemeChoice(theme) ? theme : "light");
});

function takeBack(card: Notice): Promise<unknown> {
  const undo = card.undo;
  if (!undo) return Promise.resolve();
  if (undo.kind === "word") return commands.revertLearnedWord(undo.word);
  if (undo.kind === "input_level") return commands.revertMicrophoneLevelHealing(undo.device, undo.percent);
  return commands.revertLearnedReplacement(undo.spoken, undo.written);
}

const actions: NoticeActions = {
  dismiss: (id) => void commands.dismissNotice(id).catch(() => {}),
  takeBack,
  act: (card) => (card.action ? commands.performNoticeAction(card.action.id) : Promise.resolve()),
  fit: (height) => void commands.fitNoticeToCard(height).catch(() => {}),
};

render(<NoticePage controller={controller} actions={actions} />, document.getElementById("root")!);

void (async () => {
  await Promise.all([
    listenTo("show-notice", (card) => void controller.show(card)),
    listenTo("hide-notice", () => controller.hide()),
  ]);
  const current = await commands.currentNotice().catch(() => null);
  await controller.showCurrent(current);
})();

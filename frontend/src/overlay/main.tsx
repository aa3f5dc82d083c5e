import { render } from "preact";
import "./overlay.css";
import { applyTheme, commands, listenTo, showStoredTheme, syncLanguageFrom, isThemeChoice } from "../lib/runtime";
import { OverlayController } from "./controller";
import { Overlay } from "./Overlay";

showStoredTheme();

const controller: OverlayController = new OverlayController(async () => {
  // One read of the settings for the language, the theme and the position.
  const answer = await commands.getAppSettings();
  await syncLanguageFrom(answer);
  if (answer.status !== "ok") return;
  controller.setPosition(answer.data.overlay_position);
  const theme = answer.data.theme;
  applyTheme(isThemeChoice(theme) ? theme : "light");
});

void listenTo("show-overlay", (state) => void controller.show(String(state)));
void listenTo("hide-overlay", () => controller.hide());
void listenTo("overlay-mode", (mode) => controller.mode(mode));
void listenTo("mic-level", (levels) => controller.level(levels));
void listenTo("mic-dead", (dead) => controller.dead(dead));

const cancel = () => {
  commands.cancelOperation().catch(() => {});
};

render(<Overlay controller={controller} onCancel={cancel} />, document.getElementById("root")!);

import { render } from "preact";
import "../styles/main.css";
import "./main.css";
import { osKind, showStoredTheme, syncThemeFromSettings, watchSystemTheme } from "../lib/runtime";
import { Root } from "./Root";
import { listenForShowUpdate } from "./dialogs/updater";
import { modelStore } from "./stores/model";
import { installWindowErrorReporting } from "./window-errors";

document.documentElement.dataset.platform = osKind();
showStoredTheme();
void syncThemeFromSettings();
watchSystemTheme();
installWindowErrorReporting();
void modelStore.getState().initialize();
void listenForShowUpdate().catch((e) => console.error("Failed to listen for the update request:", e));

render(<Root />, document.getElementById("root")!);

import { render } from "preact";
import "../styles/main.css";
import { applyTheme, osKind, storedTheme, syncThemeFromSettings, watchSystemTheme } from "../lib/runtime";

document.documentElement.dataset.platform = osKind();
applyTheme(storedTheme());
void syncThemeFromSettings();
watchSystemTheme();

// The main window's frame and pages mount here.
render(<div class="app" />, document.getElementById("root")!);

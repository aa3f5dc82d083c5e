// The setter calls a dragged volume slider sends to the core: 100 steps at
// 60 Hz across the slider of the real settings page on parlavo-page-host.
// Each call rewrites the settings record on the core's main thread.
//   PARLAVO_PAGE_HOST=build/bin/parlavo-page-host PARLAVO_FRONTEND_DIR=frontend \
//   PARLAVO_BRIDGE_SCRIPT=framework/testbridge/js/bridge-ws.js node bench/frontend/volume_drag.mjs
import { openPage, startBrowser, startHost } from "../../tests/pages/harness.mjs";

const STEPS = 100;
const FRAME_MS = 1000 / 60;

const host = await startHost();
const browser = await startBrowser();
try {
  const opened = await openPage(browser, host, "main");
  const { page } = opened;
  const invoke = (cmd, args) => page.evaluate(([c, a]) => window.__PARLAVO_IPC__.invoke(c, a), [cmd, args]);
  await invoke("finish_onboarding", {});
  await invoke("change_audio_feedback_setting", { enabled: true });
  await invoke("change_audio_feedback_volume_setting", { volume: 0 });
  await page.reload();
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("tab", { name: "Output" }).click();
  const box = await page.getByRole("slider", { name: "Volume" }).boundingBox();
  const from = (await host.state()).calls.length;
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 1, y);
  await page.mouse.down();
  const start = performance.now();
  for (let step = 1; step <= STEPS; step++) {
    await page.mouse.move(box.x + 1 + ((box.width - 2) * step) / STEPS, y);
    const wait = start + step * FRAME_MS - performance.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
  }
  await page.mouse.up();
  const ms = performance.now() - start;
  for (const end = Date.now() + 10_000; Date.now() < end;) {
    if ((await invoke("get_app_settings", {})).audio_feedback_volume === 1) break;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const calls = (await host.state()).calls.slice(from).filter((c) => c.cmd === "change_audio_feedback_volume_setting");
  console.log(JSON.stringify({ steps: STEPS, drag_ms: Math.round(ms), setter_calls: calls.length, final: calls.at(-1)?.args.volume }));
  await opened.context.close();
} finally {
  await browser.close();
  await host.stop();
}

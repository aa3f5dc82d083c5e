// Shared by the page tests: one page host (the application core behind the
// loopback test bridge) and one headless Chromium per test file, pages
// opened as a given window at that window's size, and a watch on every page
// that fails the test on a policy violation or an unexpected console error.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { createInterface } from "node:readline";

// Handed in by the ctest entry (tests/pages/run.sh).
export const env = {
  host: process.env.PARLAVO_PAGE_HOST,
  frontend: process.env.PARLAVO_FRONTEND_DIR,
  dist: process.env.PARLAVO_FRONTEND_DIST,
  bridgeScript: process.env.PARLAVO_BRIDGE_SCRIPT,
  artifacts: process.env.PARLAVO_PAGE_ARTIFACTS,
  fakeService: process.env.PARLAVO_FAKE_SERVICE,
};

const require = createRequire(path.join(env.frontend, "package.json"));
const { chromium } = require("playwright-core");

export const WINDOWS = {
  main: { page: "/", width: 1100, height: 720 },
  recording_overlay: { page: "/src/overlay/index.html", width: 344, height: 52 },
  notice_overlay: { page: "/src/notice/index.html", width: 364, height: 174 },
};

// Starts parlavo-page-host (with `args` and `extraEnv`, if given) and waits
// for the line with its address (--fake-service: `service` is the fake
// service's address).
export async function startHost({ args = [], extraEnv = {} } = {}) {
  const child = spawn(env.host, args, {
    env: { ...process.env, ...extraEnv, PARLAVO_TEST_BRIDGE: "1" },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const lines = createInterface({ input: child.stdout });
  const first = await new Promise((resolve, reject) => {
    lines.once("line", resolve);
    child.once("exit", (code) => reject(new Error(`the page host ended with ${code} before it was ready`)));
  });
  const { url, token, data_dir: dataDir, service, os } = JSON.parse(first);
  // Later lines: what the host reports on its own (the addresses it opens).
  const reported = [];
  const waiting = new Set();
  lines.on("line", (line) => {
    // A program the host restarted into may print plain lines.
    let parsed;
    try {
      parsed = JSON.parse(line);
    } catch {
      parsed = { text: line };
    }
    reported.push(parsed);
    for (const check of waiting) check();
  });
  const control = async (method, name, body) => {
    const answer = await fetch(`${url}__bridge/${name}?token=${token}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`bridge ${name}: ${answer.status} ${await answer.text()}`);
    return answer.json();
  };
  return {
    url,
    token,
    dataDir,
    // The system facts the desktop host would give the pages.
    os,
    pid: child.pid,
    // Waits for the next reported line matching `match`, from `since` on.
    nextReport(match, since = 0) {
      return new Promise((resolve) => {
        const check = () => {
          const found = reported.slice(since).find(match);
          if (found) {
            waiting.delete(check);
            resolve(found);
          }
        };
        waiting.add(check);
        check();
      });
    },
    reportCount: () => reported.length,
    // Writes one line to the host's standard input.
    send: (line) => child.stdin.write(JSON.stringify(line) + "\n"),
    service,
    state: () => control("GET", "state"),
    // Sends an event from the core, to every window or to `target` alone.
    emit: (name, payload, target) => control("POST", "emit", { name, payload, target }),
    // Waits until a page call matching `match` ({label, cmd, args}) has
    // reached the core, and returns it; the journal is the core's own record.
    async waitForCall(match, what = "a page call", timeoutMs = 10000) {
      const end = Date.now() + timeoutMs;
      for (;;) {
        const found = (await control("GET", "state")).calls.filter(match);
        if (found.length) return found[found.length - 1];
        if (Date.now() > end) throw new Error(`no ${what} reached the core`);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    },
    // Waits until window `label`'s page subscribes to each of `events`,
    // this page load's subscriptions only when `since` (a call count) is given.
    async waitForListen(label, events, since = 0, timeoutMs = 10000) {
      const wanted = Array.isArray(events) ? events : [events];
      const end = Date.now() + timeoutMs;
      for (;;) {
        const calls = (await control("GET", "state")).calls.slice(since);
        const heard = new Set(
          calls.filter((c) => c.label === label && c.cmd === "plugin:event|listen").map((c) => c.args.event),
        );
        if (wanted.every((e) => heard.has(e))) return;
        if (Date.now() > end) throw new Error(`${label} did not subscribe to ${wanted.filter((e) => !heard.has(e))}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    },
    pid: child.pid,
    // Resolves when the process has ended (on its own, or after stop).
    ended: new Promise((resolve) => child.once("exit", resolve)),
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end();
      await ended;
    },
  };
}

// The fake of the maker's service on a loopback port, ended with its stdin.
export async function startService(dataDir) {
  const child = spawn(path.join(path.dirname(env.host), "fake-service"), ["--port", "0", "--data", dataDir], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`the fake service ended with ${code}`)));
  });
  const { base } = JSON.parse(first);
  const control = async (method, name, body) => {
    const answer = await fetch(`${base}/_fake-service/${name}`, { method, body: body && JSON.stringify(body) });
    if (!answer.ok) throw new Error(`fake service ${name}: ${answer.status}`);
    return answer.json();
  };
  return {
    base,
    control,
    async stop() {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end();
      await ended;
    },
  };
}

export async function startBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// Opens `label`'s start page (or `pagePath`) in a fresh context at the
// window's size. `problems` gathers policy violations and console errors;
// a test that expects some takes them out with `expectProblem`.
export async function openPage(browser, host, label, options = {}) {
  const win = WINDOWS[label];
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: win.width, height: win.height },
    colorScheme: options.colorScheme ?? "light",
    // The host's zone, when the test set one for it.
    ...(options.timezoneId ? { timezoneId: options.timezoneId } : {}),
  });
  const wsUrl = host.url.replace(/^http:/, "ws:") + "__bridge/ws";
  const bridge = {
    label: options.playAs ?? label,
    token: host.token,
    wsUrl,
    os: host.os ?? { platform: "linux", kind: "linux" },
    replyDelayMs: options.replyDelayMs ?? 0,
  };
  await context.addInitScript(`window.__PARLAVO_BRIDGE__ = ${JSON.stringify(bridge)};`);
  await context.addInitScript(readFileSync(env.bridgeScript, "utf8"));
  await context.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`securitypolicyviolation ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  if (options.beforeLoad) await options.beforeLoad(context);
  const page = await context.newPage();
  const problems = [];
  const warnings = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(message.text());
    if (message.type() === "warning") warnings.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(`pageerror ${error.message}`));
  // Calls the core records from here on come from this page.
  const since = (await host.state()).calls.length;
  const response = await page.goto(host.url + (options.pagePath ?? win.page).replace(/^\//, ""));
  return {
    page,
    context,
    response,
    since,
    problems,
    warnings,
    // Removes the logged lines the test forced; each must have been logged.
    expectProblem(pattern) {
      const index = problems.findIndex((line) => pattern.test(line));
      if (index < 0) throw new Error(`expected a console error matching ${pattern}; got ${JSON.stringify(problems)}`);
      problems.splice(index, 1);
    },
    // Fails when anything else was logged as an error.
    async close() {
      await context.close();
      if (problems.length) throw new Error(`unexpected console errors: ${JSON.stringify(problems)}`);
    },
  };
}

export function screenshotPath(test, label) {
  mkdirSync(env.artifacts, { recursive: true });
  return path.join(env.artifacts, `${test}-${label}.png`);
}

// Polls `check` every 20 ms until it holds; fails naming `what` after `timeoutMs`.
export async function waitUntil(check, what, timeoutMs = 10_000) {
  for (const end = Date.now() + timeoutMs; !(await check()); await new Promise((resolve) => setTimeout(resolve, 20))) {
    if (Date.now() > end) throw new Error(`no ${what}`);
  }
}

// A command of the core called from `page`, its answer returned.
export const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__PARLAVO_IPC__.invoke(c, a), [cmd, args]);

// Pages `appPage` opened and not closed yet: a test file closes them after
// a failed test, so the next test can open its own.
export const openPages = new Set();

// The main window's page with the first run done, after `setup` (calls into
// the core before the reload), on the settings category `category` when
// given, with the page's clock under the test's control when `clock` is
// set. Console errors matching `allowed` fail nothing.
export async function appPage(browser, host, { category, clock = false, setup, allowed = /$^/ } = {}) {
  await waitUntil(async () => !(await host.state()).pages.includes("main"), "the previous main page's end");
  const opened = await openPage(browser, host, "main", { beforeLoad: clock ? (context) => context.clock.install() : undefined });
  openPages.add(opened);
  const { page } = opened;
  await invoke(page, "finish_onboarding");
  await setup?.(page);
  await page.reload();
  if (category) {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    await page.getByRole("tab", { name: category, exact: true }).click();
  }
  opened.close = async () => {
    openPages.delete(opened);
    await opened.context.close();
    const unexpected = opened.problems.filter((line) => !allowed.test(line));
    if (unexpected.length) throw new Error(`unexpected console errors: ${JSON.stringify(unexpected)}`);
  };
  return opened;
}

// The pages as the bridge serves them from the embedded table: policies,
// nonces and script hashes, and each window's page loading clean in Chromium.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import http from "node:http";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { env, openPage, screenshotPath, startBrowser, startHost, WINDOWS } from "./harness.mjs";

let host;
let browser;
before(async () => {
  host = await startHost();
  browser = await startBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

const get = (p) => fetch(host.url + p.replace(/^\//, ""));
const directive = (policy, name) =>
  policy
    .split(";")
    .map((d) => d.trim().split(/\s+/))
    .find((d) => d[0] === name)
    ?.slice(1) ?? [];

test("each window's page loads from the bridge with no console error and no policy violation", async () => {
  for (const label of Object.keys(WINDOWS)) {
    const opened = await openPage(browser, host, label);
    assert.equal(opened.response.status(), 200);
    // Drawn, and every call the page made while starting answered, so that
    // what it logs about an answer is in before the page closes.
    await opened.page.waitForFunction(
      () =>
        document.getElementById("root")?.childElementCount > 0 &&
        window.__PARLAVO_BRIDGE_CALLS__ > 0 &&
        window.__PARLAVO_BRIDGE_REPLIES__ === window.__PARLAVO_BRIDGE_CALLS__,
      undefined,
      { timeout: 10000 },
    );
    await opened.page.screenshot({ path: screenshotPath("served", label) });
    await opened.close();
  }
});

test("the policy's script hashes are those of the built scripts", async () => {
  const assets = path.join(env.dist, "assets");
  const built = readdirSync(assets)
    .filter((name) => name.endsWith(".js"))
    .map((name) => `'sha256-${createHash("sha256").update(readFileSync(path.join(assets, name))).digest("base64")}'`)
    .sort();
  assert.ok(built.length > 0);
  for (const page of Object.values(WINDOWS)) {
    const policy = (await get(page.page)).headers.get("content-security-policy");
    const hashes = directive(policy, "script-src").filter((s) => s.startsWith("'sha256-")).sort();
    assert.deepEqual(hashes, built, page.page);
  }
});

test("overlay and notice pages carry a fresh decimal nonce, the one written into their style", async () => {
  for (const label of ["recording_overlay", "notice_overlay"]) {
    const seen = new Set();
    for (let i = 0; i < 2; ++i) {
      const answer = await get(WINDOWS[label].page);
      const body = await answer.text();
      const nonces = directive(answer.headers.get("content-security-policy"), "style-src")
        .filter((s) => s.startsWith("'nonce-"))
        .map((s) => s.slice(7, -1));
      assert.equal(nonces.length, 1, label);
      assert.match(nonces[0], /^\d+$/);
      assert.ok(body.includes(`<style nonce="${nonces[0]}">`), `${label}: the body holds the header's nonce`);
      assert.ok(!body.includes("__PARLAVO_"), `${label}: no placeholder left`);
      seen.add(nonces[0]);
    }
    assert.equal(seen.size, 2, `${label}: a new nonce each time`);
  }
});

test("the policy keeps the configured directives and reaches only the service and the bridge", async () => {
  const policy = (await get("/")).headers.get("content-security-policy");
  assert.deepEqual(directive(policy, "default-src"), ["'self'"]);
  const connect = directive(policy, "connect-src");
  const port = new URL(host.url).port;
  for (const origin of connect) {
    assert.ok(
      ["'self'", "https://service.parlavo.app", "ipc:", "http://ipc.localhost", `ws://127.0.0.1:${port}`, `http://127.0.0.1:${port}`].includes(origin),
      `unexpected connect-src origin ${origin}`,
    );
  }
});

test("scripts and styles come without a policy; an unknown path serves the main page", async () => {
  const main = await (await get("/")).text();
  for (const asset of main.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)) {
    const answer = await get(asset[1]);
    assert.equal(answer.status, 200, asset[1]);
    assert.equal(answer.headers.get("content-security-policy"), null, asset[1]);
  }
  const unknown = await get("/settings/no-such-page");
  assert.equal(unknown.status, 200);
  assert.equal(await unknown.text(), main);
});

// The status of a WebSocket upgrade request to the bridge.
function upgradeStatus(query, origin) {
  return new Promise((resolve, reject) => {
    const request = http.request(`${host.url}__bridge/ws?${query}`, {
      headers: {
        Connection: "Upgrade",
        Upgrade: "websocket",
        "Sec-WebSocket-Version": "13",
        "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
        ...(origin ? { Origin: origin } : {}),
      },
    });
    request.on("upgrade", (answer, socket) => {
      socket.destroy();
      resolve(answer.statusCode);
    });
    request.on("response", (answer) => {
      answer.resume();
      resolve(answer.statusCode);
    });
    request.on("error", reject);
    request.end();
  });
}

test("the bridge's endpoints need the token, and its socket the page's origin and a label", async () => {
  const origin = host.url.replace(/\/$/, "");
  const token = `token=${host.token}`;
  const rows = [
    [`${token}&label=main`, origin, 101],
    [`token=${host.token.slice(0, -1)}${host.token.endsWith("0") ? "1" : "0"}&label=main`, origin, 403],
    ["label=main", origin, 403],
    [`${token}&label=main`, "http://127.0.0.1:1", 403],
    [`${token}&label=main`, null, 403],
    [token, origin, 403],
  ];
  for (const [query, from, status] of rows) assert.equal(await upgradeStatus(query, from), status, `${query} from ${from}`);
  assert.equal((await get(`/__bridge/state?token=${host.token}x`)).status, 403);
  assert.equal((await get("/__bridge/state")).status, 403);
});

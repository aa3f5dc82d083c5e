// The page tests' harness for a benchmark run from the repository: the page
// host named on the command line (argv[2]), this tree's front end and
// bridge, artifacts under build/artifacts/bench.
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
process.env.PARLAVO_PAGE_HOST = path.resolve(process.argv[2] ?? "build/bin/parlavo-page-host");
process.env.PARLAVO_FRONTEND_DIR = path.join(root, "frontend");
process.env.PARLAVO_BRIDGE_SCRIPT = path.join(root, "framework/testbridge/js/bridge-ws.js");
process.env.PARLAVO_PAGE_ARTIFACTS ??= path.join(root, "build/artifacts/bench");

export const { openPage, startBrowser, startHost } = await import("../../tests/pages/harness.mjs");

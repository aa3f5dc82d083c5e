// Writes the software notices that ship beside the executable: the C++
// libraries the program links (from the Debian packages of the build's
// package lists, test and benchmark libraries left out), the fetched
// ONNX Runtime, and the npm packages bundled into the front end.
//   node tools/notices/generate-notices.mjs ROOT OUTPUT
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";

const [root, output] = process.argv.slice(2);
if (!root || !output) {
  console.error("usage: generate-notices.mjs ROOT OUTPUT");
  process.exit(2);
}

// Only for building and testing, never part of the program.
const NOT_SHIPPED = new Set(["libbenchmark-dev", "libgmock-dev", "libgtest-dev"]);

function packageLists() {
  const folder = path.join(root, "scripts/packages");
  const names = readdirSync(folder).filter((f) => f.endsWith(".txt")).flatMap((f) =>
    readFileSync(path.join(folder, f), "utf8").replace(/#.*$/gm, "").split(/\s+/).filter(Boolean));
  return [...new Set(names)].filter((n) => n.endsWith("-dev") && !NOT_SHIPPED.has(n)).sort();
}

const dpkg = (pkg, field) => {
  try {
    return execFileSync("dpkg-query", ["-W", `-f=\${${field}}`, pkg], { encoding: "utf8" }).trim();
  } catch {
    return "";
  }
};

// The upstream name, copyright holders and licence names of a Debian
// machine-readable copyright file (its first Files stanza and header).
function debianCopyright(pkg) {
  const file = `/usr/share/doc/${pkg}/copyright`;
  if (!existsSync(file)) return null;
  const text = readFileSync(file, "utf8");
  const stanzas = text.split(/\n\s*\n/);
  const field = (stanza, name) => {
    const match = new RegExp(`^${name}:[ \\t]*(.*(?:\\n[ \\t]+.*)*)`, "mi").exec(stanza);
    return match ? match[1].split("\n").map((l) => l.trim()).filter((l) => l && l !== ".") : [];
  };
  const upstream = field(stanzas[0], "Upstream-Name")[0];
  const main = stanzas.find((s) => /^Files:\s*\*\s*$/m.test(s)) ?? stanzas[1] ?? "";
  const holders = field(main, "Copyright");
  // The first line of a License field names the licence; the rest is its text.
  const licences = [...new Set(stanzas.map((s) => field(s, "License")[0]).filter((l) => l && /^[\w.+-]+( (or|and) [\w.+-]+)*$/.test(l)))];
  return { upstream, holders: holders.slice(0, 6), more: holders.length > 6, licences };
}

function cppSection() {
  const lines = ["## C++ libraries", ""];
  for (const pkg of packageLists()) {
    const version = dpkg(pkg, "Version");
    if (!version) continue;
    const info = debianCopyright(pkg);
    const source = dpkg(pkg, "source:Package") || pkg;
    const homepage = dpkg(pkg, "Homepage");
    lines.push(`### ${info?.upstream ?? source}`, "");
    lines.push(`Debian package ${pkg} ${version}${homepage ? `, ${homepage}` : ""}.`, "");
    if (info?.licences.length) lines.push(`Licences: ${info.licences.join(", ")}.`, "");
    if (info?.holders.length) lines.push(...info.holders.map((h) => `- Copyright ${h.replace(/^©\s*/, "")}`), ...(info.more ? ["- and others"] : []), "");
    lines.push(`The full notice ships with the package as /usr/share/doc/${pkg}/copyright.`, "");
  }
  return lines;
}

// The MIT License's terms, for a package whose licence file is not fetched.
const MIT_BODY = `Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.`;

function onnxSection() {
  const base = path.join(root, ".cache/deps/onnxruntime");
  const licence = ["LICENSE", "LICENSE.txt"].map((f) => path.join(base, f)).find(existsSync);
  return ["## ONNX Runtime", "", "ONNX Runtime by Microsoft Corporation, under the MIT License.", "",
    "```text", licence ? readFileSync(licence, "utf8").trim() : `Copyright (c) Microsoft Corporation\n\n${MIT_BODY}`, "```", ""];
}

function npmSection() {
  const frontend = path.join(root, "frontend");
  const manifest = JSON.parse(readFileSync(path.join(frontend, "package.json"), "utf8"));
  const lines = ["## Front-end packages", ""];
  for (const name of Object.keys(manifest.dependencies ?? {}).sort()) {
    const folder = path.join(frontend, "node_modules", name);
    const meta = JSON.parse(readFileSync(path.join(folder, "package.json"), "utf8"));
    const licenceFile = readdirSync(folder).find((f) => /^(licen[cs]e|copying)/i.test(f));
    lines.push(`### ${name} ${meta.version}`, "", `Licence: ${meta.license ?? "see below"}.`, "");
    if (licenceFile) lines.push("```text", readFileSync(path.join(folder, licenceFile), "utf8").trim(), "```", "");
  }
  return lines;
}

const text = [
  "# Third-party notices",
  "",
  "Parlavo is built from the following software. Each part keeps its own licence.",
  "",
  ...cppSection(),
  ...onnxSection(),
  ...npmSection(),
].join("\n");
writeFileSync(output, `${text}\n`);

#!/usr/bin/env node
// Checks the text catalogues against each other and against the key list
// (tools/text-keys.txt): the same keys in every language, no key outside the
// list, the same placeholders per key, complete plural pairs, and only
// non-empty one-line texts. Prints the figures, the keys of the list still
// without a text (with --missing, each of them) and every problem; exits 1
// when there is a problem.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

const args = process.argv.slice(2);
const listMissing = args.includes("--missing");
const root = args.find((a) => !a.startsWith("--")) ?? join(import.meta.dirname, "..", "locales");
const keyListFile = join(import.meta.dirname, "text-keys.txt");

export function readKeyList(text) {
  return text.split("\n").map((l) => l.trim()).filter((l) => l && !l.startsWith("#"));
}

export function flatten(tree, prefix = "", out = new Map(), problems = []) {
  for (const [name, value] of Object.entries(tree)) {
    const key = prefix + name;
    if (value !== null && typeof value === "object" && !Array.isArray(value)) flatten(value, key + ".", out, problems);
    else if (typeof value === "string") out.set(key, value);
    else problems.push(`${key}: not a text`);
  }
  return out;
}

const placeholders = (text) => [...new Set([...text.matchAll(/\{\{\s*([^}\s]+)\s*\}\}/g)].map((m) => m[1]))].sort();

export function check(catalogues, keyList = null) {
  const problems = [];
  const flat = {};
  for (const [code, tree] of Object.entries(catalogues)) {
    const own = [];
    flat[code] = flatten(tree, "", new Map(), own);
    problems.push(...own.map((p) => `${code}: ${p}`));
  }
  const codes = Object.keys(flat);
  const all = new Set(codes.flatMap((c) => [...flat[c].keys()]));
  for (const key of [...all].sort()) {
    const present = codes.filter((c) => flat[c].has(key));
    if (present.length !== codes.length) {
      problems.push(`${key}: only in ${present.join(", ")}`);
      continue;
    }
    const sets = codes.map((c) => placeholders(flat[c].get(key)).join(","));
    if (new Set(sets).size > 1) problems.push(`${key}: placeholders differ (${codes.map((c, i) => `${c}: {${sets[i]}}`).join(", ")})`);
    for (const c of codes) {
      const text = flat[c].get(key);
      if (text.trim() === "") problems.push(`${key}: empty in ${c}`);
      if (/[\r\n]/.test(text)) problems.push(`${key}: line break in ${c}`);
    }
    const plural = key.match(/^(.*)_(one|other)$/);
    if (plural) {
      const partner = `${plural[1]}_${plural[2] === "one" ? "other" : "one"}`;
      if (!all.has(partner)) problems.push(`${key}: plural form without ${partner}`);
    }
  }
  const listed = keyList ? new Set(keyList) : null;
  if (listed) for (const key of [...all].sort()) if (!listed.has(key)) problems.push(`${key}: not in the key list`);
  const first = flat[codes[0]] ?? new Map();
  return {
    languages: codes,
    keys: Object.fromEntries(codes.map((c) => [c, flat[c].size])),
    withPlaceholders: [...first.values()].filter((t) => placeholders(t).length > 0).length,
    pluralPairs: [...first.keys()].filter((k) => k.endsWith("_one") && first.has(k.replace(/_one$/, "_other"))).length,
    listed: listed ? listed.size : null,
    missing: listed ? [...listed].filter((k) => !all.has(k)) : [],
    problems,
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const catalogues = {};
  for (const code of readdirSync(root).sort()) {
    catalogues[code] = JSON.parse(readFileSync(join(root, code, "translation.json"), "utf8"));
  }
  const report = check(catalogues, readKeyList(readFileSync(keyListFile, "utf8")));
  console.log(`key list: ${report.listed} keys`);
  for (const code of report.languages) console.log(`${code}: ${report.keys[code]} keys`);
  console.log(`keys of the list without a text yet: ${report.missing.length}`);
  if (listMissing) for (const key of report.missing) console.log(`missing: ${key}`);
  console.log(`keys with placeholders: ${report.withPlaceholders}`);
  console.log(`plural pairs: ${report.pluralPairs}`);
  for (const problem of report.problems) console.log(`problem: ${problem}`);
  console.log(`problems: ${report.problems.length}`);
  process.exit(report.problems.length === 0 ? 0 : 1);
}

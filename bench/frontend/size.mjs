#!/usr/bin/env node
// Size of the embedded front end: every built file raw and with Brotli at
// its best quality, as the program embeds them. Usage: size.mjs DIST
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join, relative } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const dist = process.argv[2];
if (!dist) {
  console.error("usage: size.mjs DIST");
  process.exit(2);
}
const files = (dir) => readdirSync(dir).flatMap((name) => {
  const path = join(dir, name);
  return statSync(path).isDirectory() ? files(path) : [path];
});

const rows = files(dist).sort().map((path) => {
  const raw = readFileSync(path);
  const brotli = brotliCompressSync(raw, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
  return { file: relative(dist, path), raw: raw.length, brotli };
});
const sum = (key, pick = () => true) => rows.filter(pick).reduce((total, row) => total + row[key], 0);
const script = (row) => row.file.endsWith(".js");
for (const row of rows) console.log(`${row.file}\t${row.raw}\t${row.brotli}`);
console.log(`files=${rows.length} raw=${sum("raw")} brotli=${sum("brotli")} script_raw=${sum("raw", script)} script_brotli=${sum("brotli", script)}`);

// Joins the web interface's page: the shell (pages/shell.html) with each
// page's partial in place of its line "<!-- page: <name>.html -->", then
// each shared piece of pages/parts/ in place of every line
// "<!-- part: <name>.html -->", each indented as the line it replaces.
// Every page is placed exactly once and every part at least once.
//   node join.mjs <pages folder> <output file>
import { readFileSync, readdirSync, writeFileSync, mkdirSync, renameSync } from "node:fs";
import { dirname, join } from "node:path";

const [pagesDir, out] = process.argv.slice(2);
if (!pagesDir || !out) {
  console.error("usage: node join.mjs <pages folder> <output file>");
  process.exit(2);
}
const SHELL = "shell.html";
const PARTS = "parts";

// The .html files of a folder.
const htmlIn = (dir) => new Set(readdirSync(dir).filter((f) => f.endsWith(".html") && f !== SHELL));

// `text` with every line "<!-- <kind>: <name> -->" replaced by the file
// `name` of `dir`, indented as the line; `placed` counts the places.
function place(text, kind, dir, names, placed) {
  const marker = new RegExp(`^([ \\t]*)<!-- ${kind}: ([\\w-]+\\.html) -->$`, "gm");
  return text.replace(marker, (_, indent, name) => {
    if (!names.has(name)) throw new Error(`no ${kind} ${name} in ${dir}`);
    placed.set(name, (placed.get(name) ?? 0) + 1);
    const body = readFileSync(join(dir, name), "utf8").replace(/\n$/, "");
    return body
      .split("\n")
      .map((line) => (line ? indent + line : line))
      .join("\n");
  });
}

const pages = htmlIn(pagesDir);
const parts = htmlIn(join(pagesDir, PARTS));
const pagesPlaced = new Map();
const partsPlaced = new Map();
let joined = place(readFileSync(join(pagesDir, SHELL), "utf8"), "page", pagesDir, pages, pagesPlaced);
joined = place(joined, "part", join(pagesDir, PARTS), parts, partsPlaced);
for (const name of pages) {
  const n = pagesPlaced.get(name) ?? 0;
  if (n !== 1) throw new Error(`page ${name} placed ${n} times in ${SHELL}, want once`);
}
for (const name of parts) {
  if (!partsPlaced.has(name)) throw new Error(`part ${name} is placed nowhere`);
}
mkdirSync(dirname(out), { recursive: true });
// Written whole or not at all: a failed build leaves no half page behind.
writeFileSync(out + ".tmp", joined);
renameSync(out + ".tmp", out);

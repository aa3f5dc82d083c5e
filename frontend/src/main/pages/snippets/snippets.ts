// The snippets page's rules: the normalised phrase every comparison uses,
// the two warnings, and the texts made ready for the core's snippet rules.
import type { SpokenReplacement, TextSnippet } from "../../../bindings";
import { fieldProblem } from "../dictionary/entries";

export const PHRASE_MAX_CHARS = 80;
export const TEXT_MAX_CHARS = 4000;
export const COLLAPSED_LINES = 5;

// Words split at white space, stripped of what is neither letter nor digit
// at either end, joined by one blank, lower-cased.
export function normalisedPhrase(phrase: string): string {
  return phrase
    .split(/\s+/)
    .map((word) => word.replace(/^[^\p{L}\p{N}]+|[^\p{L}\p{N}]+$/gu, ""))
    .filter(Boolean)
    .join(" ")
    .toLowerCase();
}

export function isDuplicatePhrase(snippets: TextSnippet[], phrase: string, except?: string): boolean {
  const key = normalisedPhrase(phrase);
  return key !== "" && snippets.some((s) => s.spoken !== except && normalisedPhrase(s.spoken) === key);
}

export function isAlsoReplacement(replacements: SpokenReplacement[], phrase: string): boolean {
  const key = normalisedPhrase(phrase);
  return key !== "" && replacements.some((r) => normalisedPhrase(r.spoken) === key);
}

// The text as stored: pasted tabs and carriage returns become blanks (the
// core refuses control characters other than the line feed), and the outer
// blank lines go; inner ones stay.
export function storedText(text: string): string {
  return text.replace(/\r\n/g, "\n").replace(/[\t\r]/g, " ").trim();
}

export const storedPhrase = (phrase: string) => phrase.replace(/\t/g, " ").trim();

// Whether the core would take the snippet as it will be stored.
export function snippetAcceptable(phrase: string, text: string): boolean {
  // eslint-disable-next-line no-control-regex
  return fieldProblem(phrase) === null && [...text].length <= TEXT_MAX_CHARS && !/[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/.test(text);
}

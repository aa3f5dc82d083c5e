// The texts of a card in the current language.
import type { Notice } from "../bindings";

type Translate = (key: string, values?: Record<string, unknown>) => string;

export type CardTexts = { title: string; body: string | null; button: string | null };

export function cardTexts(card: Notice, t: Translate, paste: string): CardTexts {
  const values = card.values ?? {};
  const title = t(card.title_key, values);
  // The card's own `paste` value wins over the page's.
  const body = card.body_key ? t(card.body_key, { paste, ...values }) : null;
  let button: string | null = null;
  if (card.undo) button = t(card.undo.kind === "word" ? "notice.undoWord" : "notice.undo");
  else if (card.action) button = t(card.action.label_key);
  return { title, body, button };
}

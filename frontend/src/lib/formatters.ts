// Date and number formatters, made once per language and set of options and
// kept. Each Intl formatter holds tens of KiB of the engine's native memory
// that its garbage collector does not see, so one made per value and render
// (the Home page's bars and rows on every dictation) piles up in the web
// process until a full collection happens to run. The options in use are a
// few literals, so the kept set stays small.
type Options = Intl.DateTimeFormatOptions | Intl.NumberFormatOptions;

const dates = new Map<string, Intl.DateTimeFormat>();
const numbers = new Map<string, Intl.NumberFormat>();

const keyOf = (lang: string, options: Options | undefined) => `${lang}\u0000${options ? JSON.stringify(options) : ""}`;

function kept<F>(cache: Map<string, F>, lang: string, options: Options | undefined, make: () => F): F {
  const key = keyOf(lang, options);
  let found = cache.get(key);
  if (!found) {
    found = make();
    cache.set(key, found);
  }
  return found;
}

export function dateFormat(lang: string, options?: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  return kept(dates, lang, options, () => new Intl.DateTimeFormat(lang, options));
}

export function numberFormat(lang: string, options?: Intl.NumberFormatOptions): Intl.NumberFormat {
  return kept(numbers, lang, options, () => new Intl.NumberFormat(lang, options));
}

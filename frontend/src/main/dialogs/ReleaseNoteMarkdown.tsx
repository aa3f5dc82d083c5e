// Release notes and licence texts from Markdown: raw HTML dropped, a small
// set of elements kept, links opened in the system browser only for web
// and mail addresses, images only from the release notes' own folder.
import DOMPurify from "dompurify";
import { Marked } from "marked";
import { useMemo } from "preact/hooks";
import { invoke } from "../../lib/runtime";

const ALLOWED_TAGS = ["a", "blockquote", "br", "code", "del", "em", "h1", "h2", "h3", "hr", "img", "input", "li", "ol", "p", "pre", "strong",
  "table", "tbody", "td", "th", "thead", "tr", "ul"];

export function linkAllowed(href: string | null): boolean {
  if (!href) return false;
  try {
    return ["http:", "https:", "mailto:"].includes(new URL(href).protocol);
  } catch {
    return false;
  }
}

export const imageAllowed = (src: string | null) => !!src && src.startsWith("/release-notes/") && !src.includes("\\") && !src.includes("..");

const marked = new Marked({ gfm: true, breaks: false });
// Raw HTML in the text is dropped, not escaped into view.
marked.use({ renderer: { html: () => "" } });

// The Markdown as safe markup: links and images checked, headings at
// level three, task boxes read-only.
export function renderReleaseMarkdown(markdown: string): string {
  const html = marked.parse(markdown, { async: false }) as string;
  const fragment: DocumentFragment = DOMPurify.sanitize(html, { ALLOWED_TAGS, ALLOWED_ATTR: ["href", "src", "alt", "title", "type", "checked", "disabled", "class"], RETURN_DOM_FRAGMENT: true }) ?? document.createDocumentFragment();
  for (const a of [...fragment.querySelectorAll("a")]) {
    if (linkAllowed(a.getAttribute("href"))) continue;
    a.replaceWith(document.createTextNode(a.textContent ?? ""));
  }
  for (const img of [...fragment.querySelectorAll("img")]) {
    if (!imageAllowed(img.getAttribute("src"))) img.remove();
    else img.setAttribute("loading", "lazy");
  }
  for (const heading of [...fragment.querySelectorAll("h1, h2, h3")]) {
    const h3 = document.createElement("h3");
    h3.className = `notiz-${heading.tagName.toLowerCase()}`;
    h3.append(...heading.childNodes);
    heading.replaceWith(h3);
  }
  for (const box of [...fragment.querySelectorAll("input")]) {
    if (box.getAttribute("type") !== "checkbox") box.remove();
    else box.setAttribute("disabled", "");
  }
  for (const code of [...fragment.querySelectorAll("pre > code")]) {
    if (!/language-/.test(code.className)) code.parentElement!.replaceWith(Object.assign(document.createElement("code"), { textContent: code.textContent }));
  }
  const box = document.createElement("div");
  box.append(fragment);
  return box.innerHTML;
}

function openLink(e: MouseEvent) {
  const link = (e.target as Element | null)?.closest?.("a");
  if (!link) return;
  e.preventDefault();
  invoke("plugin:opener|open_url", { url: link.getAttribute("href") }).catch((err) => console.error("Failed to open release note link:", err));
}

export function ReleaseNoteMarkdown({ markdown }: { markdown: string }) {
  const html = useMemo(() => renderReleaseMarkdown(markdown), [markdown]);
  return <div class="notiz" onClick={openLink} dangerouslySetInnerHTML={{ __html: html }} />;
}

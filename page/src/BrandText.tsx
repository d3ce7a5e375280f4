import type { ComponentChild } from 'preact';

const brandWord = /quor/gi;

/** The text with the first letter of each "quor" (any case) marked as the brand letter. */
export function BrandText({ text }: { text: string }) {
  const parts: ComponentChild[] = [];
  let rest = 0;
  for (const match of text.matchAll(brandWord)) {
    const at = match.index;
    parts.push(text.slice(rest, at), <span class="brand-a">{text[at]}</span>, text.slice(at + 1, at + 4));
    rest = at + 4;
  }
  parts.push(text.slice(rest));
  return <>{parts}</>;
}

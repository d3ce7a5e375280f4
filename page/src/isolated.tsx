import type { ComponentChild, ComponentChildren } from 'preact';

// What can turn the words around a text: right-to-left letters and digits (the
// blocks whose characters default to those directions) and the direction
// controls (marks, embeddings, overrides, isolates).
const turnsText = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff\u200f\u202a-\u202e\u2066-\u2069\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;

function needsIsolating(text: string): boolean {
  return turnsText.test(text);
}

/**
 * A line of the page's own words with texts from outside (the catalogue, the
 * backend) in its gaps: `isolated\`Open ${name}\``. A text that could reorder
 * the line is shown in a `bdi`, which keeps its direction marks to itself; when
 * none could, the line stays one plain text, laid out exactly as it always was.
 */
export function isolated(words: TemplateStringsArray, ...texts: string[]): ComponentChild {
  if (!texts.some(needsIsolating)) return words.reduce((line, word, i) => line + texts[i - 1] + word);
  const parts: ComponentChild[] = [words[0]];
  texts.forEach((text, i) => parts.push(<bdi>{text}</bdi>, words[i + 1]));
  return parts.filter((part) => part !== '');
}

/** `children` shows `text` from outside; isolated as `isolated` does it. */
export function Isolate({ text, children }: { text: string; children?: ComponentChildren }) {
  const shown = children ?? text;
  return needsIsolating(text) ? <bdi>{shown}</bdi> : <>{shown}</>;
}

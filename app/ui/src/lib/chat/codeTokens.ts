// Highlighting that a model's code block cannot turn into a long freeze. Some grammars (JavaScript,
// TypeScript, SQL, Markdown) rematch their strings, comments and template strings from every
// quote: a block of a few kilobytes written to provoke it kept the page busy for seconds. Small
// blocks are highlighted whole; larger ones line by line, long lines and very large blocks plain.

import { Prism } from "prism-react-renderer";

type PrismLib = typeof Prism;
type TokenStream = ReturnType<PrismLib["tokenize"]>;

/** Up to this size a block is highlighted as one text (tokens may span lines). */
export const WHOLE_BLOCK_CHARS = 1000;
/** Larger blocks are highlighted per line, and a line longer than this is left plain. */
export const HIGHLIGHT_LINE_CHARS = 200;
/** A block larger than this, or of more lines, is shown plain. */
export const HIGHLIGHT_BLOCK_CHARS = 20_000;
export const HIGHLIGHT_BLOCK_LINES = 1000;

export function boundedTokenize(code: string, grammar: Parameters<PrismLib["tokenize"]>[1]): TokenStream {
  if (code.length <= WHOLE_BLOCK_CHARS) return Prism.tokenize(code, grammar);
  if (code.length > HIGHLIGHT_BLOCK_CHARS) return [code];
  const lines = code.split("\n");
  if (lines.length > HIGHLIGHT_BLOCK_LINES) return [code];
  const out: TokenStream = [];
  lines.forEach((line, i) => {
    if (i > 0) out.push("\n");
    if (line.length > HIGHLIGHT_LINE_CHARS) out.push(line);
    else out.push(...Prism.tokenize(line, grammar));
  });
  return out;
}

/** Prism with the bounded tokenizer; its grammars and hooks are Prism's own. */
export const boundedPrism: PrismLib = { ...Prism, tokenize: boundedTokenize };

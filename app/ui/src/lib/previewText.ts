/** How many characters of the last message the conversation list shows. */
export const LAST_MESSAGE_CHARS = 50;

/**
 * More than one line of any pane can show, for a stored text drawn on one line that ends in its own
 * ellipsis: a long reply or prompt is not laid out whole to show its first words.
 */
export const ONE_LINE_CHARS = 300;

/** The first `chars` characters of `text` (code points, so no emoji is cut in half), "..." when there is more. */
export function previewText(text: string, chars = LAST_MESSAGE_CHARS): string {
  // Only the head is walked: splitting a whole long reply into characters on every drawing of a
  // row made arrays of hundreds of thousands of entries.
  let end = 0;
  for (let n = 0; n < chars && end < text.length; n++) {
    end += (text.codePointAt(end) ?? 0) > 0xffff ? 2 : 1;
  }
  return end < text.length ? `${text.slice(0, end)}...` : text;
}

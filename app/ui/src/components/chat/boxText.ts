// Replacing the text of the focused box from code (the send's clear, a prompt history entry, a
// picked mention) while the document's selection sits in that text makes WebKit repaint the whole
// window in the next frame: about 15 ms of the page's thread with a conversation open, against 2 ms
// for the same change with the selection lifted first. So the text is written here with the
// selection lifted and the caret put back in the same task: the box keeps the focus throughout, so
// nothing changes for a screen reader or an input method, and React, finding the value already in
// place, does not write it again. An unfocused box is left to React (its write is cheap).
export function writeBoxText(box: HTMLTextAreaElement | null, text: string, caret: number = text.length): void {
  if (!box || box.value === text || box.ownerDocument.activeElement !== box) return;
  box.ownerDocument.getSelection()?.removeAllRanges();
  box.value = text;
  const at = Math.min(Math.max(caret, 0), text.length);
  box.setSelectionRange(at, at);
}

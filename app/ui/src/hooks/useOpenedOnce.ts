import { useState } from "react";

/**
 * True from the first time `open` is true on. Screens loaded on demand mount then and stay mounted,
 * so the page only fetches their code when they are first wanted and they keep their state after
 * closing, as if they had always been there.
 */
export function useOpenedOnce(open: boolean): boolean {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open;
}

// The bar above the composer that drags its height: from the pointer to the bottom of the chat
// view, no lower than the composer's first drawn height and no higher than half the view.

import { useRef, type PointerEvent, type RefObject } from "react";
import { useTranslation } from "react-i18next";

/** The least height when the composer has not been measured yet. */
export const COMPOSER_MIN_HEIGHT = 140;

export function composerHeight(pointerY: number, viewBottom: number, viewHeight: number, least: number): number {
  return Math.round(Math.min(Math.max(viewBottom - pointerY, least), Math.max(least, viewHeight / 2)));
}

export function ComposerResizeHandle({
  view,
  composer,
  onResize,
}: {
  view: RefObject<HTMLElement | null>;
  composer: RefObject<HTMLElement | null>;
  onResize(height: number): void;
}) {
  const { t } = useTranslation();
  const least = useRef<number | null>(null);
  const dragging = useRef(false);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    least.current ??= composer.current?.getBoundingClientRect().height || COMPOSER_MIN_HEIGHT;
    dragging.current = true;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    document.body.style.userSelect = "none";
    document.body.style.cursor = "ns-resize";
    e.preventDefault();
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current || !view.current) return;
    const rect = view.current.getBoundingClientRect();
    onResize(composerHeight(e.clientY, rect.bottom, rect.height, least.current ?? COMPOSER_MIN_HEIGHT));
  };
  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging.current) return;
    dragging.current = false;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    document.body.style.userSelect = "";
    document.body.style.cursor = "";
  };
  return (
    <div
      role="separator"
      aria-orientation="horizontal"
      aria-label={t("chat:dragToResize")}
      title={t("chat:dragToResize")}
      className="group flex h-2 shrink-0 cursor-ns-resize items-center justify-center"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      data-composer-resize
    >
      <span className="h-0.5 w-10 rounded-full bg-border opacity-0 transition-opacity group-hover:opacity-100" />
    </div>
  );
}

// Figures and diagrams are shown as images of their SVG: an image cannot run script, and the SVG's
// own styles stay inside it, so a model-written drawing cannot restyle or overlay the interface.

export function svgDataUrl(svg: string): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

/** The SVG's first title (up to 200 characters), else the given fallback. */
export function svgTitle(svg: string, fallback: string): string {
  const m = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(svg);
  const text = m?.[1].trim();
  return text ? text.slice(0, 200) : fallback;
}

// Math in rendered Markdown, drawn by KaTeX once per formula. A streaming reply parses its growing
// last piece again at every update, and each formula in it cost a KaTeX render and a parse of
// KaTeX's HTML (most of a piece's drawing time); a formula drawn before is copied from here.

import type { Element, ElementContent, Root, RootContent } from "hast";
import rehypeKatex from "rehype-katex";
import type { VFile } from "vfile";

type Transform = (tree: Root, file: VFile) => void;

// Formulas kept, the least recently used going first.
const LIMIT = 500;

/**
 * Past these a formula is shown as its source: KaTeX's time grows with a formula's length (a
 * 100 KB one held the page for seconds) and its recursion with the nesting (thousands of braces
 * overflowed the stack). Real formulas stay far below both.
 */
export const MAX_FORMULA_CHARS = 2000;
export const MAX_FORMULA_DEPTH = 64;

/** Whether KaTeX may draw this source within a frame or two. */
export function drawableFormula(source: string): boolean {
  if (source.length > MAX_FORMULA_CHARS) return false;
  let depth = 0;
  for (let i = 0; i < source.length; i++) {
    const ch = source[i];
    if (ch === "\\") i++;
    else if (ch === "{" && ++depth > MAX_FORMULA_DEPTH) return false;
    else if (ch === "}") depth = Math.max(0, depth - 1);
  }
  return true;
}
const drawn = new Map<string, RootContent[]>();

const MATH_CLASSES = ["language-math", "math-display", "math-inline"];

function classesOf(node: Element): string[] {
  const c = node.properties.className;
  return Array.isArray(c) ? c.map(String) : [];
}

function isMath(node: Element): boolean {
  return classesOf(node).some((c) => MATH_CLASSES.includes(c));
}

/** The node KaTeX replaces: a math element, or the `pre` around a fenced one. */
function mathScope(node: Element): boolean {
  if (isMath(node)) return true;
  return (
    node.tagName === "pre" &&
    node.children.some((c) => c.type === "element" && c.tagName === "code" && classesOf(c).includes("language-math"))
  );
}

function textOf(node: ElementContent): string {
  if (node.type === "text") return node.value;
  if (node.type === "element") return node.children.map(textOf).join("");
  return "";
}

function keyOf(node: Element): string {
  const inner = node.children.find((c): c is Element => c.type === "element");
  const classes = [...classesOf(node), ...(node.tagName === "pre" && inner ? classesOf(inner) : [])];
  return `${node.tagName}\u0000${classes.join(" ")}\u0000${textOf(node)}`;
}

/** rehype-katex, with the formulas it drew kept for the next parse. */
export function rehypeKatexCached(): Transform {
  const katex = (rehypeKatex as unknown as () => Transform)();
  const draw = (node: Element, file: VFile): RootContent[] => {
    const key = keyOf(node);
    let out = drawn.get(key);
    if (out) {
      drawn.delete(key);
    } else if (!drawableFormula(textOf(node))) {
      out = [node];
    } else {
      const alone: Root = { type: "root", children: [node] };
      try {
        katex(alone, file);
        out = alone.children;
      } catch {
        // What KaTeX cannot draw at all (it reports its own errors inline) stays as its source.
        out = [node];
      }
      if (drawn.size >= LIMIT) drawn.delete(drawn.keys().next().value as string);
    }
    drawn.set(key, out);
    // Every tree gets its own nodes: what renders the tree afterwards may change them.
    return structuredClone(out);
  };
  const visit = (parent: Root | Element, file: VFile) => {
    const children = parent.children as RootContent[];
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type !== "element") continue;
      if (mathScope(child)) {
        const nodes = draw(child, file);
        children.splice(i, 1, ...nodes);
        i += nodes.length - 1;
      } else {
        visit(child, file);
      }
    }
  };
  return (tree, file) => visit(tree, file);
}

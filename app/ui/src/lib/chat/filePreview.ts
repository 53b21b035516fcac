// How a file attachment is previewed: Office files as their extracted text, videos not at all,
// Markdown rendered, anything else as plain text.

const OFFICE = ["docx", "docm", "xlsx", "xlsm", "pptx", "pptm"];
const VIDEO = ["mp4", "mov", "m4v", "webm", "mkv", "avi"];
const MARKDOWN_MIME = ["text/markdown", "text/x-markdown"];

const extension = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
};

export type PreviewKind = "office" | "video" | "markdown" | "text";

export function previewKind(name: string, mime: string): PreviewKind {
  const ext = extension(name);
  if (OFFICE.includes(ext)) return "office";
  if (VIDEO.includes(ext)) return "video";
  if (ext === "md" || ext === "markdown" || MARKDOWN_MIME.includes(mime)) return "markdown";
  return "text";
}

import { toast } from "sonner";

/** The text of a rejected value: an error object's message, a structured error's message, else its text. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

/** Error toast for a failed user action: a localised title and the failure's message. */
export function toastError(title: string, error: unknown): void {
  toast.error(title, { description: errorMessage(error) });
}

import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

/**
 * Joins class names (skipping empty ones) and resolves Tailwind conflicts in favour of the later
 * class, so a `className` passed to a component overrides the component's own classes.
 */
export function cn(...classes: ClassValue[]): string {
  return twMerge(clsx(classes));
}

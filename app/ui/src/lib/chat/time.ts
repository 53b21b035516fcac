// Message times as the transcript shows them, in the page's locale. Each row formats a time, and
// building a formatter costs far more than using one (the engine's `toLocale…String` builds one per
// call), so one formatter of each kind is made on first use and kept.

let timeOnly: Intl.DateTimeFormat | null = null;
let dateAndTime: Intl.DateTimeFormat | null = null;

function format(formatter: Intl.DateTimeFormat, value: string): string {
  const date = new Date(value);
  // `toLocale…String` answers "Invalid Date" where a formatter throws.
  return Number.isNaN(date.getTime()) ? "Invalid Date" : formatter.format(date);
}

/** The time of day, as `Date.prototype.toLocaleTimeString()` writes it. */
export function formatMessageTime(value: string): string {
  timeOnly ??= new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "numeric", second: "numeric" });
  return format(timeOnly, value);
}

/** The date and time, as `Date.prototype.toLocaleString()` writes it. */
export function formatMessageDateTime(value: string): string {
  dateAndTime ??= new Intl.DateTimeFormat(undefined, {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "numeric",
    second: "numeric",
  });
  return format(dateAndTime, value);
}

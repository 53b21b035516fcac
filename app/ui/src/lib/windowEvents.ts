// Window-level DOM events by which parts of the page signal each other.

export const COMPOSER_FOCUS_EVENT = "lumadrift:composer-focus";
export const COMPOSE_SUBMIT_EVENT = "lumadrift:compose-submit";

export interface ComposeSubmitDetail {
  conversationId: string;
  text: string;
}

/** Asks the composer to focus its input (after a new draft conversation opened). */
export function dispatchComposerFocus(): void {
  window.dispatchEvent(new Event(COMPOSER_FOCUS_EVENT));
}

/** Asks the composer of a conversation to send a text. */
export function dispatchComposeSubmit(detail: ComposeSubmitDetail): void {
  window.dispatchEvent(new CustomEvent<ComposeSubmitDetail>(COMPOSE_SUBMIT_EVENT, { detail }));
}

export const SHOW_SECTION_EVENT = "lumadrift:show-section";

/** Asks the layout to show a sidebar section (e.g. the conversations, once a chat was started). */
export function dispatchShowSection(section: string): void {
  window.dispatchEvent(new CustomEvent<string>(SHOW_SECTION_EVENT, { detail: section }));
}

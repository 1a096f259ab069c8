// Focus for a field in a dialog that has just opened: a zero-delay timer,
// so it runs after the dialog's own focus (a modal dialog focuses its first
// control, the close button) and after the field got its value; with
// `select` the field's text is selected, so typing replaces it.
import type { Action } from 'svelte/action';

export const focusOnOpen: Action<HTMLInputElement | HTMLTextAreaElement, { select?: boolean } | undefined> = (node, options) => {
  const timer = setTimeout(() => {
    node.focus();
    if (options?.select) node.select();
  }, 0);
  return { destroy: () => clearTimeout(timer) };
};

// Tab and Shift+Tab go round the controls inside `root`: from the last stop
// to the first and back, so the focus never leaves for the page behind a
// modal dialog, the browser's own parts or the bare page body. True when the
// event moved the focus.
const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function tabStops(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.tabIndex >= 0 && el.getClientRects().length > 0 && !el.closest('[inert]'));
}

// Whether a key event is Tab or Shift+Tab. WebKitGTK names Shift+Tab
// (the keyboard's ISO_Left_Tab) "Unidentified"; its code is still "Tab".
export function isTabKey(event: Pick<KeyboardEvent, 'key' | 'code'>): boolean {
  return event.key === 'Tab' || (event.key === 'Unidentified' && event.code === 'Tab');
}

export function wrapTab(root: ParentNode | null | undefined, event: KeyboardEvent): boolean {
  if (!root || !isTabKey(event) || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return false;
  const list = tabStops(root);
  if (list.length === 0) return false;
  const at = list.indexOf(document.activeElement as HTMLElement);
  if (event.shiftKey ? at > 0 : at !== -1 && at < list.length - 1) return false;
  // (an element outside the list, such as the body, starts the round)
  if (at === -1 && !event.shiftKey && root.contains(document.activeElement) && document.activeElement !== document.body) return false;
  event.preventDefault();
  (event.shiftKey ? list[list.length - 1] : list[0]).focus();
  return true;
}

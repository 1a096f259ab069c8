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

// Where a window's toasts are drawn. A modal dialog (`showModal()`) sits in
// the browser's top layer above any z-index, and everything outside it is
// inert while it is open: a toast drawn by the page would be hidden under
// the dialog's dimming and could not be dismissed. So each open modal
// dialog carries a toast stack of its own, and the toasts are drawn by the
// stack of the dialog opened last, or by the page's when none is open.

import { untrack } from 'svelte';

// The open dialogs' stacks in opening order (0, the page's, is never here).
let open = $state<number[]>([]);
let next = 1;

// The stack that draws the toasts now.
export function activeToastHost(): number {
  return open.length > 0 ? open[open.length - 1] : 0;
}

// A dialog that has just opened takes the toasts; `release` gives them back
// to the stack that had them before (also when dialogs close out of order).
// (Called from a dialog's effects: the list it changes is not one of the
// effect's own dependencies.)
export function claimToastHost(): { id: number; release: () => void } {
  const id = next++;
  untrack(() => (open = [...open, id]));
  return {
    id,
    release: () =>
      untrack(() => {
        if (open.includes(id)) open = open.filter((h) => h !== id);
      })
  };
}

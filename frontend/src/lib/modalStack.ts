// One Escape stack per window: the close functions of the open modals,
// menus and panels, in opening order. Escape closes the most recently opened
// one only. A field whose suggestion list is open keeps its Escape: the
// list closes first.

const stack: (() => void)[] = [];
let listening = false;
let savedOverflow = '';
// Open modals (the page does not scroll under them); menus and panels are
// on the stack too but do not count here.
let modals = 0;

function onKey(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || stack.length === 0) return;
  const target = event.target as Element | null;
  if (target && typeof target.hasAttribute === 'function' && target.hasAttribute('data-autocomplete-open')) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  stack[stack.length - 1]();
}

function listen(): void {
  if (!listening && typeof window !== 'undefined') {
    // Capture phase: the stack answers before any page handler sees the key.
    window.addEventListener('keydown', onKey, true);
    listening = true;
  }
}

export function pushModal(close: () => void): () => void {
  listen();
  if (modals === 0 && typeof document !== 'undefined') {
    savedOverflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
  }
  modals++;
  const pop = pushLayer(close);
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    pop();
    modals--;
    if (modals === 0 && typeof document !== 'undefined') document.body.style.overflow = savedOverflow;
  };
}

// A menu or panel: closed by Escape like a modal, but the page keeps
// scrolling under it.
export function pushLayer(close: () => void): () => void {
  listen();
  stack.push(close);
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    const at = stack.lastIndexOf(close);
    if (at >= 0) stack.splice(at, 1);
  };
}

export function openModalCount(): number {
  return stack.length;
}

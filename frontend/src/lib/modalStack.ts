// One Escape stack per window: the close functions of the open modals, in
// opening order. Escape closes the most recently opened one only.

const stack: (() => void)[] = [];
let listening = false;
let savedOverflow = '';

function onKey(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || stack.length === 0) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  stack[stack.length - 1]();
}

export function pushModal(close: () => void): () => void {
  if (!listening && typeof window !== 'undefined') {
    // Capture phase: the stack answers before any page handler sees the key.
    window.addEventListener('keydown', onKey, true);
    listening = true;
  }
  if (stack.length === 0 && typeof document !== 'undefined') {
    savedOverflow = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
  }
  stack.push(close);
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    const at = stack.lastIndexOf(close);
    if (at >= 0) stack.splice(at, 1);
    if (stack.length === 0 && typeof document !== 'undefined') document.body.style.overflow = savedOverflow;
  };
}

export function openModalCount(): number {
  return stack.length;
}

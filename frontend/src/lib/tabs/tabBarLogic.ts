// The tab bar's rules that do not need the screen: how long ago a tab was
// closed, and moving a tab with the keyboard.

// "just now" under a minute, "{m}m ago" under an hour, "{h}h ago" under a
// day, then the local date.
export function closedAgo(iso: string, now: number): string {
  const ms = now - Date.parse(iso);
  const min = Math.floor(ms / 60000);
  if (!(min >= 1)) return 'just now';
  if (min < 60) return `${min}m ago`;
  const h = Math.floor(min / 60);
  if (h < 24) return `${h}h ago`;
  return new Date(iso).toLocaleDateString();
}

export type TabMove = 'left' | 'right' | 'first' | 'last';

// Ctrl+Shift with an arrow moves the focused tab one place; with Home or End
// to either end. Anything else is no move.
export function reorderKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>): TabMove | null {
  if (!(e.ctrlKey || e.metaKey) || !e.shiftKey || e.altKey) return null;
  switch (e.key) {
    case 'ArrowLeft':
      return 'left';
    case 'ArrowRight':
      return 'right';
    case 'Home':
      return 'first';
    case 'End':
      return 'last';
    default:
      return null;
  }
}

// The order with `id` moved; null when it does not change (already at that
// end, or not in the list).
export function moveId(order: string[], id: string, move: TabMove): string[] | null {
  const at = order.indexOf(id);
  if (at < 0) return null;
  const to = move === 'left' ? at - 1 : move === 'right' ? at + 1 : move === 'first' ? 0 : order.length - 1;
  if (to < 0 || to >= order.length || to === at) return null;
  const next = order.filter((i) => i !== id);
  next.splice(to, 0, id);
  return next;
}

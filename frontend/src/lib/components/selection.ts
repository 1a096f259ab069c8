// Whether the pointer just ended a text selection: a click that selected text
// is not a click on the row or the value under it.
export function selectingText(): boolean {
  const sel = typeof window !== 'undefined' ? window.getSelection() : null;
  return !!sel && !sel.isCollapsed && sel.toString() !== '';
}

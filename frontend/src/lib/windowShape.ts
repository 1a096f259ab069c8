// Where a window array stands in the stream of entries it was cut from, so
// that how one window came from another is known without comparing them:
// the shell notes each window array it joins (its stream and the position
// of its first entry in it), and `shiftShape` (viewer/layout.ts) answers
// from the notes for two arrays of the same stream. Arrays noted here are
// never changed.

interface Position {
  stream: object;
  from: number;
}

const positions = new WeakMap<readonly unknown[], Position>();

// `array` holds the entries [from, from + array.length) of `stream`.
export function notePosition(array: readonly unknown[], stream: object, from: number): void {
  positions.set(array, { stream, from });
}

// How `next` came from `prev` by their notes: the numbers of entries it
// lost at the head and gained at the end; null when they are not noted as
// parts of one stream, or `next` does not lie at or after `prev`.
export function notedShift(prev: readonly unknown[], next: readonly unknown[]): { dropped: number; added: number } | null {
  const a = positions.get(prev);
  const b = positions.get(next);
  if (!a || !b || a.stream !== b.stream) return null;
  if (b.from < a.from || b.from + next.length < a.from + prev.length) return null;
  const dropped = Math.min(b.from - a.from, prev.length);
  return { dropped, added: next.length - (prev.length - dropped) };
}

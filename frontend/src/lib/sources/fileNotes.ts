// What a file source's back-end entry tells of its file beyond its status:
// the rotations and truncations the tailer followed ("rotated" and
// "truncated": how many, and when the last was) and a compressed file at the
// path, which is not read ("compressed": "gzip", "xz", "zstd" or "bzip2").
// The status poll copies it onto the tab's source; the source row shows it.

import { clockText } from '$lib/statusbar/format';
import type { FileEvents, FileNotes } from '$lib/tabs/types';

function eventsOf(v: unknown): FileEvents | undefined {
  const e = v as { count?: unknown; last?: unknown } | null | undefined;
  if (!e || typeof e.count !== 'number' || !(e.count > 0) || typeof e.last !== 'string') return undefined;
  return { count: e.count, last: e.last };
}

// The entry's notes, when it has any well-formed ones.
export function fileNotesOf(info: unknown): FileNotes | undefined {
  const i = info as { rotated?: unknown; truncated?: unknown; compressed?: unknown } | null | undefined;
  if (!i) return undefined;
  const out: FileNotes = {};
  const rotated = eventsOf(i.rotated);
  const truncated = eventsOf(i.truncated);
  if (rotated) out.rotated = rotated;
  if (truncated) out.truncated = truncated;
  if (typeof i.compressed === 'string' && i.compressed !== '') out.compressed = i.compressed;
  return out.rotated || out.truncated || out.compressed ? out : undefined;
}

export function sameFileNotes(a?: FileNotes, b?: FileNotes): boolean {
  const same = (x?: FileEvents, y?: FileEvents) => x?.count === y?.count && x?.last === y?.last;
  return same(a?.rotated, b?.rotated) && same(a?.truncated, b?.truncated) && a?.compressed === b?.compressed;
}

function when(last: string): string {
  const d = new Date(last);
  return Number.isNaN(d.getTime()) ? last : clockText(d);
}

function times(n: number): string {
  return n === 1 ? 'once' : `${n.toLocaleString('en-US')} times`;
}

// "Rotated 3 times, last at 2024-01-15 10:30:00: the new file is read from its start"
export function rotatedText(e: FileEvents): string {
  return `Rotated ${times(e.count)}, last at ${when(e.last)}: the new file is read from its start`;
}

export function truncatedText(e: FileEvents): string {
  return `Truncated ${times(e.count)}, last at ${when(e.last)}: read again from its start`;
}

function fileName(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

export function compressedText(path: string, compression: string): string {
  return `${fileName(path)} is ${compression}-compressed: it is not read. Only plain-text files are read; point the source at the uncompressed log.`;
}

// The status bar's short forms: "gzip-compressed: not read",
// "Rotated 3 times, truncated once".
export function compressedShort(compression: string): string {
  return `${compression}-compressed: not read`;
}

export function eventsShort(notes: FileNotes): string {
  const parts: string[] = [];
  if (notes.rotated) parts.push(`rotated ${times(notes.rotated.count)}`);
  if (notes.truncated) parts.push(`truncated ${times(notes.truncated.count)}`);
  const text = parts.join(', ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}

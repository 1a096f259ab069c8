// What a pinned entry reads as in the sidebar: its time and the start of its
// message, colours and line breaks taken out; its number in the list when
// the page does not hold the entry.

import { ansiPlain, hasAnsi } from '$lib/viewer/ansi';
import { aliasTable, cutCodePoints, entryMessage, entryTime } from '$lib/viewer/entry';
import type { LogItem } from '$lib/window/items';

export const PIN_LABEL_CHARS = 120;

export function pinLabel(item: LogItem | null, index: number, fieldAliases: unknown = {}): { text: string; title: string } {
  if (!item) return { text: `Pinned #${index + 1}`, title: 'Jump to log' };
  const table = aliasTable(fieldAliases);
  // (a few times what is shown, before blanks are run together)
  let message = entryMessage(item, table);
  message = hasAnsi(message) ? ansiPlain(message, 4 * PIN_LABEL_CHARS) : cutCodePoints(message, 4 * PIN_LABEL_CHARS);
  message = message.replace(/\s+/g, ' ').trim();
  const time = entryTime(item, table);
  const text = cutCodePoints([time, message].filter((t) => t !== '').join(' '), PIN_LABEL_CHARS) || `Pinned #${index + 1}`;
  return { text, title: `Jump to log: ${text}` };
}

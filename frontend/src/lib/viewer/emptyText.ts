// What the log pane says when the tab's window holds no entry: a filter that
// hides stored entries says so; otherwise the tab is waiting for its first
// lines, and the text names where they come from, and why each source that
// reads nothing does not (one line each).

import { sourceLabel } from '$lib/statusbar/sources.svelte';
import { notReadText } from '$lib/sources/notRead';
import type { TabSource } from '$lib/tabs/types';

export const NO_MATCH = 'No logs match your filter criteria';
export const NO_SOURCE = 'This tab has no enabled source. Add one in the tab settings.';

export interface EmptyInputs {
  query: string;
  filterCount: number; // field values included or excluded
  storedCount: number; // entries in the tab's store, filters aside
  sources: readonly TabSource[];
}

export function emptyWindowText({ query, filterCount, storedCount, sources }: EmptyInputs): string {
  if ((query.trim() !== '' || filterCount > 0) && storedCount > 0) return NO_MATCH;
  const enabled = sources.filter((s) => s.enabled);
  if (enabled.length === 0) return NO_SOURCE;
  const reading = enabled.filter((s) => !notReadText(s));
  const lines = reading.length > 0 ? [`Waiting for log lines from ${reading.map(sourceLabel).join(', ')}`] : [];
  for (const s of enabled) {
    const text = notReadText(s);
    if (text) lines.push(text);
  }
  return lines.join('\n');
}

// The Shortcuts page's search: a shortcut shows when its name, description,
// display text or key holds the search text (all compared lower-cased).

import { shortcutKeysText } from './keys';
import type { Shortcut } from './registry.svelte';

export function filterShortcuts(list: readonly Shortcut[], search: string, apple: boolean): Shortcut[] {
  const q = search.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter((s) =>
    [s.name, s.description, shortcutKeysText(s, apple), s.currentKeys.key].some((t) => t.toLowerCase().includes(q))
  );
}

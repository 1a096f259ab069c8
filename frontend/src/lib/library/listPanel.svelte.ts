// What the library list panels share: filtering and order, the footer's
// counts, the delete button that arms for 3 seconds, the wording of the
// delete confirmation by kind and count of dependents, and the panel's own
// copy of its store.
import { onMount, untrack } from 'svelte';
import { listen } from '$lib/shell';
import type { LibraryItem, LibraryList } from '$lib/stores/libraryList.svelte';
import { toast } from '$lib/toast.svelte';

export interface ListItem {
  id: string;
  name: string;
  description?: string | null;
  isBuiltIn: boolean;
  createdAt?: number | string;
  [key: string]: unknown;
}

export interface ListFilters {
  search: string;
  // The second filter's value ("all" for none).
  second: string;
  showBuiltIn: boolean;
}

export const NO_FILTERS: ListFilters = { search: '', second: 'all', showBuiltIn: true };

export function filtersActive(f: ListFilters): boolean {
  return f.search.trim() !== '' || f.second !== 'all' || !f.showBuiltIn;
}

// `secondOf` gives a row's value for the second filter; `extraText` more
// texts the search looks in (a pack's pattern names).
export function filterRows<T extends ListItem>(
  rows: readonly T[],
  f: ListFilters,
  secondOf?: (row: T) => string | null | undefined,
  extraText?: (row: T) => readonly string[]
): T[] {
  const needle = f.search.trim().toLowerCase();
  const kept = rows.filter((row) => {
    if (f.second !== 'all' && secondOf && secondOf(row) !== f.second) return false;
    if (!f.showBuiltIn && row.isBuiltIn) return false;
    if (!needle) return true;
    if (row.name.toLowerCase().includes(needle)) return true;
    if ((row.description ?? '').toLowerCase().includes(needle)) return true;
    return (extraText?.(row) ?? []).some((t) => t.toLowerCase().includes(needle));
  });
  return orderRows(kept);
}

// Custom items first, built-ins last; each group by createdAt as text.
export function orderRows<T extends ListItem>(rows: readonly T[]): T[] {
  const key = (r: T) => String(r.createdAt ?? '');
  const byDate = (a: T, b: T) => {
    const ka = key(a);
    const kb = key(b);
    return ka < kb ? -1 : ka > kb ? 1 : 0;
  };
  return [...rows.filter((r) => !r.isBuiltIn).sort(byDate), ...rows.filter((r) => r.isBuiltIn).sort(byDate)];
}

export function footerCounts(all: readonly ListItem[], shown: readonly ListItem[]): { shown: string; custom: string } {
  return { shown: `${shown.length} shown`, custom: `${all.filter((r) => !r.isBuiltIn).length} custom` };
}

export const ARM_MS = 3000;

// One armed delete button per panel: the first click arms it, a second
// within 3 seconds confirms, after that it disarms by itself.
export class DeleteArming {
  armedId = $state<string | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;

  // True when this click confirms (the button was armed for `id`).
  click(id: string): boolean {
    if (this.armedId === id) {
      this.disarm();
      return true;
    }
    this.disarm();
    this.armedId = id;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.armedId = null;
    }, ARM_MS);
    return false;
  }

  disarm(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.armedId = null;
  }
}

export type ListKind = 'pipeline' | 'processor' | 'pack';

export interface Dependent {
  id?: string;
  name: string;
  kind: 'tab' | 'pipeline' | 'processor';
}

const KIND_TITLE: Record<ListKind, string> = { pipeline: 'Pipeline', processor: 'Processor', pack: 'Pattern Pack' };
const DEPENDENT_WORD: Record<Dependent['kind'], [string, string]> = {
  tab: ['tab', 'tabs'],
  pipeline: ['pipeline', 'pipelines'],
  processor: ['processor', 'processors']
};

export interface DeleteWording {
  title: string;
  // The sentence around the item's name (shown in bold between them).
  before: string;
  after: string;
  usedBy: string[];
  confirm: string;
}

export function deleteWording(kind: ListKind, dependents: readonly Dependent[]): DeleteWording {
  const title = `Delete ${KIND_TITLE[kind]}?`;
  if (dependents.length === 0) return { title, before: 'Are you sure you want to delete', after: '?', usedBy: [], confirm: 'Delete' };
  const [one, many] = DEPENDENT_WORD[dependents[0].kind];
  const n = dependents.length;
  return {
    title,
    before: '',
    after: ` is used by ${n} ${n === 1 ? one : many}. Deleting it may cause errors.`,
    usedBy: dependents.map((d) => d.name),
    confirm: 'Force Delete'
  };
}

// The rows a panel shows: a copy of its store taken when the panel opens,
// when a window announces a change (`event`), after the panel's own deletes
// and copies, and when the window's reload signal moves; the store's error
// shows only from the first load. Made while the panel component starts.
export class StoreCopy<T extends LibraryItem> {
  rows = $state.raw<T[]>([]);
  loading = $state(true);
  error = $state<string | null>(null);

  constructor(
    private readonly store: () => LibraryList<T>,
    event: string,
    reloadSignal: () => number
  ) {
    onMount(() => {
      void this.reload(true);
      let stop: (() => void) | null = null;
      let gone = false;
      void listen(event, () => void this.reload()).then((u) => (gone ? u() : (stop = u)));
      return () => {
        gone = true;
        stop?.();
      };
    });
    let lastSignal = untrack(reloadSignal);
    $effect(() => {
      const signal = reloadSignal();
      if (signal !== lastSignal) {
        lastSignal = signal;
        untrack(() => this.take());
      }
    });
  }

  async reload(first = false): Promise<void> {
    const store = this.store();
    if (first) this.loading = true;
    await store.refresh();
    this.rows = store.items;
    if (first) {
      this.error = store.error;
      this.loading = false;
    }
  }

  take(): void {
    this.rows = this.store().items;
  }

  // Deletes through the store; a failure is a toast (the store's error, else
  // `failText`) and answers false.
  async remove(item: T, failText: string, onDeleted: (id: string) => void): Promise<boolean> {
    const store = this.store();
    const ok = await store.delete(item.id);
    if (!ok) {
      toast.error(store.error ?? failText);
      return false;
    }
    this.take();
    onDeleted(item.id);
    return true;
  }
}

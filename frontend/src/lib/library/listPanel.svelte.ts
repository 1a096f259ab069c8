// What the library list panels share: filtering and order, the footer's
// counts, the delete button that arms for 3 seconds, and the wording of the
// delete confirmation by kind and count of dependents.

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

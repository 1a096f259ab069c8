// The field-filter buttons of the sidebar and the menus, on the shown tab:
// each change edits the tab's include and exclude maps and writes them into
// its query text, which is the one place filters live.

import * as log from '$lib/log';
import { addToHistory } from '$lib/query/queryLogic';
import { filterRefusal, hasLiteralForm, heldForms, quote, rewriteQuery, type FilterMap, type HeldForm } from './filters';

export type FilterMode = 'include' | 'exclude' | 'clear';

// What the controller needs of a tab's state.
export interface FilterState {
  readonly tabId: string;
  searchTerm: string;
  queryHistory: string[];
  readonly historySize: number;
  fieldFilters: FilterMap;
  fieldExcludeFilters: FilterMap;
  // The entries the page holds of the tab (a value is written in the form
  // they hold it in).
  heldEntries?(): Iterable<unknown>;
}

export interface FilterHost {
  activeState(): FilterState | null;
  // How many of a tab's stored entries a query matches (null when that
  // cannot be told): the forms a value is held in are asked of the store.
  countMatching?(tabId: string, query: string): Promise<number | null>;
  // The query text changed: sent after the debounce and kept with the tab.
  queryChanged(tabId: string): void;
  saveUiSnapshot(): void;
  warn(message: string): void;
}

function without(map: FilterMap, field: string, value: string): FilterMap {
  const set = map.get(field);
  if (!set || !set.has(value)) return map;
  const next = new Map(map);
  const values = new Set(set);
  values.delete(value);
  if (values.size === 0) next.delete(field);
  else next.set(field, values);
  return next;
}

function withValue(map: FilterMap, field: string, value: string): FilterMap {
  const next = new Map(map);
  next.set(field, new Set([...(map.get(field) ?? []), value]));
  return next;
}

export function refusalText(field: string): string {
  return `Cannot filter ${field} by this value`;
}

export class FieldFilterController {
  // While the controller writes a query text, the text is not read back
  // into filters (it already holds them).
  rewriting = false;

  constructor(private readonly host: FilterHost) {}

  private state(): FilterState | null {
    const s = this.host.activeState();
    if (!s) log.warn('[FieldFilterController] No active state!');
    return s;
  }

  // Include, exclude or clear one value; without a mode the value cycles
  // none → include → exclude → none. False when nothing changed.
  toggleFieldFilter(field: string, value: string, mode?: FilterMode): boolean {
    const s = this.state();
    if (!s) return false;
    const included = s.fieldFilters.get(field)?.has(value) ?? false;
    const excluded = s.fieldExcludeFilters.get(field)?.has(value) ?? false;
    const next: FilterMode = mode ?? (included ? 'exclude' : excluded ? 'clear' : 'include');
    if (next !== 'clear' && filterRefusal(field, value)) {
      this.host.warn(refusalText(field));
      return false;
    }
    let include = without(s.fieldFilters, field, value);
    let exclude = without(s.fieldExcludeFilters, field, value);
    if (next === 'include') include = withValue(include, field, value);
    else if (next === 'exclude') exclude = withValue(exclude, field, value);
    this.apply(s, include, exclude);
    return true;
  }

  clearFieldFilters(field: string): void {
    const s = this.state();
    if (!s) return;
    const include = new Map(s.fieldFilters);
    const exclude = new Map(s.fieldExcludeFilters);
    include.delete(field);
    exclude.delete(field);
    this.apply(s, include, exclude);
  }

  // Include on or off (an include replaces an exclude of the value).
  handleFieldClick(field: string, value: string): boolean {
    const s = this.state();
    if (!s) return false;
    return this.toggleFieldFilter(field, value, s.fieldFilters.get(field)?.has(value) ? 'clear' : 'include');
  }

  handleFieldExclude(field: string, value: string): boolean {
    const s = this.state();
    if (!s) return false;
    return this.toggleFieldFilter(field, value, s.fieldExcludeFilters.get(field)?.has(value) ? 'clear' : 'exclude');
  }

  // The filters are set at once; their text is written once the forms of
  // their values are known (at once without a store to ask). A later
  // change of the filters writes over an earlier one still waiting.
  private writes = 0;

  private apply(s: FilterState, include: FilterMap, exclude: FilterMap): void {
    s.fieldFilters = include;
    s.fieldExcludeFilters = exclude;
    const write = ++this.writes;
    const asked = this.host.countMatching ? this.formsFromStore(s.tabId, include, exclude) : null;
    if (!asked) {
      const held = s.heldEntries?.() ?? [];
      this.write(s, (field, value) => heldForms(held, field, value));
      return;
    }
    void asked.then((forms) => {
      // (a later change wrote, or the tab's filters changed since)
      if (write !== this.writes || s.fieldFilters !== include || s.fieldExcludeFilters !== exclude) return;
      this.write(s, (field, value) => forms.get(formKey(field, value)) ?? new Set());
    });
  }

  // The forms the tab's stored entries hold each value with a bare form in
  // (a number, true, false), as two counts of the store tell: `f=500`
  // matches the number, `f="500"` the text. A value neither count finds
  // (or that could not be counted) gets no forms, so both are written.
  private async formsFromStore(tabId: string, include: FilterMap, exclude: FilterMap): Promise<Map<string, Set<HeldForm>>> {
    const count = this.host.countMatching!;
    const asks: Promise<void>[] = [];
    const out = new Map<string, Set<HeldForm>>();
    for (const map of [include, exclude])
      for (const [field, values] of map)
        for (const value of values) {
          const key = formKey(field, value);
          if (!hasLiteralForm(value) || out.has(key)) continue;
          const forms = new Set<HeldForm>();
          out.set(key, forms);
          asks.push(
            Promise.all([count(tabId, `${field}=${value}`), count(tabId, `${field}=${quote(value)}`)]).then(
              ([bare, text]) => {
                if ((bare ?? 0) > 0) forms.add('literal');
                if ((text ?? 0) > 0) forms.add('text');
                // (a count that failed leaves the value in both forms)
                if (bare === null || text === null) forms.clear();
              },
              () => forms.clear()
            )
          );
        }
    await Promise.all(asks);
    return out;
  }

  private write(s: FilterState, formsOf: (field: string, value: string) => ReadonlySet<HeldForm>): void {
    this.rewriting = true;
    try {
      const text = rewriteQuery(s.searchTerm, s.fieldFilters, s.fieldExcludeFilters, formsOf);
      s.searchTerm = text;
      if (text.trim()) s.queryHistory = addToHistory(s.queryHistory, text, s.historySize);
      this.host.saveUiSnapshot();
      this.host.queryChanged(s.tabId);
    } finally {
      // Allowed again once the current task is done.
      queueMicrotask(() => (this.rewriting = false));
    }
  }
}

function formKey(field: string, value: string): string {
  return `${field}\n${value}`;
}

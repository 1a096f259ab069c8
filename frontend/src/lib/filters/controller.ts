// The field-filter buttons of the sidebar and the menus, on the shown tab:
// each change edits the tab's include and exclude maps and writes them into
// its query text, which is the one place filters live.

import * as log from '$lib/log';
import { addToHistory } from '$lib/query/queryLogic';
import { filterRefusal, rewriteQuery, type FilterMap } from './filters';

export type FilterMode = 'include' | 'exclude' | 'clear';

// What the controller needs of a tab's state.
export interface FilterState {
  readonly tabId: string;
  searchTerm: string;
  queryHistory: string[];
  readonly historySize: number;
  fieldFilters: FilterMap;
  fieldExcludeFilters: FilterMap;
}

export interface FilterHost {
  activeState(): FilterState | null;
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

  private apply(s: FilterState, include: FilterMap, exclude: FilterMap): void {
    this.rewriting = true;
    try {
      s.fieldFilters = include;
      s.fieldExcludeFilters = exclude;
      const text = rewriteQuery(s.searchTerm, include, exclude);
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

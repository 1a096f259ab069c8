// The pack editor's rules, kept apart from the component so they can be
// tried as tables: the fields of a pack, the row operations and the row
// chosen for testing, what can be saved and the save request.

import type { NamedPattern } from '$lib/library';
import { isBlank, trim } from '../text';
import type { GrokPatternPack, SaveGrokPatternPackRequest } from './packs';

export const PACK_CATEGORIES = ['Custom', 'Multiline', 'Java', 'AWS', 'Kubernetes', 'Database', 'Web', 'Other'] as const;

export interface PackFields {
  name: string;
  description: string;
  category: string;
  patterns: NamedPattern[];
  sampleLogs: string[];
  usageNotes: string;
}

export function packFields(pack: GrokPatternPack | null | undefined): PackFields {
  if (!pack) return { name: '', description: '', category: 'Custom', patterns: [{ name: '', pattern: '' }], sampleLogs: [], usageNotes: '' };
  return {
    name: pack.name,
    description: pack.description ?? '',
    category: pack.category,
    patterns: (pack.patterns ?? []).map((p) => ({ name: p.name, pattern: p.pattern })),
    sampleLogs: [...(pack.sampleLogs ?? [])],
    usageNotes: pack.usageNotes ?? ''
  };
}

// The categories the select offers: the fixed list, and a pack's own
// category when it is another (an imported pack's), so showing it never
// changes it.
export function categoryOptions(current: string): string[] {
  const fixed: string[] = [...PACK_CATEGORIES];
  return current && !fixed.includes(current) ? [...fixed, current] : fixed;
}

export interface Rows {
  rows: NamedPattern[];
  // The row chosen for testing (its index), or null.
  chosen: number | null;
}

export const rowOps = {
  add: (s: Rows): Rows => ({ rows: [...s.rows, { name: '', pattern: '' }], chosen: s.chosen }),
  // The chosen row keeps being chosen when an earlier row goes.
  remove: (s: Rows, index: number): Rows => {
    if (index < 0 || index >= s.rows.length) return s;
    let chosen = s.chosen;
    if (chosen === index) chosen = null;
    else if (chosen !== null && chosen > index) chosen -= 1;
    return { rows: s.rows.filter((_, i) => i !== index), chosen };
  },
  edit: (s: Rows, index: number, change: Partial<NamedPattern>): Rows => ({
    rows: s.rows.map((r, i) => (i === index ? { ...r, ...change } : r)),
    chosen: s.chosen
  }),
  // Chooses a row, or clears the choice when it is the chosen one.
  toggle: (s: Rows, index: number): Rows => ({ rows: s.rows, chosen: s.chosen === index ? null : index })
};

export function isCompleteRow(r: NamedPattern): boolean {
  return !isBlank(r.name) && !isBlank(r.pattern);
}

export function canSavePack(f: Pick<PackFields, 'name' | 'patterns'>): boolean {
  return trim(f.name) !== '' && f.patterns.length > 0 && f.patterns.every(isCompleteRow);
}

// What the window tests for the chosen row: its name and text, and every
// complete row of the pack with the chosen one last, so a row that refers
// to a sibling compiles (and the chosen row's own text wins a clash).
export function chosenTest(s: Rows): { name: string; pattern: string; patterns: NamedPattern[] } | null {
  if (s.chosen === null) return null;
  const row = s.rows[s.chosen];
  if (!row) return null;
  const name = trim(row.name);
  const others = s.rows.filter((r, i) => i !== s.chosen && isCompleteRow(r)).map((r) => ({ name: trim(r.name), pattern: r.pattern }));
  return { name, pattern: row.pattern, patterns: [...others, { name, pattern: row.pattern }] };
}

export function packRequest(pack: GrokPatternPack | null | undefined, f: PackFields): SaveGrokPatternPackRequest {
  const stored = !!pack?.id && !pack.isBuiltIn;
  const description = trim(f.description);
  const notes = trim(f.usageNotes);
  return {
    ...(stored ? { id: pack!.id } : {}),
    name: trim(f.name),
    description: description === '' ? null : description,
    category: f.category,
    patterns: f.patterns.filter(isCompleteRow).map((r) => ({ name: trim(r.name), pattern: r.pattern })),
    sampleLogs: f.sampleLogs.filter((s) => !isBlank(s)),
    usageNotes: notes === '' ? null : notes
  };
}

// A category's badge: a soft tint of its colour, or the plain badge of the
// page's own text colours (a soft neutral one is dark text on the dark
// theme's dark ground).
const BADGE: Record<string, string> = { multiline: 'badge-info badge-soft', java: 'badge-warning badge-soft', imported: 'badge-success badge-soft' };

export function categoryBadge(category: string | null | undefined): string {
  return BADGE[(category ?? '').toLowerCase()] ?? 'badge-ghost';
}

export function patternCountText(pack: Pick<GrokPatternPack, 'patterns'>): string {
  return `${(pack.patterns ?? []).length} patterns`;
}

// The list a page shows for a tab whose window it holds only a range of: it
// stands for the whole window (every entry, with the markers laid between
// them as in a whole window) while only the entries of the range are held;
// the others read as placeholders until a range holding them arrives.
//
// Markers go as in a whole window: those without an entry at the top (later
// ones first), each after its entry (later ones directly under it). A marker
// whose entry is not in the window keeps its place between the entries: one
// whose entry was older than every entry left (evicted) stays at the top,
// under the markers without an entry; others stand where their entry would.

import { readonlyArray } from '$lib/readonlyArray';
import type { LogItem, MarkerItem, WindowItem } from './items';

// A row not held yet: the entry at window position `position`.
export interface PendingItem {
  id?: undefined;
  Pending: { position: number };
}

export function isPendingItem(item: unknown): item is PendingItem {
  return !!item && typeof item === 'object' && 'Pending' in (item as object);
}

// The insertion number of a store id "log-{ms}-{n}" (-1 for another id).
const STORE_ID = /^log-[0-9]+-([0-9]+)$/;

export function entrySeq(id: unknown): number {
  if (typeof id !== 'string') return -1;
  const m = STORE_ID.exec(id);
  return m ? Number(m[1]) : -1;
}

export interface RangedParts {
  // Entries in the whole window.
  size: number;
  // Window position of held[0].
  offset: number;
  held: readonly LogItem[];
  // The markers in creation order, and per marker the window position of
  // its entry (-1: none; -(p + 2): not in the window, p window entries are
  // older than it).
  markers: readonly MarkerItem[];
  anchors: readonly number[];
  // Entries kept outside the range at their window positions (the
  // expanded ones, so their rows keep their size wherever they are).
  tracked?: readonly [number, LogItem][];
  // The range request this range answers.
  rangeId?: number;
  // Window positions of the pinned entries.
  pinned?: readonly [number, string][];
}

// The key under which the virtual list finds what a ranged list offers.
export const RANGED = Symbol('ranged list');

export class RangedWindow {
  readonly size: number;
  readonly offset: number;
  readonly held: readonly LogItem[];
  private readonly top: MarkerItem[] = [];
  private readonly end: MarkerItem[] = [];
  // Markers after entries, in list order, with their place among the
  // entries and markers between the top and end markers (strictly rising).
  private readonly placed: MarkerItem[] = [];
  private readonly placedAt: number[] = [];
  private readonly markerIndex = new Map<string, number>();
  private readonly pending = new Map<number, PendingItem>();
  private readonly tracked = new Map<string, number>();
  private readonly trackedItems = new Map<number, LogItem>();
  private readonly pinnedAt: number[];
  readonly length: number;
  readonly rangeId: number;

  constructor(parts: RangedParts) {
    this.rangeId = parts.rangeId ?? 0;
    this.pinnedAt = (parts.pinned ?? []).map(([p]) => p).filter((p) => Number.isInteger(p) && p >= 0);
    this.pinnedAt.sort((a, b) => a - b);
    this.size = Math.max(0, parts.size | 0);
    this.offset = Math.max(0, parts.offset | 0);
    this.held = parts.held;
    for (const [p, item] of parts.tracked ?? [])
      if (Number.isInteger(p) && p >= 0 && p < this.size && typeof item.id === 'string') {
        this.tracked.set(item.id, p);
        this.trackedItems.set(p, item);
      }
    // `away`: the entry is not in the window; `seq` its insertion number.
    const after: { marker: MarkerItem; anchor: number; order: number; away: boolean; seq: number }[] = [];
    const left: { marker: MarkerItem; seq: number; order: number }[] = [];
    parts.markers.forEach((m, order) => {
      const anchor = parts.anchors[order] ?? -1;
      const seq = entrySeq(m.Marker.insertedAfterLogId);
      if (!m.Marker.insertedAfterLogId) this.top.unshift(m);
      else if (anchor >= 0 && anchor < this.size) after.push({ marker: m, anchor, order, away: false, seq });
      else if (anchor <= -2 && seq >= 0 && -anchor - 2 === 0) left.push({ marker: m, seq, order });
      else if (anchor <= -2 && seq >= 0 && -anchor - 2 <= this.size) after.push({ marker: m, anchor: -anchor - 3, order, away: true, seq });
      else this.end.push(m);
    });
    left.sort((a, b) => a.seq - b.seq || a.order - b.order);
    for (const l of left) this.top.push(l.marker);
    // By entry; under one entry the later marker first, then the markers of
    // entries gone from between it and the next, oldest entry first.
    after.sort(
      (a, b) => a.anchor - b.anchor || Number(a.away) - Number(b.away) || (a.away ? a.seq - b.seq || a.order - b.order : b.order - a.order)
    );
    after.forEach((a, k) => {
      this.placed.push(a.marker);
      this.placedAt.push(a.anchor + 1 + k);
    });
    this.length = this.top.length + this.size + this.placed.length + this.end.length;
    this.top.forEach((m, i) => this.markerIndex.set(m.id, i));
    this.placed.forEach((m, k) => this.markerIndex.set(m.id, this.top.length + this.placedAt[k]));
    const endStart = this.top.length + this.size + this.placed.length;
    this.end.forEach((m, i) => this.markerIndex.set(m.id, endStart + i));
  }

  get markerCount(): number {
    return this.length - this.size;
  }

  // Markers placed among the entries before middle index `j`.
  private placedBefore(j: number): number {
    let lo = 0;
    let hi = this.placedAt.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.placedAt[mid] < j) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // The list index of the entry at window position `p`.
  indexOfPosition(p: number): number {
    if (p < 0) return -1;
    if (p >= this.size) return this.top.length + this.size + this.placed.length;
    // Markers after entries before p: placedAt[k] <= p + k, i.e. the anchor is below p.
    let lo = 0;
    let hi = this.placedAt.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.placedAt[mid] - mid - 1 < p) lo = mid + 1;
      else hi = mid;
    }
    return this.top.length + p + lo;
  }

  // The window position of the entry at list index `i`, or -1 for a marker
  // (or an index outside the list).
  positionOf(i: number): number {
    const j = i - this.top.length;
    if (j < 0 || j >= this.size + this.placed.length) return -1;
    const k = this.placedBefore(j);
    if (k < this.placedAt.length && this.placedAt[k] === j) return -1;
    return j - k;
  }

  at(i: number): WindowItem | PendingItem | undefined {
    if (!Number.isInteger(i) || i < 0 || i >= this.length) return undefined;
    if (i < this.top.length) return this.top[i];
    const j = i - this.top.length;
    if (j >= this.size + this.placed.length) return this.end[j - this.size - this.placed.length];
    const k = this.placedBefore(j);
    if (k < this.placedAt.length && this.placedAt[k] === j) return this.placed[k];
    return this.entryAt(j - k);
  }

  // The held entry at window position `p`, or its placeholder.
  entryAt(p: number): LogItem | PendingItem {
    const h = p - this.offset;
    if (h >= 0 && h < this.held.length) return this.held[h];
    const kept = this.trackedItems.get(p);
    if (kept) return kept;
    let item = this.pending.get(p);
    if (!item) this.pending.set(p, (item = { Pending: { position: p } }));
    return item;
  }

  // A tracked entry kept outside the range, by id.
  trackedEntry(id: string): LogItem | null {
    const p = this.tracked.get(id);
    return p === undefined ? null : (this.trackedItems.get(p) ?? null);
  }

  isHeld(p: number): boolean {
    return p >= this.offset && p < this.offset + this.held.length;
  }

  // The held index of an entry id (held entries are in insertion order).
  heldIndexOf(id: string): number {
    const seq = entrySeq(id);
    if (seq < 0) return this.held.findIndex((e) => e.id === id);
    let lo = 0;
    let hi = this.held.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (entrySeq(this.held[mid].id) < seq) lo = mid + 1;
      else hi = mid;
    }
    return lo < this.held.length && this.held[lo].id === id ? lo : -1;
  }

  // Whether the list knows if the item `id` is in the window: a marker
  // always; an entry when its insertion number lies within the range's (it
  // would be held if it were there), or when the list before this one held
  // it and the range was not moved since (a range keeps every entry of it
  // that stays in the window).
  knowsWhether(id: string, before?: RangedWindow | null): boolean {
    const seq = entrySeq(id);
    if (seq < 0) return true;
    if (before && before.rangeId === this.rangeId && before.heldIndexOf(id) >= 0) return true;
    if (this.held.length === 0) return false;
    return seq >= entrySeq(this.held[0].id) && seq <= entrySeq(this.held[this.held.length - 1].id);
  }

  // The list index of an entry or marker id; -1 when it is neither held
  // nor tracked.
  indexOfId(id: string): number {
    const m = this.markerIndex.get(id);
    if (m !== undefined) return m;
    const h = this.heldIndexOf(id);
    if (h >= 0) return this.indexOfPosition(this.offset + h);
    const t = this.tracked.get(id);
    return t === undefined || this.isHeld(t) ? -1 : this.indexOfPosition(t);
  }

  markerIndexes(): Iterable<number> {
    return this.markerIndex.values();
  }

  // The list index of the next marker or pinned entry from `from` on
  // (`step` 1) or back (-1), wherever they are; -1 when there is none.
  nextPinOrMarker(from: number, step: 1 | -1): number {
    let best = -1;
    const better = (i: number) => (step > 0 ? i >= from && (best < 0 || i < best) : i <= from && i > best);
    for (const i of this.markerIndex.values()) if (better(i)) best = i;
    for (const p of this.pinnedAt) {
      const i = this.indexOfPosition(p);
      if (better(i)) best = i;
    }
    return best;
  }

  // The list as an array: indexes read through `at`, array methods work on
  // it, writes fail. Its RANGED member is this window.
  toArray(): WindowItem[] {
    return readonlyArray(this.length, (i) => this.at(i) as WindowItem, new Map([[RANGED, this]]));
  }
}

// The ranged window behind a list, if it is one.
export function rangedOf(list: unknown): RangedWindow | null {
  if (!list || typeof list !== 'object') return null;
  const r = (list as { [RANGED]?: unknown })[RANGED];
  return r instanceof RangedWindow ? r : null;
}

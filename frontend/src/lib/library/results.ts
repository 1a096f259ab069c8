// The results column's arithmetic: which list it shows, the footer, the
// cut step inputs and an estimate of each card's height for the virtual list
// (cards are measured once shown).

import type { LineResult, PipelineEntry } from './testRunner.svelte';

export type ResultItem = PipelineEntry | LineResult;

export function hasValue(value: unknown): boolean {
  return value !== undefined && value !== null;
}

export function hasFields(value: unknown): boolean {
  return !!value && typeof value === 'object' && Object.keys(value as object).length > 0;
}

export const TRACE_INPUT_CHARS = 500;

export function traceInput(input: string): string {
  return input.length > TRACE_INPUT_CHARS ? input.slice(0, TRACE_INPUT_CHARS) + '...' : input;
}

// The list shown: the pipeline results when there are any, else the
// processor results.
export function shownResults(pipeline: readonly PipelineEntry[], processor: readonly LineResult[]): readonly ResultItem[] {
  return pipeline.length > 0 ? pipeline : processor;
}

export function resultFooter(items: readonly ResultItem[]): { entries: string; matched: string; all: boolean } {
  let m = 0;
  for (const r of items) if (r.matched) m++;
  return { entries: `${items.length} ${items.length === 1 ? 'entry' : 'entries'}`, matched: `${m}/${items.length} matched`, all: m === items.length };
}

// Lines of a value as the JSON view shows it (indented, one member a line).
export function jsonLineCount(value: unknown, budget = 400): number {
  if (value === null || typeof value !== 'object') return 1;
  const children = Array.isArray(value) ? value : Object.values(value as object);
  if (children.length === 0) return 1;
  let n = 2;
  for (const c of children) {
    n += jsonLineCount(c, budget - n);
    if (n >= budget) return budget;
  }
  return n;
}

const CARD_CHROME = 24 + 2 + 28 + 8; // padding, border, header, gap
const JSON_LINE = 16;
const JSON_CHROME = 26;
const TEXT_LINE = 16;
export const CARD_GAP = 8;

// A first guess of a card's height (with the gap below it), before it is
// measured; `chars` is how many characters fit on a line of text.
export function estimateCardHeight(item: ResultItem, chars = 48): number {
  let body: number;
  if (item.matched && hasValue(item.parsed)) body = JSON_CHROME + JSON_LINE * jsonLineCount(item.parsed);
  else {
    const text = ('error' in item && item.error) || ('raw' in item ? item.raw : (item as LineResult).line) || '';
    body = TEXT_LINE * Math.max(1, Math.ceil(text.length / Math.max(8, chars)));
  }
  return CARD_CHROME + body + CARD_GAP;
}

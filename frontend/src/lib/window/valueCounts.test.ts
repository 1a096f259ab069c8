import { describe, expect, it } from 'vitest';
import { ValueCounts, type ValueCount } from './valueCounts';
import { TabState } from './tabState.svelte';

const answer: ValueCount[] = [
  { value: 'GET', count: 7 },
  { value: 404, count: '2' },
  { value: 'POST', count: 1 }
];
const eager = () => new Map(answer.map((v) => [String(v.value), Number(v.count)]));

describe('a field\'s value counts', () => {
  it.each<[string, (m: Map<string, number>) => unknown]>([
    ['size', (m) => m.size],
    ['get', (m) => [m.get('GET'), m.get('404'), m.get('nope')]],
    ['has', (m) => [m.has('POST'), m.has('404'), m.has('post')]],
    ['iteration, in the order sent', (m) => [...m]],
    ['entries, keys, values', (m) => [[...m.entries()], [...m.keys()], [...m.values()]]],
    ['forEach', (m) => { const out: unknown[] = []; m.forEach((v, k, map) => out.push([k, v, map === m])); return out; }],
    ['a set, then the whole', (m) => (m.set('PUT', 3), [...m])],
    ['a delete, then the whole', (m) => [m.delete('GET'), [...m]]],
    ['a clear', (m) => (m.clear(), [m.size, [...m]])]
  ])('read as a map: %s', (_, read) => {
    expect(read(new ValueCounts(answer))).toEqual(read(eager()));
  });

  it('a tab turns an aggregation into maps only for the fields that are read', () => {
    let reads = 0;
    const watched = (value: string, count: number): ValueCount => ({
      get value() {
        reads++;
        return value;
      },
      count
    });
    const state = new TabState({ tabId: 't' });
    state.updateFieldAggregation({
      path: Array.from({ length: 1000 }, (_, i) => watched(`/items/${i}`, 1)) as never,
      level: [watched('info', 9), watched('error', 1)] as never
    });
    expect([...state.fieldAggregation.keys()]).toEqual(['path', 'level']);
    expect(state.knownFields.has('path')).toBe(true);
    expect(reads).toBe(0);
    expect(state.fieldAggregation.get('level')!.get('error')).toBe(1);
    expect(reads).toBe(2);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ToastService } from './toast.svelte';

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('shows in order, each leaving after its own duration; duration 0 stays', () => {
    const t = new ToastService();
    const seen: string[][] = [];
    const stop = t.subscribe((list) => seen.push(list.map((x) => x.message)));
    t.success('first');
    vi.advanceTimersByTime(500);
    t.error('second');
    t.info('sticky', 0);
    expect(t.toasts.map((x) => [x.id, x.type])).toEqual([
      [1, 'success'],
      [2, 'error'],
      [3, 'info']
    ]);
    vi.advanceTimersByTime(2500);
    expect(t.toasts.map((x) => x.message)).toEqual(['second', 'sticky']);
    vi.advanceTimersByTime(500);
    expect(t.toasts.map((x) => x.message)).toEqual(['sticky']);
    vi.advanceTimersByTime(60_000);
    expect(t.toasts.map((x) => x.message)).toEqual(['sticky']);
    t.remove(3);
    t.remove(3);
    stop();
    t.warning('unheard');
    expect(seen[0]).toEqual([]);
    expect(seen.at(-1)).toEqual([]);
  });
});

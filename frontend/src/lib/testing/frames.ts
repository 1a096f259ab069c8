// Frames on vitest's fake clock, for views that build their rows over
// frames: a frame, then the tasks just after it (a timeout of 0 ms runs a
// millisecond later on the fake clock).
import { flushSync } from 'svelte';
import { vi } from 'vitest';

export function frame(): void {
  vi.advanceTimersToNextFrame();
  flushSync();
  vi.advanceTimersByTime(1);
  flushSync();
}

export function frames(n = 10): void {
  for (let f = 0; f < n; f++) frame();
}

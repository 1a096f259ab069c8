// One owner for an illustration's timers: everything it schedules can be
// cancelled at once (on a replay, a step change or when the tutorial goes).

export class AnimationScheduler {
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();

  after(ms: number, run: () => void): ReturnType<typeof setTimeout> {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      run();
    }, ms);
    this.timers.add(timer);
    return timer;
  }

  cancel(timers: Iterable<ReturnType<typeof setTimeout>>): void {
    for (const t of timers) {
      clearTimeout(t);
      this.timers.delete(t);
    }
  }

  get pending(): number {
    return this.timers.size;
  }

  clear(): void {
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
  }
}

// Whether the user asked the system for less motion.
export function prefersReducedMotion(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  } catch {
    return false;
  }
}

export const START_DELAY_MS = 500;

// An animation as a list of moments: each `[at, run]` runs `at` ms after the
// start (which is itself START_DELAY_MS after play). `finish` puts the end
// state at once (reduced motion).
export interface Timeline {
  reset(): void;
  moments: [number, () => void][];
  finish(): void;
}

// Plays one picture's timeline through the shared scheduler; a replay or
// stop cancels only this picture's timers.
export class Player {
  running = $state(false);
  private readonly mine = new Set<ReturnType<typeof setTimeout>>();

  constructor(
    private readonly scheduler: AnimationScheduler,
    private readonly reduced: () => boolean = prefersReducedMotion
  ) {}

  private after(ms: number, run: () => void): void {
    const t = this.scheduler.after(ms, () => {
      this.mine.delete(t);
      run();
    });
    this.mine.add(t);
  }

  play(timeline: Timeline, delay = START_DELAY_MS): void {
    this.stop();
    timeline.reset();
    if (this.reduced()) {
      timeline.finish();
      this.running = false;
      return;
    }
    this.running = true;
    let end = 0;
    for (const [at, run] of timeline.moments) {
      this.after(delay + at, run);
      end = Math.max(end, at);
    }
    this.after(delay + end, () => (this.running = false));
  }

  stop(): void {
    this.scheduler.cancel(this.mine);
    this.mine.clear();
    this.running = false;
  }
}

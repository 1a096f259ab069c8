// The arrival rate of the shown tab, sampled once a second: the mean of the
// last five per-second increases. A tab full at its limit keeps its total
// while entries still arrive, so an increase is the larger of the total's
// rise and the rise of the counter in the newest entry's id
// ("log-{ms}-{n}"). The first sample, and the first after another tab is
// shown, counts nothing.

export const RATE_WINDOW = 5;

// The counter of an entry id "log-{ms}-{n}", or null.
export function idCounter(id: string | null | undefined): number | null {
  if (!id) return null;
  const m = /^log-\d+-(\d+)$/.exec(id);
  return m ? Number(m[1]) : null;
}

export class RateMeter {
  private tabId: string | null | undefined = undefined;
  private total = 0;
  private counter: number | null = null;
  private increases: number[] = [];

  // One sample; returns the rate (entries per second, rounded).
  sample(tabId: string | null, total: number, newestId: string | null): number {
    const counter = idCounter(newestId);
    if (tabId !== this.tabId) {
      this.tabId = tabId;
      this.total = total;
      this.counter = counter;
      this.increases = [0];
      return 0;
    }
    const byTotal = Math.max(0, total - this.total);
    const byCounter = counter !== null && this.counter !== null ? Math.max(0, counter - this.counter) : 0;
    this.total = total;
    if (counter !== null) this.counter = counter;
    this.increases.push(Math.max(byTotal, byCounter));
    if (this.increases.length > RATE_WINDOW) this.increases.shift();
    return this.rate();
  }

  rate(): number {
    if (this.increases.length === 0) return 0;
    return Math.round(this.increases.reduce((a, b) => a + b, 0) / this.increases.length);
  }
}

// The rate's colour: red from 1,000 a second, amber from 100, else muted.
export function rateTone(rate: number): 'error' | 'warning' | 'muted' {
  return rate >= 1000 ? 'error' : rate >= 100 ? 'warning' : 'muted';
}

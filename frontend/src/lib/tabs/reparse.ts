// One re-parse per tab at a time: a request while the tab's re-parse runs
// waits, and however many requests came meanwhile, one more re-parse runs
// after it (the newest state of the tab is what it parses).

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';

export class TabReparser {
  private readonly running = new Map<string, Promise<void>>();
  private readonly again = new Set<string>();

  constructor(private readonly reparse: (tabId: string) => Promise<unknown> = (tabId) => invoke<number>('reparse_tab_logs', { tabId })) {}

  // Resolves when the tab's re-parses so far are done.
  request(tabId: string): Promise<void> {
    const busy = this.running.get(tabId);
    if (busy) {
      this.again.add(tabId);
      return busy;
    }
    const run = this.loop(tabId).finally(() => this.running.delete(tabId));
    this.running.set(tabId, run);
    return run;
  }

  private async loop(tabId: string): Promise<void> {
    do {
      this.again.delete(tabId);
      try {
        const count = await this.reparse(tabId);
        log.info(`[TabsStore] Reparsed ${count} logs for tab ${tabId}`);
      } catch (error) {
        log.error(`[TabsStore] Failed to reparse tab ${tabId}: ${errorText(error)}`);
      }
    } while (this.again.has(tabId));
  }
}

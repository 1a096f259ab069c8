// Whether each tab's log piping works: the back end sends "tab-pipe-failed"
// once when writing to the piping file starts failing (a full disk) with the
// reason, and again with a null error once writes get through or piping is
// set anew.

export const PIPE_FAILED_EVENT = 'tab-pipe-failed';

export interface PipeFailedPayload {
  tabId?: unknown;
  error?: unknown;
}

export class PipeStates {
  // Tab id -> the reason its piping fails now; absent while it works.
  failures = $state.raw<Record<string, string>>({});

  // Applies one event; the failure text when the event says piping failed.
  apply(payload: PipeFailedPayload | null | undefined): string | null {
    if (!payload || typeof payload.tabId !== 'string') return null;
    const next = { ...this.failures };
    if (typeof payload.error === 'string' && payload.error !== '') {
      next[payload.tabId] = payload.error;
      this.failures = next;
      return payload.error;
    }
    delete next[payload.tabId];
    this.failures = next;
    return null;
  }

  failure(tabId: string | null | undefined): string | null {
    return tabId ? (this.failures[tabId] ?? null) : null;
  }
}

export const pipeStates = new PipeStates();

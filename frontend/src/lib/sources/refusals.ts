// An HTTP source answers every request it refuses (a body over its limit, a
// Content-Encoding it does not read, another path) with a text that says why,
// and counts them in its entry ("requests_refused": how many, and the last
// one's peer, status and text). The texts the source row and the toast show.

import * as log from '$lib/log';
import { toast as service, type ToastService } from '$lib/toast.svelte';
import type { RequestsRefused } from '$lib/tabs/types';

// Long enough to read the advice in it.
export const REFUSED_TOAST_MS = 15_000;

// The entry's report, when it has a well-formed one.
export function refusedOf(info: unknown): RequestsRefused | undefined {
  const r = (info as { requests_refused?: unknown } | null | undefined)?.requests_refused as
    | { count?: unknown; peer?: unknown; status?: unknown; message?: unknown }
    | undefined;
  if (!r || typeof r.count !== 'number' || r.count <= 0) return undefined;
  if (typeof r.peer !== 'string' || typeof r.status !== 'number' || typeof r.message !== 'string') return undefined;
  return { count: r.count, peer: r.peer, status: r.status, message: r.message };
}

// "1 request refused, the last from 127.0.0.1:40522 (413): Request body of ..."
export function refusedText(r: RequestsRefused): string {
  const count = r.count === 1 ? '1 request refused' : `${r.count.toLocaleString('en-US')} requests refused`;
  return `${count}, the last from ${r.peer} (${r.status}): ${r.message}`;
}

// The toast of a refusal the page has not told of yet.
export function reportRefused(tabName: string, port: number, r: RequestsRefused, toasts: ToastService = service): number {
  log.warn(`[Sources] HTTP :${port} of ${tabName} refused a request from ${r.peer} (${r.status})`);
  return toasts.show(`${tabName}: HTTP :${port} refused a request from ${r.peer} (${r.status}). ${r.message}`, 'warning', REFUSED_TOAST_MS);
}

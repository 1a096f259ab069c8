// A page's first rows run the row's code for the first time: the scripts
// are compiled then, the templates parsed, and everything runs at its
// slowest, inside the frame that also lays out the tab's first window. One
// row of a sample entry, built and dropped outside the page while the page
// waits for its rows, takes that first run out of that frame. Nothing of it
// is kept or shown.

import { flushSync, mount, unmount } from 'svelte';
import type { LogItem } from '$lib/window/tabState.svelte';
import * as log from '$lib/log';
import LogRow from './LogRow.svelte';
import { aliasTable, entryModel, headerOrder } from './entry';

// A parsed line with a time, a level, a message and a few fields, as the
// built-in processors give them.
function sampleEntry(): LogItem {
  const raw = '10.0.0.1 - - [15/Jan/2024:10:00:00 +0000] "GET /i/0 HTTP/1.1" 200 512 "-" "curl/8.1"';
  return {
    id: 'row-warmup',
    Structured: {
      raw,
      format: 'apache',
      confidence: 1,
      fields: { timestamp: '2024-01-15T10:00:00Z', level: 'info', message: 'GET /i/0', client_ip: '10.0.0.1', status: 200, bytes: 512, agent: 'curl/8.1' }
    }
  };
}

// Whether the sample row was built.
export function warmRows(): boolean {
  if (typeof document === 'undefined') return false;
  const host = document.createElement('div');
  let built = false;
  try {
    const item = sampleEntry();
    const model = entryModel(item, aliasTable({}), []);
    const row = mount(LogRow, {
      target: host,
      props: {
        item,
        index: 0,
        model,
        order: headerOrder(model, []),
        visible: new Set<string>(),
        colors: new Map<string, string>(),
        expanded: false,
        pinned: false,
        focused: false,
        actions: {},
        onToggle: () => {},
        onPin: () => {},
        measure: () => {}
      }
    });
    flushSync();
    built = host.querySelector('.log-row-header') !== null;
    unmount(row);
  } catch (error) {
    log.warn(`[rows] A sample row could not be built: ${String(error)}`);
  }
  host.textContent = '';
  return built;
}

let scheduled = false;

// Called when a log pane is made: the sample row is built in a task of its
// own after it (after the row icons' task), once per page.
export function scheduleRowWarmup(): void {
  if (scheduled || typeof window === 'undefined') return;
  scheduled = true;
  setTimeout(() => void warmRows(), 0);
}

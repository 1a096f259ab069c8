import '$lib/testing/domPolyfills';
import { describe, expect, it } from 'vitest';
import { warmRows } from './rowWarmup';

describe('the sample row built ahead of a page\'s first rows', () => {
  it('is built by the row component and leaves nothing in the page', () => {
    const changes = new MutationObserver(() => {});
    changes.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    expect(warmRows()).toBe(true);
    expect(changes.takeRecords()).toEqual([]);
    changes.disconnect();
    expect(document.querySelector('.log-row')).toBeNull();
  });
});

import { describe, expect, it } from 'vitest';
import type { TabSource } from '$lib/tabs/types';
import { emptyWindowText, NO_MATCH, NO_SOURCE } from './emptyText';

const tcp: TabSource = { type: 'tcp', enabled: true, tcp: { port: 9000 } };
const file: TabSource = { type: 'file', enabled: true, file: { path: '/var/log/app.log' } };
const off: TabSource = { type: 'udp', enabled: false, udp: { port: 9001 } };

describe('the empty log pane', () => {
  it.each([
    ['a new tab names its enabled sources', '', 0, 0, [tcp, off, file], 'Waiting for log lines from TCP: 9000, FILE: /var/log/app.log'],
    ['a tab without an enabled source says how to add one', '', 0, 0, [off], NO_SOURCE],
    ['a query that hides stored entries', 'level=error', 0, 12, [tcp], NO_MATCH],
    ['a field filter that hides stored entries', '', 1, 12, [tcp], NO_MATCH],
    ['a query over an empty store still waits', 'level=error', 0, 0, [tcp], 'Waiting for log lines from TCP: 9000'],
    ['a blank query is no filter', '   ', 0, 5, [tcp], 'Waiting for log lines from TCP: 9000']
  ] as [string, string, number, number, TabSource[], string][])('%s', (_, query, filterCount, storedCount, sources, text) => {
    expect(emptyWindowText({ query, filterCount, storedCount, sources })).toBe(text);
  });
});

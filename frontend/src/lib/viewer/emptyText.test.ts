import { describe, expect, it } from 'vitest';
import type { TabSource } from '$lib/tabs/types';
import { emptyWindowText, NO_MATCH, NO_SOURCE } from './emptyText';

const tcp: TabSource = { type: 'tcp', enabled: true, tcp: { port: 9000 } };
const file: TabSource = { type: 'file', enabled: true, file: { path: '/var/log/app.log' } };
const off: TabSource = { type: 'udp', enabled: false, udp: { port: 9001 } };
// Sources that read nothing, as the status poll leaves them.
const missing: TabSource = { type: 'file', enabled: true, file: { path: '/logs/later.log' }, status: 'error', error: 'File does not exist: /logs/later.log' };
const folder: TabSource = { type: 'file', enabled: true, file: { path: '/logs' }, status: 'error', error: 'Failed to open file /logs: Is a directory' };
const packed: TabSource = { type: 'file', enabled: true, file: { path: '/logs/app.log.2.gz' }, status: 'active', fileNotes: { compressed: 'gzip' } };
const busy: TabSource = { type: 'tcp', enabled: true, tcp: { port: 9000 }, status: 'error', error: 'TCP port 9000 is already in use' };
const gz = 'app.log.2.gz is gzip-compressed: it is not read. Only plain-text files are read; point the source at the uncompressed log.';

describe('the empty log pane', () => {
  it.each([
    ['a new tab names its enabled sources', '', 0, 0, [tcp, off, file], 'Waiting for log lines from TCP: 9000, FILE: /var/log/app.log'],
    ['a tab without an enabled source says how to add one', '', 0, 0, [off], NO_SOURCE],
    ['a query that hides stored entries', 'level=error', 0, 12, [tcp], NO_MATCH],
    ['a field filter that hides stored entries', '', 1, 12, [tcp], NO_MATCH],
    ['a query over an empty store still waits', 'level=error', 0, 0, [tcp], 'Waiting for log lines from TCP: 9000'],
    ['a blank query is no filter', '   ', 0, 5, [tcp], 'Waiting for log lines from TCP: 9000'],
    ['a missing file is waited for, and says so', '', 0, 0, [missing], 'File does not exist: /logs/later.log — waiting for it'],
    ['a compressed file says it is not read', '', 0, 0, [packed], gz],
    ['a source that cannot start says why', '', 0, 0, [busy], 'Not read: TCP port 9000 is already in use'],
    [
      'the sources that read go first, then why each other one does not',
      '',
      0,
      0,
      [folder, tcp, packed, off, missing],
      ['Waiting for log lines from TCP: 9000', 'Not read: Failed to open file /logs: Is a directory', gz, 'File does not exist: /logs/later.log — waiting for it'].join('\n')
    ],
    ['a filter that hides stored entries still says only that', 'x', 0, 3, [folder], NO_MATCH]
  ] as [string, string, number, number, TabSource[], string][])('%s', (_, query, filterCount, storedCount, sources, text) => {
    expect(emptyWindowText({ query, filterCount, storedCount, sources })).toBe(text);
  });
});

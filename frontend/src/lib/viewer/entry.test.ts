// The entry model and the time reader. Times are checked in UTC (and once in
// a zone with an offset, for texts without a zone).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  aliasTable,
  cutCodePoints,
  entryMessage,
  entryModel,
  entrySeverity,
  entryTime,
  fieldPreviews,
  headerItems,
  headerOrder,
  rawText,
  remainingFields,
  severityOf,
  DEFAULT_ALIASES
} from './entry';
import { readIsoTime, readTime } from './time';
import type { LogItem } from '$lib/window/tabState.svelte';

const json = (value: Record<string, unknown>, id = 'log-1-0'): LogItem => ({ id, Json: { raw: JSON.stringify(value), value } });
const structured = (fields: Record<string, unknown>, raw = 'raw line', confidence = 0.9): LogItem => ({
  id: 'log-1-0',
  Structured: { raw, format: 'logfmt', fields, confidence }
});

// vi.stubEnv sets the variable the engine reads its zone from and puts the
// old value (or its absence) back afterwards.
beforeEach(() => {
  vi.stubEnv('TZ', 'UTC');
});
afterEach(() => {
  vi.unstubAllEnvs();
});

describe('time reader', () => {
  it.each([
    ['2024-01-15T10:30:00Z', Date.UTC(2024, 0, 15, 10, 30, 0)],
    ['2024-01-15 10:30:00Z', Date.UTC(2024, 0, 15, 10, 30, 0)],
    ['2024-01-15T10:30:00.123456Z', Date.UTC(2024, 0, 15, 10, 30, 0, 123)],
    ['2024-01-15T10:30:00,5Z', Date.UTC(2024, 0, 15, 10, 30, 0, 500)],
    ['2024-01-15T10:30:00.9999Z', Date.UTC(2024, 0, 15, 10, 30, 0, 999)],
    ['2024-01-15T10:30:00+02:00', Date.UTC(2024, 0, 15, 8, 30, 0)],
    ['2024-01-15T10:30:00-0130', Date.UTC(2024, 0, 15, 12, 0, 0)],
    ['2024-01-15T10:30', Date.UTC(2024, 0, 15, 10, 30, 0)],
    ['2024-02-30T10:30:00Z', NaN],
    ['2024-01-15T25:00:00Z', NaN],
    ['2024-01-15T10:30:00+25:00', NaN],
    ['15/01/2024', NaN]
  ])('%s', (text, expected) => {
    expect(readIsoTime(text)).toBe(expected);
  });

  it('a text without a zone is local time', () => {
    vi.stubEnv('TZ', 'America/New_York');
    expect(readIsoTime('2024-01-15 10:30:00')).toBe(Date.UTC(2024, 0, 15, 15, 30, 0));
    expect(readIsoTime('2024-01-15T10:30:00Z')).toBe(Date.UTC(2024, 0, 15, 10, 30, 0));
  });

  it.each([
    [1705314600, 1705314600000], // seconds
    [1705314600123, 1705314600123], // milliseconds
    [99_999_999_999, 99_999_999_999_000], // just below 10^11: still seconds
    [100_000_000_000, 100_000_000_000], // 10^11: milliseconds (1973)
    ['1705314600', NaN], // digits in a text are no date
    ['Jan 15 2024 10:30:00 GMT', Date.UTC(2024, 0, 15, 10, 30, 0)],
    [null, NaN],
    [Infinity, NaN]
  ])('readTime(%s)', (value, expected) => {
    expect(readTime(value)).toBe(expected);
  });
});

describe('time of an entry', () => {
  it.each<[string, LogItem, string]>([
    ['ISO timestamp field', json({ ts: '2024-01-15T10:30:00Z' }), '10:30:00.000'],
    ['the first candidate wins', json({ '@timestamp': '2024-01-15T11:00:00Z', time: '2024-01-15T10:00:00.250Z' }), '10:00:00.250'],
    ['epoch seconds', json({ timestamp: 1705314600 }), '10:30:00.000'],
    ['epoch milliseconds', json({ timestamp: 1705314600123 }), '10:30:00.123'],
    ['a timestamp that is no date', json({ timestamp: 'soon' }), ''],
    ['no time field: the id', json({ msg: 'x' }, `log-${Date.UTC(2024, 0, 15, 8, 1, 2, 3)}-7`), '08:01:02.003'],
    ['neither fields nor id time', { id: 'custom', Plain: 'x' }, ''],
    ['structured fields', structured({ time: '2024-01-15T10:30:00.5Z' }), '10:30:00.500'],
    ['date and time in two fields', structured({ date: '2024-01-15', time: '10:30:00' }), '10:30:00.000']
  ])('%s', (_name, item, expected) => {
    expect(entryTime(item)).toBe(expected);
  });

  it('a custom timestamp alias is read first', () => {
    const table = aliasTable({ timestamp: ['when'] });
    expect(entryTime(json({ when: '2024-01-15T09:00:00Z', timestamp: '2024-01-15T10:00:00Z' }), table)).toBe('09:00:00.000');
  });
});

describe('message of an entry', () => {
  it.each<[string, LogItem, string]>([
    ['msg field', json({ level: 'WARNING', msg: 'disk full' }), 'disk full'],
    ['first summary candidate', json({ body: 'b', message: 'm' }), 'm'],
    ['number as text', json({ message: 42 }), '42'],
    ['longest text, skipping host and logger', json({ host: 'a-very-long-host-name.example', logger: 'com.example.long.logger', user: 'bob', action: 'deleted file' }), 'deleted file'],
    ['no text: the raw line', { id: 'x', Json: { raw: '{"n":1}', value: { n: 1 } } }, '{"n":1}'],
    ['structured summary', structured({ msg: 'hello', level: 'info' }), 'hello'],
    ['structured without text: raw', structured({ n: 1 }, 'n=1'), 'n=1'],
    ['multiline lines', { id: 'x', Multiline: { lines: ['a', 'b'], format: null } }, 'a\nb'],
    ['wrapped value', { id: 'x', value: { msg: 'inner' } }, 'inner'],
    ['plain', { id: 'x', Plain: 'plain text' }, 'plain text'],
    ['top-level raw', { id: 'x', raw: 'r' }, 'r'],
    ['nothing', { id: 'x' }, '']
  ])('%s', (_name, item, expected) => {
    expect(entryMessage(item)).toBe(expected);
  });
});

describe('severity', () => {
  it.each<[unknown, string]>([
    [10, 'trace'],
    [20, 'debug'],
    [30, 'info'],
    [40, 'warn'],
    [50, 'error'],
    [60, 'fatal'],
    ['WARNING', 'warn'],
    [' Err ', 'error'],
    ['E', 'error'],
    ['crit', 'fatal'],
    ['verbose', 'trace'],
    ['informational', 'info'], // first letter
    ['notice', 'unknown'], // "n" is not in the table
    ['', 'unknown'],
    [null, 'unknown'],
    [true, 'unknown']
  ])('%s -> %s', (value, level) => {
    expect(severityOf(value).level).toBe(level);
  });

  it('is read through the alias table, structured fields first', () => {
    expect(entrySeverity(json({ lvl: 'error' })).level).toBe('error');
    expect(entrySeverity(structured({ severity: 'debug' })).level).toBe('debug');
    expect(entrySeverity({ id: 'x', Plain: 'ERROR something' }).level).toBe('unknown');
    const m = entryModel(json({ level: 'WARNING', msg: 'disk full', ts: '2024-01-15T10:30:00Z' }));
    expect([m.severityMeta.label, m.severityMeta.icon, m.severityMeta.className, m.timestampStr, m.messageStr]).toEqual([
      'WARN',
      'exclamationmark.triangle',
      'sev-warn',
      '10:30:00.000',
      'disk full'
    ]);
  });
});

describe('previews and raw text', () => {
  it('cuts at 50 code points, never inside a surrogate pair', () => {
    const long = 'x'.repeat(70);
    expect(cutCodePoints(long)).toBe('x'.repeat(50));
    const emoji = '😀'.repeat(60); // two code units each
    expect(cutCodePoints(emoji)).toBe('😀'.repeat(50));
    const mixed = 'a'.repeat(49) + '😀b';
    expect(cutCodePoints(mixed)).toBe('a'.repeat(49) + '😀');
    expect(cutCodePoints('short')).toBe('short');
  });

  it('previews every field but the shown ones, custom aliases and requested paths', () => {
    const fields = {
      message: 'm',
      level: 'info',
      time: 't',
      user: { name: 'bob', roles: ['a'] },
      items: [{ sku: 'A1' }, { sku: 'B2' }],
      note: null,
      count: 3,
      uid: 'u-1'
    };
    const custom = { account: ['acct', 'uid'], missing: ['nope'] };
    const previews = fieldPreviews(fields, custom, ['user.name', 'items[*].sku', 'user.none', 'plain']);
    expect(Object.fromEntries(previews)).toEqual({
      user: '{"name":"bob","roles":["a"]}',
      items: '[{"sku":"A1"},{"sku":"B2"}]',
      note: '',
      count: '3',
      uid: 'u-1',
      account: 'u-1',
      'user.name': 'bob',
      'items[*].sku': 'A1'
    });
  });

  it.each<[string, LogItem, string]>([
    ['structured', structured({ a: 1 }, 'a=1'), 'a=1'],
    ['json', json({ a: 1 }), '{"a":1}'],
    ['multiline', { id: 'x', Multiline: { lines: ['l1', 'l2'] } }, 'l1\nl2'],
    ['plain', { id: 'x', Plain: 'p' }, 'p'],
    ['nothing', { id: 'x' }, '']
  ])('raw text of %s', (_name, item, expected) => {
    expect(rawText(item)).toBe(expected);
  });

  it('keeps one model per item and alias table', () => {
    const item = json({ msg: 'a' });
    const table = aliasTable({ summary: ['other'] });
    expect(entryModel(item)).toBe(entryModel(item));
    expect(entryModel(item, table)).not.toBe(entryModel(item));
    expect(aliasTable(undefined)).toBe(DEFAULT_ALIASES);
  });
});

describe('header order', () => {
  const item = json({ level: 'info', msg: 'hi', host: 'web-1', user: { id: 7 }, uid: 'u-9' });
  const table = aliasTable({ account: ['acct', 'uid'], ghost: ['nope'] });
  const model = () => entryModel(item, table, ['user.id']);

  it.each<[string, string[], string[]]>([
    [
      'no order: the special fields, then the fields, then resolved aliases',
      [],
      ['$severity', '$timestamp', '$_source', '$summary', 'level', 'msg', 'host', 'user', 'uid', 'account']
    ],
    [
      'an order gets the special fields it lacks in front',
      ['host', '$summary', 'user.id', 'absent', 'ghost', 'host'],
      ['$severity', '$timestamp', '$_source', 'host', '$summary', 'user.id', 'account']
    ],
    ['an order with every special keeps its places', ['$summary', '$severity', '$_source', '$timestamp'], ['$summary', '$severity', '$_source', '$timestamp', 'account']]
  ])('%s', (_name, order, expected) => {
    expect(headerOrder(model(), order)).toEqual(expected);
  });

  it('draws special items always, other names when visible, the rest as remaining chips', () => {
    const m = model();
    const order = headerOrder(m, ['host', 'user.id']);
    const visible = new Set(['host', 'user.id', 'account', '$_source']);
    expect(headerItems(m, order, visible).map((h) => (h.kind === 'field' ? `${h.name}=${h.preview}` : h.kind))).toEqual([
      'severity',
      'timestamp',
      'summary',
      'host=web-1',
      'user.id=7',
      'account=u-9'
    ]);
    expect(remainingFields(m, ['$summary', 'msg'], new Set(['host', 'msg', 'level', 'account', 'user.id']))).toEqual([
      { name: 'level', preview: 'info' },
      { name: 'host', preview: 'web-1' },
      { name: 'account', preview: 'u-9' },
      { name: 'user.id', preview: '7' }
    ]);
    // A field the previews leave out is still shown when asked for.
    expect(headerItems(m, ['msg'], new Set(['msg']))).toEqual([{ kind: 'field', name: 'msg', preview: 'hi' }]);
    // The source chip needs a source and a visible $_source.
    const sourced = entryModel({ ...json({ msg: 'x' }), _source: 'tcp:5000' } as LogItem);
    expect(headerItems(sourced, ['$_source'], new Set(['$_source']))).toEqual([{ kind: 'source', text: 'tcp:5000' }]);
    expect(headerItems(sourced, ['$_source'], new Set())).toEqual([]);
  });
});

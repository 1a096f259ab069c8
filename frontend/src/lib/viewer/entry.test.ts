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
  entryTimeOf,
  fieldPreviews,
  headerItems,
  headerOrder,
  inLineOrder,
  prioritySeverity,
  rawText,
  remainingFields,
  severityOf,
  DEFAULT_ALIASES
} from './entry';
import { readIsoTime, readSyslogTime, readTime } from './time';
import type { LogItem } from '$lib/window/tabState.svelte';
import levelWords from '../../../../tests/fixtures/level_words.json';
import lineTimes from '../../../../tests/fixtures/line_times.json';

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
    ['2024-01-15 10:30:00.123 UTC', Date.UTC(2024, 0, 15, 10, 30, 0, 123)],
    ['15/01/2024', NaN]
  ])('%s', (text, expected) => {
    expect(readIsoTime(text)).toBe(expected);
  });

  // The common log forms, each as a pattern captures it (a text), read at a
  // fixed "now" of 2024-06-20 12:00 UTC.
  const NOW = Date.UTC(2024, 5, 20, 12, 0, 0);
  it.each<[string, unknown, number]>([
    ['RFC 3339', '2024-01-15T10:30:00.250+01:00', Date.UTC(2024, 0, 15, 9, 30, 0, 250)],
    ['ISO 8601 with a blank and a comma fraction', '2024-01-15 10:30:00,104', Date.UTC(2024, 0, 15, 10, 30, 0, 104)],
    ['ISO 8601 with UTC as a word', '2026-03-04 14:00:00.112 UTC', Date.UTC(2026, 2, 4, 14, 0, 0, 112)],
    ['access log', '15/Jan/2024:10:00:00 +0000', Date.UTC(2024, 0, 15, 10, 0, 0)],
    ['access log with an offset', '04/Mar/2026:09:14:07 -0230', Date.UTC(2026, 2, 4, 11, 44, 7)],
    ['access log, no such day', '30/Feb/2024:10:00:00 +0000', NaN],
    ['access log, no such month', '15/Foo/2024:10:00:00 +0000', NaN],
    ['day, month name, year (redis)', '18 Dec 2026 04:11:43.322', Date.UTC(2026, 11, 18, 4, 11, 43, 322)],
    ['day, month name, year: no such day', '31 Feb 2026 04:11:43.322', NaN],
    ['syslog: the current year', 'Mar  4 09:20:11', Date.UTC(2024, 2, 4, 9, 20, 11)],
    ['syslog with one blank', 'Jun 20 12:30:00', Date.UTC(2024, 5, 20, 12, 30, 0)],
    ['syslog more than a day ahead: the year before', 'Dec 16 15:22:11', Date.UTC(2023, 11, 16, 15, 22, 11)],
    ['syslog, no such time', 'Mar  4 25:20:11', NaN],
    ['a time of day: today', '09:40:00.101', Date.UTC(2024, 5, 20, 9, 40, 0, 101)],
    ['epoch seconds as a number', 1705314600, Date.UTC(2024, 0, 15, 10, 30, 0)],
    ['epoch milliseconds as a number', 1705314600123, Date.UTC(2024, 0, 15, 10, 30, 0, 123)],
    ['epoch seconds as a text', '1705314600', Date.UTC(2024, 0, 15, 10, 30, 0)],
    ['epoch seconds with a fraction', '1705314600.5', Date.UTC(2024, 0, 15, 10, 30, 0, 500)],
    ['epoch milliseconds as a text', '1705314600123', Date.UTC(2024, 0, 15, 10, 30, 0, 123)],
    ['a year is no time', '2024', NaN],
    ['a date without separators is no time', '20240115', NaN],
    ['a word is no time', 'soon', NaN]
  ])('%s', (_name, value, expected) => {
    expect(readTime(value, NOW)).toBe(expected);
  });

  it('a syslog leap day read in a year without one is from the year before', () => {
    expect(readSyslogTime('Feb 29 10:00:00', Date.UTC(2025, 5, 1))).toBe(Date.UTC(2024, 1, 29, 10, 0, 0));
    expect(readSyslogTime('Feb 29 10:00:00', Date.UTC(2024, 5, 1))).toBe(Date.UTC(2024, 1, 29, 10, 0, 0));
  });

  it('a text without a zone is local time', () => {
    vi.stubEnv('TZ', 'America/New_York');
    expect(readIsoTime('2024-01-15 10:30:00')).toBe(Date.UTC(2024, 0, 15, 15, 30, 0));
    expect(readIsoTime('2024-01-15T10:30:00Z')).toBe(Date.UTC(2024, 0, 15, 10, 30, 0));
  });

  it.each([
    ['Jan 15 2024 10:30:00 GMT', Date.UTC(2024, 0, 15, 10, 30, 0)], // the engine's parser, last
    [null, NaN],
    [Infinity, NaN]
  ])('readTime(%s)', (value, expected) => {
    expect(readTime(value)).toBe(expected);
  });

  // The table the program's tests share (the time agents are given): each
  // text or number and the instant it is read as, at a fixed now in a zone
  // with summer time.
  it.each(lineTimes.times.map((row) => [row.value, row.from, row.time] as const))('shared table: %j (%s)', (value, _from, time) => {
    vi.stubEnv('TZ', lineTimes.zone);
    expect(readTime(value, readIsoTime(lineTimes.now))).toBe(time === null ? NaN : readIsoTime(time));
  });
});

describe('time of an entry', () => {
  it.each<[string, LogItem, string]>([
    ['ISO timestamp field', json({ ts: '2024-01-15T10:30:00Z' }), '10:30:00.000'],
    ['the first candidate wins', json({ '@timestamp': '2024-01-15T11:00:00Z', time: '2024-01-15T10:00:00.250Z' }), '10:00:00.250'],
    ['epoch seconds', json({ timestamp: 1705314600 }), '10:30:00.000'],
    ['epoch milliseconds', json({ timestamp: 1705314600123 }), '10:30:00.123'],
    ['no time field: the id', json({ msg: 'x' }, `log-${Date.UTC(2024, 0, 15, 8, 1, 2, 3)}-7`), '08:01:02.003'],
    ['neither fields nor id time', { id: 'custom', Plain: 'x' }, ''],
    ['structured fields', structured({ time: '2024-01-15T10:30:00.5Z' }), '10:30:00.500'],
    ['date and time in two fields', structured({ date: '2024-01-15', time: '10:30:00' }), '10:30:00.000'],
    ['an access line', structured({ timestamp: '15/Jan/2024:10:00:00 +0000', request: '/a' }), '10:00:00.000'],
    ['a syslog line', structured({ timestamp: 'Jan 15 10:00:05', message: 'm' }), '10:00:05.000'],
    ['a postgres line', structured({ timestamp: '2026-03-04 14:00:00.112', timezone: 'UTC' }), '14:00:00.112'],
    ['a wrapper names it _timestamp', structured({ _timestamp: '2026-03-04T09:31:06.004519301Z', content: 'x' }), '09:31:06.004'],
    ['the grok set names it timestamp8601', structured({ timestamp8601: '2024-01-15T10:00:00Z' }), '10:00:00.000'],
    ['epoch digits captured as text', structured({ timestamp: '1705314600' }), '10:30:00.000'],
    ['a candidate that is no time gives way to the next', json({ time: 'soon', ts: 1705314600 }), '10:30:00.000'],
    ['a number that is no epoch time gives way to a text that is one', json({ timestamp: 7, time: '2024-05-01T10:00:01Z' }), '10:00:01.000'],
    ['a date and a time of day in two fields, beside other times', structured({ date: '2026-03-04', time: '09:00:04', logger: 'webview' }), '09:00:04.000']
  ])('%s', (_name, item, expected) => {
    expect(entryTime(item)).toBe(expected);
  });

  it.each<[string, LogItem, { text: string; arrival: boolean }]>([
    ['its own time', json({ ts: '2024-01-15T10:30:00Z' }, `log-${Date.UTC(2024, 0, 15, 8, 0, 0)}-1`), { text: '10:30:00.000', arrival: false }],
    ['a time field that is no time: the arrival', json({ timestamp: 'soon' }, `log-${Date.UTC(2024, 0, 15, 8, 0, 0)}-1`), { text: '08:00:00.000', arrival: true }],
    ['a duration under "time": the arrival', json({ msg: 'GET /x 200', time: 12 }, `log-${Date.UTC(2024, 0, 15, 8, 0, 0)}-1`), { text: '08:00:00.000', arrival: true }],
    ['no time field: the arrival', structured({ msg: 'x' }), { text: '00:00:00.001', arrival: true }],
    ['no id time: "_received_at"', { id: 'custom', Plain: 'x', _received_at: '2024-01-15T07:00:00+00:00' }, { text: '07:00:00.000', arrival: true }],
    ['nothing at all', { id: 'custom', Plain: 'x' }, { text: '', arrival: false }]
  ])('arrival: %s', (_name, item, expected) => {
    expect(entryTimeOf(item)).toEqual(expected);
    const m = entryModel(item);
    expect([m.timestampStr, m.timestampArrival]).toEqual([expected.text, expected.arrival]);
  });

  it("a tab's own summary list is taken as it is, request included", () => {
    const table = aliasTable({ summary: ['request'] });
    expect(entryMessage(structured({ request: '/api/users' }, 'full line'), table)).toBe('/api/users');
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
    [
      'a JSON line without a message field: the line, not a value picked from it',
      json({ host: 'a-very-long-host-name.example', logger: 'com.example.long.logger', user: 'bob', action: 'deleted file' }),
      '{"host":"a-very-long-host-name.example","logger":"com.example.long.logger","user":"bob","action":"deleted file"}'
    ],
    ['a JSON line of many keys: the line', json(Object.fromEntries(Array.from({ length: 5000 }, (_, k) => [`key_${k}`, `v${k}`]))), JSON.stringify(Object.fromEntries(Array.from({ length: 5000 }, (_, k) => [`key_${k}`, `v${k}`])))],
    ['a JSON access record: the line, not its request', json({ request: '/api/users', status: 200 }), '{"request":"/api/users","status":200}'],
    ['no text: the raw line', { id: 'x', Json: { raw: '{"n":1}', value: { n: 1 } } }, '{"n":1}'],
    ['structured summary', structured({ msg: 'hello', level: 'info' }), 'hello'],
    ['structured without text: raw', structured({ n: 1 }, 'n=1'), 'n=1'],
    ['structured without a message field: the line, not its longest value', structured({ clientip: '198.51.100.7', verb: 'GET' }, '198.51.100.7 - - "GET /"'), '198.51.100.7 - - "GET /"'],
    [
      'an access line: the line, not its request path',
      structured({ request: '/api/users', response: '200', verb: 'GET' }, '192.0.2.41 - - [15/Jan/2024:10:00:00 +0000] "GET /api/users HTTP/1.1" 200'),
      '192.0.2.41 - - [15/Jan/2024:10:00:00 +0000] "GET /api/users HTTP/1.1" 200'
    ],
    ['a wrapper\'s content is the message', structured({ _timestamp: 't', content: 'java.lang.IllegalStateException: x' }, 'line'), 'java.lang.IllegalStateException: x'],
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
    [' Err ', 'error'],
    [null, 'unknown'],
    [true, 'unknown']
  ])('%s -> %s', (value, level) => {
    expect(severityOf(value).level).toBe(level);
  });

  // The level words of the table the C++ tests share: each word's level,
  // and a syslog severity's word the level its priority gives.
  it.each(levelWords.levels.map((row) => [row.text, row.from, row] as const))('word %j (%s)', (_text, _from, row) => {
    expect(severityOf(row.text).level).toBe(row.level);
    if ('priority' in row) expect(prioritySeverity(row.priority)?.level).toBe(row.level);
  });

  // A syslog priority gives the level of an entry without a level field:
  // the priority mod 8.
  it.each<[string, LogItem, string]>([
    ['local3.warning in "_priority"', structured({ _priority: '156', content: 'x' }), 'warn'],
    ['user.err', structured({ _priority: '11' }), 'error'],
    ['kern.emerg', structured({ _priority: '0' }), 'fatal'],
    ['alert', structured({ _priority: '1' }), 'fatal'],
    ['crit', structured({ _priority: '2' }), 'fatal'],
    ['notice', structured({ _priority: '13' }), 'info'],
    ['info', structured({ _priority: '14' }), 'info'],
    ['debug', structured({ _priority: '15' }), 'debug'],
    ['the highest priority', structured({ _priority: '191' }), 'debug'],
    ['beyond the highest: none', structured({ _priority: '192' }), 'unknown'],
    ['not digits: none', structured({ _priority: '1a' }), 'unknown'],
    ['"pri" as a number', json({ pri: 12 }), 'warn'],
    ['a level field comes first', structured({ _priority: '11', level: 'info' }), 'info'],
    ['the line\'s own <PRI>', { id: 'x', Plain: '<15>pyapp[16792]: DEBUG message 001000 from udp' }, 'debug'],
    ['<PRI> of a parsed line', structured({ msg: 'x' }, '<28>Dec 16 10:00:00 host app: x'), 'warn'],
    ['no <PRI> at the start', { id: 'x', Plain: 'x <11>' }, 'unknown'],
    ['a tag that is no priority', { id: 'x', Plain: '<html>' }, 'unknown']
  ])('priority: %s', (_name, item, level) => {
    expect(entrySeverity(item).level).toBe(level);
    expect(entryModel(item).severityBorderClass).toBe(`border-sev-${level}`);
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

describe('key order', () => {
  // The back end sends values with their keys in ascending order; the line
  // holds them as logged.
  const raw = '{"ts":"2024-01-15T10:30:00Z","msg":"m","key_10":1,"key_2":{"z":1,"a":[{"y":1,"b":2}]},"level":"info"}';
  const sorted = { key_10: 1, key_2: { a: [{ b: 2, y: 1 }], z: 1 }, level: 'info', msg: 'm', timestamp: 'added', ts: '2024-01-15T10:30:00Z' };

  it('follows the line, nested objects and arrays included, added keys last', () => {
    const v = inLineOrder(sorted, raw);
    expect(Object.keys(v)).toEqual(['ts', 'msg', 'key_10', 'key_2', 'level', 'timestamp']);
    expect(Object.keys(v.key_2)).toEqual(['z', 'a']);
    expect(Object.keys(v.key_2.a[0])).toEqual(['y', 'b']);
    expect(v).toEqual(sorted);
    expect(Object.keys(sorted)[0]).toBe('key_10'); // the value itself is not changed
  });

  it.each([
    ['a line that is no JSON', 'plain text'],
    ['a broken line', '{"ts":'],
    ['a line of other keys', '{"other":1}']
  ])('keeps the value as it is for %s', (_name, line) => {
    expect(Object.keys(inLineOrder(sorted, line)).slice(0, 2)).toEqual(['key_10', 'key_2']);
  });

  it('reads a JSON text that holds the document as a string', () => {
    expect(Object.keys(inLineOrder({ a: 1, b: 2 }, JSON.stringify('{"b":2,"a":1}')))).toEqual(['b', 'a']);
  });

  it('the model of a JSON entry and of a parsed JSON line keeps the logged order', () => {
    const j = entryModel({ id: 'log-1-0', Json: { raw, value: sorted } });
    expect(Object.keys(j.jsonValue as object)).toEqual(['ts', 'msg', 'key_10', 'key_2', 'level', 'timestamp']);
    expect(headerOrder(j, []).slice(4)).toEqual(['ts', 'msg', 'key_10', 'key_2', 'level', 'timestamp']);
    const st = entryModel({ id: 'log-1-0', Structured: { raw, format: 'json', fields: sorted } });
    expect(Object.keys(st.structuredFields as object)).toEqual(['ts', 'msg', 'key_10', 'key_2', 'level', 'timestamp']);
  });
});

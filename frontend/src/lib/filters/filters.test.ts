import { describe, expect, it } from 'vitest';
import { filterRefusal, heldForms, parseFilters, rewriteQuery, splitAnd, type FilterMap } from './filters';

function map(entries: [string, string[]][]): FilterMap {
  return new Map(entries.map(([f, v]) => [f, new Set(v)]));
}

function plain(m: FilterMap): [string, string[]][] {
  return [...m].map(([f, v]) => [f, [...v]]);
}

describe('rewriting the query from the filter maps', () => {
  it.each<[string, string, [string, string[]][], [string, string[]][], string]>([
    // the user's parts first, then the filters re-created from the maps
    ['a filter after the user parts', 'level="error" AND timeout', [['level', ['error']], ['service', ['api']]], [], 'timeout AND level="error" AND service="api"'],
    ['two values of one field', '', [['service', ['api', 'web']]], [], '(service="api" OR service="web")'],
    ['an exclude', 'service="api"', [], [['service', ['api']]], 'NOT service="api"'],
    ['a number in both forms', '', [['status', ['500']]], [], '(status="500" OR status=500)'],
    ['an excluded number in both forms', '', [], [['status', ['500']]], 'NOT status="500" AND NOT status=500'],
    ['a boolean in both forms', '', [['ok', ['true']]], [], '(ok="true" OR ok=true)'],
    ['a padded number stays text only', '', [['code', ['007']]], [], 'code="007"'],
    ['a quote inside a value is escaped', '', [['msg', ['say "hi"']]], [], 'msg="say \\"hi\\""'],
    ["a user's OR of two fields is kept", '(a=1 OR b=2)', [['service', ['api']]], [], '(a=1 OR b=2) AND service="api"'],
    ['a top-level OR keeps the whole query one part', 'a OR b AND x="1"', [['f', ['x']]], [], '(a OR b AND x="1") AND f="x"'],
    ['a top-level OR part alone', 'a OR b', [['f', ['x']]], [], '(a OR b) AND f="x"'],
    ['contains stays the user part', 'msg:"timeout"', [['level', ['info']]], [], 'msg:"timeout" AND level="info"'],
    ['lower-case and is a word', 'a and b', [['f', ['x']]], [], 'a and b AND f="x"'],
    ['an AND inside quotes does not split', '"x AND y"', [], [], '"x AND y"'],
    ['nothing left', 'f="x"', [], [], '']
  ])('%s', (_name, text, include, exclude, expected) => {
    expect(rewriteQuery(text, map(include), map(exclude))).toBe(expected);
  });

  // Entries holding response as numbers, agent as text, ok as a boolean,
  // code as text in one entry and as a number in another.
  const entries = [
    { id: 'a', Json: { raw: '', value: { response: 500, agent: 'curl/8.5.0', ok: true, code: '7', tags: ['x', 'y'], user: { id: 42 } } } },
    { id: 'b', Structured: { raw: '', format: 'grok', fields: { response: 502, agent: 'wget', code: 7, v: '1.0' }, confidence: 1 } },
    { id: 'm', Marker: { label: '', createdAt: '', color: null, insertedAfterLogId: null } },
    { id: 'p', Plain: 'response 500' }
  ];
  const held = (field: string, value: string) => heldForms(entries, field, value);
  it.each<[string, [string, string[]][], [string, string[]][], string]>([
    ['a number held as a number is written bare', [['response', ['500']]], [], 'response=500'],
    ['several numbers: one part, each bare', [['response', ['500', '502']]], [], '(response=500 OR response=502)'],
    ['an excluded number held as a number', [], [['response', ['500']]], 'NOT response=500'],
    ['text is quoted', [['agent', ['curl/8.5.0']]], [['agent', ['wget']]], 'agent="curl/8.5.0" AND NOT agent="wget"'],
    ['a number held as text is quoted', [['v', ['1.0']]], [], 'v="1.0"'],
    ['a boolean held as a boolean', [['ok', ['true']]], [], 'ok=true'],
    ['a nested number', [['user.id', ['42']]], [], 'user.id=42'],
    ['a value held both ways is written both ways', [['code', ['7']]], [], '(code="7" OR code=7)'],
    ['a value the page holds no entry with is written both ways', [['response', ['404']]], [], '(response="404" OR response=404)']
  ])('%s', (_name, include, exclude, expected) => {
    const text = rewriteQuery('', map(include), map(exclude), held);
    expect(text).toBe(expected);
    // and it reads back as the same filters
    expect(plain(parseFilters(text).include)).toEqual(include);
    expect(plain(parseFilters(text).exclude)).toEqual(exclude);
  });

  it('finds the forms at array and nested paths, and none in markers and plain lines', () => {
    expect([...heldForms(entries, 'tags[*]', 'y')]).toEqual([]);
    expect([...heldForms([{ Json: { raw: '', value: { n: [1, 2] } } }], 'n[*]', '2')]).toEqual(['literal']);
    expect([...heldForms([{ Json: { raw: '', value: { a: [{ b: 'x' }, { b: 3 }] } } }], 'a[*].b', '3')]).toEqual(['literal']);
    expect([...heldForms(entries.slice(2), 'response', '500')]).toEqual([]);
  });

  it('splits at AND outside quotes and parentheses only', () => {
    expect(splitAnd('a AND (b AND c) AND "d AND e" AND  f')).toEqual(['a', '(b AND c)', '"d AND e"', 'f']);
  });
});

describe('reading the filter maps from a query', () => {
  it.each<[string, [string, string[]][], [string, string[]][]]>([
    ['level="error" AND timeout', [['level', ['error']]], []],
    ['(service="api" OR service="web")', [['service', ['api', 'web']]], []],
    ['service != "api"', [], [['service', ['api']]]],
    ['NOT service="api"', [], [['service', ['api']]]],
    ['(status="500" OR status=500) AND NOT code=4', [['status', ['500']]], [['code', ['4']]]],
    ['msg="say \\"hi\\""', [['msg', ['say "hi"']]], []],
    ['items[*].name="x" AND user.id=3', [['items[*].name', ['x']], ['user.id', ['3']]], []],
    // not filters: contains, wildcard values, two fields, an unterminated quote
    ['msg:"a" AND level=err* AND (a=1 OR b=2) AND f="x\\"', [], []],
    ['user-agent="x"', [], []],
    // a clause inside one branch of an OR filters only that branch
    ['a OR b AND x="1"', [], []]
  ])('%s', (text, include, exclude) => {
    const f = parseFilters(text);
    expect(plain(f.include)).toEqual(include);
    expect(plain(f.exclude)).toEqual(exclude);
  });

  it.each<[[string, string[]][], [string, string[]][], string]>([
    [[['level', ['error', 'warn']], ['status', ['500', 'x']]], [['service', ['api']], ['ok', ['false']]], 'timeout OR slow'],
    [[['msg', ['a "b" c', 'back\\slash']]], [['path', ['/x/"y"']]], 'text'],
    [[], [['n', ['-1.5']]], '']
  ])('gives the maps back from a rewritten text, and rewriting twice changes nothing', (include, exclude, user) => {
    const once = rewriteQuery(user, map(include), map(exclude));
    const back = parseFilters(once);
    expect(plain(back.include)).toEqual(include);
    expect(plain(back.exclude)).toEqual(exclude);
    expect(rewriteQuery(once, back.include, back.exclude)).toBe(once);
  });
});

describe('filters the query cannot express', () => {
  it.each([
    ['@timestamp', 'x', 'field'],
    ['user-agent', 'x', 'field'],
    ['msg', 'ends in \\', 'value'],
    ['items[*].name', 'x', null],
    ['msg', 'a \\"b', null]
  ])('%s by %s', (field, value, refusal) => {
    expect(filterRefusal(field, value)).toBe(refusal);
  });
});

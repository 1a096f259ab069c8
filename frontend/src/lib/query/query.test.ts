import { describe, expect, it } from 'vitest';
import { addToHistory, applySuggestion, classify, suggest, upsertSavedQuery, readSavedQueries, type Situation } from './queryLogic';

const agg = new Map<string, Map<string, number>>([
  ['level', new Map([['info', 40], ['error', 7], ['warn', 12]])],
  ['user.name', new Map([['John', 2]])],
  ['elevation', new Map([['3', 1]])],
  ['msg', new Map([['say "hi"', 3]])],
  ['status', new Map([['500', 9], ['200', 4]])]
]);
const fields = new Set(agg.keys());

// The text with "|" as the caret.
function at(text: string) {
  const i = text.indexOf('|');
  return { before: text.slice(0, i), after: text.slice(i + 1) };
}

describe('completion situations', () => {
  it.each<[string, Partial<Situation> | null]>([
    ['lev|', { kind: 'field', typed: 'lev', start: 0 }],
    ['|', null],
    ['   |', null],
    // inside a quoted text, unless the quote opens a comparison's value
    ['"hello wor|', null],
    ['msg:"hello wor|', { kind: 'value', field: 'msg', typed: 'hello wor', start: 4 }],
    ['"a \\" b|', null],
    ['msg="say \\"h|', { kind: 'value', field: 'msg', typed: 'say "h', start: 4 }],
    ['level|', { kind: 'operator', field: 'level', typed: '', start: 5 }],
    ['level !|', { kind: 'operator', field: 'level', typed: '!', start: 6 }],
    // An operator that takes a value is a value's place at once.
    ['level >|', { kind: 'value', field: 'level', typed: '', start: 7 }],
    ['level=|', { kind: 'value', field: 'level', typed: '', start: 6 }],
    ['level = "er|', { kind: 'value', field: 'level', typed: 'er', start: 8 }],
    ['level = er|', { kind: 'value', field: 'level', typed: 'er', start: 8 }],
    ['level=~^x|', { kind: 'value', field: 'level', typed: '^x', start: 7 }],
    ['level=!|', { kind: 'operator', field: 'level', typed: '=!', start: 5 }],
    ['level="error" |', { kind: 'connector', typed: '', start: 14 }],
    ['status>=500 |', { kind: 'connector', typed: '', start: 12 }],
    ['level="error" an|', { kind: 'connector', typed: 'AN', start: 14 }],
    ['level="error" O|', { kind: 'connector', typed: 'O', start: 14 }],
    ['level="error" AND |', { kind: 'field', typed: '', start: 18 }],
    ['level="error" AND us|', { kind: 'field', typed: 'us', start: 18 }],
    ['a="x" and b|', { kind: 'field', typed: 'b', start: 10 }],
    // A finished quoted text starts no new term: Enter must run it as typed.
    ['"line 3"|', null],
    ['("a b")|', null],
    ['(|', { kind: 'field', typed: '', start: 1 }],
    // A number or an address is a word searched for, not a field path.
    ['10.0.50.188|', null],
    ['500|', null],
    ['(10.0.50|', null],
    ['v2|', { kind: 'field', typed: 'v2' }]
  ])('%s', (text, expected) => {
    const s = classify(at(text), fields);
    if (expected === null) expect(s).toBeNull();
    else expect(s).toMatchObject(expected);
  });

  it('offers no operators after a number, even one a field is named like', () => {
    const numbered = new Set([...fields, '10', '10.0.50.188']);
    expect(classify(at('10|'), numbered)).toBeNull();
    expect(classify(at('10.0.50.188|'), numbered)).toBeNull();
    expect(classify(at('10.0.50.188 |'), numbered)).toMatchObject({ kind: 'field', typed: '' });
  });

  it('keeps the text after the caret out of the decision', () => {
    expect(classify(at('lev| AND x=1'), fields)).toMatchObject({ kind: 'field', typed: 'lev' });
  });
});

describe('suggestions', () => {
  it('puts fields that start with the typed text first', () => {
    const s = suggest({ kind: 'field', typed: 'lev', start: 0 }, agg);
    expect(s.map((x) => x.value)).toEqual(['level', 'elevation']);
    expect(s[0]).toMatchObject({ description: '3 unique values', category: 'Fields' });
  });

  it('offers a field listed without values, saying why, and no values for it', () => {
    const withTs = new Map([...agg, ['ts', new Map<string, number>()], ['msg', new Map<string, number>()]]);
    expect(suggest({ kind: 'field', typed: 'ts', start: 0 }, withTs)).toEqual([{ value: 'ts', label: 'ts', description: 'too many to count', category: 'Fields' }]);
    expect(suggest({ kind: 'field', typed: 'msg', start: 0 }, withTs)).toEqual([{ value: 'msg', label: 'msg', description: 'not counted', category: 'Fields' }]);
    expect(suggest({ kind: 'value', field: 'ts', typed: '', start: 3 }, withTs)).toEqual([]);
  });

  it('offers values most frequent first and none for an unknown field', () => {
    expect(suggest({ kind: 'value', field: 'level', typed: '', start: 6 }, agg).map((x) => x.value)).toEqual(['info', 'warn', 'error']);
    expect(suggest({ kind: 'value', field: 'level', typed: 'R', start: 6 }, agg).map((x) => [x.value, x.description])).toEqual([
      ['warn', '12 occurrences'],
      ['error', '7 occurrences']
    ]);
    expect(suggest({ kind: 'value', field: 'user.name', typed: '', start: 10 }, new Map([['user.name', new Map([['Jo', 1], ['Al', 7572]])]])).map((x) => x.description)).toEqual(['7,572 occurrences', '1 occurrence']);
    expect(suggest({ kind: 'value', field: 'nope', typed: '', start: 5 }, agg)).toEqual([]);
  });

  it('narrows operators and connectors to what was typed', () => {
    expect(suggest({ kind: 'operator', field: 'level', typed: '>', start: 5 }, agg).map((x) => x.value)).toEqual(['>', '>=']);
    expect(suggest({ kind: 'operator', field: 'level', typed: '', start: 5 }, agg)).toHaveLength(8);
    expect(suggest({ kind: 'connector', typed: 'N', start: 0 }, agg).map((x) => x.value)).toEqual(['NOT']);
  });
});

describe('choosing a suggestion', () => {
  const choose = (text: string, pick: (s: ReturnType<typeof suggest>) => ReturnType<typeof suggest>[number]) => {
    const ctx = at(text);
    const s = classify(ctx, fields)!;
    const r = applySuggestion(ctx, s, pick(suggest(s, agg)));
    return r.text.slice(0, r.caret) + '|' + r.text.slice(r.caret);
  };

  it.each([
    ['lev|', (s: ReturnType<typeof suggest>) => s[0], 'level|'],
    ['level=|', (s: ReturnType<typeof suggest>) => s.find((x) => x.value === 'error')!, 'level="error"|'],
    ['level=er|', (s: ReturnType<typeof suggest>) => s[0], 'level="error"|'],
    // the quote the user typed is replaced, not doubled
    ['level="er| AND x', (s: ReturnType<typeof suggest>) => s[0], 'level="error"| AND x'],
    ['msg=|', (s: ReturnType<typeof suggest>) => s[0], 'msg="say \\"hi\\""|'],
    // a number after a comparison goes in bare; after "=" quoted
    ['status > |', (s: ReturnType<typeof suggest>) => s[0], 'status > 500|'],
    ['status>=5|', (s: ReturnType<typeof suggest>) => s[0], 'status>=500|'],
    ['status=|', (s: ReturnType<typeof suggest>) => s[0], 'status="500"|'],
    ['level="error" |', (s: ReturnType<typeof suggest>) => s[0], 'level="error" AND |'],
    ['level="error" o| x=1', (s: ReturnType<typeof suggest>) => s[0], 'level="error" OR | x=1'],
    ['level !|', (s: ReturnType<typeof suggest>) => s[0], 'level !=|']
  ])('%s', (text, pick, expected) => {
    expect(choose(text, pick)).toBe(expected);
  });
});

describe('history and saved queries', () => {
  it('puts a submitted text first once, trimmed, and keeps fifty', () => {
    let h: string[] = [];
    h = addToHistory(h, ' a ');
    h = addToHistory(h, 'b');
    h = addToHistory(h, 'a');
    h = addToHistory(h, '   ');
    expect(h).toEqual(['a', 'b']);
    for (let i = 0; i < 60; i++) h = addToHistory(h, `q${i}`);
    expect(h).toHaveLength(50);
    expect(h[0]).toBe('q59');
    expect(h.at(-1)).toBe('q10');
  });

  it('replaces a saved query of the same name where it stands', () => {
    let list = upsertSavedQuery([], 'errors', 'level="error"');
    list = upsertSavedQuery(list, 'api', 'source="api"');
    list = upsertSavedQuery(list, 'errors', 'level="fatal"');
    expect(list).toEqual([
      { name: 'errors', query: 'level="fatal"' },
      { name: 'api', query: 'source="api"' }
    ]);
  });

  it('reads only well-formed saved queries', () => {
    expect(readSavedQueries('x')).toEqual([]);
    expect(readSavedQueries([{ name: 'a', query: 'b' }, { name: 1, query: 'c' }, null, { name: 'd' }])).toEqual([{ name: 'a', query: 'b' }]);
  });
});

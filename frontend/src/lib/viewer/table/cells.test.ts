import { describe, expect, it } from 'vitest';
import { fieldCellText, valueAtPath } from './cells';

const fields = {
  user: { id: 42, name: 'ada' },
  items: [{ sku: 'A-1' }, { sku: 'B-2' }],
  tags: ['x', 'y'],
  n: null,
  flag: false
};

describe('field cells', () => {
  it.each([
    ['user.id', 42],
    ['items[1].sku', 'B-2'],
    ['items[*].sku', 'A-1'],
    ['tags[0]', 'x'],
    ['items[5].sku', undefined],
    ['user.id.deeper', undefined],
    ['tags.length', undefined],
    ['user[0]', undefined],
    ['missing.path', undefined]
  ])('the value at %s', (path, value) => {
    expect(valueAtPath(fields, path)).toEqual(value);
  });

  it.each([
    ['a nested value', fields, 'user.id', undefined, '42'],
    ['a nested object as JSON', fields, 'user', undefined, '{"id":42,"name":"ada"}'],
    ['a text as is', fields, 'user.name', undefined, 'ada'],
    ['the preview first', fields, 'user', { user: '{"id":42,"na' }, '{"id":42,"na'],
    ['false is shown', fields, 'flag', undefined, 'false'],
    ['null and absent are empty', fields, 'n', undefined, ''],
    ['an absent field', fields, 'nope', undefined, ''],
    ['no fields at all', null, 'user.id', undefined, '']
  ])('%s', (_, from, id, previews, text) => {
    expect(fieldCellText(from, id, previews)).toBe(text);
  });
});

import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import FieldCustomizationPanel from './FieldCustomizationPanel.svelte';
import {
  addAlias,
  aliasOf,
  buildItems,
  followAvailable,
  hideAll,
  removeAlias,
  reorder,
  resetItems,
  settingsOf,
  showAll,
  shownItems,
  type PanelItem
} from './fieldPanel';

const ids = (items: PanelItem[]) => items.map((it) => it.id);

describe('the field list', () => {
  it('starts from the saved order with the missing special fields in front', () => {
    const items = buildItems(['$severity', 'level', '$timestamp', '$_source', 'msg'], ['level', 'msg'], new Set(['level']), new Map([['msg', '#ef4444']]));
    expect(ids(items)).toEqual(['$summary', '$severity', 'level', '$timestamp', '$_source', 'msg']);
    expect(items.find((it) => it.id === '$summary')).toMatchObject({ name: 'Summary', visible: true });
    expect(items.find((it) => it.id === 'msg')).toMatchObject({ visible: false, color: '#ef4444' });
    // without a saved order: the special fields, then the tab's fields
    expect(ids(buildItems([], ['a', 'b'], new Set(), new Map()))).toEqual(['$severity', '$timestamp', '$_source', '$summary', 'a', 'b']);
  });

  it('appends new fields and keeps saved ones the tab has not seen, marked', () => {
    const items = buildItems(['$severity', '$timestamp', '$_source', '$summary', 'old', 'level'], ['level'], new Set(['old']), new Map());
    expect(items.find((it) => it.id === 'old')).toMatchObject({ unseen: true, visible: true });
    const next = followAvailable(items, ['level', 'host'], new Set(['host']));
    expect(next.changed).toBe(true);
    expect(ids(next.items)).toEqual(['$severity', '$timestamp', '$_source', '$summary', 'old', 'level', 'host']);
    expect(next.items.at(-1)).toMatchObject({ visible: true });
    // the field arrives: no longer marked, nothing to save for it
    const seen = followAvailable(next.items, ['level', 'host', 'old'], new Set());
    expect(seen.changed).toBe(false);
    expect(seen.items.find((it) => it.id === 'old')?.unseen).toBeUndefined();
  });

  it('shows visible ones first, only enabled ones and search hits when asked', () => {
    const items = buildItems([], ['user.name', 'level', 'host'], new Set(['host']), new Map());
    expect(ids(shownItems(items, false, ''))).toEqual(['$severity', '$timestamp', '$summary', 'host', '$_source', 'user.name', 'level']);
    expect(ids(shownItems(items, true, ''))).toEqual(['$severity', '$timestamp', '$summary', 'host']);
    expect(ids(shownItems(items, false, 'NAM'))).toEqual(['user.name']);
  });

  it('puts the shown items of a drop first and keeps the hidden ones after them', () => {
    const items = buildItems([], ['a', 'b', 'c'], new Set(['a', 'c']), new Map());
    const visibleOnly = ids(shownItems(items, true, ''));
    const dropped = [...visibleOnly.slice(1), visibleOnly[0]];
    expect(ids(reorder(items, dropped))).toEqual(['$timestamp', '$summary', 'a', 'c', '$severity', '$_source', 'b']);
  });

  it('shows all, hides all but the fixed ones, and resets to Source alone keeping the aliases', () => {
    const items = buildItems(['b', 'a'], ['a', 'b'], new Set(), new Map([['a', '#3b82f6']]));
    expect(settingsOf(showAll(items), {}).visibleFields).toEqual(['$_source', 'b', 'a']);
    expect(settingsOf(hideAll(showAll(items)), {}).visibleFields).toEqual([]);
    const aliases = { severity: ['lvl'] };
    const reset = settingsOf(resetItems(['a', 'b']), aliases);
    expect(reset).toEqual({
      visibleFields: ['$_source'],
      fieldOrder: ['$severity', '$timestamp', '$_source', '$summary', 'a', 'b'],
      fieldColors: [],
      fieldAliases: aliases
    });
  });

  it('adds an alias once, removes the list when it empties, and names what a field is an alias of', () => {
    let a = addAlias({}, '$severity', ' lvl ')!;
    expect(a).toEqual({ severity: ['lvl'] });
    expect(addAlias(a, '$severity', 'lvl')).toBeNull();
    expect(addAlias(a, 'host', '  ')).toBeNull();
    a = addAlias(a, 'host', 'hostname')!;
    expect(aliasOf(a, 'lvl')).toBe('Severity');
    expect(aliasOf(a, 'hostname')).toBe('host');
    expect(removeAlias(a, '$severity', 'lvl')).toEqual({ host: ['hostname'] });
  });
});

describe('the field customization panel', () => {
  afterEach(cleanup);

  it('saves each change with the whole field state and shows the save', async () => {
    const onSave = vi.fn(async () => undefined);
    render(FieldCustomizationPanel, {
      availableFields: ['level', 'host'],
      visibleFields: [],
      fieldOrder: [],
      fieldColors: [],
      fieldAliases: {},
      onSave
    });
    expect(screen.getByRole('heading', { name: 'Fields (6)' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Show host' }));
    await vi.waitFor(() => expect(onSave).toHaveBeenCalledTimes(1));
    expect(onSave.mock.calls[0]).toEqual(['fields', expect.objectContaining({ visibleFields: ['host'] })]);
    await screen.findByText('Saved');
    await fireEvent.click(screen.getByRole('button', { name: 'Customize field host' }));
    await fireEvent.input(screen.getByRole('textbox', { name: 'Add alias' }), { target: { value: 'hostname' } });
    await fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Red' }));
    await vi.waitFor(() => expect(onSave).toHaveBeenCalledTimes(3));
    expect(onSave.mock.calls[2]).toEqual(['fields', expect.objectContaining({ fieldAliases: { host: ['hostname'] }, fieldColors: [['host', '#ef4444']] })]);
    expect((screen.getByRole('checkbox', { name: 'Show Severity' }) as HTMLInputElement).disabled).toBe(true);
  });

  it('shows Error when a save fails and keeps its state', async () => {
    const onSave = vi.fn(async () => {
      throw new Error('disk full');
    });
    render(FieldCustomizationPanel, { availableFields: ['level'], visibleFields: [], fieldOrder: [], fieldColors: [], fieldAliases: {}, onSave });
    await fireEvent.click(screen.getByRole('checkbox', { name: 'Show level' }));
    await screen.findByText('Error');
    expect((screen.getByRole('checkbox', { name: 'Show level' }) as HTMLInputElement).checked).toBe(true);
  });
});

import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { toast } from '$lib/toast.svelte';
import * as log from '$lib/log';
import { GrokPacksStore } from './store.svelte';
import type { GrokPatternPack } from './packs';
import { canSavePack, categoryBadge, categoryOptions, chosenTest, packFields, packRequest, rowOps, type Rows } from './editing';
import PackEditor from './PackEditor.svelte';

const pack = (id: string, over: Partial<GrokPatternPack> = {}): GrokPatternPack => ({
  id,
  name: `Pack ${id}`,
  category: 'Custom',
  isBuiltIn: false,
  patterns: [{ name: 'A', pattern: 'a' }],
  ...over
});

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell({
    list_grok_pattern_packs: [pack('b1', { isBuiltIn: true, category: 'Java' }), pack('c1', { category: 'Web' }), pack('c2', { category: 'Java' })]
  });
  toast.toasts = [];
});
afterEach(() => cleanup());

describe('grok packs store', () => {
  it('splits the packs and lists their categories sorted', async () => {
    const s = new GrokPacksStore();
    await s.refresh();
    expect(s.builtInPacks.map((p) => p.id)).toEqual(['b1']);
    expect(s.customPacks.map((p) => p.id)).toEqual(['c1', 'c2']);
    expect(s.categories).toEqual(['Java', 'Web']);
    expect(s.getPacksByCategory('Java').map((p) => p.id)).toEqual(['b1', 'c2']);
    expect(s.getPack('c1')?.name).toBe('Pack c1');
    expect(s.lastUpdated).toBeGreaterThan(0);
  });

  it.each([
    ['refresh', 'list_grok_pattern_packs', (s: GrokPacksStore) => s.refresh(), '[GrokPacksStore] Failed to load packs: boom'],
    ['save', 'save_grok_pattern_pack', (s: GrokPacksStore) => s.save({ name: 'x' }), '[GrokPacksStore] Failed to save pack: boom'],
    ['delete', 'delete_grok_pattern_pack', (s: GrokPacksStore) => s.delete('c1'), '[GrokPacksStore] Failed to delete pack: boom'],
    ['import', 'import_grok_file', (s: GrokPacksStore) => s.importFile('/x.grok'), '[GrokPacksStore] Failed to import file: boom'],
    ['export', 'export_grok_pack', (s: GrokPacksStore) => s.exportPack('c1'), '[GrokPacksStore] Failed to export pack: boom'],
    ['export to a file', 'export_grok_pack_to_file', (s: GrokPacksStore) => s.exportPackToFile('c1', '/x'), '[GrokPacksStore] Failed to export pack to file: boom']
  ])('a failed %s keeps the text and logs it, never rejecting', async (_, command, act, line) => {
    const s = new GrokPacksStore();
    await s.refresh();
    shell.answer(command, () => {
      throw 'boom';
    });
    const errors = vi.spyOn(log, 'error');
    await expect(act(s)).resolves.not.toBe(true);
    expect(s.error).toBe('boom');
    expect(errors).toHaveBeenCalledWith(line);
  });

  it.each([
    ['b1', 'Cannot delete built-in pack'],
    ['gone', 'Pack not found']
  ])('refuses to delete %s without asking the back end', async (id, text) => {
    const s = new GrokPacksStore();
    await s.refresh();
    await expect(s.delete(id)).resolves.toBe(false);
    expect(s.error).toBe(text);
    expect(shell.calls('delete_grok_pattern_pack')).toHaveLength(0);
  });

  it('a save replaces the pack with its id or appends it; a delete and an import change the list', async () => {
    const s = new GrokPacksStore();
    await s.refresh();
    shell.answer('save_grok_pattern_pack', (a) => ({ ...pack('x'), ...(a.request as object), id: (a.request as { id?: string }).id ?? 'n1' }));
    shell.answer('delete_grok_pattern_pack', null);
    shell.answer('import_grok_file', pack('i1', { category: 'Imported' }));
    await s.save({ id: 'c1', name: 'Renamed' });
    await s.save({ name: 'New' });
    await s.delete('c2');
    await s.importFile('/p.grok');
    expect(s.packs.map((p) => [p.id, p.name])).toEqual([
      ['b1', 'Pack b1'],
      ['c1', 'Renamed'],
      ['n1', 'New'],
      ['i1', 'Pack i1']
    ]);
    expect(s.error).toBeNull();
    expect(shell.calls('import_grok_file')[0].args).toEqual({ filePath: '/p.grok' });
  });
});

describe('pack rows', () => {
  const rows = (n: number, chosen: number | null): Rows => ({ rows: Array.from({ length: n }, (_, i) => ({ name: `R${i}`, pattern: `p${i}` })), chosen });
  it.each([
    ['an earlier row moves the choice down', rows(3, 2), 0, 1],
    ['the chosen row clears the choice', rows(3, 1), 1, null],
    ['a later row keeps the choice', rows(3, 0), 2, 0],
    ['no choice stays none', rows(3, null), 1, null]
  ])('removing %s', (_, start, index, chosen) => {
    const next = rowOps.remove(start, index);
    expect(next.rows).toHaveLength(2);
    expect(next.chosen).toBe(chosen);
    if (chosen !== null) expect(next.rows[chosen]).toEqual(start.rows[start.chosen!]);
  });

  it('the play button chooses a row or clears the choice', () => {
    expect(rowOps.toggle(rows(2, null), 1).chosen).toBe(1);
    expect(rowOps.toggle(rows(2, 1), 1).chosen).toBeNull();
    expect(rowOps.toggle(rows(2, 1), 0).chosen).toBe(0);
  });

  it('the test of a chosen row sends every complete row, the chosen one last', () => {
    const s: Rows = {
      rows: [
        { name: 'WORDS', pattern: '%{WORD} %{WORD}' },
        { name: ' sentence ', pattern: '%{WORDS}\\.' },
        { name: '', pattern: 'incomplete' },
        { name: 'TAIL', pattern: '.*' }
      ],
      chosen: 1
    };
    expect(chosenTest(s)).toEqual({
      name: 'sentence',
      pattern: '%{WORDS}\\.',
      patterns: [
        { name: 'WORDS', pattern: '%{WORD} %{WORD}' },
        { name: 'TAIL', pattern: '.*' },
        { name: 'sentence', pattern: '%{WORDS}\\.' }
      ]
    });
    expect(chosenTest({ ...s, chosen: null })).toBeNull();
  });
});

describe('pack saving', () => {
  it.each([
    ['a name and complete rows', 'Mine', [{ name: 'A', pattern: 'a' }], true],
    ['a blank name', '  ', [{ name: 'A', pattern: 'a' }], false],
    ['no rows', 'Mine', [], false],
    ['a row without a pattern', 'Mine', [{ name: 'A', pattern: 'a' }, { name: 'B', pattern: ' ' }], false],
    ['a row without a name', 'Mine', [{ name: '', pattern: 'b' }], false],
    ['a new pack as it starts', '', packFields(null).patterns, false]
  ])('can save with %s: %s', (_, name, patterns, expected) => {
    expect(canSavePack({ name, patterns })).toBe(expected);
  });

  it('sends the id of a stored pack only, trimmed texts, complete rows and the non-blank samples', () => {
    const stored = pack('c1');
    const fields = { name: ' Mine ', description: '  ', category: 'Web', patterns: [{ name: ' lower ', pattern: 'x+' }], sampleLogs: ['a', ' '], usageNotes: ' notes ' };
    expect(packRequest(stored, fields)).toEqual({ id: 'c1', name: 'Mine', description: null, category: 'Web', patterns: [{ name: 'lower', pattern: 'x+' }], sampleLogs: ['a'], usageNotes: 'notes' });
    expect(packRequest(null, fields)).not.toHaveProperty('id');
    expect(packRequest(pack('b1', { isBuiltIn: true }), fields)).not.toHaveProperty('id');
  });

  it.each([
    ['Multiline', 'badge-info badge-soft'],
    ['java', 'badge-warning badge-soft'],
    ['Imported', 'badge-success badge-soft'],
    ['Web', 'badge-ghost']
  ])('shows the %s category as %s', (c, badge) => expect(categoryBadge(c)).toBe(badge));

  it('offers the fixed categories, and a pack\'s own category beside them', () => {
    expect(categoryOptions('Custom')).toEqual(['Custom', 'Multiline', 'Java', 'AWS', 'Kubernetes', 'Database', 'Web', 'Other']);
    expect(categoryOptions('Imported').at(-1)).toBe('Imported');
    expect(packFields(null)).toMatchObject({ category: 'Custom', patterns: [{ name: '', pattern: '' }] });
  });
});

describe('PackEditor', () => {
  function open(p: GrokPatternPack | null) {
    const store = new GrokPacksStore();
    const handlers = { onSave: vi.fn(), onCancel: vi.fn(), onPatternChosen: vi.fn(), onTestInputChange: vi.fn() };
    render(PackEditor, { props: { pack: p as never, testInput: 'hello world', store, ...handlers } });
    return handlers;
  }

  it('a built-in pack is read-only but its rows can be tested', async () => {
    const h = open(pack('b1', { isBuiltIn: true, patterns: [{ name: 'A', pattern: 'a' }, { name: 'B', pattern: 'b' }] }));
    expect(screen.queryByRole('button', { name: /Browse grok patterns/ })).toBeNull();
    expect(screen.queryByRole('button', { name: /Remove pattern/ })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Add Pattern' })).toBeNull();
    expect(screen.queryByTestId('save-button')).toBeNull();
    expect(screen.queryByText('Examples')).toBeNull();
    expect((screen.getByLabelText('Name of pattern 1') as HTMLInputElement).disabled).toBe(true);
    await fireEvent.click(screen.getByRole('button', { name: 'Test pattern 2' }));
    await flushAsync();
    expect(h.onPatternChosen).toHaveBeenLastCalledWith('b', 'B', [
      { name: 'A', pattern: 'a' },
      { name: 'B', pattern: 'b' }
    ]);
    expect(screen.getByText('Testing: B')).toBeTruthy();
  });

  it('a new pack starts with one empty row; a lower-case name is shown in capitals and saved as typed', async () => {
    shell.answer('save_grok_pattern_pack', (a) => ({ ...pack('n1'), ...(a.request as object), id: 'n1' }));
    const h = open(null);
    const save = screen.getByTestId('save-button') as HTMLButtonElement;
    expect(screen.getAllByTestId('pack-row')).toHaveLength(1);
    expect(save.disabled).toBe(true);
    await fireEvent.input(screen.getByPlaceholderText('My Pattern Pack'), { target: { value: 'Orders' } });
    const name = screen.getByLabelText('Name of pattern 1') as HTMLInputElement;
    await fireEvent.input(name, { target: { value: 'orderid' } });
    expect(name.classList.contains('uppercase')).toBe(true);
    expect(name.value).toBe('orderid');
    expect(save.disabled).toBe(true);
    await fireEvent.input(screen.getByLabelText('Pattern 1', { selector: 'textarea' }), { target: { value: 'ORD-\\d+' } });
    expect(save.disabled).toBe(false);
    await fireEvent.click(screen.getByRole('button', { name: 'Test pattern 1' }));
    await flushAsync();
    expect(h.onPatternChosen).toHaveBeenLastCalledWith('ORD-\\d+', 'orderid', [{ name: 'orderid', pattern: 'ORD-\\d+' }]);
    await fireEvent.click(save);
    await flushAsync();
    expect(shell.calls('save_grok_pattern_pack')[0].args.request).toMatchObject({ name: 'Orders', category: 'Custom', patterns: [{ name: 'orderid', pattern: 'ORD-\\d+' }] });
    expect(h.onSave).toHaveBeenCalledWith(expect.objectContaining({ id: 'n1' }));
    expect(toast.toasts.map((t) => t.message)).toContain('Pack created');
  });

  it('removing an earlier row keeps the same pattern chosen and reports it again', async () => {
    const h = open(pack('c1', { patterns: [{ name: 'A', pattern: 'a' }, { name: 'B', pattern: 'b' }, { name: 'C', pattern: 'c' }] }));
    await fireEvent.click(screen.getByRole('button', { name: 'Test pattern 3' }));
    await flushAsync();
    await fireEvent.click(screen.getByRole('button', { name: 'Remove pattern 1' }));
    await flushAsync();
    expect(h.onPatternChosen).toHaveBeenLastCalledWith('c', 'C', [
      { name: 'B', pattern: 'b' },
      { name: 'C', pattern: 'c' }
    ]);
    expect(screen.getByRole('button', { name: 'Test pattern 2' }).getAttribute('aria-pressed')).toBe('true');
    await fireEvent.click(screen.getByRole('button', { name: 'Test pattern 2' }));
    await flushAsync();
    expect(h.onPatternChosen).toHaveBeenLastCalledWith(null, null);
    expect(screen.getByText('Click the play button on a pattern to test it')).toBeTruthy();
  });

  it('an update keeps the editor and toasts "Pack updated"; Escape cancels', async () => {
    shell.answer('save_grok_pattern_pack', (a) => ({ ...pack('c1'), ...(a.request as object) }));
    const h = open(pack('c1'));
    const save = screen.getByTestId('save-button') as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    await fireEvent.input(screen.getByPlaceholderText('Optional description'), { target: { value: 'about' } });
    await fireEvent.click(save);
    await flushAsync();
    expect(shell.calls('save_grok_pattern_pack')[0].args.request).toMatchObject({ id: 'c1', description: 'about' });
    expect(toast.toasts.map((t) => t.message)).toContain('Pack updated');
    await fireEvent.keyDown(screen.getByTestId('pack-editor'), { key: 'Escape' });
    expect(h.onCancel).toHaveBeenCalled();
  });
});

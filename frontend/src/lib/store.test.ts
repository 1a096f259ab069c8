import { beforeEach, describe, expect, it } from 'vitest';
import { deleteSecret, getSecret, setSecret, StoreService, parseSavedQueries } from './store';
import { flushAsync, installMockShell, type MockShell } from './testing/mockShell';

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell();
});

describe('the write lane', () => {
  it('folds a burst into at most two saves, one at a time, ending with the newest value', async () => {
    const store = new StoreService();
    await store.init();
    // (the load's own calls go out together; the lane is what is watched here)
    shell.maxInFlight = 0;
    const writes: Promise<void>[] = [];
    for (let i = 0; i < 1000; i++) writes.push(store.set('app.settings.v1', { n: i }));
    await Promise.all(writes);
    expect(shell.store().saves).toBeLessThanOrEqual(2);
    expect(shell.maxInFlight).toBeLessThanOrEqual(1);
    expect(shell.onDisk()['app.settings.v1']).toEqual({ n: 999 });
  });

  it('changes made during a write follow in one batch, and each promise settles with its own write', async () => {
    const store = new StoreService();
    await store.init();
    shell.hold();
    const settled: string[] = [];
    const first = store.set('a', 1).then(() => settled.push('a'));
    await flushAsync(1);
    const second = store.set('b', 2).then(() => settled.push('b'));
    const third = store.delete('gone').then(() => settled.push('delete'));
    const fourth = store.set('b', 3).then(() => settled.push('b again'));
    expect(store.cached('b')).toBe(3);
    shell.release();
    await Promise.all([first, second, third, fourth]);
    expect(settled[0]).toBe('a');
    expect(shell.store().saves).toBe(2);
    // the second batch carried only the newest value of b
    const sets = shell.calls('plugin:store|set').map((c) => [c.args.key, c.args.value]);
    expect(sets).toEqual([
      ['a', 1],
      ['b', 3]
    ]);
    expect(shell.onDisk()).toEqual({ a: 1, b: 3 });
  });

  it('a failed write rejects the callers of that write only, and the cache keeps the value', async () => {
    const store = new StoreService();
    await store.init();
    shell.storeFailure = 'disk full';
    await expect(store.set('k', 'v')).rejects.toThrow('disk full');
    expect(await store.get('k')).toBe('v');
    shell.storeFailure = null;
    await expect(store.set('k', 'w')).resolves.toBeUndefined();
    expect(shell.onDisk()).toEqual({ k: 'w' });
  });

  it('deletes and clears reach the file', async () => {
    shell.seedStore({ a: 1, b: 2, c: 3 });
    const store = new StoreService();
    await store.delete('a');
    expect(shell.onDisk()).toEqual({ b: 2, c: 3 });
    await store.clear();
    expect(shell.onDisk()).toEqual({});
    expect(await store.has('b')).toBe(false);
  });
});

describe('reads', () => {
  it('serves the cache, reads null as missing and falls back to defaults', async () => {
    shell.seedStore({ a: { x: 1 }, nothing: null });
    const store = new StoreService();
    expect(await store.get('a')).toEqual({ x: 1 });
    expect(await store.get('nothing')).toBeNull();
    expect(await store.get('absent')).toBeNull();
    expect(await store.getOrDefault('absent', 7)).toBe(7);
    expect(await store.keys()).toEqual(['a', 'nothing']);
  });

  it('a key the load did not bring answers at once, without a round trip each', async () => {
    shell.seedStore({ a: 1, nothing: null });
    const store = new StoreService();
    await store.init();
    const reads = await Promise.all([store.get('absent'), store.get('nothing'), store.getOrDefault('other', 'd'), store.has('absent'), store.has('nothing'), store.get('a'), store.has('a')]);
    expect(reads).toEqual([null, null, 'd', false, false, 1, true]);
    expect(shell.calls('plugin:store|get')).toHaveLength(0);
    expect(shell.calls('plugin:store|has')).toHaveLength(0);
    // a key written and deleted in this window answers from the cache alike
    await store.set('later', 2);
    expect(await store.get('later')).toBe(2);
    await store.delete('later');
    expect(await store.has('later')).toBe(false);
  });

  it('concurrent first calls share one load', async () => {
    const store = new StoreService();
    await Promise.all([store.get('a'), store.get('b'), store.has('c'), store.init()]);
    expect(shell.calls('plugin:store|load')).toHaveLength(1);
  });

  it('the load asks for the entries without waiting for the file to open (one round trip)', async () => {
    shell.seedStore({ a: 1 });
    shell.hold();
    const store = new StoreService();
    const ready = store.init();
    await flushAsync(2);
    expect(shell.calls().map((c) => c.command).filter((c) => c.startsWith('plugin:store'))).toEqual(['plugin:store|load', 'plugin:store|entries']);
    shell.release();
    await ready;
    expect(await store.get('a')).toBe(1);
  });

  it('a file that opens neither for the load nor for the entries leaves the cache alone serving', async () => {
    for (const command of ['plugin:store|load', 'plugin:store|entries'])
      shell.answer(command, () => {
        throw 'unreadable';
      });
    const store = new StoreService();
    await store.set('k', 1);
    expect(await store.get('k')).toBe(1);
    expect(shell.calls('plugin:store|set')).toHaveLength(0);
  });

  it('without a store the cache alone serves and nothing is sent', async () => {
    shell.answer('plugin:store|load', () => {
      throw 'no store here';
    });
    const store = new StoreService();
    await store.set('k', 1);
    expect(await store.get('k')).toBe(1);
    expect(await store.keys()).toEqual(['k']);
    expect(shell.calls('plugin:store|set')).toHaveLength(0);
  });

  it('reload takes what another window saved and keeps what this one has not written yet', async () => {
    shell.seedStore({ theirs: 1, mine: 'old' });
    const store = new StoreService();
    await store.init();
    // another window writes and saves
    shell.store().values.set('theirs', 2);
    shell.store().disk.set('theirs', 2);
    shell.hold();
    const pending = store.set('mine', 'new');
    await flushAsync(1);
    const reloading = store.reload();
    shell.release();
    await Promise.all([pending, reloading]);
    expect(await store.get('theirs')).toBe(2);
    expect(await store.get('mine')).toBe('new');
  });
});

describe('migration from local storage', () => {
  const valid = JSON.stringify([{ name: 'errors', query: 'level:error' }]);
  it.each([
    {
      name: 'nothing stored: local storage untouched',
      local: { fieldsState: '{"x":1}', logViewerSettings: '{}' },
      disk: {},
      left: ['fieldsState', 'logViewerSettings']
    },
    {
      name: 'only uiState parses: the retired keys go, fieldsState stays',
      local: {
        uiState: '{"fontSize":14}',
        'app.settings.v1': '{broken',
        logViewerSettings: '{}',
        searchState: '{}',
        connectionsState: '{}',
        fieldsState: '{"visibleFields":[]}',
        theme: ''
      },
      disk: { uiState: { fontSize: 14 } },
      left: ['fieldsState']
    },
    {
      name: 'saved queries join a record that has none',
      local: { 'app.settings.v1': '{"fontSize":13}', savedQueries: valid },
      disk: { 'app.settings.v1': { fontSize: 13, savedQueries: [{ name: 'errors', query: 'level:error' }] } },
      left: []
    },
    {
      name: 'saved queries stay when the record has its own',
      local: { 'app.settings.v1': '{"savedQueries":[]}', savedQueries: valid },
      disk: { 'app.settings.v1': { savedQueries: [] } },
      left: ['savedQueries']
    },
    {
      name: 'saved queries that are not {name, query} stay',
      local: { theme: '"dark"', savedQueries: '[{"name":1}]' },
      disk: { theme: 'dark' },
      left: ['savedQueries']
    }
  ])('$name', async ({ local, disk, left }) => {
    for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
    const store = new StoreService();
    await store.init();
    expect(shell.onDisk()).toEqual(disk);
    const remaining = Object.keys(local).filter((k) => localStorage.getItem(k) !== null);
    expect(remaining.sort()).toEqual([...left].sort());
  });

  it('never runs when the file has entries', async () => {
    shell.seedStore({ other: 1 });
    localStorage.setItem('uiState', '{"fontSize":20}');
    await new StoreService().init();
    expect(localStorage.getItem('uiState')).not.toBeNull();
    expect(shell.onDisk()).toEqual({ other: 1 });
  });

  it('reads saved query lists strictly', () => {
    expect(parseSavedQueries(valid)).toEqual([{ name: 'errors', query: 'level:error' }]);
    for (const bad of [null, '', 'nope', '{}', '[1]', '[{"name":"a"}]']) expect(parseSavedQueries(bad)).toBeNull();
  });
});

describe('secrets', () => {
  it('go to the credential store under the program id; a missing or unreadable one is null', async () => {
    const kept = new Map<string, string>();
    shell
      .answer('plugin:keyring|set_password', (a: Record<string, unknown>) => {
        kept.set(`${a.service}/${a.user}`, String(a.password));
        return null;
      })
      .answer('plugin:keyring|get_password', (a: Record<string, unknown>) => kept.get(`${a.service}/${a.user}`) ?? null)
      .answer('plugin:keyring|delete_password', () => {
        throw 'Secret Service unavailable';
      });
    await setSecret('llm-api-key-openai', 'sk-1');
    expect(kept.get('co.corvath.brindlex/llm-api-key-openai')).toBe('sk-1');
    expect(await getSecret('llm-api-key-openai')).toBe('sk-1');
    expect(await getSecret('llm-api-key-gemini')).toBeNull();
    await expect(deleteSecret('llm-api-key-openai')).resolves.toBeUndefined();
    shell.answer('plugin:keyring|get_password', () => {
      throw 'locked';
    });
    expect(await getSecret('llm-api-key-openai')).toBeNull();
    // the secret never reaches the log
    await flushAsync();
    const logged = shell.calls('plugin:log|log').map((c) => JSON.stringify(c.args));
    expect(logged.join('')).not.toContain('sk-1');
  });
});

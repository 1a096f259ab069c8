import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BridgeTransport,
  EventFramer,
  emit,
  errorText,
  invoke,
  listen,
  listenRaw,
  once,
  queue,
  readToken,
  reconnectDelay,
  ShellError
} from './shell';
import { flushAsync, installMockShell } from './testing/mockShell';

const enc = new TextEncoder();

function frame(chunks: string[] | Uint8Array[]): [string, string][] {
  const got: [string, string][] = [];
  const framer = new EventFramer((e, d) => got.push([e, d]));
  for (const c of chunks) framer.push(typeof c === 'string' ? enc.encode(c) : c);
  return got;
}

describe('event framing', () => {
  const stream = ': open\n\nevent: a\ndata: {"x":1}\n\nevent: b\ndata: "é€😀"\n\n: keep-alive\n\ndata: 2\n\n';
  const expected: [string, string][] = [
    ['a', '{"x":1}'],
    ['b', '"é€😀"'],
    ['message', '2']
  ];

  it('gives the same events however the bytes are cut', () => {
    const bytes = enc.encode(stream);
    expect(frame([bytes])).toEqual(expected);
    // every single cut point, including inside a multi-byte character and
    // between the two line breaks that end an event
    for (let cut = 1; cut < bytes.length; cut++) {
      expect(frame([bytes.subarray(0, cut), bytes.subarray(cut)])).toEqual(expected);
    }
    // one byte at a time
    expect(frame([...bytes].map((b) => new Uint8Array([b])))).toEqual(expected);
  });

  it('joins multi-line data and accepts CRLF', () => {
    expect(frame(['event: m\r\ndata: one\r\ndata: two\r\n\r\n'])).toEqual([['m', 'one\ntwo']]);
  });

  it('keeps a big event intact across many chunks', () => {
    const payload = JSON.stringify({ text: 'x'.repeat(3_000_000), quote: 'a "b" \\ c\nd' });
    const bytes = enc.encode(`event: big\ndata: ${payload}\n\n`);
    const chunks: Uint8Array[] = [];
    for (let at = 0; at < bytes.length; at += 65_536) chunks.push(bytes.subarray(at, at + 65_536));
    const got = frame(chunks);
    expect(got).toHaveLength(1);
    expect(got[0][1]).toBe(payload);
  });
});

describe('bridge transport', () => {
  afterEach(() => vi.unstubAllGlobals());

  function fakeFetch(status: number, body: string) {
    const fn = vi.fn(async (_url: string, _init?: RequestInit) => new Response(body, { status }));
    vi.stubGlobal('fetch', fn);
    return fn;
  }

  it('posts the arguments with the token to the encoded command', async () => {
    const fn = fakeFetch(200, '{"ok":true}');
    const t = new BridgeTransport('tok123');
    await expect(t.invoke('plugin:store|get', { key: 'a b' })).resolves.toEqual({ ok: true });
    const [url, init] = fn.mock.calls[0];
    expect(url).toBe('/ipc/plugin%3Astore%7Cget');
    expect(init?.method).toBe('POST');
    expect((init?.headers as Record<string, string>).Authorization).toBe('Bearer tok123');
    expect(init?.body).toBe('{"key":"a b"}');
  });

  it.each([
    [400, '{"error":"Tab nope not found"}', 'Tab nope not found'],
    [400, '{"error":"  spaces kept \\n "}', '  spaces kept \n '],
    [401, '{"error":"unauthorized"}', 'close_tab failed with HTTP status 401'],
    [500, '{"error":"internal error"}', 'close_tab failed with HTTP status 500']
  ])('a %i answer rejects with the right text', async (status, body, text) => {
    fakeFetch(status, body);
    const error = (await new BridgeTransport('t').invoke('close_tab', { tabId: 'nope' }).catch((e) => e)) as ShellError;
    expect(error).toBeInstanceOf(ShellError);
    expect(error.message).toBe(text);
    expect(String(error)).toBe(text);
    expect(errorText(error)).toBe(text);
  });

  it('names the command when the bridge cannot be reached', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    await expect(new BridgeTransport('t').invoke('list_tabs', {})).rejects.toThrow('list_tabs failed: Failed to fetch');
  });

  it('reconnects after the stream ends and says so', async () => {
    const streams: ReadableStreamDefaultController<Uint8Array>[] = [];
    const fn = vi.fn(async () => {
      const body = new ReadableStream<Uint8Array>({ start: (c) => void streams.push(c) });
      return new Response(body, { status: 200 });
    });
    vi.stubGlobal('fetch', fn);
    const opens: boolean[] = [];
    const events: string[] = [];
    new BridgeTransport('t').connect(
      (e, d) => events.push(`${e}=${d}`),
      (again) => opens.push(again)
    );
    await vi.waitFor(() => expect(streams).toHaveLength(1));
    streams[0].enqueue(enc.encode('event: a\ndata: 1\n\n'));
    streams[0].close();
    await vi.waitFor(() => expect(streams).toHaveLength(2), { timeout: 5000 });
    streams[1].enqueue(enc.encode('event: b\ndata: 2\n\n'));
    await vi.waitFor(() => expect(events).toEqual(['a=1', 'b=2']));
    expect(opens).toEqual([false, true]);
    const init = (fn.mock.calls[0] as unknown as [string, RequestInit])[1];
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer t');
  });

  it('hands many events of one read over in slices, letting the page run between them', async () => {
    const streams: ReadableStreamDefaultController<Uint8Array>[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(new ReadableStream<Uint8Array>({ start: (c) => void streams.push(c) }), { status: 200 }))
    );
    // Each look at the clock finds 10 ms gone: every event uses up a slice.
    let clock = 0;
    const tasks: (() => void)[] = [];
    const events: string[] = [];
    new BridgeTransport('t', '', { now: () => (clock += 10), sliceMs: 6, nextTask: (fn) => tasks.push(fn) }).connect(
      (e, d) => events.push(`${e}=${d}`),
      () => {}
    );
    await vi.waitFor(() => expect(streams).toHaveLength(1));
    streams[0].enqueue(enc.encode('event: a\ndata: 1\n\nevent: b\ndata: 2\n\nevent: c\ndata: 3\n\n'));
    await vi.waitFor(() => expect(events).toEqual(['a=1']));
    // The rest waits for the page's next task...
    await new Promise((r) => setTimeout(r, 20));
    expect(events).toEqual(['a=1']);
    // ...and comes one slice a task, in order.
    for (const expected of [['a=1', 'b=2'], ['a=1', 'b=2', 'c=3']]) {
      for (const run of tasks.splice(0)) run();
      await vi.waitFor(() => expect(events).toEqual(expected));
    }
  });

  it('backs off doubling up to a cap', () => {
    const delays = [0, 1, 2, 3, 4, 5, 10, 100].map(reconnectDelay);
    expect(delays).toEqual([250, 500, 1000, 2000, 4000, 5000, 5000, 5000]);
  });
});

describe('token', () => {
  it('takes the token from the fragment once, removes it and keeps it for reloads', () => {
    window.history.replaceState(null, '', '/pipeline-config?id=7#token=abc123');
    expect(readToken()).toBe('abc123');
    expect(window.location.hash).toBe('');
    expect(window.location.pathname + window.location.search).toBe('/pipeline-config?id=7');
    expect(readToken()).toBe('abc123');
    expect(sessionStorage.getItem('brindlex_token')).toBe('abc123');
  });

  it('reads the storage and changes the address only while the fragment holds a token', () => {
    window.history.replaceState(null, '', '/#token=t2');
    expect(readToken()).toBe('t2');
    const stored = vi.spyOn(Storage.prototype, 'getItem');
    const written = vi.spyOn(Storage.prototype, 'setItem');
    const replaced = vi.spyOn(window.history, 'replaceState');
    expect([readToken(), readToken()]).toEqual(['t2', 't2']);
    expect([stored.mock.calls.length, written.mock.calls.length, replaced.mock.calls.length]).toEqual([0, 0, 0]);
    // the address given the token again (as the router does with the one it
    // started from): taken off once more, the storage already holds it
    window.history.replaceState(null, '', '/#token=t2&x=1');
    replaced.mockClear();
    expect(readToken()).toBe('t2');
    expect(window.location.hash).toBe('#x=1');
    expect([written.mock.calls.length, replaced.mock.calls.length]).toEqual([0, 1]);
    // a new token is kept for reloads
    window.history.replaceState(null, '', '/#token=t3');
    expect(readToken()).toBe('t3');
    expect(sessionStorage.getItem('brindlex_token')).toBe('t3');
  });
});

describe('events and commands through the shell', () => {
  it('parses a heard event once for all its listeners and never an unheard one', async () => {
    const shell = installMockShell();
    const parse = vi.spyOn(JSON, 'parse');
    const seen: unknown[] = [];
    const stop1 = await listen('tab-window-updated', (e) => seen.push(e.payload));
    await listen('tab-window-updated', (e) => seen.push(e.payload));
    parse.mockClear();
    shell.fireEvent('tab-window-updated', { tabId: 't', n: 1 });
    expect(parse).toHaveBeenCalledTimes(1);
    expect(seen).toEqual([{ tabId: 't', n: 1 }, { tabId: 't', n: 1 }]);
    expect(seen[0]).toBe(seen[1]);
    parse.mockClear();
    shell.fireEvent('nobody-listens', { big: true });
    expect(parse).not.toHaveBeenCalled();
    stop1();
    shell.fireEvent('tab-window-updated', { n: 2 });
    expect(seen).toHaveLength(3);
  });

  it('once hears one event; raw listeners get the text; handler names and ids are given', async () => {
    const shell = installMockShell();
    const heard: { event: string; id: number; payload: unknown }[] = [];
    const raw: string[] = [];
    await once('x', (e) => heard.push(e));
    const stopRaw = listenRaw((data) => raw.push(data));
    shell.fireEvent('x', 1);
    shell.fireEvent('x', 2);
    stopRaw();
    expect(heard).toHaveLength(1);
    expect(heard[0]).toMatchObject({ event: 'x', payload: 1 });
    expect(typeof heard[0].id).toBe('number');
    expect(raw).toEqual(['1', '2']);
  });

  it('a window emit reaches the sender too', async () => {
    installMockShell();
    const got: unknown[] = [];
    await listen('pipeline-updated', (e) => got.push(e.payload));
    await emit('pipeline-updated', { pipeline: { id: 'p' } });
    await flushAsync();
    expect(got).toEqual([{ pipeline: { id: 'p' } }]);
  });

  it('a failing handler does not stop the others', async () => {
    const shell = installMockShell();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: number[] = [];
    await listen('e', () => {
      throw new Error('bad handler');
    });
    await listen('e', () => got.push(1));
    shell.fireEvent('e', null);
    expect(got).toEqual([1]);
    expect(errors).toHaveBeenCalled();
  });

  it('refusals reach the caller unchanged', async () => {
    installMockShell({
      close_tab: (a: Record<string, unknown>) => {
        throw `Tab ${String(a.tabId)} not found`;
      }
    });
    const e = await invoke('close_tab', { tabId: 'nope' }).catch((x) => x);
    expect(String(e)).toBe('Tab nope not found');
  });
});

describe('queue', () => {
  it('starts each call after the one before settled, failures included', async () => {
    const lane = queue();
    const order: string[] = [];
    const task = (name: string, ms: number, fail = false) => () =>
      new Promise<string>((resolve, reject) => {
        order.push(`start ${name}`);
        setTimeout(() => {
          order.push(`end ${name}`);
          if (fail) reject(new Error(name));
          else resolve(name);
        }, ms);
      });
    const a = lane(task('a', 20));
    const b = lane(task('b', 1, true));
    const c = lane(task('c', 1));
    await expect(a).resolves.toBe('a');
    await expect(b).rejects.toThrow('b');
    await expect(c).resolves.toBe('c');
    expect(order).toEqual(['start a', 'end a', 'start b', 'end b', 'start c', 'end c']);
  });
});

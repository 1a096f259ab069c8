// The one module that talks to the back end. Everything else calls these
// functions; the transport underneath (the loopback bridge in the program, a
// fake in unit tests) can be replaced with `setTransport`.
//
// Commands: `invoke` posts the arguments to the bridge and resolves with the
// answer; a refusal rejects with the back end's error text unchanged.
// Events: one stream per page carries every event; `listen` / `once` hand the
// parsed payload to the handlers of one name, `listenRaw` the data text.

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type RawHandler = (data: string, event: string) => void;
export type Unlisten = () => void;

// A failure of a command call. `message` and `String(error)` are both the back
// end's text, so callers may show either.
export class ShellError extends Error {
  readonly command: string;
  readonly status: number;
  constructor(message: string, command: string, status: number) {
    super(message);
    this.name = 'ShellError';
    this.command = command;
    this.status = status;
  }
  override toString(): string {
    return this.message;
  }
}

// The text of anything a call rejected with.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// What a transport delivers: one event's name and its data text, unparsed.
export type EventSink = (event: string, data: string) => void;

export interface Transport {
  // The stream may carry window pushes as deltas ("tab-window-delta").
  readonly deltas?: boolean;
  // The stream carries every window push as a range of the window
  // ("tab-window-range"): the page holds a range of each tab's window.
  readonly ranges?: boolean;
  // The stream is paced by the page: the back end sends a tab's next range
  // only once the page said it took the last one (`ack`), and meanwhile
  // folds the tab's newer pushes into that next one.
  readonly acks?: boolean;
  // Says the page took the last range of the tab (called once per range
  // event, after its handlers ran).
  ack?(tabId: string): void;
  // Takes the tab's ranges at most once per `ms` (0: after every frame, and
  // a take held back is said at once); see spaceAcks below.
  spaceAcks?(tabId: string, ms: number): void;
  invoke(command: string, args: unknown): Promise<unknown>;
  // Starts delivering events to `sink`; called once per page.
  connect(sink: EventSink, onOpen: (reconnected: boolean) => void): void;
}

import { notePosition } from './windowShape';
import { readonlyArray } from './readonlyArray';

// ---- the bridge transport -------------------------------------------------

const TOKEN_KEY = 'brindlex_token';

// The window's token: taken from `#token=` once, kept in session storage (it
// survives reloads of this window only), and the fragment is removed so it is
// neither bookmarked nor shown. Never logged. Held in memory once read: each
// read of the storage or change of the address is a call into the browser.
let heldToken: string | null = null;

export function readToken(): string {
  if (typeof window === 'undefined') return '';
  const hash = window.location.hash;
  const match = /(?:^#|&)token=([^&]*)/.exec(hash);
  if (match) {
    const token = decodeURIComponent(match[1]);
    if (token !== heldToken) {
      try {
        window.sessionStorage.setItem(TOKEN_KEY, token);
      } catch {
        // storage refused: the token still serves this page
      }
    }
    heldToken = token;
    const rest = hash
      .slice(1)
      .split('&')
      .filter((part) => !part.startsWith('token='))
      .join('&');
    const url = window.location.pathname + window.location.search + (rest ? '#' + rest : '');
    window.history.replaceState(window.history.state, '', url);
    return token;
  }
  if (heldToken !== null) return heldToken;
  try {
    heldToken = window.sessionStorage.getItem(TOKEN_KEY) ?? '';
  } catch {
    heldToken = '';
  }
  return heldToken;
}

const LF = 10;
const CR = 13;

// Splits a server-sent event stream into events. Chunks are kept as they came
// until the blank line that ends an event; the event's bytes are then joined
// and decoded once, so a big event costs one copy and one decode, however many
// chunks it came in.
export class EventFramer {
  private chunks: Uint8Array[] = [];
  private size = 0;
  private tail = [-1, -1]; // the two bytes before this chunk, to find a blank line across chunks
  private readonly decoder = new TextDecoder();

  constructor(private readonly sink: EventSink) {}

  push(chunk: Uint8Array): void {
    let start = 0;
    let from = 0;
    while (from < chunk.length) {
      const at = chunk.indexOf(LF, from);
      if (at < 0) break;
      // A line break ends an empty line when the byte before it is a line
      // break, or a carriage return after a line break.
      const b1 = this.before(chunk, at, 1);
      const blank = b1 === LF || (b1 === CR && this.before(chunk, at, 2) === LF);
      if (blank && (at > start || this.size > 0)) {
        this.take(chunk.subarray(start, at + 1));
        this.finish();
        start = at + 1;
      } else if (blank) {
        start = at + 1; // a stray blank line
      }
      from = at + 1;
    }
    if (chunk.length >= 2) this.tail = [chunk[chunk.length - 2], chunk[chunk.length - 1]];
    else if (chunk.length === 1) this.tail = [this.tail[1], chunk[0]];
    if (start < chunk.length) this.take(chunk.subarray(start));
  }

  private before(chunk: Uint8Array, at: number, back: number): number {
    const i = at - back;
    return i >= 0 ? chunk[i] : this.tail[2 + i];
  }

  private take(part: Uint8Array): void {
    if (part.length === 0) return;
    this.chunks.push(part);
    this.size += part.length;
  }

  private finish(): void {
    let bytes: Uint8Array;
    if (this.chunks.length === 1) {
      bytes = this.chunks[0];
    } else {
      bytes = new Uint8Array(this.size);
      let at = 0;
      for (const c of this.chunks) {
        bytes.set(c, at);
        at += c.length;
      }
    }
    this.chunks = [];
    this.size = 0;
    const text = this.decoder.decode(bytes);
    let name = 'message';
    let data: string | null = null;
    let lineStart = 0;
    while (lineStart < text.length) {
      let lineEnd = text.indexOf('\n', lineStart);
      if (lineEnd < 0) lineEnd = text.length;
      let line = text.slice(lineStart, lineEnd);
      if (line.endsWith('\r')) line = line.slice(0, -1);
      lineStart = lineEnd + 1;
      if (line === '' || line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      let value = colon < 0 ? '' : line.slice(colon + 1);
      if (value.startsWith(' ')) value = value.slice(1);
      if (field === 'event') name = value;
      else if (field === 'data') data = data === null ? value : data + '\n' + value;
    }
    if (data !== null) this.sink(name, data);
  }
}

export const RECONNECT_MIN_MS = 250;
export const RECONNECT_MAX_MS = 5_000;

// The delay before reconnect attempt `attempt` (0 first): doubling, capped.
export function reconnectDelay(attempt: number): number {
  return Math.min(RECONNECT_MAX_MS, RECONNECT_MIN_MS * 2 ** Math.min(attempt, 16));
}

// How long the event stream may hand events to the page in one task before
// it lets the page run (draw a frame, handle input): a read can bring many
// events at once, and each may take milliseconds to parse and apply.
export const STREAM_SLICE_MS = 6;

// Runs `fn` as a task of its own, after what is queued (a message to
// oneself: not throttled like timers in a page that is not shown).
export function nextTask(fn: () => void): void {
  if (typeof MessageChannel === 'undefined') {
    setTimeout(fn, 0);
    return;
  }
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    fn();
  };
  channel.port2.postMessage(null);
}

export interface StreamTiming {
  // The clock, the time one task may spend handing events over, and how a
  // task is queued.
  now?: () => number;
  sliceMs?: number;
  nextTask?: (fn: () => void) => void;
  // Runs `fn` once the page has drawn what it was handed: after the next
  // frame (the window manager applies its pushes in a task before it), or
  // after ACK_LATEST_MS when no frame comes (a page not shown).
  afterFrame?: (fn: () => void) => void;
}

export const ACK_LATEST_MS = 250;

function afterNextFrame(fn: () => void): void {
  let done = false;
  const run = () => {
    if (done) return;
    done = true;
    fn();
  };
  // A frame callback runs before its frame is drawn: the call is made from
  // a task queued there, which runs once the frame is out, so the frame
  // does not wait for it.
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => nextTask(run));
  setTimeout(run, ACK_LATEST_MS);
}

export class BridgeTransport implements Transport {
  readonly deltas = true;
  readonly ranges = true;
  readonly acks = true;
  private readonly now: () => number;
  private readonly sliceMs: number;
  private readonly nextTask: (fn: () => void) => void;
  private readonly afterFrame: (fn: () => void) => void;
  // Tabs whose last range the page took, said once the frame is drawn.
  private readonly taken = new Set<string>();
  // When the task that hands events over began (null: none is running).
  private sliceStart: number | null = null;
  constructor(
    private readonly token: string,
    private readonly base = '',
    timing: StreamTiming = {}
  ) {
    this.now = timing.now ?? (() => (typeof performance !== 'undefined' ? performance.now() : Date.now()));
    this.sliceMs = timing.sliceMs ?? STREAM_SLICE_MS;
    this.nextTask = timing.nextTask ?? nextTask;
    this.afterFrame = timing.afterFrame ?? afterNextFrame;
  }

  // The page sets the pace: the back end's next range of the tab comes
  // once the frame that shows this one is drawn. A failed call needs no
  // retry: the stream broke too, and a new stream starts every tab afresh.
  ack(tabId: string): void {
    const space = this.spacing.get(tabId) ?? 0;
    if (space > 0) {
      if (this.heldBack.has(tabId)) return;
      const wait = (this.lastTaken.get(tabId) ?? -Infinity) + space - this.now();
      if (wait > 0) {
        this.heldBack.set(
          tabId,
          setTimeout(() => {
            this.heldBack.delete(tabId);
            this.take(tabId);
          }, wait)
        );
        return;
      }
    }
    this.take(tabId);
  }

  // Tabs whose ranges the page takes at most once per so many ms; when each
  // last said so; and the takes held back until their time.
  private readonly spacing = new Map<string, number>();
  private readonly lastTaken = new Map<string, number>();
  private readonly heldBack = new Map<string, ReturnType<typeof setTimeout>>();

  spaceAcks(tabId: string, ms: number): void {
    if (ms > 0) {
      this.spacing.set(tabId, ms);
      return;
    }
    this.spacing.delete(tabId);
    const timer = this.heldBack.get(tabId);
    if (timer === undefined) return;
    clearTimeout(timer);
    this.heldBack.delete(tabId);
    this.take(tabId);
  }

  private take(tabId: string): void {
    if (this.taken.has(tabId)) return;
    const first = this.taken.size === 0;
    this.taken.add(tabId);
    if (!first) return;
    this.afterFrame(() => {
      const tabs = [...this.taken];
      this.taken.clear();
      for (const id of tabs) {
        this.lastTaken.set(id, this.now());
        this.invoke('ack_tab_window', { tabId: id }).catch(() => undefined);
      }
    });
  }

  // Hands the framed events to the sink in order; once the current task has
  // spent its slice, the rest waits for a task of its own.
  private async deliver(queue: [string, string][], sink: EventSink): Promise<void> {
    while (queue.length > 0) {
      if (this.sliceStart === null) {
        this.sliceStart = this.now();
        this.nextTask(() => (this.sliceStart = null));
      } else if (this.now() - this.sliceStart >= this.sliceMs) {
        await new Promise<void>((resolve) => this.nextTask(resolve));
        continue;
      }
      const [name, data] = queue.shift()!;
      sink(name, data);
    }
  }

  async invoke(command: string, args: unknown): Promise<unknown> {
    let response: Response;
    try {
      response = await fetch(`${this.base}/ipc/${encodeURIComponent(command)}`, {
        method: 'POST',
        headers: {
          Authorization: `Bearer ${this.token}`,
          'Content-Type': 'application/json'
        },
        body: JSON.stringify(args ?? {})
      });
    } catch (error) {
      throw new ShellError(`${command} failed: ${errorText(error)}`, command, 0);
    }
    const text = await response.text();
    if (response.ok) return text === '' ? null : JSON.parse(text);
    if (response.status === 400) {
      let message = text;
      try {
        const body = JSON.parse(text);
        if (body && typeof body.error === 'string') message = body.error;
      } catch {
        // not JSON: the body itself is the text
      }
      throw new ShellError(message, command, 400);
    }
    throw new ShellError(`${command} failed with HTTP status ${response.status}`, command, response.status);
  }

  connect(sink: EventSink, onOpen: (reconnected: boolean) => void): void {
    let attempt = 0;
    let opened = false;
    const run = async () => {
      for (;;) {
        try {
          const response = await fetch(`${this.base}/events?deltas=1&ranges=1&acks=1`, {
            headers: { Authorization: `Bearer ${this.token}`, Accept: 'text/event-stream' },
            cache: 'no-store'
          });
          if (response.ok && response.body) {
            attempt = 0;
            // Acks of the stream before are of no use to this one.
            this.taken.clear();
            onOpen(opened);
            opened = true;
            const queue: [string, string][] = [];
            const framer = new EventFramer((name, data) => queue.push([name, data]));
            const reader = response.body.getReader();
            for (;;) {
              const { done, value } = await reader.read();
              if (done) break;
              if (value) framer.push(value);
              await this.deliver(queue, sink);
            }
          } else {
            await response.body?.cancel();
          }
        } catch {
          // the stream broke or never opened: try again after a pause
        }
        await new Promise((resolve) => setTimeout(resolve, reconnectDelay(attempt++)));
      }
    };
    void run();
  }
}

// ---- the page's shell -----------------------------------------------------

interface Listener {
  id: number;
  handler: EventHandler;
  once: boolean;
}

export const WINDOW_EVENT = 'tab-window-updated';
export const WINDOW_DELTA_EVENT = 'tab-window-delta';
export const WINDOW_RANGE_EVENT = 'tab-window-range';

// The range of a tab's window that a ranged stream's page holds, as a push
// hands it over: the entries at window positions [offset, offset +
// logs.length) of a window of `size` entries.
export interface WindowRange {
  offset: number;
  size: number;
  logs: readonly unknown[];
  // Per marker of the push, in order: the window position of the entry it
  // was placed after (-1: none, or not in the window).
  anchors: readonly number[];
  // The window positions of the tracked entries in the window, by id, and
  // those of the pinned entries.
  tracked: readonly [number, string][];
  pinned: readonly [number, string][];
  // The page's last range request this range answers (0: none yet).
  id: number;
}

// One "tab-window-range" event as the back end sends it.
export interface RangeEvent {
  base: number | null;
  range: number;
  removed: [number, number][];
  prepend: unknown[];
  append: unknown[];
  offset: number;
  count: number;
  size: number;
  first: string | null;
  last: string | null;
  anchors: number[];
  tracked: [number, string][];
  pinned: [number, string][];
  update: { tabId: string; window: Record<string, unknown>; [key: string]: unknown };
}

// What a ranged stream holds of one tab: the range and its event count.
export interface HeldRange {
  version: number;
  offset: number;
  logs: readonly unknown[];
}

// The range after `e`, or null when `e` does not apply over `held` (the
// page then asks for the tab's range anew). The arrays are new: views of
// the old range stay as they were.
export function applyRangeEvent(held: HeldRange | undefined, e: RangeEvent): HeldRange | null {
  if (!e || !Array.isArray(e.prepend) || !Array.isArray(e.append) || !Array.isArray(e.removed)) return null;
  const idOf = (x: unknown) => (x && typeof x === 'object' ? (x as { id?: unknown }).id : undefined);
  let logs: unknown[];
  if (e.base === null) {
    if (e.removed.length > 0) return null;
    logs = e.prepend.concat(e.append);
  } else {
    if (!held || e.base !== held.version) return null;
    const old = held.logs;
    logs = e.prepend.slice();
    let at = 0;
    for (const run of e.removed) {
      if (!Array.isArray(run)) return null;
      const [from, count] = run;
      if (!(Number.isInteger(from) && Number.isInteger(count) && from >= at && count > 0 && from + count <= old.length)) return null;
      for (; at < from; at++) logs.push(old[at]);
      at = from + count;
    }
    for (; at < old.length; at++) logs.push(old[at]);
    for (let i = 0; i < e.append.length; i++) logs.push(e.append[i]);
  }
  if (logs.length !== e.count) return null;
  if ((logs.length > 0 ? idOf(logs[0]) : null) !== e.first || (logs.length > 0 ? idOf(logs[logs.length - 1]) : null) !== e.last) return null;
  Object.freeze(logs);
  return { version: e.base === null ? 0 : e.base + 1, offset: e.offset, logs };
}

// A window push as the full event's object, and when its last byte was read.
export type WindowHandler = (update: unknown, receivedAt: number) => void;

interface WindowDelta {
  base: number;
  removed: [number, number][];
  count: number;
  update: { tabId: string; window: { logs: unknown[]; first_id?: string | null; last_id?: string | null } };
}

// The entries of a tab's last window on this stream, kept in one array that
// only grows at its end, with a start index that moves past the entries that
// left the head; it is copied to a new array only when half of it is gone
// (or entries left from the middle). The windows handed out are read-only
// views of a range of that array (windowView below), so a push costs the
// entries it adds rather than a copy of the whole window, and a view stays
// as it was: the range it shows is never written again.
export class HeldLogs {
  private buf: unknown[];
  private start = 0;
  length = 0;
  // The stream of entries this window is a part of (a new one when entries
  // left from the middle) and the position of its first entry in it: each
  // window handed out is noted with them (windowShape.ts).
  private stream = {};
  private from = 0;

  constructor(first: readonly unknown[] = []) {
    this.buf = first.slice();
    this.length = first.length;
    notePosition(first, this.stream, 0);
  }

  at(index: number): unknown {
    if (index < 0 || index >= this.length) return undefined;
    return this.buf[this.start + index];
  }

  // Drops the runs [from, count] (ascending positions of this window) and
  // appends `added`; false, with nothing changed, when a run does not fit.
  apply(runs: readonly [number, number][], added: readonly unknown[]): boolean {
    let end = 0;
    for (const run of runs) {
      if (!Array.isArray(run)) return false;
      const [from, count] = run;
      if (!(Number.isInteger(from) && Number.isInteger(count) && from >= end && count > 0 && from + count <= this.length)) return false;
      end = from + count;
    }
    if (runs.length === 1 && runs[0][0] === 0) {
      const count = runs[0][1];
      this.start += count;
      this.length -= count;
      this.from += count;
    } else if (runs.length > 0) {
      // Entries left from the middle: one pass over the window, into a new
      // array (views handed out keep the old one).
      const out: unknown[] = [];
      let at = 0;
      for (const [from, count] of runs) {
        for (; at < from; at++) out.push(this.buf[this.start + at]);
        at = from + count;
      }
      for (; at < this.length; at++) out.push(this.buf[this.start + at]);
      this.buf = out;
      this.start = 0;
      this.length = out.length;
      this.stream = {};
      this.from = 0;
    }
    // Half of the array gone: the rest to a new one (views handed out keep
    // the old one), so the array stays within twice the window.
    if (this.start > 0 && this.start >= this.buf.length - this.start) {
      this.buf = this.buf.slice(this.start, this.start + this.length);
      this.start = 0;
    }
    // Appended past every range handed out, so no view sees it.
    for (let i = 0; i < added.length; i++) this.buf.push(added[i]);
    this.length += added.length;
    return true;
  }

  // The window as it is now, as a read-only view (built when first asked
  // for: a push superseded before it is shown never is).
  snapshot(): () => unknown[] {
    const buf = this.buf;
    const start = this.start;
    const length = this.length;
    const stream = this.stream;
    const from = this.from;
    let view: unknown[] | null = null;
    return () => (view ??= windowView(buf, start, length, stream, from));
  }

  // The window as a new array of its own.
  toArray(): unknown[] {
    const out = this.buf.slice(this.start, this.start + this.length);
    notePosition(out, this.stream, this.from);
    return out;
  }
}

// A read-only array of the entries [start, start + length) of `buf`, without
// copying them: reads of indices and `length` go to `buf`, the array methods
// work on it as on any array, and writes fail. The caller never writes that
// range of `buf` again.
function windowView(buf: readonly unknown[], start: number, length: number, stream: object, from: number): unknown[] {
  const view = readonlyArray(length, (i) => buf[start + i]);
  notePosition(view, stream, from);
  return view;
}

// The last window of a tab on this stream, as the back end remembers it.
interface HeldWindow {
  version: number;
  logs: HeldLogs;
}

// Applies a delta over `held`; false when it does not apply (the held
// window is then of no use: the caller drops it and asks for a whole one).
export function applyWindowDelta(held: HeldWindow | undefined, d: WindowDelta): boolean {
  if (!held || d.base !== held.version || !Array.isArray(d.removed) || !Array.isArray(d.update?.window?.logs)) return false;
  const logs = held.logs;
  if (!logs.apply(d.removed, Object.freeze(d.update.window.logs))) return false;
  if (logs.length !== d.count) return false;
  const idOf = (e: unknown) => (e && typeof e === 'object' ? (e as { id?: unknown }).id : undefined);
  if (logs.length > 0 && (idOf(logs.at(0)) !== d.update.window.first_id || idOf(logs.at(logs.length - 1)) !== d.update.window.last_id))
    return false;
  held.version = d.base + 1;
  return true;
}

class Shell {
  private transport: Transport | null = null;
  private connected = false;
  private readonly listeners = new Map<string, Map<number, Listener>>();
  private readonly raw = new Set<RawHandler>();
  private readonly windowHandlers = new Set<WindowHandler>();
  // Per tab: the last window this stream carried, the tabs whose deltas are
  // dropped until a whole window comes, and the tabs asked for one.
  private readonly held = new Map<string, HeldWindow>();
  private readonly ranges = new Map<string, HeldRange>();
  private readonly awaiting = new Set<string>();
  private readonly asking = new Set<string>();
  private readonly reconnectHandlers = new Set<() => void>();
  private nextId = 1;
  private readyPromise: Promise<void>;
  private resolveReady!: () => void;

  constructor() {
    this.readyPromise = new Promise((resolve) => (this.resolveReady = resolve));
  }

  use(transport: Transport): void {
    this.transport = transport;
    this.connected = false;
    this.readyPromise = new Promise((resolve) => (this.resolveReady = resolve));
  }

  private current(): Transport {
    if (!this.transport) this.transport = new BridgeTransport(readToken());
    return this.transport;
  }

  // Opens the page's one event stream (once).
  connect(): void {
    if (this.connected) return;
    this.connected = true;
    this.current().connect(
      (event, data) => this.deliver(event, data),
      (reconnected) => {
        // A new stream: the back end sends each tab's next window whole.
        this.held.clear();
        this.ranges.clear();
        this.awaiting.clear();
        this.resolveReady();
        if (reconnected) for (const cb of [...this.reconnectHandlers]) safely(cb);
      }
    );
  }

  ready(): Promise<void> {
    this.connect();
    return this.readyPromise;
  }

  invoke<T>(command: string, args?: unknown): Promise<T> {
    return this.current().invoke(command, args ?? {}) as Promise<T>;
  }

  spaceAcks(tabId: string, ms: number): void {
    this.current().spaceAcks?.(tabId, ms);
  }

  // One event from the stream: parsed only when someone listens to its name,
  // and then once for all of them.
  deliver(event: string, data: string): void {
    const receivedAt = now();
    for (const handler of [...this.raw]) safely(() => handler(data, event));
    if (event === WINDOW_DELTA_EVENT) {
      this.deliverDelta(data, receivedAt);
      return;
    }
    if (event === WINDOW_RANGE_EVENT) {
      this.deliverRange(data, receivedAt);
      return;
    }
    if (event === WINDOW_EVENT && this.transport?.deltas) {
      // The base of the deltas that follow.
      let payload: { tabId?: unknown; window?: { logs?: unknown } };
      try {
        payload = JSON.parse(data);
      } catch {
        console.error(`event ${event}: the payload is not JSON`);
        return;
      }
      if (typeof payload?.tabId === 'string' && Array.isArray(payload.window?.logs)) {
        const logs = payload.window.logs as unknown[];
        this.held.set(payload.tabId, { version: 0, logs: new HeldLogs(logs) });
        this.awaiting.delete(payload.tabId);
        // The listeners' object has its own array: the held one is never changed.
        const named = this.listeners.get(event);
        if (named && named.size > 0) this.deliverParsed(event, { ...payload, window: { ...payload.window, logs: logs.slice() } });
        for (const h of [...this.windowHandlers]) safely(() => h(payload, receivedAt));
        return;
      }
      this.deliverParsed(event, payload);
      return;
    }
    const named = this.listeners.get(event);
    if (!named || named.size === 0) return;
    let payload: unknown;
    try {
      payload = JSON.parse(data);
    } catch {
      console.error(`event ${event}: the payload is not JSON`);
      return;
    }
    for (const l of [...named.values()]) {
      if (l.once) named.delete(l.id);
      safely(() => l.handler({ event, id: l.id, payload }));
    }
  }

  private deliverParsed(event: string, payload: unknown): void {
    const named = this.listeners.get(event);
    if (!named) return;
    for (const l of [...named.values()]) {
      if (l.once) named.delete(l.id);
      safely(() => l.handler({ event, id: l.id, payload }));
    }
  }

  // A window push as a delta: rebuilt over the tab's last window and handed
  // on as the full event; one that does not apply is dropped and the whole
  // window asked for.
  private deliverDelta(data: string, receivedAt: number): void {
    let d: WindowDelta;
    try {
      d = JSON.parse(data);
    } catch {
      console.error(`event ${WINDOW_DELTA_EVENT}: the payload is not JSON`);
      return;
    }
    const tabId = d?.update?.tabId;
    if (typeof tabId !== 'string') return;
    const held = this.held.get(tabId);
    if (this.awaiting.has(tabId) || !applyWindowDelta(held, d)) {
      this.askWhole(tabId);
      return;
    }
    // The listeners get the window joined; the window handlers an object
    // that joins it when first read (a push superseded before the next frame
    // never is).
    const logs = held!.logs.snapshot();
    const named = this.listeners.get(WINDOW_EVENT);
    if (named && named.size > 0) this.deliverParsed(WINDOW_EVENT, { ...d.update, window: { ...d.update.window, logs: held!.logs.toArray() } });
    if (this.windowHandlers.size > 0) {
      const window = { ...d.update.window };
      Object.defineProperty(window, 'logs', {
        enumerable: true,
        configurable: true,
        get: () => {
          const value = logs();
          Object.defineProperty(window, 'logs', { value, enumerable: true, configurable: true, writable: true });
          return value;
        }
      });
      const update = { ...d.update, window };
      for (const h of [...this.windowHandlers]) safely(() => h(update, receivedAt));
    }
  }

  // A push as a range: rebuilt over the tab's range and handed to the window
  // handlers as the full event's object (with an empty `window.logs`) and
  // the range; one that does not apply is dropped and the range asked anew.
  private deliverRange(data: string, receivedAt: number): void {
    let e: RangeEvent;
    try {
      e = JSON.parse(data);
    } catch {
      console.error(`event ${WINDOW_RANGE_EVENT}: the payload is not JSON`);
      return;
    }
    const tabId = e?.update?.tabId;
    if (typeof tabId !== 'string') return;
    // Taken, applied or not: on a paced stream the tab's next range waits
    // for this.
    try {
      this.deliverRangeOf(tabId, e, receivedAt);
    } finally {
      this.current().ack?.(tabId);
    }
  }

  private deliverRangeOf(tabId: string, e: RangeEvent, receivedAt: number): void {
    const whole = e.base === null;
    const next = whole || !this.awaiting.has(tabId) ? applyRangeEvent(this.ranges.get(tabId), e) : null;
    if (!next) {
      this.askWhole(tabId);
      return;
    }
    this.ranges.set(tabId, next);
    if (whole) this.awaiting.delete(tabId);
    const range: WindowRange = { offset: next.offset, size: Number(e.size) || 0, logs: next.logs, anchors: Array.isArray(e.anchors) ? e.anchors : [], tracked: Array.isArray(e.tracked) ? e.tracked : [], pinned: Array.isArray(e.pinned) ? e.pinned : [], id: Number(e.range) || 0 };
    const update = { ...e.update, range };
    for (const h of [...this.windowHandlers]) safely(() => h(update, receivedAt));
    const named = this.listeners.get(WINDOW_RANGE_EVENT);
    if (named && named.size > 0) this.deliverParsed(WINDOW_RANGE_EVENT, update);
  }

  private askWhole(tabId: string): void {
    this.held.delete(tabId);
    this.ranges.delete(tabId);
    this.awaiting.add(tabId);
    if (this.asking.has(tabId)) return;
    this.asking.add(tabId);
    this.invoke('resend_tab_window', { tabId })
      .catch(() => undefined)
      .finally(() => this.asking.delete(tabId));
  }

  windowsAsObjects(): boolean {
    return !!this.current().deltas;
  }

  windowsAsRanges(): boolean {
    return !!this.current().ranges;
  }

  listenWindows(handler: WindowHandler): Unlisten {
    this.connect();
    this.windowHandlers.add(handler);
    return () => this.windowHandlers.delete(handler);
  }

  listen(event: string, handler: EventHandler, once = false): Unlisten {
    this.connect();
    const id = this.nextId++;
    let named = this.listeners.get(event);
    if (!named) this.listeners.set(event, (named = new Map()));
    named.set(id, { id, handler, once });
    return () => {
      named.delete(id);
    };
  }

  listenRaw(handler: RawHandler): Unlisten {
    this.connect();
    this.raw.add(handler);
    return () => this.raw.delete(handler);
  }

  onReconnect(cb: () => void): Unlisten {
    this.reconnectHandlers.add(cb);
    return () => this.reconnectHandlers.delete(cb);
  }
}

function now(): number {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}

function safely(fn: () => void): void {
  try {
    fn();
  } catch (error) {
    console.error(error);
  }
}

const shell = new Shell();

// Replaces the transport (unit tests, or another host). Listeners stay.
export function setTransport(transport: Transport): void {
  shell.use(transport);
}

export function invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
  return shell.invoke<T>(command, args);
}

// On a paced stream, the tab's ranges are taken at most once per `ms` (0:
// after every frame again). For a paused view, whose rows stay where they
// are while lines arrive: only its counts change, and a few times a second
// is enough for them, where a range taken every frame kept the page busy
// drawing counts. A take held back is said at once when the spacing ends.
export function spaceAcks(tabId: string, ms: number): void {
  shell.spaceAcks(tabId, ms);
}

// A call to a shell service: `plugin:<name>|<command>`.
export function plugin<T = unknown>(name: string, command: string, args?: Record<string, unknown>): Promise<T> {
  return shell.invoke<T>(`plugin:${name}|${command}`, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return Promise.resolve(shell.listen(event, handler as EventHandler));
}

export function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return Promise.resolve(shell.listen(event, handler as EventHandler, true));
}

// Every event's data text as it arrived, before any parsing. Window pushes
// that came as deltas arrive here as "tab-window-delta" texts; listenWindows
// gets every window push of such a stream as an object.
export function listenRaw(handler: RawHandler): Unlisten {
  return shell.listenRaw(handler);
}

// Every window push of a stream that carries deltas, as the full event's
// object (parsed once, rebuilt from a delta), with when its last byte was
// read. Its `window.logs` is joined when first read, and the array is
// shared with the shell's own copy: read it, never change it.
export function listenWindows(handler: WindowHandler): Unlisten {
  return shell.listenWindows(handler);
}

// Whether window pushes come to listenWindows as objects (the stream carries
// deltas); listenRaw still gets their texts.
export function windowsAsObjects(): boolean {
  return shell.windowsAsObjects();
}

// Whether window pushes come to listenWindows as ranges of the window (each
// update then has a `range`, and its `window.logs` is empty).
export function windowsAsRanges(): boolean {
  return shell.windowsAsRanges();
}

// Sends an event to every window of the program, this one included.
export function emit(event: string, payload?: unknown): Promise<void> {
  return plugin('event', 'emit', { event, payload: payload ?? null });
}

// Sends an event to the windows of one label.
export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return plugin('event', 'emit_to', { target, event, payload: payload ?? null });
}

// Resolves once the page's event stream is open (the first time).
export function ready(): Promise<void> {
  return shell.ready();
}

// Called after the event stream came back from a break (events may have been
// missed meanwhile: re-read what matters).
export function onReconnect(cb: () => void): Unlisten {
  return shell.onReconnect(cb);
}

// A lane for calls that must reach the back end in order: each task starts
// when the one before it has settled.
export type Queue = <T>(task: () => Promise<T>) => Promise<T>;

export function queue(): Queue {
  let tail: Promise<unknown> = Promise.resolve();
  return <T>(task: () => Promise<T>) => {
    const run = tail.then(task, task);
    tail = run.catch(() => undefined);
    return run;
  };
}

// For tests: hands one event to the listeners as if the stream carried it.
export function deliverForTest(event: string, data: string): void {
  shell.deliver(event, data);
}

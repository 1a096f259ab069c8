// A fake back end for unit tests: canned answers by command, every call
// recorded, the shell's key-value store kept in memory (with what a save put
// "on disk"), the page's events fed by hand, and a window emit echoed back.
//
//   const shell = installMockShell({ list_processors: [] });
//   shell.answer('close_tab', () => { throw 'Tab nope not found'; });
//   shell.fireEvent('theme-changed', { themeName: 'dark' });
//   expect(shell.calls('plugin:store|save')).toHaveLength(1);

import { deliverForTest, setTransport, type EventSink, type Transport } from '$lib/shell';
import { ShellError } from '$lib/shell';

// Spelled as a union of value kinds (not `unknown`) so that an answer
// function's parameter is typed from context.
export type Answer = ((args: Record<string, unknown>) => unknown) | string | number | boolean | bigint | symbol | object | null | undefined;

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

interface MemoryStore {
  values: Map<string, unknown>;
  disk: Map<string, unknown>;
  saves: number;
}

const STORE_PREFIX = 'plugin:store|';

function clone<T>(value: T): T {
  return value === undefined ? value : JSON.parse(JSON.stringify(value));
}

export class MockShell implements Transport {
  readonly recorded: RecordedCall[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly stores = new Map<string, MemoryStore>();
  private sink: EventSink | null = null;
  private gate: Promise<void> | null = null;
  private openGate: (() => void) | null = null;
  // Calls that have started but not yet answered, and the most at once.
  inFlight = 0;
  maxInFlight = 0;
  // When set, store calls fail with this text.
  storeFailure: string | null = null;

  constructor(answers: Record<string, Answer> = {}) {
    for (const [k, v] of Object.entries(answers)) this.answers.set(k, v);
  }

  answer(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  calls(command?: string): RecordedCall[] {
    return command ? this.recorded.filter((c) => c.command === command) : this.recorded;
  }

  // Holds every answer until `release` (to see what piles up meanwhile).
  hold(): void {
    if (this.gate) return;
    this.gate = new Promise((resolve) => (this.openGate = resolve));
  }
  release(): void {
    this.openGate?.();
    this.gate = null;
    this.openGate = null;
  }

  store(path = 'settings.json'): MemoryStore {
    let s = this.stores.get(path);
    if (!s) this.stores.set(path, (s = { values: new Map(), disk: new Map(), saves: 0 }));
    return s;
  }

  // What the last save left in the file.
  onDisk(path = 'settings.json'): Record<string, unknown> {
    return Object.fromEntries(this.store(path).disk);
  }

  seedStore(values: Record<string, unknown>, path = 'settings.json'): void {
    const s = this.store(path);
    for (const [k, v] of Object.entries(values)) {
      s.values.set(k, clone(v));
      s.disk.set(k, clone(v));
    }
  }

  async invoke(command: string, args: unknown): Promise<unknown> {
    const a = clone((args ?? {}) as Record<string, unknown>);
    this.recorded.push({ command, args: a });
    this.inFlight++;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      await Promise.resolve();
      if (this.gate) await this.gate;
      // An answer may be a promise: the call then settles when it does.
      return clone(await this.answerFor(command, a));
    } finally {
      this.inFlight--;
    }
  }

  private answerFor(command: string, args: Record<string, unknown>): unknown {
    if (this.answers.has(command)) {
      const answer = this.answers.get(command);
      try {
        const value = typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args) : answer;
        if (value instanceof Promise) {
          return value.catch((error) => {
            throw error instanceof Error ? error : new ShellError(String(error), command, 400);
          });
        }
        return value;
      } catch (error) {
        throw error instanceof Error ? error : new ShellError(String(error), command, 400);
      }
    }
    if (command.startsWith(STORE_PREFIX)) return this.storeCall(command.slice(STORE_PREFIX.length), args);
    if (command === 'plugin:event|emit' || command === 'plugin:event|emit_to') {
      const event = String(args.event);
      queueMicrotask(() => this.fireEvent(event, args.payload ?? null));
      return null;
    }
    if (command === 'plugin:log|log') return null;
    throw new ShellError(`command ${command} not found`, command, 400);
  }

  private storeCall(op: string, args: Record<string, unknown>): unknown {
    if (this.storeFailure) throw new ShellError(this.storeFailure, STORE_PREFIX + op, 400);
    const s = this.store(String(args.path));
    const key = String(args.key);
    switch (op) {
      case 'load':
        return { path: `/mock/${String(args.path)}` };
      case 'get':
        return s.values.has(key) ? s.values.get(key) : null;
      case 'set':
        s.values.set(key, args.value);
        return null;
      case 'delete':
        return s.values.delete(key);
      case 'has':
        return s.values.has(key);
      case 'keys':
        return [...s.values.keys()].sort();
      case 'entries':
        return [...s.values.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
      case 'save':
        s.saves++;
        s.disk = new Map([...s.values].map(([k, v]) => [k, clone(v)]));
        return null;
      case 'reload':
        s.values = new Map([...s.disk].map(([k, v]) => [k, clone(v)]));
        return true;
      case 'clear':
        s.values.clear();
        return null;
      default:
        throw new ShellError(`command plugin:store|${op} not found`, STORE_PREFIX + op, 400);
    }
  }

  connect(sink: EventSink, onOpen: (reconnected: boolean) => void): void {
    this.sink = sink;
    queueMicrotask(() => onOpen(false));
  }

  // Hands an event to the page as the stream would.
  fireEvent(event: string, payload: unknown): void {
    const data = JSON.stringify(payload);
    if (this.sink) this.sink(event, data);
    else deliverForTest(event, data);
  }
}

export function installMockShell(answers: Record<string, Answer> = {}): MockShell {
  const shell = new MockShell(answers);
  setTransport(shell);
  return shell;
}

// Lets queued microtasks and zero timers run.
export async function flushAsync(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

// The last test input per item, in the web view's local storage: the
// configuration window's two maps (per pipeline, per processor with
// "__new__" for one not yet saved) and the processor editor's own key per
// processor. Writes are coalesced: one when the user has stopped typing for
// an interval (a long input costs milliseconds to write, so never between
// keystrokes), and at once when asked (a change of selection, teardown).
// Storage failures (a full quota, storage switched off) only warn.

export const PIPELINE_INPUTS_KEY = 'pipeline-editor-test-inputs';
export const PROCESSOR_INPUTS_KEY = 'processor-editor-test-inputs';
export const NEW_PROCESSOR_KEY = '__new__';
export const WRITE_INTERVAL_MS = 500;

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function readMap(key: string): Record<string, string> {
  const text = storage()?.getItem(key);
  if (!text) return {};
  const value = JSON.parse(text);
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(value)) if (typeof v === 'string') out[k] = v;
  return out;
}

// Calls `write` once the changes have rested for the interval; `flush`
// writes what is pending now.
export class Coalescer {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pending = false;

  constructor(
    private readonly write: () => void,
    private readonly interval = WRITE_INTERVAL_MS
  ) {}

  touch(): void {
    this.pending = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      if (this.pending) {
        this.pending = false;
        this.write();
      }
    }, this.interval);
  }

  flush(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (!this.pending) return;
    this.pending = false;
    this.write();
  }

  // Drops what is pending without writing it.
  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.pending = false;
  }
}

export type InputSlot = { map: 'pipeline' | 'processor'; id: string } | null;

// The configuration window's two maps.
export class TestInputMaps {
  pipelines: Record<string, string> = {};
  processors: Record<string, string> = {};
  // Where the text being typed belongs, and the text.
  private slot: InputSlot = null;
  private text = '';
  private readonly writer = new Coalescer(() => this.write());

  load(): void {
    try {
      this.pipelines = readMap(PIPELINE_INPUTS_KEY);
      this.processors = readMap(PROCESSOR_INPUTS_KEY);
    } catch (error) {
      console.warn('Failed to load test inputs from localStorage:', error);
      this.pipelines = {};
      this.processors = {};
    }
  }

  pipelineInput(id: string): string {
    return this.pipelines[id] ?? '';
  }

  processorInput(id: string | null): string {
    return this.processors[id ?? NEW_PROCESSOR_KEY] ?? '';
  }

  // The text typed for `slot` (kept in memory now, written soon).
  typed(slot: InputSlot, text: string): void {
    if (!slot) return;
    this.slot = slot;
    this.text = text;
    this.put(slot, text);
    this.writer.touch();
  }

  // The text of `slot` goes into its map and both maps are written now.
  store(slot: InputSlot, text: string): void {
    if (slot) this.put(slot, text);
    this.slot = null;
    this.writer.cancel();
    this.write();
  }

  // Writes what is pending (teardown).
  flush(): void {
    if (this.slot) this.put(this.slot, this.text);
    this.writer.flush();
  }

  private put(slot: NonNullable<InputSlot>, text: string): void {
    const map = slot.map === 'pipeline' ? this.pipelines : this.processors;
    map[slot.id] = text;
  }

  private write(): void {
    const s = storage();
    if (!s) return;
    try {
      s.setItem(PIPELINE_INPUTS_KEY, JSON.stringify(this.pipelines));
      s.setItem(PROCESSOR_INPUTS_KEY, JSON.stringify(this.processors));
    } catch (error) {
      console.warn('Failed to save test inputs to localStorage:', error);
    }
  }
}

// The processor editor's own key: per stored processor, or per type for one
// without an id.
export function processorInputKey(id: string | null | undefined, type: string): string {
  return id ? `processor-test-input:${id}` : `processor-test-input:new:${type}`;
}

export function readText(key: string): string {
  try {
    return storage()?.getItem(key) ?? '';
  } catch (error) {
    console.warn('Failed to load test input from localStorage:', error);
    return '';
  }
}

// One text under one key, written at most once per interval.
export class TextSlot {
  private key = '';
  private text = '';
  private readonly writer = new Coalescer(() => this.write());

  set(key: string, text: string): void {
    if (key !== this.key) this.writer.flush();
    this.key = key;
    this.text = text;
    this.writer.touch();
  }

  flush(): void {
    this.writer.flush();
  }

  private write(): void {
    try {
      storage()?.setItem(this.key, this.text);
    } catch (error) {
      console.warn('Failed to save test input to localStorage:', error);
    }
  }
}

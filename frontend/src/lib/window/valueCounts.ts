// A field's value counts as the back end sends them (a list of value and
// count), turned into a map only when something reads them. A tab's
// aggregation holds every value of every field (10,000 of a path field over
// 10,000 access lines); the page's start and every push of it would else
// build all those maps though only the sidebar's open fields and the query
// bar's completions ever read the values.

export interface ValueCount {
  value: unknown;
  count: unknown;
}

export class ValueCounts extends Map<string, number> {
  #list: readonly ValueCount[] | null;

  constructor(list: readonly ValueCount[]) {
    super();
    this.#list = list;
  }

  #fill(): void {
    const list = this.#list;
    if (!list) return;
    this.#list = null;
    for (let i = 0; i < list.length; i++) super.set(String(list[i].value), Number(list[i].count));
  }

  override get size(): number {
    this.#fill();
    return super.size;
  }
  override get(key: string): number | undefined {
    this.#fill();
    return super.get(key);
  }
  override has(key: string): boolean {
    this.#fill();
    return super.has(key);
  }
  override set(key: string, value: number): this {
    this.#fill();
    return super.set(key, value);
  }
  override delete(key: string): boolean {
    this.#fill();
    return super.delete(key);
  }
  override clear(): void {
    this.#list = null;
    super.clear();
  }
  override forEach(callback: (value: number, key: string, map: Map<string, number>) => void, thisArg?: unknown): void {
    this.#fill();
    super.forEach(callback, thisArg);
  }
  override entries(): MapIterator<[string, number]> {
    this.#fill();
    return super.entries();
  }
  override keys(): MapIterator<string> {
    this.#fill();
    return super.keys();
  }
  override values(): MapIterator<number> {
    this.#fill();
    return super.values();
  }
  override [Symbol.iterator](): MapIterator<[string, number]> {
    this.#fill();
    return super[Symbol.iterator]();
  }
}

// A read-only array over items kept elsewhere: reads of indexes and
// `length` go to `at`, the array methods work on it as on any array (with
// the view as `this`), and writes fail. `extra` gives members of the view
// that are not indexes (found with `in` as well).

export function readonlyArray<T>(length: number, at: (index: number) => T, extra?: ReadonlyMap<PropertyKey, unknown>): T[] {
  const index = (key: string | symbol): number => {
    if (typeof key !== 'string' || key.length === 0) return -1;
    const c = key.charCodeAt(0);
    if (c < 48 || c > 57) return -1;
    const i = Number(key);
    return Number.isInteger(i) && i < length && String(i) === key ? i : -1;
  };
  const view: T[] = new Proxy<T[]>([], {
    get(target, key) {
      if (key === 'length') return length;
      if (extra?.has(key)) return extra.get(key);
      const i = index(key);
      if (i >= 0) return at(i);
      return Reflect.get(target, key, view);
    },
    has(target, key) {
      if (extra?.has(key)) return true;
      return index(key) >= 0 || (typeof key === 'string' && /^[0-9]+$/.test(key) ? false : Reflect.has(target, key));
    },
    getOwnPropertyDescriptor(target, key) {
      if (key === 'length') return { value: length, writable: true, enumerable: false, configurable: false };
      const i = index(key);
      if (i >= 0) return { value: at(i), writable: false, enumerable: true, configurable: true };
      return Reflect.getOwnPropertyDescriptor(target, key);
    },
    ownKeys() {
      const keys: string[] = [];
      for (let i = 0; i < length; i++) keys.push(String(i));
      keys.push('length');
      return keys;
    },
    set: () => false,
    defineProperty: () => false,
    deleteProperty: () => false,
    setPrototypeOf: () => false
  });
  return view;
}
